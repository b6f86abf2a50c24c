#!/usr/bin/python3
"""A strict reader of .kvc containers, for tests.

It holds a container to the form the library writes: header lines in their fixed order, plain
decimal numbers, parts that follow each other without gaps and fill the data area exactly, flags
among A, ZA, EA, EZA, and, given the message key, captions and parts that decrypt, zip archives
with exactly one member, and sizes that match. Wherever the library's lenient reader (keys found
anywhere in the header, without regard to case) would read something else than this strict
reader, it adds a warning.

Usage:
  kvc.py FILE [--key MESSAGEKEY | --run-file RUN.json] [--extract DIR]
With --run-file the message key is asked from the stand-in provider's admin endpoint. Prints a
JSON report; exits 1 when the container breaks a rule.
"""

import argparse
import io
import json
import os
import re
import ssl
import sys
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kvcrypto as kc  # noqa: E402

HEADER_WINDOW = 32768
HEADER_KEYS = ("Type", "Recipient", "Sender", "SenderAddress", "SenderInfo", "Cipher", "Subject",
               "BodyFormat", "BodyFilename", "CreationDate", "Certificate", "FileCount")
ENTRY_KEYS = ("Fcap_", "Fext_", "Fnam_", "Flag_", "Offs_", "Lgth_", "Fsiz_")
TYPES = {"velmo": "", "quillo": "C", "tarvel": "A", "dunrix": "P"}
FLAGS = ("A", "ZA", "EA", "EZA")
NO_COMPRESSION = (" gz bz 7z tgz tbz mkv mp4 docx xlsx pptx odt ods odp odg zip rar jpg mpg avi "
                  "mpeg wmv mov qt mp3 ogg mkv 7z s7z cab apk ")
ZIP_LIMIT = 250
BOM = b"\xef\xbb\xbf"
DECIMAL = re.compile(r"^(0|[1-9][0-9]*)$")
DATE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$")


class ContainerError(ValueError):
    pass


def extension(name):
    """Lower-case text after the last "."; empty without a dot, for a leading dot, or when a
    blank follows the dot."""
    dot = name.rfind(".")
    if dot <= 0:
        return ""
    ext = name[dot + 1:]
    return "" if " " in ext else ext.lower()


def should_zip(name, size):
    ext = extension(name)
    return size >= ZIP_LIMIT and (" %s " % ext) not in NO_COMPRESSION


class Entry:
    def __init__(self, index, values):
        self.index = index
        self.caption = values["Fcap_"]
        self.ext = values["Fext_"]
        self.stored_name = values["Fnam_"]
        self.flags = values["Flag_"]
        self.offset = int(values["Offs_"])
        self.length = int(values["Lgth_"])
        self.size = int(values["Fsiz_"])
        self.name = None
        self.content = None

    def report(self):
        return {"index": self.index, "name": self.name, "ext": self.ext,
                "storedName": self.stored_name, "flags": self.flags, "offset": self.offset,
                "length": self.length, "size": self.size}


class Container:
    """A parsed container. `errors` breaks the written form; `warnings` are places where the
    library's lenient reader would read differently, or unusual but allowed choices."""

    def __init__(self, data):
        self.data = bytes(data)
        self.errors = []
        self.warnings = []
        self.container_hash = kc.digest("sha-256", self.data)
        self.header = {}
        self.entries = []
        self.body = None
        self._parse()

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def fail(self, text):
        raise ContainerError(text)

    # --- header ---------------------------------------------------------------------------

    def _parse(self):
        end = self.data.find(b"\xff", 0, HEADER_WINDOW)
        if end < 0:
            self.fail("no 0xFF end mark within the first %d bytes" % HEADER_WINDOW)
        self.data_offset = end + 1
        raw = self.data[:end]
        if raw.startswith(BOM):
            self.fail("the header starts with a byte-order mark")
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            self.fail("the header is not UTF-8: %s" % e)
        self.header_text = text
        if "\r" in text or "\0" in text:
            self.fail("the header holds CR or NUL")
        if not text.endswith("\n"):
            self.fail("the last header line does not end with LF")
        lines = text[:-1].split("\n")
        pairs = []
        for n, line in enumerate(lines, 1):
            key, sep, value = line.partition("=")
            if not sep or not re.match(r"^[A-Za-z][A-Za-z0-9_]*$", key):
                self.fail("header line %d is not key=value: %r" % (n, line[:80]))
            pairs.append((key, value))
        self._check_order(pairs)
        self.header = dict(pairs)
        self._check_lenient_reading(pairs)
        self._check_header_values()
        self._build_entries()

    def _check_order(self, pairs):
        keys = [k for k, _ in pairs]
        if keys[:len(HEADER_KEYS)] != list(HEADER_KEYS):
            self.fail("the header does not start with %s in this order: %s"
                      % (", ".join(HEADER_KEYS), keys[:len(HEADER_KEYS)]))
        count = dict(pairs)["FileCount"]
        if not DECIMAL.match(count) or int(count) < 1:
            self.fail("FileCount %r is not a decimal number of at least 1" % count)
        expected = [p + str(i) for i in range(1, int(count) + 1) for p in ENTRY_KEYS]
        if keys[len(HEADER_KEYS):] != expected:
            self.fail("the entry lines do not match FileCount %s (seven keys per entry in "
                      "order Fcap, Fext, Fnam, Flag, Offs, Lgth, Fsiz)" % count)

    def _check_lenient_reading(self, pairs):
        """The library finds "key=" anywhere in the header, ignoring case, and trims the value:
        report every key it would read from another place or as another value."""
        # letter case folded character by character, so that positions stay comparable
        lower = "".join(c.lower() if len(c.lower()) == 1 else c for c in self.header_text)
        position = 0
        for key, value in pairs:
            first = lower.find(key.lower() + "=")
            if first != position:
                self.warnings.append("the lenient lookup of %s reads from byte %d, not from "
                                     "its own line at byte %d" % (key, first, position))
            elif value != value.strip(" "):
                self.warnings.append("%s has blanks around its value; the lenient reader "
                                     "trims them" % key)
            position += len(key) + len(value) + 2

    def _check_header_values(self):
        h = self.header
        if h["Type"] not in TYPES:
            self.fail("Type %r is none of %s" % (h["Type"], ", ".join(TYPES)))
        recipients = h["Recipient"].split(";") if h["Recipient"] else []
        if " " in h["Recipient"] or len(set(recipients)) != len(recipients) or "" in recipients:
            self.fail("Recipient must be distinct addresses joined by \";\" without blanks")
        if not recipients:
            self.warnings.append("Recipient is empty")
        if h["SenderInfo"] not in ("", "non-commercial"):
            self.fail("SenderInfo %r" % h["SenderInfo"])
        cipher, bar, iv = h["Cipher"].partition("|")
        if cipher != "cbc-aes-256" or not bar or len(iv) != 32 or kc.hex_bytes(iv) is None:
            self.fail("Cipher %r is not cbc-aes-256|<32 hex digits>" % h["Cipher"])
        self.cipher, self.iv = cipher, iv
        body_names = {"HTML": "body.htm", "ASCII": "body.asc"}
        if body_names.get(h["BodyFormat"]) != h["BodyFilename"]:
            self.fail("BodyFormat %r and BodyFilename %r do not belong together"
                      % (h["BodyFormat"], h["BodyFilename"]))
        if not DATE.match(h["CreationDate"]):
            self.fail("CreationDate %r is not yyyy/mm/dd hh:mm:ss" % h["CreationDate"])
        if len(h["Certificate"].split("|")) != 12:
            self.fail("Certificate does not have twelve fields")

    def _build_entries(self):
        offset = 0
        seen_enforced = False
        for i in range(1, int(self.header["FileCount"]) + 1):
            values = {p: self.header[p + str(i)] for p in ENTRY_KEYS}
            for p in ("Offs_", "Lgth_", "Fsiz_"):
                if not DECIMAL.match(values[p]):
                    self.fail("%s%d %r is not a plain decimal number" % (p, i, values[p]))
            e = Entry(i, values)
            if e.flags not in FLAGS:
                self.fail("Flag_%d %r is none of %s" % (i, e.flags, ", ".join(FLAGS)))
            if e.offset != offset:
                self.fail("Offs_%d is %d; the parts before it end at %d" % (i, e.offset, offset))
            if e.length == 0 or e.length % 16:
                self.fail("Lgth_%d %d is no whole number of AES blocks" % (i, e.length))
            if e.ext != e.ext.lower() or e.stored_name != "part_%d.%s" % (i - 1, e.ext):
                self.fail("Fext_%d %r / Fnam_%d %r" % (i, e.ext, i, e.stored_name))
            if kc.hex_bytes(e.caption) is None or not e.caption or len(e.caption) % 32:
                self.fail("Fcap_%d is not hexadecimal cipher text" % i)
            if e.caption != e.caption.upper():
                self.warnings.append("Fcap_%d is not upper case" % i)
            if "E" in e.flags:
                seen_enforced = True
            elif seen_enforced:
                self.fail("entry %d follows an enforced document" % i)
            offset += e.length
            self.entries.append(e)
        if "E" in self.entries[0].flags:
            self.fail("the first entry (the body) is flagged as enforced")
        if len(self.data) - self.data_offset != offset:
            self.fail("the data area holds %d bytes; the parts need %d"
                      % (len(self.data) - self.data_offset, offset))

    # --- what the provider sees -----------------------------------------------------------

    def protocol(self):
        return TYPES[self.header["Type"]]

    def certificate(self):
        fields = self.header["Certificate"].split("|")
        return dict(zip(kc.CERTIFICATE_FIELDS, fields))

    def sender_identity_hash(self):
        """The sender's identity hash for the key request: empty for UserID 1 (the default
        identity) or anything below 2."""
        cert = self.certificate()
        uid = cert.get("UserID", "")
        if not DECIMAL.match(uid) or int(uid) < 2:
            return ""
        return kc.identity_hash(cert)

    def recipients_hash(self):
        fields = self.header["Recipient"].replace(",", ";").split(";")
        return [kc.sha256_hex(f.strip().lower())[:4] for f in fields]

    # --- contents -------------------------------------------------------------------------

    def decrypt(self, message_key):
        """Decrypts every caption and part; checks names, zip members and sizes. Returns the
        entries, each with .name and .content (the source file's bytes)."""
        for e in self.entries:
            try:
                e.name = kc.decrypt_string(self.cipher, e.caption, message_key, self.iv)
            except kc.CryptoError as err:
                self.fail("Fcap_%d does not decrypt: %s" % (e.index, err))
            if extension(e.name) != e.ext and not self._blank_after_dot(e.name, e.ext):
                self.fail("Fext_%d %r is not the extension of %r" % (e.index, e.ext, e.name))
            start = self.data_offset + e.offset
            try:
                stored = kc.decrypt_bytes(self.cipher, self.data[start:start + e.length],
                                          message_key, self.iv)
            except kc.CryptoError as err:
                self.fail("part %d does not decrypt: %s" % (e.index, err))
            e.content = self._unpack(e, stored)
            if len(e.content) != e.size:
                self.fail("part %d holds %d bytes; Fsiz_%d says %d"
                          % (e.index, len(e.content), e.index, e.size))
        body = self.entries[0]
        if body.name != self.header["BodyFilename"]:
            self.fail("entry 1 is %r, not the body %r" % (body.name, self.header["BodyFilename"]))
        if not body.content.startswith(BOM):
            self.fail("the body does not start with a UTF-8 byte-order mark")
        try:
            self.body = body.content[len(BOM):].decode("utf-8")
        except UnicodeDecodeError:
            self.fail("the body is not UTF-8")
        return self.entries

    @staticmethod
    def _blank_after_dot(name, ext):
        dot = name.rfind(".")
        return ext == "" and dot > 0 and name[dot + 1:dot + 2] == " "

    def _unpack(self, e, stored):
        zipped = "Z" in e.flags
        if not zipped:
            if should_zip(e.name, e.size):
                self.warnings.append("part %d (%s, %d bytes) is stored unzipped; the writer "
                                     "zips such files unless zipping failed"
                                     % (e.index, e.name, e.size))
            return stored
        if not should_zip(e.name, e.size):
            self.fail("part %d (%s, %d bytes) is zipped; files under %d bytes or with a "
                      "compressed format are stored as they are"
                      % (e.index, e.name, e.size, ZIP_LIMIT))
        try:
            with zipfile.ZipFile(io.BytesIO(stored)) as z:
                infos = z.infolist()
                if len(infos) != 1:
                    self.fail("the zip of part %d holds %d members" % (e.index, len(infos)))
                member = infos[0]
                if member.filename != os.path.basename(e.name):
                    self.fail("the zip member of part %d is %r, not %r"
                              % (e.index, member.filename, e.name))
                if member.compress_type != zipfile.ZIP_DEFLATED:
                    self.fail("the zip member of part %d is not deflated" % e.index)
                if member.file_size != e.size:
                    self.fail("the zip member of part %d announces %d bytes, Fsiz_%d %d"
                              % (e.index, member.file_size, e.index, e.size))
                return z.read(member)
        except zipfile.BadZipFile as err:
            self.fail("part %d is flagged Z but is no zip archive: %s" % (e.index, err))

    def report(self):
        return {"containerHash": self.container_hash, "header": self.header,
                "headerBytes": self.data_offset - 1,
                "senderIdentityHash": self.sender_identity_hash(),
                "protocol": self.protocol(), "recipientsHash": self.recipients_hash(),
                "entries": [e.report() for e in self.entries], "body": self.body,
                "warnings": self.warnings}


def safe_name(index, name):
    keep = "".join(c if c.isalnum() or c in "._- " else "_" for c in os.path.basename(name))
    return "%d_%s" % (index, keep.strip(". ") or "part")


def key_from_standin(run_file, container_hash):
    with open(run_file, encoding="utf-8") as f:
        facts = json.load(f)
    ctx = ssl.create_default_context(cafile=facts["caFile"])
    url = facts["adminUrl"] + "/transactions/" + container_hash
    with urllib.request.urlopen(url, context=ctx, timeout=30) as answer:
        return json.load(answer)["messageKey"]


def main():
    ap = argparse.ArgumentParser(description="strict reader of .kvc containers")
    ap.add_argument("file")
    ap.add_argument("--key", help="the message key (64 hexadecimal digits)")
    ap.add_argument("--run-file", help="ask the stand-in provider of this run file for the key")
    ap.add_argument("--extract", help="write the decrypted entries into this folder")
    args = ap.parse_args()
    try:
        c = Container.from_file(args.file)
        key = args.key
        if key is None and args.run_file:
            key = key_from_standin(args.run_file, c.container_hash)
        if key:
            c.decrypt(key)
            if args.extract:
                os.makedirs(args.extract, exist_ok=True)
                for e in c.entries:
                    with open(os.path.join(args.extract, safe_name(e.index, e.name)), "wb") as f:
                        f.write(e.content)
    except (ContainerError, OSError) as e:
        print(json.dumps({"error": str(e)}, ensure_ascii=False))
        return 1
    print(json.dumps(c.report(), ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
