"""Writes a corpus of hostile .kvc containers and a manifest of what a reader must do with them.

usage: make_hostile_corpus.py OUTPUT_FOLDER

Every container is written by this script itself (python3 and python3-cryptography), without the
library's writer. All use one message key and IV (in the manifest); the parts are AES-256-CBC
(or ECB, or Twofish-256-CBC, where the case says so) with PKCS#7 padding, captions are the
upper-case hex of the encrypted UTF-8 name, exactly as the library's string and file ciphers
produce them. python3-cryptography has no Twofish: that cipher comes from libgcrypt (libgcrypt20),
a maintained library other than the crypto library's own, called through ctypes.

manifest.json: {"messageKey", "iv", "recipient", "cases": [CASE, ...]} where CASE is
  {"file", "why", "open": CODE}                      refused before the key request
or
  {"file", "why", "open": 0,                          needs registration as the sender, then
   "body": {"code", "text"},                          kessvoParseBody
   "list": TEXT,                                      kessvoParseFileList
   "extract": [{"index", "code", "size", "sha256"}],  kessvoParseExtractFile per entry
   "header": {KEY: VALUE, ...}}                       kessvoParseHeader (optional)
and "forbidden": names that must not appear anywhere in the test's folders afterwards.
"""

import ctypes
import hashlib
import io
import json
import os
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = bytes(range(32))
IV = bytes(range(100, 116))
KEY_HEX = KEY.hex().upper()
IV_HEX = IV.hex().upper()
RECIPIENT = "bob@example.com"
BOM = b"\xef\xbb\xbf"
CERTIFICATE = "1|PUBKEY|1024|RSA|2020-01-01|42|kessvo test provider|person|Mallory||0|"


def twofish_cbc(plain, key, iv):
    """Twofish with a 256-bit key in CBC mode over whole blocks, by libgcrypt."""
    gcrypt = ctypes.CDLL("libgcrypt.so.20")
    gcrypt.gcry_check_version.restype = ctypes.c_char_p
    gcrypt.gcry_check_version.argtypes = [ctypes.c_char_p]
    gcrypt.gcry_cipher_open.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint]
    gcrypt.gcry_cipher_setkey.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    gcrypt.gcry_cipher_setiv.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    gcrypt.gcry_cipher_encrypt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                           ctypes.c_char_p, ctypes.c_size_t]
    gcrypt.gcry_cipher_close.argtypes = [ctypes.c_void_p]
    gcrypt.gcry_check_version(None)
    twofish_256, cbc = 10, 3  # GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC
    handle = ctypes.c_void_p()
    if gcrypt.gcry_cipher_open(ctypes.byref(handle), twofish_256, cbc, 0) != 0:
        raise RuntimeError("libgcrypt has no Twofish-256-CBC")
    try:
        out = ctypes.create_string_buffer(len(plain))
        if (gcrypt.gcry_cipher_setkey(handle, key, len(key)) != 0
                or gcrypt.gcry_cipher_setiv(handle, iv, len(iv)) != 0
                or gcrypt.gcry_cipher_encrypt(handle, out, len(plain), plain, len(plain)) != 0):
            raise RuntimeError("libgcrypt's Twofish failed")
        return out.raw
    finally:
        gcrypt.gcry_cipher_close(handle)


def encrypt(data, ecb=False, key=KEY, iv=IV, twofish=False):
    padder = padding.PKCS7(128).padder()
    plain = padder.update(data) + padder.finalize()
    if twofish:
        return twofish_cbc(plain, key, iv)
    mode = modes.ECB() if ecb else modes.CBC(iv)
    enc = Cipher(algorithms.AES(key), mode).encryptor()
    return enc.update(plain) + enc.finalize()


def caption(name, ecb=False, twofish=False):
    raw = name if isinstance(name, bytes) else name.encode("utf-8")
    return encrypt(raw, ecb, twofish=twofish).hex().upper()


def zip_of(members):
    """A zip archive of (ZipInfo or name, bytes) members."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in members:
            z.writestr(info, data)
    return out.getvalue()


def special_info(name, kind):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (kind | 0o644) << 16
    return info


def noise(n):
    """`n` bytes that do not compress."""
    blocks = []
    block = b"seed"
    for _ in range((n + 31) // 32):
        block = hashlib.sha256(block).digest()
        blocks.append(block)
    return b"".join(blocks)[:n]


def patched(data, offsets, new):
    """`data` with the bytes at each offset replaced by `new`."""
    out = bytearray(data)
    for at in offsets:
        out[at:at + len(new)] = new
    return bytes(out)


def zip_with_bad_crc(name, data):
    """A stored member whose CRC-32 (local header and central directory) is wrong."""
    good = io.BytesIO()
    with zipfile.ZipFile(good, "w", zipfile.ZIP_STORED) as z:
        z.writestr(name, data)
    raw = good.getvalue()
    crc = (zipfile.crc32(data) & 0xFFFFFFFF).to_bytes(4, "little")
    wrong = ((zipfile.crc32(data) ^ 0x5A5A5A5A) & 0xFFFFFFFF).to_bytes(4, "little")
    return raw.replace(crc, wrong)


def zip_flagged_encrypted(name, data):
    """A member whose general-purpose flag says it is encrypted (bit 0)."""
    raw = zip_of([(name, data)])
    central = raw.rindex(b"PK\x01\x02")
    return patched(patched(raw, [6], b"\x01"), [central + 8], b"\x01")


def zip_stating(members, size):
    """A zip archive of `members` whose first member's local header and directory entry both
    state `size` as its size (its CRC-32 and compressed size stay true)."""
    raw = zip_of(members)
    central = raw.index(b"PK\x01\x02")
    stated = size.to_bytes(4, "little")
    return patched(patched(raw, [22], stated), [central + 24], stated)


def symlink_info(name):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info


class Entry:
    def __init__(self, name, data, flags="A", **kw):
        self.name = name
        self.data = data
        self.flags = flags
        self.member = kw.get("member", name if isinstance(name, str) else "file")
        self.zip_bytes = kw.get("zip_bytes")
        self.part = kw.get("part")
        self.caption = kw.get("caption")
        self.fnam = kw.get("fnam")
        self.fsiz = kw.get("fsiz")

    def stored(self, ecb, twofish=False):
        if self.part is not None:
            return self.part
        stream = self.data
        if "Z" in self.flags:
            stream = self.zip_bytes if self.zip_bytes is not None else zip_of([(self.member, self.data)])
        return encrypt(stream, ecb, twofish=twofish) if "A" in self.flags else stream


def body(text=b"Hello Bob", name="body.asc", **kw):
    return Entry(name, BOM + text, **kw)


def container(entries, ecb=False, cipher=None, body_name="body.asc", subject="Hostile",
              replace=None, extra="", tail=b"", cut=None, header_bytes=None, twofish=False):
    """The bytes of a container; `replace` maps a key to a new value (None drops the line)."""
    if cipher is None:
        cipher = ("cbc-tf-256|" if twofish else "cbc-aes-256|") + IV_HEX
    lines = [("Type", "velmo"), ("Recipient", RECIPIENT), ("Sender", "Mallory"),
             ("SenderAddress", "carol@example.com"), ("SenderInfo", ""),
             ("Cipher", cipher),
             ("Subject", subject), ("BodyFormat", "ASCII"), ("BodyFilename", body_name),
             ("CreationDate", "2026/01/02 03:04:05"), ("Certificate", CERTIFICATE),
             ("FileCount", str(len(entries)))]
    parts = []
    offset = 0
    for i, e in enumerate(entries, 1):
        stored = e.stored(ecb, twofish)
        parts.append(stored)
        ext = e.name.rsplit(".", 1)[1].lower() if isinstance(e.name, str) and "." in e.name[1:] else ""
        lines += [("Fcap_%d" % i,
                   e.caption if e.caption is not None else caption(e.name, ecb, twofish)),
                  ("Fext_%d" % i, ext),
                  ("Fnam_%d" % i, e.fnam if e.fnam is not None else "part_%d.%s" % (i - 1, ext)),
                  ("Flag_%d" % i, e.flags), ("Offs_%d" % i, str(offset)),
                  ("Lgth_%d" % i, str(len(stored))),
                  ("Fsiz_%d" % i, str(e.fsiz if e.fsiz is not None else len(e.data)))]
        offset += len(stored)
    for key, value in (replace or {}).items():
        found = [k for k, _ in lines if k == key]
        if value is None:
            lines = [(k, v) for k, v in lines if k != key]
        elif found:
            lines = [(k, value if k == key else v) for k, v in lines]
        else:
            lines.append((key, value))
    text = "".join("%s=%s\n" % (k, v) for k, v in lines) + extra
    head = header_bytes if header_bytes is not None else text.encode("utf-8")
    data = head + b"\xff" + b"".join(parts) + tail
    return data[:cut] if cut is not None else data


def digest(data):
    return hashlib.sha256(data).hexdigest().upper()


def ok(data):
    return {"code": 0, "size": len(data), "sha256": digest(data)}


def failed():
    return {"code": 70}


CASES = []


def refused(file, why, code, data):
    CASES.append(({"file": file, "why": why, "open": code}, data))


def opened(file, why, data, body_text, file_list, extract, header=None):
    case = {"file": file, "why": why, "open": 0, "body": body_text, "list": file_list,
            "extract": [dict(r, index=i) for i, r in extract]}
    if header:
        case["header"] = header
    CASES.append((case, data))


def plain_body():
    return {"code": 0, "text": "Hello Bob"}


def refusals():
    good = container([body(), Entry("a.txt", b"x" * 3000, "ZA")])
    header_end = good.index(b"\xff")
    refused("empty.kvc", "an empty file", 60, b"")
    refused("no-end-mark.kvc", "a header without 0xFF", 62, good[:header_end])
    refused("end-mark-late.kvc", "0xFF only after the header window", 62,
            container([body()], subject="s" * 40000))
    refused("end-mark-first.kvc", "an empty header", 62, b"\xff" + good)
    refused("truncated-data.kvc", "cut inside the data area", 62, good[:-10])
    refused("truncated-header.kvc", "cut inside the header", 62, good[:header_end // 2])
    refused("trailing-byte.kvc", "a byte after the last part", 62, good + b"\0")
    refused("offset-outside.kvc", "an offset beyond the data", 62,
            container([body(), Entry("a.txt", b"abc")], replace={"Offs_2": "100000"}))
    refused("length-outside.kvc", "a length beyond the data", 62,
            container([body(), Entry("a.txt", b"abc")], replace={"Lgth_2": "99999"}))
    refused("offset-negative.kvc", "a negative offset", 62,
            container([body(), Entry("a.txt", b"abc")], replace={"Offs_2": "-16"}))
    refused("length-hex.kvc", "a $-hex length", 62,
            container([body()], replace={"Lgth_1": "$20"}))
    refused("length-binary.kvc", "a %-binary length", 62,
            container([body()], replace={"Lgth_1": "%100000"}))
    refused("offset-blank.kvc", "a number with a blank", 62,
            container([body()], replace={"Offs_1": " 0"}))
    refused("length-huge.kvc", "a length beyond 64 bits", 62,
            container([body()], replace={"Lgth_1": "99999999999999999999"}))
    refused("length-near-max.kvc", "offset plus length overflowing", 62,
            container([body(), Entry("a.txt", b"abc")],
                      replace={"Offs_2": "999999999999999999", "Lgth_2": "999999999999999999"}))
    refused("filecount-huge.kvc", "FileCount 2147483647", 62,
            container([body()], replace={"FileCount": "2147483647"}))
    refused("filecount-hex.kvc", "FileCount $7FFFFFFF", 62,
            container([body()], replace={"FileCount": "$7FFFFFFF"}))
    refused("filecount-zero.kvc", "FileCount 0", 62, container([body()], replace={"FileCount": "0"}))
    refused("filecount-missing.kvc", "no FileCount", 62,
            container([body()], replace={"FileCount": None}))
    refused("filecount-too-big.kvc", "FileCount above the entry groups", 62,
            container([body()], replace={"FileCount": "2"}))
    refused("entry-beyond-count.kvc", "an entry key beyond FileCount", 62,
            container([body()], replace={"Fcap_7": "00"}))
    refused("key-in-value.kvc", "a value whose line break hides a second FileCount", 62,
            container([body()], subject="hi\nFileCount=9"))
    refused("carriage-return.kvc", "CR LF line ends", 62,
            container([body()]).replace(b"\n", b"\r\n", 3))
    refused("line-without-equals.kvc", "a line without =", 62, container([body()], extra="garbage\n"))
    refused("nul-in-header.kvc", "a NUL byte inside the header", 62,
            container([body()], subject="a\0b"))
    refused("flag-unsupported.kvc", "flag letter X", 80,
            container([body(), Entry("a.txt", b"abc", "AX")]))
    refused("flag-lower-case.kvc", "flag letters za", 80,
            container([body(), Entry("a.txt", b"abc" * 200, "ZA")], replace={"Flag_2": "za"}))
    refused("cipher-partial.kvc", "cipher aes-256", 80, container([body()], cipher="aes-256|" + IV_HEX))
    refused("cipher-case.kvc", "cipher CBC-AES-256", 80,
            container([body()], cipher="CBC-AES-256|" + IV_HEX))
    refused("parts-overlap.kvc", "two entries over the same bytes", 62,
            container([body(), Entry("a.txt", b"abc")], replace={"Offs_2": "0"}, tail=b""))
    two = container([body(), Entry("a.txt", b"abc")])
    refused("parts-gap.kvc", "a gap between parts", 62,
            container([body(), Entry("a.txt", b"abc")], replace={"Offs_2": "32"}, tail=b"x" * 16))
    refused("utf16-header.kvc", "a UTF-16 header with its byte-order mark", 62,
            container([body()], header_bytes=b"\xff\xfe" + "Type=velmo\n".encode("utf-16-le")))
    del two


def names_and_paths():
    data = b"attachment bytes"
    opened("name-with-slashes.kvc", "a name climbing out of the target folder",
           container([body(), Entry("../../escape.txt", data)]), plain_body(),
           "2\tescape.txt\tA\t%d" % len(data), [(1, ok(BOM + b"Hello Bob")), (2, ok(data))])
    opened("name-absolute.kvc", "an absolute name", container([body(), Entry("/etc/passwd", data)]),
           plain_body(), "2\tpasswd\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-backslashes.kvc", "a name with backslashes",
           container([body(), Entry("..\\..\\evil.bat", data)]), plain_body(),
           "2\tevil.bat\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-controls.kvc", "control characters, TAB and | in a name",
           container([body(), Entry("a\tb|c\x01d\x7f.txt", data)]), plain_body(),
           "2\ta_b_c_d_.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-nul.kvc", "a NUL inside a decrypted name",
           container([body(), Entry(b"evil.txt\0.pdf", data, member="x")]), plain_body(),
           "2\tevil.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-dot-dot.kvc", "the name ..", container([body(), Entry("..", data)]), plain_body(),
           "2\tpart_1\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-empty-fnam-path.kvc", "no caption and a stored name with a path",
           container([body(), Entry("x", data, caption="", fnam="../../fnam-escape.txt")]),
           plain_body(), "2\tfnam-escape.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-not-decrypting.kvc", "a caption that does not decrypt",
           container([body(), Entry("x.txt", data, caption="00" * 16)]), plain_body(),
           "2\tpart_1.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("name-long.kvc", "a name of 1000 bytes", container([body(), Entry("ä" * 500, data)]),
           plain_body(), "2\t%s\tA\t%d" % ("ä" * 127, len(data)), [(2, ok(data))])
    opened("name-invalid-utf8.kvc", "a name that is not UTF-8",
           container([body(), Entry(b"caf\xe9.txt", data, member="x")]), plain_body(),
           "2\tcaf\ufffd.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("body-name-outside.kvc", "BodyFilename pointing outside",
           container([body(name="../../../body-escape.asc")], body_name="../../../body-escape.asc"),
           plain_body(), "", [(1, ok(BOM + b"Hello Bob"))])
    opened("body-name-absolute.kvc", "an absolute BodyFilename",
           container([body(name="/tmp/body-absolute.asc")], body_name="/tmp/body-absolute.asc"),
           plain_body(), "", [(1, ok(BOM + b"Hello Bob"))])
    opened("body-twice.kvc", "two entries named as the body; the first is it",
           container([body(), body(b"Second body")]), plain_body(), "",
           [(2, ok(BOM + b"Second body"))])
    opened("no-body.kvc", "no entry is the body", container([body(name="other.asc")]),
           {"code": 0, "text": ""}, "1\tother.asc\tA\t12", [(1, ok(BOM + b"Hello Bob"))])
    opened("key-in-value-shadow.kvc", "values that hold key= texts",
           container([body()], subject="x FileCount=99 Fcap_1=00 BodyFilename=evil"),
           plain_body(), "", [(1, ok(BOM + b"Hello Bob"))],
           header={"FileCount": "1", "BodyFilename": "body.asc",
                   "Subject": "x FileCount=99 Fcap_1=00 BodyFilename=evil"})


def zips_and_parts():
    text = b"zipped content " * 400
    zeros = b"\0" * (20 << 20)
    opened("zip-zeros.kvc", "20 MiB of zeros (a sparse disk image), stated as 1000 bytes: the "
           "member is its archive's",
           container([body(), Entry("disk.img", b"\0" * 1000, "ZA",
                                    zip_bytes=zip_of([("disk.img", zeros)]))]), plain_body(),
           "2\tdisk.img\tZA\t1000", [(2, ok(zeros))])
    bomb = zip_stating([("bomb.txt", b"\0" * (32 << 20))], 1000)
    opened("zip-bomb.kvc", "32 MiB of zeros whose headers state 1000 bytes",
           container([body(), Entry("bomb.txt", b"\0" * 1000, "ZA", zip_bytes=bomb)]), plain_body(),
           "2\tbomb.txt\tZA\t1000", [(2, failed())])
    bomb = zip_stating([(special_info("bomb.txt", stat.S_IFIFO), b"\0" * (32 << 20))], 1000)
    opened("zip-bomb-by-directory.kvc", "the same read by its directory (a FIFO mode)",
           container([body(), Entry("bomb.txt", b"\0" * 1000, "ZA", zip_bytes=bomb)]), plain_body(),
           "2\tbomb.txt\tZA\t1000", [(2, failed())])
    opened("zip-stated-beyond-deflate.kvc", "a size in both headers that its compressed data "
           "cannot give (more than 1032 times them)",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_stating([("a.txt", text)], 0x7FFFFFFF))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-one-byte-over.kvc", "a member one byte above its stated size: judged by its archive",
           container([body(), Entry("a.txt", text, "ZA", fsiz=len(text) - 1)]), plain_body(),
           "2\ta.txt\tZA\t%d" % (len(text) - 1), [(2, ok(text))])
    opened("zip-one-byte-under.kvc", "a member one byte below its stated size: judged by its archive",
           container([body(), Entry("a.txt", text, "ZA", fsiz=len(text) + 1)]), plain_body(),
           "2\ta.txt\tZA\t%d" % (len(text) + 1), [(2, ok(text))])
    opened("zip-member-path.kvc", "a member named ../../zip-escape.txt",
           container([body(), Entry("a.txt", text, "ZA", member="../../zip-escape.txt")]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, ok(text))])
    opened("zip-member-absolute.kvc", "a member named /tmp/zip-absolute.txt",
           container([body(), Entry("a.txt", text, "ZA", member="/tmp/zip-absolute.txt")]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, ok(text))])
    opened("zip-symlink.kvc", "a symbolic link as first member",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([(symlink_info("link"), b"/etc/passwd")]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-folder.kvc", "a folder as first member",
           container([body(), Entry("a.txt", text, "ZA", zip_bytes=zip_of([("folder/", b"")]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-empty.kvc", "an archive without members",
           container([body(), Entry("a.txt", text, "ZA", zip_bytes=zip_of([]))]), plain_body(),
           "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-garbage.kvc", "a part flagged Z that is no archive",
           container([body(), Entry("a.txt", text, "ZA", zip_bytes=b"PK\3\4" + b"\x11" * 500)]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-two-members.kvc", "two members: the first is the file",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([("a.txt", text), ("b.txt", b"second")]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, ok(text))])
    opened("zip-unencrypted.kvc", "flag Z without A: a stored zip",
           container([body(), Entry("a.txt", text, "Z")]), plain_body(),
           "2\ta.txt\tZ\t%d" % len(text), [(2, ok(text))])
    opened("part-unencrypted.kvc", "no flags: stored bytes as they are",
           container([body(), Entry("a.txt", b"plain stored bytes", "")]), plain_body(),
           "2\ta.txt\t\t18", [(2, ok(b"plain stored bytes"))])
    opened("part-large.kvc", "an encrypted part of 3 MiB stored as it is",
           container([body(), Entry("noise.bin", noise(3 << 20))]), plain_body(),
           "2\tnoise.bin\tA\t%d" % (3 << 20), [(2, ok(noise(3 << 20)))])
    opened("part-not-blocks.kvc", "an encrypted part that is not whole blocks",
           container([body(), Entry("a.txt", b"x", "A", part=b"\x01" * 17)]), plain_body(),
           "2\ta.txt\tA\t1", [(2, failed())])
    opened("part-bad-padding.kvc", "an encrypted part whose padding is wrong",
           container([body(), Entry("a.txt", b"x", "A", part=encrypt(b"y" * 16)[:16])]),
           plain_body(), "2\ta.txt\tA\t1", [(2, failed())])
    opened("part-empty.kvc", "an encrypted part of no bytes",
           container([body(), Entry("a.txt", b"", "A", part=b"")]), plain_body(),
           "2\ta.txt\tA\t0", [(2, failed())])
    opened("zip-fifo.kvc", "a FIFO mode on the first member, as Info-ZIP records a pipe: a file",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([(special_info("pipe", stat.S_IFIFO), text)]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, ok(text))])
    opened("zip-fifo-empty.kvc", "an empty member with a FIFO mode: an empty file",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([(special_info("pipe", stat.S_IFIFO), b"")]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, ok(b""))])
    opened("zip-device.kvc", "a character device as first member",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([(special_info("tty", stat.S_IFCHR), b"")]))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-bad-crc.kvc", "a member whose CRC-32 does not match",
           container([body(), Entry("a.txt", text, "ZA", zip_bytes=zip_with_bad_crc("a.txt", text))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-truncated.kvc", "an archive cut inside its member's data",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_of([("a.txt", noise(16384))])[:300])]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("zip-encrypted-member.kvc", "a member flagged as zip-encrypted",
           container([body(), Entry("a.txt", text, "ZA",
                                    zip_bytes=zip_flagged_encrypted("a.txt", text))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    opened("part-wrong-key.kvc", "a part encrypted under another key",
           container([body(), Entry("a.txt", text, "A",
                                    part=encrypt(text, key=bytes(range(1, 33))))]),
           plain_body(), "2\ta.txt\tA\t%d" % len(text), [(2, failed())])
    opened("zip-wrong-iv.kvc", "a zipped part encrypted with another IV",
           container([body(), Entry("a.txt", text, "ZA",
                                    part=encrypt(zip_of([("a.txt", text)]), iv=bytes(16)))]),
           plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, failed())])
    # Sizes only in a data descriptor, which agrees with the directory: both state 1000 bytes,
    # the data give 32 MiB.
    lying = zip_written("bomb.txt", b"\0" * (32 << 20), stream=True)
    real = (32 << 20).to_bytes(4, "little")
    lying = lying.replace(real, (1000).to_bytes(4, "little"))
    opened("zip-bomb-descriptor.kvc", "32 MiB of zeros whose data descriptor and directory state "
           "1000 bytes",
           container([body(), Entry("bomb.txt", b"\0" * 1000, "ZA", zip_bytes=lying)]),
           plain_body(), "2\tbomb.txt\tZA\t1000", [(2, failed())])
    four = noise(4 << 20)
    opened("part-four-mib.kvc", "an encrypted part of 4 MiB: 4 MiB and 16 bytes stored",
           container([body(), Entry("four.bin", four)]), plain_body(),
           "2\tfour.bin\tA\t%d" % len(four), [(2, ok(four))])
    log = text_of(400000)
    opened("zip-stated-beyond-deflate-large.kvc", "400,000 bytes of text whose headers state "
           "more than 1032 times their compressed size",
           container([body(), Entry("a.txt", log, "ZA", fsiz=1000,
                                    zip_bytes=zip_stating([("a.txt", log)], 0x7FFFFFFF))]),
           plain_body(), "2\ta.txt\tZA\t1000", [(2, failed())])
    large = b"a line of very regular text\n" * 80000
    opened("zip-large.kvc", "a small part that unpacks to 2.2 MB",
           container([body(), Entry("large.txt", large, "ZA")]), plain_body(),
           "2\tlarge.txt\tZA\t%d" % len(large), [(2, ok(large))])
    opened("body-zipped.kvc", "a zipped body",
           container([body(b"Long body " * 100, flags="ZA")]),
           {"code": 0, "text": "Long body " * 100}, "", [(1, ok(BOM + b"Long body " * 100))])
    opened("body-broken.kvc", "a body that does not decrypt",
           container([body(part=b"\x02" * 32)]), {"code": 70}, "", [(1, failed())])
    opened("body-latin1.kvc", "a body in Latin-1",
           container([Entry("body.asc", "Grüße".encode("latin-1"))]),
           {"code": 0, "text": "Grüße"}, "", [(1, ok("Grüße".encode("latin-1")))])


def stated_sizes():
    """Sizes the list states that the parts do not have: what is written decides, never the
    list."""
    data = ("Grüße € Привет 你好 😀 stated size\n" * 40).encode("utf-8")[:1000]
    huge = 10 ** 15
    for file, flags, name in (("stated-huge-stored.kvc", "A", "huge.bin"),
                              ("stated-huge-zipped.kvc", "ZA", "huge.txt")):
        opened(file, "1,000 bytes whose list states 10^15", container(
            [body(), Entry(name, data, flags, fsiz=huge)]), plain_body(),
            "2\t%s\t%s\t%d" % (name, flags, huge), [(2, ok(data))])


class Unseekable(io.RawIOBase):
    """An output that cannot seek back, as a pipe: zipfile then writes data descriptors."""

    def __init__(self):
        super().__init__()
        self.buffer = io.BytesIO()

    def writable(self):
        return True

    def write(self, data):
        return self.buffer.write(data)


def zip_written(name, data, method=zipfile.ZIP_DEFLATED, stream=False, zip64=False):
    """One member written by Python's zipfile: to a pipe-like output (data descriptor after the
    data) when `stream`, with Zip64 fields when `zip64`."""
    out = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        with z.open(name, "w", force_zip64=zip64) as member:
            member.write(data)
    return out.buffer.getvalue() if stream else out.getvalue()


def zip_program(name, data, stream):
    """One member written by Info-ZIP's zip from a file: to a pipe (sizes in a data descriptor)
    or into an archive file. (Read from a pipe, zip records the member as a FIFO.)"""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        if stream:
            return subprocess.run(["zip", "-q", "-", name], cwd=folder, stdout=subprocess.PIPE,
                                  check=True).stdout
        subprocess.run(["zip", "-q", "-X", "out.zip", name], cwd=folder, check=True)
        with open(os.path.join(folder, "out.zip"), "rb") as f:
            return f.read()


def zip_program_stdin(data, stream):
    """One member written by Info-ZIP's zip from a pipe on its standard input (`cmd | zip a.zip
    -`), which it records as a FIFO: to a pipe (its output) or into an archive file."""
    with tempfile.TemporaryDirectory() as folder:
        out = "-" if stream else "out.zip"
        made = subprocess.run(["zip", "-q", out, "-"], cwd=folder, input=data,
                              stdout=subprocess.PIPE, check=True).stdout
        if stream:
            return made
        with open(os.path.join(folder, "out.zip"), "rb") as f:
            return f.read()


def text_of(n):
    """`n` bytes of text in several scripts."""
    line = "Zeile Grüße € Привет 你好 שלום 😀 %d\n"
    out = "".join(line % i for i in range(n // 30 + 1)).encode("utf-8")
    return out[:n]


def zips_of_other_writers():
    """Zipped parts as other peers write them, ending at every awkward place: no byte, one byte,
    a 1 MiB piece of the container's reading and a byte beyond it, many pieces, the archive's end
    record across two pieces. Each must extract whole."""
    piece = 1 << 20
    overhead = len(zip_written("a.bin", b"", zipfile.ZIP_STORED))
    cases = [
        ("other-zip-empty.kvc", "an empty member", "leer €.txt", b"",
         lambda n, d: zip_written(n, d)),
        ("other-zip-one-byte.kvc", "a member of one byte", "Привет.txt", b"x",
         lambda n, d: zip_written(n, d)),
        ("other-zip-stored.kvc", "a stored member", "数据.bin", noise(3000),
         lambda n, d: zip_written(n, d, zipfile.ZIP_STORED)),
        ("other-zip-descriptor.kvc", "a data descriptor after the deflate data", "שלום.txt",
         text_of(200000), lambda n, d: zip_written(n, d, stream=True)),
        ("other-zip-descriptor-stored.kvc", "a stored member sized by its data descriptor",
         "😀.txt", text_of(70000), lambda n, d: zip_written(n, d, zipfile.ZIP_STORED, stream=True)),
        ("other-zip64.kvc", "Zip64 sizes in the local header and the directory", "z64 €.txt",
         text_of(90000), lambda n, d: zip_written(n, d, zip64=True)),
        ("other-zip64-descriptor.kvc", "Zip64 sizes in a data descriptor", "z64 Привет.txt",
         text_of(90000), lambda n, d: zip_written(n, d, stream=True, zip64=True)),
        ("other-zip-piece.kvc", "a member of 1 MiB of noise", "piece.bin", noise(piece),
         lambda n, d: zip_written(n, d)),
        ("other-zip-piece-and-byte.kvc", "1 MiB and a byte of text", "piece 你好.txt",
         text_of(piece + 1), lambda n, d: zip_written(n, d)),
        ("other-zip-many-pieces.kvc", "text and noise over many pieces", "many.log",
         text_of(piece) + noise(3 * piece + 5), lambda n, d: zip_written(n, d, stream=True)),
        ("other-zip-end-across-pieces.kvc", "the end record across two pieces", "end.bin",
         noise(piece + 10 - overhead), lambda n, d: zip_written(n, d, zipfile.ZIP_STORED)),
        ("zip-program-pipe.kvc", "Info-ZIP zip of a file to a pipe", "pipe Привет.txt",
         text_of(300000), lambda n, d: zip_program(n, d, True)),
        ("zip-program-file.kvc", "Info-ZIP zip of a file", "Grüße.bin", noise(piece + 1),
         lambda n, d: zip_program(n, d, False)),
        ("zip-program-stdin.kvc", "Info-ZIP zip of its standard input (a FIFO) into a file",
         "stdin Привет.txt", text_of(300000), lambda n, d: zip_program_stdin(d, False)),
        ("zip-program-stdin-pipe.kvc", "Info-ZIP zip of its standard input (a FIFO) to a pipe",
         "stdin.bin", noise(piece + 3), lambda n, d: zip_program_stdin(d, True)),
        ("zip-program-stdin-large.kvc", "6,000,000 bytes Info-ZIP zipped from its standard input "
         "(a FIFO) into a file", "stdin large.bin",
         noise(6000000), lambda n, d: zip_program_stdin(d, False)),
        ("zip-comment-longest.kvc", "an end record followed by the longest comment (65,535 "
         "bytes, as `zip -z` writes it)", "comment €.txt", text_of(5000),
         lambda n, d: commented(zip_written(n, d), ("Kommentar € Привет 你好 😀 " * 2000)
                                .encode("utf-8")[:65535])),
        ("zip-padded-after-end.kvc", "an archive padded with zeros to a block of 32 KiB after "
         "its end record, as a block writer (bsdtar -b 64) leaves it", "padded.txt", text_of(300),
         lambda n, d: padded(zip_written(n, d), 64 * 512)),
        ("zip-self-extracting.kvc", "bytes in front of the archive (a self-extracting stub), "
         "its offsets left as they were", "sfx Привет.bin", noise(5000),
         lambda n, d: b"#!/bin/sh\nexit 0\n" + b"\x7fELF stub " * 400 + zip_written(n, d)),
        ("zip-bzip2.kvc", "a member compressed with bzip2", "bzip2 你好.txt", text_of(100000),
         lambda n, d: zip_written(n, d, zipfile.ZIP_BZIP2)),
        ("zip-four-mib.kvc", "a member of exactly 4 MiB", "four.txt", text_of(4 << 20),
         lambda n, d: zip_written(n, d)),
    ]
    for file, why, name, data, make in cases:
        opened(file, why,
               container([body(), Entry(name, data, "ZA", zip_bytes=make(name, data))]),
               plain_body(), "2\t%s\tZA\t%d" % (name, len(data)), [(2, ok(data))])


def commented(archive, comment):
    """`archive` with `comment` as its end record's comment."""
    end = archive.rindex(b"PK\x05\x06")
    return archive[:end + 20] + len(comment).to_bytes(2, "little") + comment


def padded(archive, block):
    """`archive` followed by zeros up to the next multiple of `block` bytes."""
    return archive + bytes(-len(archive) % block)


def end_record(entries, directory, at):
    """An end record without comment for `entries` directory entries of `directory` at `at`."""
    return (b"PK\x05\x06" + bytes(4) + entries.to_bytes(2, "little") * 2 +
            len(directory).to_bytes(4, "little") + at.to_bytes(4, "little") + bytes(2))


def overlapped(first, second, data):
    """The members of an overlapping zip bomb: `first`, stored, whose data are the local header and
    deflate data of `second`, both listed by the directory."""
    inner = zip_of([(second, data)])
    inner_local = inner[:inner.index(b"PK\x01\x02")]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(first, inner_local)
    outer = out.getvalue()
    start, end = outer.index(b"PK\x01\x02"), outer.rindex(b"PK\x05\x06")
    second_at = 30 + int.from_bytes(outer[26:28], "little") + int.from_bytes(outer[28:30], "little")
    second_entry = patched(inner[inner.index(b"PK\x01\x02"):inner.rindex(b"PK\x05\x06")], [42],
                           second_at.to_bytes(4, "little"))
    directory = outer[start:end] + second_entry
    return outer[:start] + directory + end_record(2, directory, start)


def listed_twice(name, data):
    """A zip whose directory lists its one member twice."""
    raw = zip_of([(name, data)])
    start, end = raw.index(b"PK\x01\x02"), raw.rindex(b"PK\x05\x06")
    directory = raw[start:end] * 2
    return raw[:start] + directory + end_record(2, directory, start)


def odd_zips():
    """Archives whose first member libarchive alone would read otherwise than the directory lists
    and states it: refused, but for the member listed first after a member not listed."""
    text = "Zeile € Привет 你好 😀\n".encode("utf-8") * 200
    other = b"stored first, listed second"
    # The FIFO mode Info-ZIP gives a member it reads from a pipe takes it the directory's road.
    streamed = zip_written(special_info("a.txt", stat.S_IFIFO), text, stream=True)
    zeros = patched(streamed, [streamed.rindex(b"PK\x01\x02") + 16], bytes(12))
    two = zip_of([("a.txt", other), ("b.txt", text)])
    start, end = two.index(b"PK\x01\x02"), two.rindex(b"PK\x05\x06")
    second = two.index(b"PK\x01\x02", start + 4)
    swapped = two[:start] + two[second:end] + two[start:second] + two[end:]
    lead = zip_of([("a.txt", other)])
    lead = lead[:lead.index(b"PK\x01\x02")]
    alone = zip_of([("b.txt", text)])
    shift = len(lead).to_bytes(4, "little")
    moved = lead + patched(patched(alone, [alone.rindex(b"PK\x01\x02") + 42], shift),
                           [alone.rindex(b"PK\x05\x06") + 16],
                           (len(lead) + alone.index(b"PK\x01\x02")).to_bytes(4, "little"))
    overlapping = overlapped("a.txt", "b.txt", text)
    end = overlapping.rindex(b"PK\x05\x06")
    understated = patched(overlapping, [end + 8], (1).to_bytes(2, "little") * 2)
    cases = [
        ("zip-count-understated.kvc", "an overlapping zip bomb whose end record states one entry "
         "where its directory holds two", understated, failed()),
        ("zip-directory-states-zeros.kvc", "a FIFO's mode, a right data descriptor, the directory "
         "stating 0 for the CRC-32 and both sizes (libarchive alone gave an empty file)", zeros,
         failed()),
        ("zip-listed-first-stored-second.kvc", "the member the directory lists first stored "
         "second", swapped, failed()),
        ("zip-local-name-another.kvc", "a local header naming another member",
         patched(zip_of([("a.txt", text)]), [30], b"c"), failed()),
        ("zip-overlapped.kvc", "an overlapping zip bomb: the first member's stored data hold the "
         "second member's local header and data", overlapped("a.txt", "b.txt", text), failed()),
        ("zip-listed-twice.kvc", "a directory listing its one member twice",
         listed_twice("b.txt", text), failed()),
        ("zip-listed-first-after-one-not-listed.kvc", "the member listed first stored after one "
         "the directory does not list", moved, ok(text)),
    ]
    for file, why, archive, result in cases:
        opened(file, why, container([body(), Entry("b.txt", text, "ZA", zip_bytes=archive)]),
               plain_body(), "2\tb.txt\tZA\t%d" % len(text), [(2, result)])


def members_of(archive):
    """The local headers and data, and the directory's entries, of an archive of Python's zipfile
    without a comment."""
    start, end = archive.index(b"PK\x01\x02"), archive.rindex(b"PK\x05\x06")
    return archive[:start], archive[start:end]


def zip64_end(directory, at):
    """A Zip64 end record for one entry of `directory` at `at`."""
    return struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(directory), at)


def zip64_locator(record_at):
    return struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)


ZIP64_UNSET_END = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0xFFFFFFFF, 0xFFFFFFFF, 0)


def zip64_two_records(read, named):
    """first.txt and evil.txt stored one after the other, each listed by a directory of its own
    with a Zip64 end record after it: the record right before the locator lists `read`, the
    locator names the other one's record (`named` False: the one it stands behind)."""
    texts = {"first.txt": b"first.txt: what the sender sent\n" * 40,
             "evil.txt": b"evil.txt: what another reader gets\n" * 40}
    first_local, first_entry = members_of(zip_of([("first.txt", texts["first.txt"])]))
    evil_local, evil_entry = members_of(zip_of([("evil.txt", texts["evil.txt"])]))
    evil_entry = patched(evil_entry, [42], len(first_local).to_bytes(4, "little"))
    entries = {"first.txt": first_entry, "evil.txt": evil_entry}
    other = entries["evil.txt" if read == "first.txt" else "first.txt"]
    out = first_local + evil_local
    other_at = len(out)
    out += other
    other_record_at = len(out)
    out += zip64_end(other, other_at)
    read_at = len(out)
    out += entries[read]
    record_at = len(out)
    out += zip64_end(entries[read], read_at)
    return out + zip64_locator(other_record_at if named else record_at) + ZIP64_UNSET_END


def zip64_locating(data, locator_at):
    """One deflated member behind a Zip64 end record whose locator states `locator_at` (None:
    the record's own offset)."""
    local, entry = members_of(zip_of([("a.txt", data)]))
    record_at = len(local) + len(entry)
    return (local + entry + zip64_end(entry, len(local)) +
            zip64_locator(record_at if locator_at is None else locator_at) + ZIP64_UNSET_END)


def local_header_stating(archive, crc=None, sizes=None):
    """`archive` of Python's zipfile with its first local header's CRC-32 or both sizes
    replaced (its extra field stays as it is)."""
    if crc is not None:
        archive = patched(archive, [14], crc.to_bytes(4, "little"))
    if sizes is not None:
        archive = patched(archive, [18, 22], sizes.to_bytes(4, "little"))
    return archive


def with_crc32(data, wanted):
    """`data` and four bytes more that give it the CRC-32 `wanted`."""
    table = []
    for i in range(256):
        r = i
        for _ in range(8):
            r = (r >> 1) ^ (0xEDB88320 if r & 1 else 0)
        table.append(r)
    indices, r = [0] * 4, wanted ^ 0xFFFFFFFF
    for k in range(3, -1, -1):
        indices[k] = next(i for i in range(256) if table[i] >> 24 == r >> 24)
        r = ((r ^ table[indices[k]]) << 8) & 0xFFFFFFFF
    reg, out = zlib.crc32(data) ^ 0xFFFFFFFF, bytearray(data)
    for i in indices:
        out.append((i ^ reg) & 0xFF)
        reg = (reg >> 8) ^ table[i]
    assert zlib.crc32(bytes(out)) == wanted
    return bytes(out)


def zip64_and_local_headers():
    """Archives that one reader reads otherwise than another: a Zip64 locator that names another
    end record than the one right before it (Info-ZIP's unzip and libarchive follow the locator,
    Python's zipfile takes the record before it), a local header whose CRC-32 is 0xFFFFFFFF, one
    whose sizes are 0xFFFFFFFF without a Zip64 block to hold them: refused. What writers make of
    Zip64 members, and a member whose CRC-32 is 0xFFFFFFFF, stay delivered."""
    text = "Zeile € Привет 你好 😀\n".encode("utf-8") * 200
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
        z.writestr("a.txt", text)
    deflated = zip_of([("a.txt", text)])
    crc_ones = with_crc32(text, 0xFFFFFFFF)
    cases = [
        ("zip64-two-records-evil-read.kvc", "two Zip64 end records: the one before the locator "
         "lists evil.txt, the locator names the one of first.txt",
         zip64_two_records("evil.txt", True), failed()),
        ("zip64-two-records-first-read.kvc", "two Zip64 end records: the one before the locator "
         "lists first.txt, the locator names the one of evil.txt",
         zip64_two_records("first.txt", True), failed()),
        ("zip64-locator-at-0.kvc", "a Zip64 locator naming offset 0",
         zip64_locating(text, 0), failed()),
        ("zip64-locator-at-4-gib.kvc", "a Zip64 locator naming offset 2^32",
         zip64_locating(text, 1 << 32), failed()),
        ("zip64-locator-at-most.kvc", "a Zip64 locator naming offset 2^64-1",
         zip64_locating(text, (1 << 64) - 1), failed()),
        ("zip-local-crc-ones-deflated.kvc", "a deflated member whose local header states the "
         "CRC-32 0xFFFFFFFF", local_header_stating(deflated, crc=0xFFFFFFFF), failed()),
        ("zip-local-crc-ones-stored.kvc", "a stored member whose local header states the CRC-32 "
         "0xFFFFFFFF", local_header_stating(stored.getvalue(), crc=0xFFFFFFFF), failed()),
        ("zip-local-sizes-unset-deflated.kvc", "a deflated member whose local header states sizes "
         "of 0xFFFFFFFF and has no Zip64 block",
         local_header_stating(deflated, sizes=0xFFFFFFFF), failed()),
        ("zip-local-sizes-unset-stored.kvc", "a stored member whose local header states sizes of "
         "0xFFFFFFFF and has no Zip64 block",
         local_header_stating(stored.getvalue(), sizes=0xFFFFFFFF), failed()),
        # Control rows: one Zip64 end record named by its locator, the Zip64 members of
        # Info-ZIP's zip (-fz: local sizes left to a Zip64 block) and a CRC-32 of 0xFFFFFFFF.
        ("zip64-locator-names-its-record.kvc", "a Zip64 end record named by its locator",
         zip64_two_records("first.txt", False), ok(b"first.txt: what the sender sent\n" * 40)),
        ("zip64-program-file.kvc", "Info-ZIP zip -fz of a file", zip_program_zip64(text, False),
         ok(text)),
        ("zip64-program-stdin.kvc", "Info-ZIP zip -fz of its standard input",
         zip_program_zip64(text, True), ok(text)),
        ("zip-crc-ones.kvc", "a member whose CRC-32 is 0xFFFFFFFF", zip_of([("a.txt", crc_ones)]),
         ok(crc_ones)),
    ]
    for file, why, archive, result in cases:
        opened(file, why, container([body(), Entry("a.txt", text, "ZA", zip_bytes=archive)]),
               plain_body(), "2\ta.txt\tZA\t%d" % len(text), [(2, result)])


def zip_program_zip64(data, stdin):
    """`data` zipped by Info-ZIP's zip with Zip64 records forced (-fz), from a file or from its
    standard input."""
    with tempfile.TemporaryDirectory() as folder:
        if stdin:
            subprocess.run(["zip", "-q", "-fz", "out.zip", "-"], cwd=folder, input=data,
                           check=True)
        else:
            with open(os.path.join(folder, "a.txt"), "wb") as f:
                f.write(data)
            subprocess.run(["zip", "-q", "-X", "-fz", "out.zip", "a.txt"], cwd=folder, check=True)
        with open(os.path.join(folder, "out.zip"), "rb") as f:
            return f.read()


def ciphers():
    # Twofish-256-CBC for the caption, the body and both kinds of part: encrypted, zipped first.
    note = "Twofish: Grüße € Привет 你好 שלום 😀\n".encode("utf-8")
    book = note * 200
    opened("cipher-twofish.kvc", "Cipher cbc-tf-256 (Twofish-256-CBC)",
           container([body(), Entry("notes.txt", note), Entry("book.txt", book, "ZA")],
                     twofish=True),
           plain_body(), "2\tnotes.txt\tA\t%d|3\tbook.txt\tZA\t%d" % (len(note), len(book)),
           [(2, ok(note)), (3, ok(book))])
    data = b"ecb attachment"
    opened("cipher-empty-ecb.kvc", "an empty Cipher: AES-256 ECB",
           container([body(), Entry("a.txt", data)], ecb=True, cipher=""), plain_body(),
           "2\ta.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("cipher-aesecb.kvc", "Cipher AESECB",
           container([body(), Entry("a.txt", data)], ecb=True, cipher="AESECB"), plain_body(),
           "2\ta.txt\tA\t%d" % len(data), [(2, ok(data))])
    opened("header-latin1.kvc", "a header in Latin-1",
           container([body()], header_bytes=container([body()], subject="Gr\u00fc\u00dfe")
                     .split(b"\xff")[0].decode("utf-8").encode("latin-1")),
           plain_body(), "", [(1, ok(BOM + b"Hello Bob"))], header={"Subject": "Grüße"})


FORBIDDEN = ["escape.txt", "passwd", "evil.bat", "evil.txt", "fnam-escape.txt", "body-escape.asc",
             "body-absolute.asc", "zip-escape.txt", "zip-absolute.txt", "bomb.txt", "link"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    refusals()
    names_and_paths()
    zips_and_parts()
    zips_of_other_writers()
    odd_zips()
    zip64_and_local_headers()
    ciphers()
    stated_sizes()
    cases = []
    for case, data in CASES:
        with open(os.path.join(out, case["file"]), "wb") as f:
            f.write(data)
        cases.append(case)
    manifest = {"messageKey": KEY_HEX, "iv": IV_HEX, "recipient": RECIPIENT, "cases": cases,
                "forbidden": FORBIDDEN}
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
    print("%d containers" % len(cases))


if __name__ == "__main__":
    main()
