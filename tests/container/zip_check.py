"""Independent check of a zip archive written by the library (python3 zipfile and zlib).

usage: zip_check.py ARCHIVE MEMBER=SOURCE [MEMBER=SOURCE ...]

Checks that the archive holds exactly these members in this order, each a regular file of mode
0644, deflated, with the source's bytes, and with exactly the bytes zlib produces at level 6.
Prints "OK" or the first difference and exits 1.
"""

import struct
import sys
import zipfile
import zlib


def raw_member_bytes(path, info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        sig, _, _, _, _, _, _, _, _, name_len, extra_len = struct.unpack("<IHHHHHIIIHH", local)
        if sig != 0x04034B50:
            raise ValueError("no local header for " + info.filename)
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def main():
    archive = sys.argv[1]
    wanted = [arg.split("=", 1) for arg in sys.argv[2:]]
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != [m for m, _ in wanted]:
            print("members %r, expected %r" % (names, [m for m, _ in wanted]))
            return 1
        for info, (member, source) in zip(infos, wanted):
            data = open(source, "rb").read()
            if (info.external_attr >> 16) != 0o100644:
                print("%s: mode %o" % (member, info.external_attr >> 16))
                return 1
            if info.compress_type != zipfile.ZIP_DEFLATED:
                print("%s: compression %d" % (member, info.compress_type))
                return 1
            if z.read(info) != data:
                print("%s: content differs" % member)
                return 1
            packer = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
            expected = packer.compress(data) + packer.flush()
            if raw_member_bytes(archive, info) != expected:
                print("%s: not deflated at level 6" % member)
                return 1
        if z.testzip() is not None:
            print("CRC error")
            return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
