#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_zip_first_member into fuzz/corpus/zip_first_member/: zips made
by Python's zipfile (stored, deflated, Zip64, data descriptors, a folder, several members), each
behind a byte that says how the target feeds it (see zip_first_member_fuzz.cpp)."""
import io
import os
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zip_first_member")
TEXT = ("Счёт € 12,50 — 请款 שלום 😀 plain line\n" * 120).encode("utf-8")


class Unseekable(io.RawIOBase):
    """A stream that cannot seek: zipfile then puts the sizes in a data descriptor."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def archive(members, seekable=True, zip64=False, comment=b""):
    stream = io.BytesIO() if seekable else Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        z.comment = comment
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 14, 9, 30, 0))
            info.compress_type = method
            info.create_system = 3
            info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(stream.getvalue() if seekable else stream.data)


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
SEEDS = {
    # name: (shape byte, archive)
    "stored": (0x07, archive([("leer €.txt", b"hello \xe2\x82\xac", S)])),
    "stored-empty": (0x00, archive([("leer.txt", b"", S)])),
    "deflated": (0x1A, archive([("文本 שלום 😀.txt", TEXT, D)])),
    "deflated-one-byte-reads": (0x08, archive([("a.txt", TEXT[:300], D)])),
    "zip64-deflated": (0x27, archive([("big.txt", TEXT, D)], zip64=True)),
    "zip64-stored": (0x3B, archive([("big.bin", TEXT[:999], S)], zip64=True)),
    "descriptor-deflated": (0x2F, archive([("dd.txt", TEXT, D)], seekable=False)),
    "descriptor-stored": (0x07, archive([("dd.bin", TEXT[:77], S)], seekable=False)),
    "two-members-comment": (0x15, archive([("first.txt", TEXT[:500], D),
                                           ("second.txt", b"second", S)],
                                          comment="Kommentar €".encode("utf-8"))),
    "folder-first": (0x07, archive([("Ordner/", b"", S), ("Ordner/x.txt", b"x", S)])),
    "over-the-bound": (0x47, archive([("large.txt", TEXT, D)])),
    "output-fails": (0x8F, archive([("large.txt", TEXT, D)])),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, (shape, data) in SEEDS.items():
        with open(os.path.join(HERE, name + ".zip-input"), "wb") as f:
            f.write(bytes([shape]) + data)
