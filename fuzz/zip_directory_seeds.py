#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_zip_directory into fuzz/corpus/zip_directory/: zips made
by Python's zipfile (stored, deflated, Zip64, data descriptors, a folder, several members) and
zips of one deflated member followed by a data descriptor written here field by field (its forms,
and values that disagree with the data, the directory or the one disk), and odd archives written
field by field (a first member of compressed size 0, a local header of another name, method or
flags, a directory that lists first a member stored second or after one it does not list, members
over the same bytes, Zip64 end records that their locator names or not, local headers stating a
CRC-32 or sizes of 0xFFFFFFFF, and what Python's zipfile reads where ours refuses), each behind a
byte that says how the target feeds it (see zip_directory_fuzz.cpp)."""
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zip_directory")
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


def described(data, signature=True, wide=False, wide_sizes=None, crc=None, compressed=None,
              size=None, directory_compressed=None, directory_size=None, disk=0, more=b"",
              name="beschreibung €.txt"):
    """One deflated member whose sizes follow its data in a data descriptor: with or without its
    signature, with 4- or 8-byte sizes (8 announced by a Zip64 field in the local header, unless
    `wide_sizes` says otherwise); the descriptor's and the directory's values are the data's
    unless given; `disk` is the disk the end record names as its own and the directory's; `more`
    lies between descriptor and directory."""
    if wide_sizes is None:
        wide_sizes = wide
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = packer.compress(data) + packer.flush()
    real_crc = zlib.crc32(data)
    name = name.encode("utf-8")
    extra = struct.pack("<HHQQ", 1, 16, 0, 0) if wide else b""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if wide else 20, 0x0808, 8, 0x4BC0, 0x5D8E,
                        0, 0, 0, len(name), len(extra)) + name + extra
    values = (real_crc if crc is None else crc,
              len(packed) if compressed is None else compressed,
              len(data) if size is None else size)
    descriptor = (struct.pack("<I", 0x08074B50) if signature else b"") + \
        struct.pack("<IQQ" if wide_sizes else "<III", *values)
    central_at = len(local) + len(packed) + len(descriptor) + len(more)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x0808, 8, 0x4BC0,
                          0x5D8E, real_crc,
                          len(packed) if directory_compressed is None else directory_compressed,
                          len(data) if directory_size is None else directory_size,
                          len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, disk, disk, 1, 1, len(central), central_at, 0)
    return local + packed + descriptor + more + central + end


def local(name, data, method=0, crc=None, compressed=None, size=None, extra=b""):
    """A local header without data descriptor, and the member's data, deflated when `method` is
    8; the header states the data's values unless given."""
    packed = data
    if method == 8:
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, method, 0x4BC0, 0x5D8E,
                       zlib.crc32(data) if crc is None else crc,
                       len(packed) if compressed is None else compressed,
                       len(data) if size is None else size, len(name), len(extra)) + \
        name + extra + packed


def entry(name, data, offset, extra=b"", comment=b""):
    """A directory entry of a stored member made on Unix."""
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x0800, 0, 0x4BC0, 0x5D8E,
                       zlib.crc32(data), len(data), len(data), len(name), len(extra),
                       len(comment), 0, 0, 0o100644 << 16, offset) + name + extra + comment


def end_record(entries, size, at, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, size, at,
                       len(comment)) + comment


def two_members(second_extra):
    """a.txt and b.txt, stored; the directory entry of b.txt has `second_extra`."""
    a, b = b"alpha \xe2\x82\xac\n" * 20, b"beta\n" * 30
    first = local(b"a.txt", a)
    body = first + local(b"b.txt", b)
    directory = entry(b"a.txt", a, 0) + entry(b"b.txt", b, len(first), extra=second_extra)
    return body + directory + end_record(2, len(directory), len(body))


def zip64_locator_before_full_end_record():
    """As found: a second directory listing only b.txt, reached through a Zip64 end record
    whose locator ends the comment of the first directory's one entry, a.txt, right before an
    end record that states every value and points at that first directory."""
    a, b = b"alpha\n" * 40, b"beta\n" * 40
    first = local(b"a.txt", a)
    body = first + local(b"b.txt", b)
    second = entry(b"b.txt", b, len(first))
    second_at = len(body)
    record_at = second_at + len(second)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(second),
                         second_at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
    first_at = record_at + len(record)
    directory = entry(b"a.txt", a, 0, comment=locator)
    return body + second + record + directory + end_record(1, len(directory), first_at)


def end_record_in_comment():
    """As found: the end record's comment holds another end record, whose own comment length
    does not fit."""
    a = b"alpha\n" * 40
    body = local(b"a.txt", a)
    directory = entry(b"a.txt", a, 0)
    fake = end_record(1, len(directory), len(body) + 7) + b"Kommentar"
    return body + directory + end_record(1, len(directory), len(body), comment=fake)


def deflated_without_sizes_or_directory():
    """As found: a deflated member whose local header states no CRC-32 and sizes of 0, with no
    directory after it; read as a stream it is empty."""
    return local(b"report.txt", TEXT[:500], method=8, crc=0, compressed=0, size=0)


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
def odd_member(data, packed=None, method=8, flags=0x0800, crc=None, compressed=None, size=None,
               local_name=None, local_method=None, local_flags=None, descriptor=False,
               name="seltsam €.txt", made_by=0x0314, attributes=0o100644 << 16):
    """One member as (local header and data, directory entry at an offset): its headers state
    the data's values unless given (the local header 0s with a data descriptor after the data);
    the local header's name, method and flags may differ from the directory's."""
    if packed is None:
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush() if method == 8 else data
    real_crc = zlib.crc32(data)
    crc = real_crc if crc is None else crc
    compressed = len(packed) if compressed is None else compressed
    size = len(data) if size is None else size
    flags |= 0x0008 if descriptor else 0
    name = name.encode("utf-8")
    local_name = name if local_name is None else local_name.encode("utf-8")
    values = (0, 0, 0) if descriptor else (crc, compressed, size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20,
                        flags if local_flags is None else local_flags,
                        method if local_method is None else local_method, 0x4BC0, 0x5D8E,
                        *values, len(local_name), 0) + local_name + packed
    if descriptor:
        local += struct.pack("<IIII", 0x08074B50, real_crc, len(packed), len(data))

    def entry(offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, flags, method, 0x4BC0,
                           0x5D8E, crc, compressed, size, len(name), 0, 0, 0, 0, attributes,
                           offset) + name
    return local, entry


def odd(*members, listed=None):
    """Members (odd_member) stored in the order given, listed in the order `listed` gives (a
    member left out is stored but not listed)."""
    stored, entries = b"", []
    for local, entry in members:
        entries.append(entry(len(stored)))
        stored += local
    listed = range(len(members)) if listed is None else listed
    directory = b"".join(entries[i] for i in listed)
    return stored + directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(listed),
                                            len(listed), len(directory), len(stored), 0)


def overlapping(offsets, first=None):
    """Members over the same bytes: the first member (odd_member) listed at each offset of
    `offsets` (the first 0), or, with `first`, `first` (stored, holding the rest) at 0 and the
    member at the offsets after it."""
    local, entry = odd_member(TEXT[:900], name="b.txt")
    stored = local
    directory = b"".join(entry(at) for at in offsets)
    if first is not None:
        outer_local, outer_entry = odd_member(local, method=0, name=first)
        stored = outer_local
        directory = outer_entry(0) + directory
    count = len(offsets) + (first is not None)
    return stored + directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                                            len(directory), len(stored), 0)


def directory_within_member():
    """A stored member whose data end with the archive's directory, of the CRC-32 it states (four
    bytes before the directory chosen for it)."""
    name, crc = "innen.txt".encode("utf-8"), 0x7E57AB1E
    lead = TEXT[:500]
    length = len(lead) + 4 + 46 + len(name)
    directory = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x0800, 0, 0x4BC0,
                            0x5D8E, crc, length, length, len(name), 0, 0, 0, 0, 0o100644 << 16,
                            0) + name

    def whole(four):
        return lead + struct.pack("<I", four) + directory
    base = zlib.crc32(whole(0))
    basis = {}  # highest bit: (value, combination)
    for bit in range(32):
        value, combination = zlib.crc32(whole(1 << bit)) ^ base, 1 << bit
        for b in range(31, -1, -1):
            if not value >> b & 1:
                continue
            if b not in basis:
                basis[b] = (value, combination)
                break
            value, combination = value ^ basis[b][0], combination ^ basis[b][1]
    target, four = crc ^ base, 0
    for b in range(31, -1, -1):
        if target >> b & 1:
            target, four = target ^ basis[b][0], four ^ basis[b][1]
    data = whole(four)
    assert zlib.crc32(data) == crc
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, 0, 0x4BC0, 0x5D8E, crc, length,
                         length, len(name), 0) + name
    return header + data + end_record(1, len(directory), len(header) + length - len(directory))


def understated(zip_bytes):
    """The archive with its end record's entry counts set to 1, whatever its directory holds."""
    end = zip_bytes.rfind(b"PK\x05\x06")
    return zip_bytes[:end + 8] + struct.pack("<HH", 1, 1) + zip_bytes[end + 12:]


def stated_comment(zip_bytes, length):
    """The archive with its end record's comment length set to `length`, whatever follows."""
    end = zip_bytes.rfind(b"PK\x05\x06")
    return zip_bytes[:end + 20] + struct.pack("<H", length) + zip_bytes[end + 22:]


def zip64_end(directory_size, directory_at, entries=1):
    return struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries,
                       directory_size, directory_at)


def zip64_locator(record_at):
    return struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)


ZIP64_UNSET_END = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0xFFFFFFFF, 0xFFFFFFFF, 0)


def zip64_ends(locator=None, entries=1):
    """a.txt behind a Zip64 end record stating `entries` entries, whose locator states `locator`
    (None: the record's offset)."""
    a = TEXT[:900]
    body = local(b"a.txt", a)
    directory = entry(b"a.txt", a, 0)
    record_at = len(body) + len(directory)
    return (body + directory + zip64_end(len(directory), len(body), entries) +
            zip64_locator(record_at if locator is None else locator) + ZIP64_UNSET_END)


def zip64_two_records(named_read):
    """first.txt and evil.txt, each listed by a directory of its own with a Zip64 end record after
    it: the record before the locator lists evil.txt, the locator names it (`named_read`) or
    the record of first.txt."""
    first, evil = b"first: what was sent\n" * 30, b"evil: what another reader gets\n" * 30
    body = local(b"first.txt", first)
    evil_at = len(body)
    body += local(b"evil.txt", evil)
    first_directory = entry(b"first.txt", first, 0)
    first_record_at = len(body) + len(first_directory)
    out = body + first_directory + zip64_end(len(first_directory), len(body))
    evil_directory = entry(b"evil.txt", evil, evil_at)
    evil_record_at = len(out) + len(evil_directory)
    out += evil_directory + zip64_end(len(evil_directory), len(out))
    return out + zip64_locator(evil_record_at if named_read else first_record_at) + \
        ZIP64_UNSET_END


def zip64_entry(data):
    """One stored member behind one not listed, its directory entry's size, compressed size and
    offset in a Zip64 block (in that order), the 32-bit fields unset."""
    lead = local(b"davor.txt", b"nicht gelistet")
    name = "zip64 €.txt".encode("utf-8")
    block = struct.pack("<HHQQQ", 1, 24, len(data), len(data), len(lead))
    body = lead + local(name, data)
    directory = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 45, 0x0800, 0, 0x4BC0,
                            0x5D8E, zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF, len(name),
                            len(block), 0, 0, 0, 0o100644 << 16, 0xFFFFFFFF) + name + block
    return body + directory + end_record(1, len(directory), len(body))


def local_stating(zip_bytes, crc=None, sizes=None):
    """The archive with its first local header's CRC-32 or both sizes replaced."""
    out = bytearray(zip_bytes)
    if crc is not None:
        out[14:18] = struct.pack("<I", crc)
    if sizes is not None:
        out[18:26] = struct.pack("<II", sizes, sizes)
    return bytes(out)


def stating_size(data, size, crc):
    """One deflated member whose headers state `size` bytes of CRC-32 `crc`, its data those of
    `data`."""
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = packer.compress(data) + packer.flush()
    return odd(odd_member(data, packed=packed, crc=crc, size=size))


def stating_entries(zip_bytes, count):
    """The archive with its end record's entry counts set to `count`."""
    end = zip_bytes.rfind(b"PK\x05\x06")
    return zip_bytes[:end + 8] + struct.pack("<HH", count, count) + zip_bytes[end + 12:]


B = zipfile.ZIP_BZIP2
STUB = bytes((i * 151 + 7) % 256 for i in range(4096))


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
    "descriptor-zip64": (0x1F, archive([("dd64.txt", TEXT, D)], seekable=False, zip64=True)),
    "descriptor-no-signature": (0x17, described(TEXT, signature=False)),
    "descriptor-no-signature-zip64": (0x07, described(TEXT, signature=False, wide=True)),
    # As found: the descriptor states another size than the data's and the directory's, and the
    # end record names disk 58.
    "descriptor-size-disagrees-disk-58": (0x07, described(TEXT[:6600], size=530888, disk=58)),
    "descriptor-size-disagrees": (0x07, described(TEXT[:6600], size=530888)),
    "descriptor-crc-disagrees": (0x0F, described(TEXT, crc=0x12345678)),
    "descriptor-compressed-size-disagrees": (0x07, described(TEXT, compressed=7)),
    "descriptor-narrow-after-zip64-header": (0x07, described(TEXT, wide=True, wide_sizes=False)),
    "directory-compressed-size-disagrees-descriptor": (0x07, described(TEXT,
                                                                       directory_compressed=99)),
    "descriptor-then-other-bytes": (0x07, described(TEXT, more=b"\0" * 2048)),
    "name-ends-in-backslash": (0x07, described(b"", name="Ordner\\")),
    "notes-backslash": (0x07, archive([("notes\\", TEXT[:4096], D)])),
    "timestamp-extra-empty": (0x07, two_members(struct.pack("<HH", 0x5455, 0))),
    "extra-block-runs-past-field": (0x07, two_members(struct.pack("<HHI", 0x5455, 9, 0))),
    "zip64-locator-before-full-end-record": (0x07, zip64_locator_before_full_end_record()),
    "end-record-in-comment": (0x07, end_record_in_comment()),
    "deflated-without-sizes-or-directory": (0x07, deflated_without_sizes_or_directory()),
    # A first member of compressed size 0, which libarchive ends before any check.
    "deflated-no-stream-bytes": (0x07, odd(odd_member(b"", packed=b""))),
    "deflated-no-stream-bytes-other-crc": (0x07, odd(odd_member(b"", packed=b"", crc=0x5EC0DE))),
    "deflated-no-stream-bytes-size-stated": (0x07, odd(odd_member(TEXT, packed=b"", crc=0))),
    "stored-empty-other-crc": (0x07, odd(odd_member(b"", method=0, crc=0x5EC0DE))),
    "stored-empty-encrypted": (0x07, odd(odd_member(b"", method=0, flags=0x0801))),
    "unknown-method-no-bytes": (0x07, odd(odd_member(b"", packed=b"", method=77))),
    "descriptor-directory-states-zeros": (0x07, odd(odd_member(TEXT, descriptor=True, crc=0,
                                                               compressed=0, size=0))),
    "stored-descriptor-directory-states-zeros": (0x07, odd(odd_member(
        TEXT, method=0, descriptor=True, crc=0, compressed=0, size=0))),
    # A local header of another name, method or flags than the directory's.
    "local-name-another": (0x07, odd(odd_member(TEXT, local_name="anders.txt"))),
    "local-method-deflated-directory-stored": (0x07, odd(odd_member(
        TEXT, method=0, local_method=8,
        packed=zlib.compress(TEXT, wbits=-15)))),
    "local-flags-descriptor": (0x07, odd(odd_member(TEXT, local_flags=0x0808))),
    # The member stored first listed second; the one listed first stored after one not listed,
    # made on MS-DOS with a name ending in a backslash.
    "listed-first-stored-second": (0x07, odd(odd_member(b"zuerst", method=0, name="a.txt"),
                                             odd_member(TEXT[:900], name="b.txt"), listed=[1, 0])),
    "listed-first-after-one-not-listed": (0x07, odd(
        odd_member(b"zuerst", method=0, name="a.txt"),
        odd_member(TEXT[:900], name="Счёт\\", made_by=0x0014, attributes=0x20), listed=[1])),
    # Members over the same bytes: the first listed twice, a stored first member holding the
    # second's local header, the directory within the first member's data.
    "listed-twice": (0x07, overlapping([0, 0])),
    "overlapping-first-holds-second": (0x07, overlapping([30 + len("außen.zip".encode())],
                                                         first="außen.zip")),
    "directory-within-member": (0x07, directory_within_member()),
    # bzip2 members, as Python's zipfile and `zip -Z bzip2` write them.
    "bzip2": (0x1F, archive([("bzip2 €.txt", TEXT, B)])),
    "bzip2-descriptor": (0x07, archive([("bzip2.txt", TEXT[:3000], B)], seekable=False)),
    # The end record followed by a long comment, or by a block writer's zeros; a stub in front.
    "comment-40000": (0x07, archive([("a.txt", TEXT[:900], D)], comment=TEXT[:40000])),
    "comment-65535": (0x07, archive([("a.txt", TEXT[:900], D)],
                                    comment=(TEXT * 20)[:65535])),
    "zeros-after-end-record": (0x07, archive([("a.txt", TEXT[:900], D)]) + b"\0" * 32746),
    "stub-in-front": (0x07, STUB + archive([("a.txt", TEXT[:900], D)])),
    # The last end record signature is the one, whatever its comment's length says.
    "comment-runs-past": (0x07, stated_comment(archive([("a.txt", TEXT[:900], D)],
                                                       comment=b"Kommentar"), 8192)),
    "archive-in-member-comment-runs-past": (0x07, stated_comment(archive(
        [("innen.zip", archive([("a.txt", TEXT[:900], D)]), S)], comment=b"Kommentar"), 8192)),
    "signature-in-comment-tail": (0x07, archive([("a.txt", TEXT[:900], D)],
                                                comment=b"Kommentar PK\x05\x060123456789")),
    # End records that understate the directory: its second entry apart, or over the first.
    "understated-count-apart": (0x07, understated(odd(odd_member(b"zuerst", method=0,
                                                                 name="a.txt"),
                                                      odd_member(TEXT[:900], name="b.txt")))),
    "understated-count-overlap": (0x07, understated(overlapping([0, 0]))),
    # Info-ZIP reading its standard input: a FIFO's mode and a data descriptor.
    "fifo-mode-descriptor": (0x07, odd(odd_member(TEXT, descriptor=True,
                                                  attributes=0o10644 << 16))),
    # Zip64 end records: named by their locator or not, two of them, stating more entries than
    # are read; a directory entry's Zip64 values in their order.
    "zip64-locator-names-its-record": (0x07, zip64_ends()),
    "zip64-locator-names-offset-0": (0x07, zip64_ends(locator=0)),
    "zip64-locator-names-4-gib": (0x07, zip64_ends(locator=1 << 32)),
    "zip64-two-records-locator-names-other": (0x07, zip64_two_records(False)),
    "zip64-two-records-locator-names-read": (0x07, zip64_two_records(True)),
    "zip64-entries-beyond-the-most-read": (0x07, zip64_ends(entries=(1 << 20) + 1)),
    "zip64-entry-values-in-order": (0x07, zip64_entry(TEXT[:700])),
    # Local headers: a CRC-32 of 0xFFFFFFFF, sizes of 0xFFFFFFFF without a Zip64 block.
    "local-crc-ones": (0x07, local_stating(archive([("a.txt", TEXT[:900], D)]), crc=0xFFFFFFFF)),
    "local-sizes-unset-without-zip64": (0x07, local_stating(archive([("a.txt", TEXT[:900], D)]),
                                                            sizes=0xFFFFFFFF)),
    # Where Python's zipfile delivers and ours refuses: an end record stating no entry, LZMA, data
    # beyond the stated size whose first bytes have the stated CRC-32, data short of the stated
    # size of the stated CRC-32.
    "count-zero": (0x07, stating_entries(archive([("a.txt", TEXT[:900], D)]), 0)),
    "lzma": (0x07, archive([("a.txt", TEXT[:900], zipfile.ZIP_LZMA)])),
    "data-beyond-stated-size": (0x07, stating_size(TEXT[:3000], 1000, zlib.crc32(TEXT[:1000]))),
    "data-short-of-stated-size": (0x07, stating_size(TEXT[:3000], 3100, zlib.crc32(TEXT[:3000]))),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, (shape, data) in SEEDS.items():
        with open(os.path.join(HERE, name + ".zip-input"), "wb") as f:
            f.write(bytes([shape]) + data)
