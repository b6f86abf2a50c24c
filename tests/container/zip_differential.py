#!/usr/bin/env python3
"""Our reader of a zip archive's first member against Python's zipfile, over every input of the
zip fuzz corpus and every zipped part of the hostile containers.

usage: zip_differential.py PROBE SOURCE_DIR [FOLDER ...]

PROBE is zip_member_probe (`PROBE ARCHIVE OUT`: 0 and the member written to OUT, or 70 and
"refused: WHY" on its standard error). The archives: each input of fuzz/corpus/zip_directory/
without its first byte (the shape byte of the fuzz target), each zipped part that
tests/container/make_hostile_corpus.py puts in its containers, and each input of the FOLDERs
given (a fuzzer's own corpus, same layout as the zip fuzz corpus). fuzz/corpus/composer_zip holds
no archives (a writer's parameters): it is not read.

Python's answer is the first entry of infolist() read whole; a BadZipFile (CRC-32 errors among
them), NotImplementedError, zlib, bzip2 or lzma error, or any other error of reading, is a
refusal. What must hold: when ours delivers, Python delivers the same bytes; when Python refuses,
ours refuses. Where ours refuses and Python delivers, ours is stricter: each such case is printed
with its reason class, and every class must be one of STRICTER, which says why; any other fails.
"""

import importlib.util
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

# Reason classes, by what our refusal says (the first that matches), and the reason ours is
# stricter than Python's zipfile where it delivers.
CLASSES = [
    ("overlapping members", ("hold the local header of its member", "run into its directory")),
    ("listed first, stored after another", ("lists first a member stored after",)),
    ("local header disagrees with the directory", ("its local header states another",
                                                   "its local header's extra field is damaged",
                                                   "its local header leaves its sizes",
                                                   "its first member has no local header")),
    ("data descriptor disagrees with the directory", ("its data descriptor states other",)),
    ("multi-disk values", ("spans several disks",)),
    ("compressed data shorter or longer than stated", ("end before their stated compressed size",
                                                       "compressed data end early",
                                                       "data end before")),
    ("stated size beyond what deflate gives", ("more than deflate gives",)),
    ("not a file", ("is a folder", "is not a file")),
    ("Zip64 values missing or damaged extra field", ("lacks its Zip64 values",)),
    ("stored sizes disagree", ("is stored, but",)),
    ("end record out of reach", ("has no end record",)),
    ("Zip64 locator without its record", ("its Zip64 end record is not right before",)),
    ("Zip64 locator naming another record", ("its Zip64 locator names another",)),
    ("no member listed", ("lists no member",)),
    ("more entries than are read", ("lists more than",)),
    ("another method", ("is not one this program reads", "is not read here")),
    ("data beyond the stated size", ("unpacks to more than",)),
    ("CRC-32 or size other than stated", ("CRC-32 or size is not its directory's",)),
    ("directory entry running past the directory", ("its directory's entries run past",)),
    ("directory misplaced", ("misstates its directory's place",
                             "holds something other than entries")),
]
STRICTER = {
    "listed first, stored after another": "every writer stores its members in the order it lists "
                                          "them; a reader that goes by the local headers in their "
                                          "order (unzip -t refuses it) would deliver another "
                                          "member than the directory lists first",
    "overlapping members": "members over the same bytes are an archive made to unpack several "
                           "members from one (Python checks only where the first member's data "
                           "reach the next header)",
    "local header disagrees with the directory": "the member is delivered only when both its "
                                                 "headers say the same, a CRC-32 of 0xFFFFFFFF "
                                                 "and sizes of 0xFFFFFFFF without their Zip64 "
                                                 "block among them, as unzip -t and libarchive "
                                                 "refuse them (Python reads the data by the "
                                                 "directory alone)",
    "data descriptor disagrees with the directory": "a descriptor that states other values than "
                                                    "the directory is damage (Python ignores it)",
    "multi-disk values": "an archive of several disks is not one archive (Python ignores the "
                         "disk fields)",
    "compressed data shorter or longer than stated": "a deflate or bzip2 stream must end with its "
                                                     "last stated compressed byte, and a deflated "
                                                     "member of compressed size 0 has no stream "
                                                     "(Python delivers it empty)",
    "not a file": "a folder, a link or a device is not a member to write to a file (Python goes "
                  "by the name alone and delivers a link's target or a folder's bytes)",
    "stated size beyond what deflate gives": "deflate gives at most 1032 bytes per compressed "
                                             "byte: a member stating more states what its data "
                                             "cannot be (Python checks no size, and delivers "
                                             "what the data give)",
    "stored sizes disagree": "a stored member's compressed size is its size (Python delivers "
                             "the compressed size's bytes)",
    "Zip64 values missing or damaged extra field": "a size, compressed size or offset of "
                                                   "0xFFFFFFFF without its Zip64 value states "
                                                   "none (Python takes the 32-bit value as it "
                                                   "stands; a damaged extra field it refuses "
                                                   "too)",
    "directory entry running past the directory": "an entry whose name, extra field or comment "
                                                  "runs past the directory is damage (Python "
                                                  "reads what bytes there are, and stops)",
    "Zip64 locator without its record": "a locator whose Zip64 end record is not right before it "
                                        "makes an archive that readers read otherwise "
                                        "(libarchive follows the locator, Python the plain end "
                                        "record)",
    "end record out of reach": "the end record is looked for within 65,535 bytes of comment "
                               "(Python looks one byte further)",
    "Zip64 locator naming another record": "a locator that names another offset than that of "
                                           "the Zip64 end record right before it makes an archive "
                                           "that readers read otherwise: unzip and libarchive "
                                           "read the record it names, Python the one before it "
                                           "(with two records, each delivers another member); "
                                           "libarchive refuses a locator that names no record",
    "no member listed": "an end record that states no entry says the archive holds no member "
                        "(Python reads whatever entries the directory's size holds)",
    "more entries than are read": "an end record stating more entries than the most read "
                                  "(kMaxZipEntries) is refused before the directory is read "
                                  "(Python reads the entries the directory's size holds)",
    "another method": "stored, deflated and bzip2 are what the composer and the common writers "
                      "use; another method (LZMA, which Python reads) is refused by its "
                      "number",
    "data beyond the stated size": "data that give more than the stated size are refused at the "
                                   "first byte beyond it (Python cuts them at the stated size "
                                   "and checks the CRC-32 of what it kept)",
    "CRC-32 or size other than stated": "the member must come out of exactly its stated size "
                                        "and CRC-32 (Python checks the CRC-32 alone, and "
                                        "delivers data short of the stated size)",
}

REFUSALS = (zipfile.BadZipFile, NotImplementedError, zlib.error, OSError, EOFError, RuntimeError,
            IndexError, ValueError, struct.error, lzma.LZMAError, KeyError)
# A member larger than this is not read whole by Python here (none of the corpus comes near).
MOST_READ = 256 << 20


def by_python(path):
    """What Python's zipfile reads as the first entry of infolist(): bytes, or None refused."""
    try:
        with zipfile.ZipFile(path) as z:
            with z.open(z.infolist()[0]) as member:
                data = member.read(MOST_READ + 1)
                if len(data) > MOST_READ:
                    raise RuntimeError("too large to compare")
                return data
    except REFUSALS:
        return None


def class_of(why):
    for name, marks in CLASSES:
        if any(mark in why for mark in marks):
            return name
    return "other: " + why


def hostile_archives(source):
    """The zipped parts of the hostile containers, as make_hostile_corpus.py makes them."""
    spec = importlib.util.spec_from_file_location(
        "make_hostile_corpus", os.path.join(source, "tests", "container", "make_hostile_corpus.py"))
    corpus = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(corpus)
    archives = []
    stored = corpus.Entry.stored

    def recording(entry, *args, **kw):
        if "Z" in entry.flags and entry.part is None:
            archive = entry.zip_bytes if entry.zip_bytes is not None else \
                corpus.zip_of([(entry.member, entry.data)])
            archives.append(("hostile/%d:%s" % (len(corpus.CASES), entry.name), archive))
        return stored(entry, *args, **kw)
    corpus.Entry.stored = recording
    with tempfile.TemporaryDirectory() as folder:
        argv = sys.argv
        sys.argv = [argv[0], folder]
        try:
            with open(os.devnull, "w") as quiet:
                saved, sys.stdout = sys.stdout, quiet
                try:
                    corpus.main()
                finally:
                    sys.stdout = saved
        finally:
            sys.argv = argv
    unique = {}
    for name, archive in archives:
        unique.setdefault(archive, name)
    return [(name, archive) for archive, name in unique.items()]


def corpus_archives(folder, label):
    archives = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if data:
            archives.append(("%s/%s" % (label, name), data[1:]))
    return archives


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    probe, source = sys.argv[1], sys.argv[2]
    archives = corpus_archives(os.path.join(source, "fuzz", "corpus", "zip_directory"), "corpus")
    for extra in sys.argv[3:]:
        archives += corpus_archives(extra, os.path.basename(extra.rstrip("/")))
    archives += hostile_archives(source)
    counts = {"agree/deliver": 0, "agree/refuse": 0, "stricter": 0}
    by_class, failures = {}, []
    with tempfile.TemporaryDirectory() as folder:
        path, out = os.path.join(folder, "archive.zip"), os.path.join(folder, "member")
        for name, archive in archives:
            with open(path, "wb") as f:
                f.write(archive)
            if os.path.exists(out):
                os.remove(out)
            run = subprocess.run([probe, path, out], stderr=subprocess.PIPE, check=False)
            why = run.stderr.decode("utf-8", "replace").strip()
            if run.returncode not in (0, 70):
                failures.append("%s: the probe ended with %d: %s" % (name, run.returncode, why))
                continue
            ours = None
            if run.returncode == 0:
                with open(out, "rb") as f:
                    ours = f.read()
            python = by_python(path)
            if ours is not None and python != ours:
                failures.append("%s: ours delivers %d bytes, Python %s" % (
                    name, len(ours), "refuses" if python is None else
                    "delivers %d other bytes" % len(python)))
            elif ours is not None:
                counts["agree/deliver"] += 1
            elif python is None:
                counts["agree/refuse"] += 1
            else:
                reason = class_of(why.replace("refused: ", "", 1))
                counts["stricter"] += 1
                by_class[reason] = by_class.get(reason, 0) + 1
                print("stricter: %s: %s (%s)" % (name, reason, why))
                if reason not in STRICTER:
                    failures.append("%s: ours refuses (%s), Python delivers %d bytes, and the "
                                    "class is not in the table" % (name, why, len(python)))
    print("%d archives: %s" % (len(archives), ", ".join("%s %d" % kv for kv in counts.items())))
    for reason, count in sorted(by_class.items()):
        print("  stricter, %s: %d" % (reason, count))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
