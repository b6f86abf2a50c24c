"""The crypto library's golden vectors, recomputed by the stand-in's own crypto module."""

import hashlib
import json
import os

import pytest

import kvcrypto as kc

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto",
                       "golden_vectors.json")


@pytest.fixture(scope="module")
def gv():
    with open(VECTORS, encoding="utf-8") as f:
        return json.load(f)


def test_codecs(gv):
    for v in gv["codec"]:
        data = bytes.fromhex(v["bytes"])
        assert kc.hex_text(data) == v["hex"]
        assert kc.zbase32_text(data) == v["zbase32"]
        assert kc.zbase32_bytes(v["zbase32"]) == kc.zbase32_bytes(v["zbase32"].upper()) == data
        assert kc.hex_bytes(v["hex"].lower()) == data


@pytest.mark.parametrize("bad", ["y", "yyy", "9h!", "yb"])
def test_zbase32_refuses_bad_texts(bad):
    # wrong length, unknown character, non-zero fill bits
    with pytest.raises(kc.CryptoError):
        kc.zbase32_bytes(bad)


def test_byte_ciphers(gv):
    for v in gv["cipher_bytes"]:
        plain = bytes.fromhex(v["plain"])
        pad = int(v["pad"]) != 0
        sealed = kc.encrypt_bytes(v["algorithm"], plain, v["key"], v["iv"], pad=pad)
        assert kc.encode(sealed, int(v["format"])) == v["cipher"], v
        back = kc.decrypt_bytes(v["algorithm"], kc.decode(v["cipher"], int(v["format"])), v["key"],
                                v["iv"], pad=pad)
        assert back == plain


def test_string_ciphers(gv):
    for v in gv["cipher_string"]:
        assert kc.encrypt_string(v["algorithm"], v["text"], v["key"], v["iv"]) == v["cipher"]
        assert kc.decrypt_string(v["algorithm"], v["cipher"].lower(), v["key"], v["iv"]) == \
            v["text"]


def test_file_ciphers(gv):
    # The vector files hold byte i = i mod 256.
    for v in gv["cipher_file"]:
        size = int(v["size"])
        data = bytes(i % 256 for i in range(size))
        sealed = kc.encrypt_bytes(v["algorithm"], data, v["key"], v["iv"])
        assert len(sealed) == int(v["cipher_length"])
        assert hashlib.sha256(sealed).hexdigest().upper() == v["cipher_sha256"]


def test_digests(gv):
    for v in gv["digest"]:
        data = v["text"].encode("utf-8") if "text" in v else bytes.fromhex(v["bytes"])
        assert kc.encode(kc.digest_bytes(v["algorithm"], data), int(v["format"])) == v["digest"]


def _number(text):
    # the library's own number form: hexadecimal digits of either case and a final "h"/"H"
    assert text[-1] in "hH"
    return int(text[:-1], 16), len(text) - 1


def test_remainders(gv):
    for v in gv["remainder"]:
        base, _ = _number(v["base"])
        exponent, _ = _number(v["exponent"])
        modulus, _ = _number(v["modulus"])
        expected = kc.remainder_text(pow(base, exponent, modulus), modulus) + "h"
        assert expected == v["remainder"], v


def test_login_agreement(gv):
    v = gv["login"]
    p, _ = _number(v["p"])
    g, _ = _number(v["g"])
    assert (p, g) == (kc.DH_P, kc.DH_G)
    Y, _ = _number(v["Y"])
    Ys, _ = _number(v["Ys"])
    y = kc.remainder_text(pow(g, Y, p))
    x = kc.remainder_text(pow(g, Ys, p))
    assert y + "h" == v["y"] and x + "h" == v["x"]
    assert kc.remainder_text(pow(kc.parse_remainder(x), Y, p)) + "h" == v["K"]
    # both sides reach the same session key: the hash of the remainder text without its "h"
    assert kc.dh_session_key(kc.parse_remainder(y), Ys) == v["session_key"]
    assert kc.dh_session_key(kc.parse_remainder(x), Y) == v["session_key"]
    assert kc.encrypt_string("cbc-aes-256", v["login_data"], v["session_key"], v["iv"]) == \
        v["enc_data"]


def test_curve25519(gv):
    keys = gv["curve25519"]["keys"]
    private = [bytes.fromhex(k["private"]) for k in keys]
    for k, priv in zip(keys, private):
        assert kc.zbase32_text(kc.x25519_public(priv)) == k["public_text"]
        assert kc.x25519_pair_text(priv) == k["pair_text"]
        assert kc.x25519_own_key(k["pair_text"]) == priv
    for b in gv["curve25519"]["blocks"]:
        sender, recipient = private[int(b["sender"])], private[int(b["recipient"])]
        block = kc.seal(b["message"], sender, kc.x25519_public(recipient),
                        nonce=bytes.fromhex(b["nonce"]))
        assert block == b["block"]
        assert kc.open_block(b["block"], recipient) == (kc.x25519_public(sender), b["message"])


def test_curve25519_refuses_changed_blocks(gv):
    keys = gv["curve25519"]["keys"]
    b = gv["curve25519"]["blocks"][1]
    recipient = bytes.fromhex(keys[int(b["recipient"])]["private"])
    data = bytearray(kc.zbase32_bytes(b["block"]))
    data[-20] ^= 1
    with pytest.raises(kc.CryptoError):
        kc.open_block(kc.zbase32_text(bytes(data)), recipient)
    other = bytes.fromhex(keys[2]["private"])
    with pytest.raises(kc.CryptoError):
        kc.open_block(b["block"], other)


def test_rsa(gv):
    keys = gv["rsa"]["keys"]
    for k in keys:
        assert kc.rsa_public_of(k["private"]) == k["public"]
        assert kc.rsa_public_key(k["public"]).key_size == int(k["bits"])
    for s in gv["rsa"]["signatures"]:
        key = keys[int(s["key"])]
        assert kc.rsa_sign(key["private"], s["message"]) == s["signature"]
        assert kc.rsa_verify(key["public"], s["message"], s["signature"])
        assert kc.rsa_verify(key["public"], s["message"].lower(), s["signature"].lower())
        assert not kc.rsa_verify(key["public"], s["message"] + "00", s["signature"])
    for o in gv["rsa"]["oaep"]:
        assert kc.rsa_decrypt(keys[int(o["key"])]["private"], o["cipher"]) == o["message"]
