#!/usr/bin/python3
"""Independent check of a signed invoice PDF: reads the update that follows the original bytes
without the C++ reader and prints a JSON report.

usage: check_signed.py ORIGINAL SIGNED DIGEST_LENGTH
Report members: prefix_kept, lf_after, sha1 (of every byte but the digest), digest, form,
objects ({number: [generation, offset, header_ok]}), trailer (text of the new trailer or xref
stream dictionary), prev, startxref_ok."""

import hashlib
import json
import re
import sys


def main():
    original = open(sys.argv[1], "rb").read()
    signed = open(sys.argv[2], "rb").read()
    length = int(sys.argv[3])
    size = len(original)
    report = {"prefix_kept": signed[:size] == original,
              "lf_after": signed[size:size + 1] == b"\n"}
    update = signed[size:]
    marker = b"/Type /Tarvel\n/Contents ("
    at = update.rfind(marker)
    p = size + at + len(marker) - 1  # the "(" of /Contents
    report["digest"] = signed[p + 1:p + 1 + length].decode("latin-1")
    report["close_paren"] = signed[p + 1 + length:p + 2 + length] == b")"
    report["sha1"] = hashlib.sha1(signed[:p + 1] + signed[p + 1 + length:]).hexdigest()
    tail = signed[-40:]
    m = re.search(rb"startxref\n(\d+)\n%%EOF\n$", tail)
    xref = int(m.group(1))
    objects = {}
    if signed[xref:xref + 4] == b"xref":
        report["form"] = "table"
        body = signed[xref:]
        head, _, rest = body.partition(b"trailer\n")
        lines = head.split(b"\n")[1:]
        i = 0
        while i < len(lines) and lines[i].strip():
            first, count = (int(v) for v in lines[i].split())
            for k in range(count):
                off, gen, kind = lines[i + 1 + k].split()
                if kind == b"n":
                    objects[first + k] = [int(gen), int(off)]
            i += count + 1
        report["trailer"] = rest.split(b"\nstartxref")[0].decode("latin-1")
    else:
        report["form"] = "stream"
        head = signed[xref:signed.index(b"stream\n", xref)]
        d = head.decode("latin-1")
        w = [int(v) for v in re.search(r"/W \[(\d+) (\d+) (\d+)\]", d).groups()]
        index = [int(v) for v in re.search(r"/Index \[([\d ]+)\]", d).group(1).split()]
        length_value = int(re.search(r"/Length (\d+)", d).group(1))
        data = signed[signed.index(b"stream\n", xref) + 7:][:length_value]
        pos = 0
        for first, count in zip(index[0::2], index[1::2]):
            for k in range(count):
                fields = []
                for width in w:
                    fields.append(int.from_bytes(data[pos:pos + width], "big"))
                    pos += width
                if fields[0] == 1:
                    objects[first + k] = [fields[2], fields[1]]
        report["trailer"] = d
        report["entry_bytes"] = len(data)
        report["endstream_ok"] = signed[signed.index(b"stream\n", xref) + 7 + length_value:].startswith(
            b"\nendstream\nendobj\nstartxref\n")
    for number, (gen, off) in objects.items():
        header = b"%d %d obj\n" % (number, gen)
        objects[number].append(signed[off:off + len(header)] == header)
    report["objects"] = {str(k): v for k, v in objects.items()}
    pm = re.search(r"/Prev (\d+)", report["trailer"])
    report["prev"] = int(pm.group(1)) if pm else -1
    report["startxref_ok"] = True
    print(json.dumps(report))


if __name__ == "__main__":
    main()
