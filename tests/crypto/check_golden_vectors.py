#!/usr/bin/python3
"""Recomputes the crypto library's golden vectors with python3-cryptography.

The vectors in golden_vectors.json pin every text form of libcryptoc (docs/crypto.md). This
script is the second, independent implementation: it uses Debian's python3-cryptography and
Python integers only, never our library. With --generate it writes a fresh vector file (new
random keys and nonces); without, it recomputes every expected value from the inputs in the file
and exits non-zero on the first difference.

Run with /usr/bin/python3 (the Debian interpreter that has python3-cryptography).
"""

import argparse
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
from cryptography.hazmat.primitives.asymmetric import rsa, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FILE = os.path.join(HERE, "golden_vectors.json")

ZB32 = "ybndrfg8ejkmcpqxot1uwisza345h769"
HKDF_INFO = b"cryptoc curve25519 block v1"

# RFC 5114 section 2.3: 2048-bit MODP group with a 256-bit prime-order subgroup.
LOGIN_P = int(
    "87A8E61DB4B6663CFFBBD19C651959998CEEF608660DD0F25D2CEED4435E3B00E00DF8F1D61957D4FAF7DF45"
    "61B2AA3016C3D91134096FAA3BF4296D830E9A7C209E0C6497517ABD5A8A9D306BCF67ED91F9E6725B4758C0"
    "22E0B1EF4275BF7B6C5BFC11D45F9088B941F54EB1E59BB8BC39A0BF12307F5C4FDB70C581B23F76B63ACAE1"
    "CAA6B7902D52526735488A0EF13C6D9A51BFA4AB3AD8347796524D8EF6A167B5A41825D967E144E514056425"
    "1CCACB83E6B486F6B3CA3F7971506026C0B857F689962856DED4010ABD0BE621C3A3960A54E710C375F26375"
    "D7014103A4B54330C198AF126116D2276E11715F693877FAD7EF09CADB094AE91E1A1597", 16)
LOGIN_G = int(
    "3FB32C9B73134D0B2E77506660EDBD484CA7B18F21EF205407F4793A1A0BA12510DBC15077BE463FFF4FED4A"
    "AC0BB555BE3A6C1B0C6B47B1BC3773BF7E8C6F62901228F8C28CBB18A55AE31341000A650196F931C77A57F2"
    "DDF463E5E9EC144B777DE62AAAB8A8628AC376D282D6ED3864E67982428EBC831D14348F6F2F9193B5045AF2"
    "767164E1DFC967C1FB3F2E55A4BD1BFFE83B9C80D052B985D182EA0ADB2A3B7313D3FE14C8484B1E052588B9"
    "B7D2BBD2DF016199ECD06E1557CD0915B3353BBB64E0EC377FD028370DF92B52C7891428CDC67EB6184B523D"
    "1DB246C32F63078490F00EF8D647D148D47954515E2327CFEF98C582664B4C0F6CC41659", 16)


# --- text forms ------------------------------------------------------------------------------

def hexu(data: bytes) -> str:
    return data.hex().upper()


def zb32_encode(data: bytes) -> str:
    bits = "".join(f"{b:08b}" for b in data)
    bits += "0" * (-len(bits) % 5)
    return "".join(ZB32[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5))


def zb32_decode(text: str) -> bytes:
    bits = "".join(f"{ZB32.index(c):05b}" for c in text.lower())
    n = len(bits) // 8
    if (n * 8 + 4) // 5 != len(text) or "1" in bits[n * 8:]:
        raise ValueError("not canonical z-base-32")
    return bytes(int(bits[i:i + 8], 2) for i in range(0, n * 8, 8))


def encode(fmt: int, data: bytes) -> str:
    return zb32_encode(data) if fmt == 21 else hexu(data)


def remainder_text(value: int, modulus: int) -> str:
    digits = (modulus.bit_length() + 3) // 4
    return f"{value:0{digits}X}h"


# --- primitives as the library defines them --------------------------------------------------

def aes(algorithm: str, key_hex: str, iv_hex: str, pad: int, data: bytes, encrypt: bool) -> bytes:
    key = bytes.fromhex(key_hex)
    mode = modes.CBC(bytes.fromhex(iv_hex)) if algorithm == "cbc-aes-256" else modes.ECB()
    cipher = Cipher(algorithms.AES(key), mode)
    if encrypt:
        if pad:
            padder = padding.PKCS7(128).padder()
            data = padder.update(data) + padder.finalize()
        enc = cipher.encryptor()
        return enc.update(data) + enc.finalize()
    dec = cipher.decryptor()
    plain = dec.update(data) + dec.finalize()
    if pad:
        unpadder = padding.PKCS7(128).unpadder()
        plain = unpadder.update(plain) + unpadder.finalize()
    return plain


def digest(algorithm: str, data: bytes) -> bytes:
    name = algorithm.lower()
    return hashlib.sha1(data).digest() if name == "sha-1" else hashlib.sha256(data).digest()


def block_key(shared: bytes, sender_pub: bytes, recipient_pub: bytes) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=sender_pub + recipient_pub,
                info=HKDF_INFO).derive(shared)


def raw_public(private: x25519.X25519PrivateKey) -> bytes:
    return private.public_key().public_bytes(serialization.Encoding.Raw,
                                             serialization.PublicFormat.Raw)


def seal(sender_priv: bytes, recipient_pub: bytes, nonce: bytes, message: bytes) -> str:
    sender = x25519.X25519PrivateKey.from_private_bytes(sender_priv)
    sender_pub = raw_public(sender)
    shared = sender.exchange(x25519.X25519PublicKey.from_public_bytes(recipient_pub))
    key = block_key(shared, sender_pub, recipient_pub)
    return zb32_encode(sender_pub + nonce + AESGCM(key).encrypt(nonce, message, None))


def open_block(recipient_priv: bytes, block: str) -> bytes:
    data = zb32_decode(block)
    sender_pub, nonce, body = data[:32], data[32:44], data[44:]
    recipient = x25519.X25519PrivateKey.from_private_bytes(recipient_priv)
    shared = recipient.exchange(x25519.X25519PublicKey.from_public_bytes(sender_pub))
    key = block_key(shared, sender_pub, raw_public(recipient))
    return AESGCM(key).decrypt(nonce, body, None)


def load_private(der_hex: str):
    return serialization.load_der_private_key(bytes.fromhex(der_hex), password=None)


def load_public(der_hex: str):
    return serialization.load_der_public_key(bytes.fromhex(der_hex))


def oaep():
    return rsa_padding.OAEP(mgf=rsa_padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                            label=None)


# --- recomputation of every section ----------------------------------------------------------

class Checker:
    def __init__(self):
        self.failures = []
        self.count = 0

    def equal(self, what, got, expected):
        self.count += 1
        if got != expected:
            self.failures.append(f"{what}: expected {expected!r}, recomputed {got!r}")

    def codec(self, vectors):
        for i, v in enumerate(vectors["codec"]):
            data = bytes.fromhex(v["bytes"])
            self.equal(f"codec[{i}] hex", hexu(data), v["hex"])
            self.equal(f"codec[{i}] zbase32", zb32_encode(data), v["zbase32"])
            self.equal(f"codec[{i}] zbase32 back", zb32_decode(v["zbase32"]), data)

    def ciphers(self, vectors):
        for i, v in enumerate(vectors["cipher_bytes"]):
            plain = bytes.fromhex(v["plain"])
            got = aes(v["algorithm"], v["key"], v["iv"], v["pad"], plain, True)
            self.equal(f"cipher_bytes[{i}]", encode(v["format"], got), v["cipher"])
        for i, v in enumerate(vectors["cipher_string"]):
            got = aes(v["algorithm"], v["key"], v["iv"], 1, v["text"].encode(), True)
            self.equal(f"cipher_string[{i}]", hexu(got), v["cipher"])
        for i, v in enumerate(vectors["cipher_file"]):
            plain = bytes(range(256)) * (v["size"] // 256) + bytes(range(v["size"] % 256))
            got = aes(v["algorithm"], v["key"], v["iv"], 2, plain, True)
            self.equal(f"cipher_file[{i}] sha-256", hexu(hashlib.sha256(got).digest()),
                       v["cipher_sha256"])
            self.equal(f"cipher_file[{i}] length", len(got), v["cipher_length"])

    def digests(self, vectors):
        for i, v in enumerate(vectors["digest"]):
            data = v["text"].encode() if "text" in v else bytes.fromhex(v["bytes"])
            self.equal(f"digest[{i}]", encode(v["format"], digest(v["algorithm"], data)),
                       v["digest"])

    def remainders(self, vectors):
        for i, v in enumerate(vectors["remainder"]):
            b, e, m = (int(v[k][:-1], 16) for k in ("base", "exponent", "modulus"))
            self.equal(f"remainder[{i}]", remainder_text(pow(b, e, m), m), v["remainder"])

    def login(self, vectors):
        v = vectors["login"]
        p, g = int(v["p"][:-1], 16), int(v["g"][:-1], 16)
        self.equal("login p", p, LOGIN_P)
        self.equal("login g", g, LOGIN_G)
        Y, Ys = int(v["Y"][:-1], 16), int(v["Ys"][:-1], 16)
        self.equal("login y", remainder_text(pow(g, Y, p), p), v["y"])
        self.equal("login x", remainder_text(pow(g, Ys, p), p), v["x"])
        k_text = remainder_text(pow(pow(g, Ys, p), Y, p), p)
        self.equal("login K", k_text, v["K"])
        self.equal("login K from the other side", remainder_text(pow(pow(g, Y, p), Ys, p), p),
                   v["K"])
        session_key = hexu(hashlib.sha256(k_text[:-1].encode()).digest())
        self.equal("login session key", session_key, v["session_key"])
        enc = aes("cbc-aes-256", session_key, v["iv"], 1, v["login_data"].encode(), True)
        self.equal("login encData", hexu(enc), v["enc_data"])

    def curve25519(self, vectors):
        section = vectors["curve25519"]
        for i, k in enumerate(section["keys"]):
            priv = bytes.fromhex(k["private"])
            pub = raw_public(x25519.X25519PrivateKey.from_private_bytes(priv))
            self.equal(f"curve25519.keys[{i}] public", zb32_encode(pub), k["public_text"])
            self.equal(f"curve25519.keys[{i}] pair", zb32_encode(priv) + zb32_encode(pub),
                       k["pair_text"])
        keys = section["keys"]
        for i, b in enumerate(section["blocks"]):
            sender = bytes.fromhex(keys[b["sender"]]["private"])
            recipient = bytes.fromhex(keys[b["recipient"]]["private"])
            recipient_pub = raw_public(x25519.X25519PrivateKey.from_private_bytes(recipient))
            block = seal(sender, recipient_pub, bytes.fromhex(b["nonce"]), b["message"].encode())
            self.equal(f"curve25519.blocks[{i}]", block, b["block"])
            self.equal(f"curve25519.blocks[{i}] opens", open_block(recipient, b["block"]),
                       b["message"].encode())

    def rsa_section(self, vectors):
        section = vectors["rsa"]
        for i, k in enumerate(section["keys"]):
            priv = load_private(k["private"])
            self.equal(f"rsa.keys[{i}] bits", priv.key_size, k["bits"])
            spki = priv.public_key().public_bytes(serialization.Encoding.DER,
                                                  serialization.PublicFormat.SubjectPublicKeyInfo)
            self.equal(f"rsa.keys[{i}] public", hexu(spki), k["public"])
        for i, s in enumerate(section["signatures"]):
            priv = load_private(section["keys"][s["key"]]["private"])
            sig = priv.sign(bytes.fromhex(s["message"]), rsa_padding.PKCS1v15(), hashes.SHA256())
            self.equal(f"rsa.signatures[{i}]", hexu(sig), s["signature"])
        for i, c in enumerate(section["oaep"]):
            priv = load_private(section["keys"][c["key"]]["private"])
            plain = priv.decrypt(bytes.fromhex(c["cipher"]), oaep())
            self.equal(f"rsa.oaep[{i}]", hexu(plain), c["message"])

    def run(self, vectors):
        for section in (self.codec, self.ciphers, self.digests, self.remainders, self.login,
                        self.curve25519, self.rsa_section):
            section(vectors)
        return self.failures


# --- generation ------------------------------------------------------------------------------

def generate():
    rnd = os.urandom
    key, iv = hexu(rnd(32)), hexu(rnd(16))
    v = {"about": "Golden vectors of libcryptoc; the text forms are described in docs/crypto.md. "
                  "Written by tests/crypto/check_golden_vectors.py --generate, checked by that "
                  "script (python3-cryptography) and by the C++ tests (our library)."}

    samples = [b"", b"\x00", b"\xff", b"ab", b"abc", b"abcd", b"hello", bytes(range(32)),
               rnd(32), rnd(33)]
    v["codec"] = [{"bytes": hexu(s), "hex": hexu(s), "zbase32": zb32_encode(s)} for s in samples]

    cb = []
    for algorithm, k, i_v in (("cbc-aes-256", key, iv), ("ecb-aes-256", key, "")):
        for plain in (b"", b"A", b"exactly sixteen!", rnd(31), rnd(100)):
            for fmt in (20, 21):
                c = aes(algorithm, k, i_v, 1, plain, True)
                cb.append({"algorithm": algorithm, "key": k, "iv": i_v, "pad": 1, "format": fmt,
                           "plain": hexu(plain), "cipher": encode(fmt, c)})
    block_plain = rnd(64)
    cb.append({"algorithm": "cbc-aes-256", "key": key, "iv": iv, "pad": 0, "format": 20,
               "plain": hexu(block_plain),
               "cipher": hexu(aes("cbc-aes-256", key, iv, 0, block_plain, True))})
    v["cipher_bytes"] = cb

    texts = ["Hello, world", "Grüße aus Köln, 5 € — 中文 😀", "UserID=7\nProviderID=3\n",
             "x" * 48]
    v["cipher_string"] = [
        {"algorithm": a, "key": key, "iv": i_v, "text": t,
         "cipher": hexu(aes(a, key, i_v, 1, t.encode(), True))}
        for t in texts for a, i_v in (("cbc-aes-256", iv), ("ecb-aes-256", ""))]

    files = []
    for algorithm, i_v, size in (("cbc-aes-256", iv, 0), ("cbc-aes-256", iv, 1),
                                 ("cbc-aes-256", iv, 4096), ("cbc-aes-256", iv, 3 * 1048576 + 5),
                                 ("ecb-aes-256", "", 1048576)):
        plain = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
        c = aes(algorithm, key, i_v, 2, plain, True)
        files.append({"algorithm": algorithm, "key": key, "iv": i_v, "size": size,
                      "cipher_length": len(c), "cipher_sha256": hexu(hashlib.sha256(c).digest())})
    v["cipher_file"] = files

    dg = []
    for algorithm in ("sha-1", "sha-256", "SHA-256"):
        for text in ("", "abc", "ä€", "The quick brown fox jumps over the lazy dog"):
            dg.append({"algorithm": algorithm, "text": text, "format": 20,
                       "digest": hexu(digest(algorithm, text.encode()))})
    data = rnd(200)
    dg.append({"algorithm": "sha-256", "bytes": hexu(data), "format": 20,
               "digest": hexu(digest("sha-256", data))})
    dg.append({"algorithm": "sha-256", "bytes": hexu(data), "format": 21,
               "digest": zb32_encode(digest("sha-256", data))})
    v["digest"] = dg

    rm = []
    for b, e, m in ((2, 10, 11), (2, 3, 0xFFFF), (0xABC, 0, 0x1000), (5, 7, 1), (7, 1, 0x10),
                    (int.from_bytes(rnd(40), "big"), int.from_bytes(rnd(40), "big"),
                     int.from_bytes(rnd(32), "big") | 1),
                    (3, 5, 0x10000000000000000), (LOGIN_P + 5, 2, LOGIN_P)):
        rm.append({"base": f"{b:X}h", "exponent": f"{e:X}h", "modulus": f"{m:X}h",
                   "remainder": remainder_text(pow(b, e, m), m)})
    rm.append({"base": "0fh", "exponent": "0002H", "modulus": "00ffh",
               "remainder": remainder_text(225, 255)})
    v["remainder"] = rm

    Y, Ys = int.from_bytes(rnd(192), "big"), int.from_bytes(rnd(192), "big")
    y, x = pow(LOGIN_G, Y, LOGIN_P), pow(LOGIN_G, Ys, LOGIN_P)
    k_text = remainder_text(pow(x, Y, LOGIN_P), LOGIN_P)
    session_key = hexu(hashlib.sha256(k_text[:-1].encode()).digest())
    login_iv = hexu(rnd(16))
    login_data = '{"username":"velmo","password":"geheim","keyId":1}'
    v["login"] = {
        "p": f"{LOGIN_P:0512X}h", "g": f"{LOGIN_G:0512X}h", "Y": f"{Y:0384X}h",
        "Ys": f"{Ys:0384X}h", "y": remainder_text(y, LOGIN_P), "x": remainder_text(x, LOGIN_P),
        "K": k_text, "session_key": session_key, "iv": login_iv, "login_data": login_data,
        "enc_data": hexu(aes("cbc-aes-256", session_key, login_iv, 1, login_data.encode(), True))}

    keys = []
    for _ in range(3):
        priv = rnd(32)
        pub = raw_public(x25519.X25519PrivateKey.from_private_bytes(priv))
        keys.append({"private": hexu(priv), "public_text": zb32_encode(pub),
                     "pair_text": zb32_encode(priv) + zb32_encode(pub)})
    blocks = []
    for sender, recipient, message in ((0, 1, ""), (0, 1, "A" * 64 + "B" * 64),
                                       (1, 0, "Grüße, 中文 😀"), (2, 2, "to myself")):
        nonce = rnd(12)
        recipient_pub = raw_public(
            x25519.X25519PrivateKey.from_private_bytes(bytes.fromhex(keys[recipient]["private"])))
        blocks.append({"sender": sender, "recipient": recipient, "nonce": hexu(nonce),
                       "message": message,
                       "block": seal(bytes.fromhex(keys[sender]["private"]), recipient_pub, nonce,
                                     message.encode())})
    v["curve25519"] = {"keys": keys, "blocks": blocks}

    rsa_keys = []
    for bits in (2048, 1024):
        priv = rsa.generate_private_key(public_exponent=65537, key_size=bits)
        rsa_keys.append({
            "bits": bits,
            "private": hexu(priv.private_bytes(serialization.Encoding.DER,
                                               serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption())),
            "public": hexu(priv.public_key().public_bytes(
                serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))})
    messages = ["", hexu(hashlib.sha256(b"1:1:salt:remainder").digest()), hexu(rnd(300))]
    sigs, oaeps = [], []
    for ki, k in enumerate(rsa_keys):
        priv = load_private(k["private"])
        for m in messages:
            sig = priv.sign(bytes.fromhex(m), rsa_padding.PKCS1v15(), hashes.SHA256())
            sigs.append({"key": ki, "message": m, "signature": hexu(sig)})
        limit = k["bits"] // 8 - 66
        for m in ("", hexu(rnd(32)), hexu(rnd(limit))):
            c = priv.public_key().encrypt(bytes.fromhex(m), oaep())
            oaeps.append({"key": ki, "message": m, "cipher": hexu(c)})
    v["rsa"] = {"keys": rsa_keys, "signatures": sigs, "oaep": oaeps}
    return v


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", default=DEFAULT_FILE)
    parser.add_argument("--generate", action="store_true",
                        help="write a fresh vector file instead of checking it")
    args = parser.parse_args()
    if args.generate:
        with open(args.file, "w", encoding="utf-8") as out:
            json.dump(generate(), out, indent=1, ensure_ascii=False)
            out.write("\n")
    with open(args.file, encoding="utf-8") as f:
        vectors = json.load(f)
    checker = Checker()
    failures = checker.run(vectors)
    for line in failures:
        print("MISMATCH", line)
    print(f"{checker.count} values checked, {len(failures)} mismatches")
    return 1 if failures or checker.count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
