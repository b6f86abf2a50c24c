#!/usr/bin/python3
"""Independent check of a signed invoice, written from the format and not from our C++ code.

usage: check_tarvel.py SIGNED.pdf KEY_HEX

Finds the Tarvel object through the newest trailer's /Tarvel reference and qpdf's cross-reference
listing, recomputes the SHA-256 of every byte but the digest, decodes the digest, decrypts its
PDFHash with the invoice key (AES-256-ECB, PKCS#7, python3-cryptography) and prints a JSON report:
  hash           recomputed document hash (upper-case hex)
  decrypted      the decrypted PDFHash
  hash_matches   decrypted equals hash (letter case ignored)
  digest         the digest members
  digest_hash    SHA-256 (upper-case hex) of the Base64 digest text as stored
  object_ok      the object at the listed offset starts as the format writes it
Exits 1 when the file cannot be read this way."""

import base64
import hashlib
import json
import re
import subprocess
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def qpdf(*args):
    return subprocess.run(["/usr/bin/qpdf", *args], capture_output=True, check=False).stdout


def tarvel_object(path):
    trailer = qpdf("--show-object=trailer", path).decode("latin-1")
    m = re.search(r"/Tarvel (\d+) (\d+) R", trailer)
    if not m:
        raise ValueError("the trailer names no Tarvel object: " + trailer)
    number, generation = int(m.group(1)), int(m.group(2))
    listing = qpdf("--show-xref", path).decode("latin-1")
    m = re.search(r"^%d/%d: uncompressed; offset = (\d+)$" % (number, generation), listing,
                  re.MULTILINE)
    if not m:
        raise ValueError("the Tarvel object is not an uncompressed object of the file")
    return number, generation, int(m.group(1))


def main():
    path, key_hex = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    number, generation, offset = tarvel_object(path)
    head = b"%d %d obj\n<</Type /Tarvel\n/Contents (" % (number, generation)
    object_ok = data[offset:offset + len(head)] == head
    p = data.index(b"/Contents (", offset) + len(b"/Contents (") - 1  # the "("
    end = data.index(b")", p)
    digest_text = data[p + 1:end]
    # Both parentheses are covered; only the digest between them is left out.
    document_hash = hashlib.sha256(data[:p + 1] + data[end:]).hexdigest().upper()
    raw = base64.b64decode(digest_text, validate=True)
    digest = json.loads(raw.split(b"\x00", 1)[0].decode("utf-8"))
    key = bytes.fromhex(key_hex)
    decryptor = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    padded = decryptor.update(bytes.fromhex(digest["PDFHash"])) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    decrypted = (unpadder.update(padded) + unpadder.finalize()).decode("ascii")
    print(json.dumps({
        "hash": document_hash,
        "decrypted": decrypted,
        "hash_matches": decrypted.upper() == document_hash,
        "digest": digest,
        "digest_hash": hashlib.sha256(digest_text).hexdigest().upper(),
        "object_ok": object_ok,
        "tail_ok": data.endswith(b"%%EOF\n"),
    }))


if __name__ == "__main__":
    try:
        main()
    except (ValueError, KeyError, OSError) as e:
        print(json.dumps({"error": str(e)}))
        sys.exit(1)
