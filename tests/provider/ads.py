"""The advertising service: which advertisement a private account sees, and its image.

  GET /ads.php?pid=ID&pn=NAME&lg=LANG -> {"IMAGE_URL", "IMAGE_HASH", "LINKS": [{"URL", "X",
                                          "Y", "W", "H"}, ...]}
  GET /ads/NAME                       -> the image (404 for any other name)
IMAGE_URL is "https://" + the Host the request named + "/ads/" + the image name; IMAGE_HASH the
upper-case SHA-256 hex of the image. Every answer is recorded with its query.

Admin (POST /admin/ads, members to change; GET /admin/ads the settings and the requests):
  "imageName"  name the image is served under (default "banner.png")
  "image"      Base64 of the image bytes (default: a small PNG made here)
  "imageHash"  announced instead of the real digest (null: the real one)
  "imageUrl"   announced instead of the built address (null: the built one)
  "links"      the LINKS member as it is sent (null: no LINKS member)
  "answer"     a raw text sent instead of the JSON (null: the JSON)
  "reset"      true: everything back to the defaults first
"""

import base64
import hashlib
import json
import struct
import threading
import urllib.parse
import zlib


def small_png(width=4, height=2):
    """A valid RGB PNG of the given size in one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\x20\x60\xa0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


DEFAULTS = {"imageName": "banner.png", "image": None, "imageHash": None, "imageUrl": None,
            "links": [{"URL": "https://example.com/offer", "X": 0, "Y": 0, "W": 4, "H": 2}],
            "answer": None}


class Ads:
    def __init__(self):
        self.lock = threading.Lock()
        self.settings = dict(DEFAULTS)
        self.requests = []

    def _image(self):
        data = self.settings["image"]
        return base64.b64decode(data) if data is not None else small_png()

    def configure(self, payload):
        if not isinstance(payload, dict):
            raise ValueError("the body is an object of settings")
        unknown = set(payload) - set(DEFAULTS) - {"reset"}
        if unknown:
            raise ValueError("unknown ads settings: %s" % sorted(unknown))
        with self.lock:
            if payload.get("reset"):
                self.settings = dict(DEFAULTS)
                self.requests = []
            for key, value in payload.items():
                if key != "reset":
                    self.settings[key] = value
            if self.settings["image"] is not None:
                base64.b64decode(self.settings["image"], validate=True)
            return self.info()

    def info(self):
        return {"settings": dict(self.settings), "requests": list(self.requests)}

    def get(self, path, query, host):
        """(HTTP status, content type, body bytes, op name)."""
        with self.lock:
            if path == "/ads.php":
                self.requests.append({"path": path, "query": query,
                                      "params": urllib.parse.parse_qs(query)})
                return (200, "application/json; charset=utf-8", self._answer(host), "ads")
            self.requests.append({"path": path, "query": query})
            if path == "/ads/" + self.settings["imageName"]:
                return 200, "application/octet-stream", self._image(), "adsImage"
            return 404, "text/plain", b"no such image", "adsImage"

    def _answer(self, host):
        s = self.settings
        if s["answer"] is not None:
            return s["answer"].encode("utf-8")
        image = self._image()
        answer = {
            "IMAGE_URL": s["imageUrl"] if s["imageUrl"] is not None
            else "https://%s/ads/%s" % (host, urllib.parse.quote(s["imageName"])),
            "IMAGE_HASH": s["imageHash"] if s["imageHash"] is not None
            else hashlib.sha256(image).hexdigest().upper(),
        }
        if s["links"] is not None:
            answer["LINKS"] = s["links"]
        return json.dumps(answer).encode("utf-8")
