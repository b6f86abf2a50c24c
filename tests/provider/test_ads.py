"""The advertising service of the stand-in."""

import base64
import hashlib
import json
import struct
import zlib

import kvclient
from ads import small_png


def get(standin, path):
    return kvclient.request(standin["url"] + path, standin["caFile"])


def test_small_png_is_well_formed():
    png = small_png(3, 2)
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", png[16:24])
    assert (width, height) == (3, 2)
    length = struct.unpack(">I", png[33:37])[0]
    assert len(zlib.decompress(png[41:41 + length])) == 2 * (1 + 3 * 3)


def test_answer_names_the_image_it_serves(standin, admin):
    admin("POST", "/ads", {"reset": True})
    answer = get(standin, "/ads.php?pid=42&pn=Mail%20%26%20Co&lg=de")
    assert answer.status == 200
    ad = json.loads(answer.body)
    host = standin["url"].split("//", 1)[1]
    assert ad["IMAGE_URL"] == "https://%s/ads/banner.png" % host
    image = get(standin, "/ads/banner.png")
    assert image.status == 200
    assert ad["IMAGE_HASH"] == hashlib.sha256(image.body).hexdigest().upper()
    assert ad["LINKS"][0]["URL"] == "https://example.com/offer"
    assert get(standin, "/ads/other.png").status == 404
    requests = admin("GET", "/ads")["requests"]
    assert requests[0]["params"] == {"pid": ["42"], "pn": ["Mail & Co"], "lg": ["de"]}


def test_settings_replace_parts_of_the_answer(standin, admin):
    data = b"not really a picture"
    admin("POST", "/ads", {"reset": True, "imageName": "x.jpg", "links": None,
                           "image": base64.b64encode(data).decode("ascii"),
                           "imageHash": "ABC"})
    ad = json.loads(get(standin, "/ads.php?pid=1&pn=a&lg=en").body)
    assert ad["IMAGE_HASH"] == "ABC" and "LINKS" not in ad
    assert ad["IMAGE_URL"].endswith("/ads/x.jpg")
    assert get(standin, "/ads/x.jpg").body == data
    admin("POST", "/ads", {"answer": "no json"})
    assert get(standin, "/ads.php").body == b"no json"
    admin("POST", "/ads", {"reset": True})
    assert json.loads(get(standin, "/ads.php").body)["IMAGE_URL"].endswith("/banner.png")


def test_unknown_setting_is_refused(admin):
    assert "colour" in admin("POST", "/ads", {"colour": "red"})["error"]
