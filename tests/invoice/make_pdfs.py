#!/usr/bin/python3
"""Writes the PDF files the invoice tests read, and manifest.json with what a reader must find in
each. Standard library only: every byte is laid out here, independently of the C++ reader."""

import json
import os
import struct
import sys
import zlib


class Pdf:
    def __init__(self, eol=b"\n", header=b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"):
        self.eol = eol
        self.data = bytearray(header.replace(b"\n", eol))
        self.offsets = {}

    def obj(self, num, body, gen=0):
        self.offsets[(num, gen)] = len(self.data)
        e = self.eol
        self.data += b"%d %d obj" % (num, gen) + e + body + e + b"endobj" + e

    def stream_obj(self, num, dict_body, payload, gen=0):
        self.offsets[(num, gen)] = len(self.data)
        e = self.eol
        self.data += (b"%d %d obj" % (num, gen) + e + b"<<" + dict_body +
                      b" /Length %d>>" % len(payload) + e + b"stream" + e + payload + e +
                      b"endstream" + e + b"endobj" + e)

    def classic(self, entries, trailer, entry_eol=b" \n", free_head=True):
        """entries: list of (num, offset, gen, 'n'|'f'); subsections for contiguous runs."""
        rows = sorted(entries)
        if free_head:
            rows = [(0, 0, 65535, "f")] + rows
        pos = len(self.data)
        e = self.eol
        out = b"xref" + e
        i = 0
        while i < len(rows):
            j = i
            while j + 1 < len(rows) and rows[j + 1][0] == rows[j][0] + 1:
                j += 1
            out += b"%d %d" % (rows[i][0], j - i + 1) + e
            for num, off, gen, kind in rows[i:j + 1]:
                out += b"%010d %05d %s" % (off, gen, kind.encode()) + entry_eol
            i = j + 1
        out += b"trailer" + e + b"<<" + trailer + b">>" + e
        out += b"startxref" + e + b"%d" % pos + e + b"%%EOF" + e
        self.data += out
        return pos

    def xref_stream(self, num, entries, widths, extra, predictor_columns=None, compress=True,
                    index=None):
        """entries: list of (type, f2, f3) in index order."""
        pos = len(self.data)
        self.offsets[(num, 0)] = pos
        raw = b"".join(pack(t, widths[0]) + pack(a, widths[1]) + pack(b, widths[2])
                       for t, a, b in entries)
        body = b"/Type /XRef /W [%d %d %d]" % tuple(widths) + extra
        if index is not None:
            body += b" /Index [" + b" ".join(b"%d" % v for v in index) + b"]"
        if predictor_columns:
            raw = png_up(raw, predictor_columns)
            body += b" /DecodeParms << /Predictor 12 /Columns %d >>" % predictor_columns
        if compress:
            raw = zlib.compress(raw)
            body += b" /Filter /FlateDecode"
        e = self.eol
        self.data += (b"%d 0 obj" % num + e + b"<<" + body + b" /Length %d>>" % len(raw) + e +
                      b"stream" + e + raw + e + b"endstream" + e + b"endobj" + e)
        self.data += b"startxref" + e + b"%d" % pos + e + b"%%EOF" + e
        return pos

    def entries(self, nums):
        return [(n, self.offsets[(n, g)], g, "n") for (n, g) in sorted(self.offsets) if n in nums]


def pack(value, width):
    return value.to_bytes(width, "big") if width else b""


def png_up(raw, columns):
    out = bytearray()
    prev = bytes(columns)
    for i in range(0, len(raw), columns):
        row = raw[i:i + columns]
        out.append(2)
        out += bytes((row[k] - prev[k]) & 0xFF for k in range(len(row)))
        prev = row
    return bytes(out)


def object_stream(objects):
    """objects: list of (num, body bytes). Returns (first, data)."""
    parts, header, off = [], [], 0
    for num, body in objects:
        header.append(b"%d %d" % (num, off))
        parts.append(body)
        off += len(body) + 1
    head = b" ".join(header) + b"\n"
    return len(head), head + b"\n".join(parts) + b"\n"


CATALOG = b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>"
PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
ACROFORM = b"<< /Fields [] /DA (/Helv 0 Tf 0 g) /SigFlags 1 >>"
INFO = b"<< /Producer (make_pdfs) /Title (Invoice \\(draft\\)) >>"


def basic(eol=b"\n", entry_eol=b" \n", catalog=CATALOG, acroform=ACROFORM):
    pdf = Pdf(eol)
    pdf.obj(1, catalog)
    pdf.obj(2, PAGES)
    pdf.obj(3, PAGE)
    if acroform is not None:
        pdf.obj(4, acroform)
    pdf.obj(5, INFO)
    pdf.classic(pdf.entries({1, 2, 3, 4, 5}),
                b" /Size 6 /Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF>"
                b"<00112233445566778899AABBCCDDEEFF>]", entry_eol)
    return pdf


def update_classic(pdf, objects, trailer_extra, size):
    prev = startxref_of(pdf)
    for num, gen, body in objects:
        pdf.obj(num, body, gen)
    entries = [(n, pdf.offsets[(n, g)], g, "n") for n, g, _ in objects]
    return pdf.classic(entries, b" /Size %d /Root 1 0 R /Prev %d" % (size, prev) + trailer_extra,
                       free_head=False)


def startxref_of(pdf):
    tail = bytes(pdf.data[-40:])
    return int(tail.split(b"startxref")[1].split()[0])


def objstm_file(padding=0, xref_num=7, acroform=ACROFORM):
    """Catalog, pages and page in an object stream; xref stream with PNG Up predictor. With
    xref_num 6 the cross-reference stream shares its number with the object stream it lists."""
    pdf = Pdf()
    pdf.data += b"%" + b"p" * padding + b"\n" if padding else b""
    pdf.obj(4, acroform)
    pdf.obj(5, INFO)
    first, data = object_stream([(1, CATALOG), (2, PAGES), (3, PAGE)])
    pdf.stream_obj(6, b"/Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % first,
                   zlib.compress(data))
    xref = [(0, 0, 255), (2, 6, 0), (2, 6, 1), (2, 6, 2), (1, pdf.offsets[(4, 0)], 0),
            (1, pdf.offsets[(5, 0)], 0), (1, pdf.offsets[(6, 0)], 0)]
    if xref_num == 7:
        xref.append((1, len(pdf.data), 0))
    pdf.xref_stream(xref_num, xref, (1, 3, 1),
                    b" /Size %d /Root 1 0 R /Info 5 0 R /ID [<AA><AA>]" % len(xref),
                    predictor_columns=5)
    return pdf


def objstm_update(pdf, prev_first):
    """An update whose xref stream lists /Prev before /Root and brings a newer catalog."""
    prev = startxref_of(pdf)
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /Lang (de-CH) >>")
    entries = [(1, pdf.offsets[(1, 0)], 0), (1, len(pdf.data), 0)]
    keys = b" /Prev %d /Root 1 0 R /Size 9" % prev if prev_first else \
        b" /Root 1 0 R /Size 9 /Prev %d" % prev
    pdf.xref_stream(8, entries, (1, 4, 2), keys, index=[1, 1, 8, 1])
    return pdf


def hybrid_file():
    """A classic table whose objects 2 and 3 live in an object stream listed by /XRefStm."""
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>")
    first, data = object_stream([(2, b"<< /Type /Pages /Kids [] /Count 0 >>"),
                                 (3, b"<< /Fields [] /SigFlags 0 >>")])
    pdf.stream_obj(4, b"/Type /ObjStm /N 2 /First %d /Filter /FlateDecode" % first,
                   zlib.compress(data))
    stm = len(pdf.data)
    pdf.offsets[(5, 0)] = stm
    raw = b"".join(bytes([2]) + pack(4, 2) + pack(i, 1) for i in range(2))
    pdf.data += (b"5 0 obj\n<</Type /XRef /W [1 2 1] /Index [2 2] /Size 6 /Length %d>>\nstream\n"
                 % len(raw) + raw + b"\nendstream\nendobj\n")
    entries = [(1, pdf.offsets[(1, 0)], 0, "n"), (2, 0, 65535, "f"), (3, 0, 65535, "f"),
               (4, pdf.offsets[(4, 0)], 0, "n"), (5, stm, 0, "n")]
    pdf.classic(entries, b" /Size 6 /Root 1 0 R /XRefStm %d" % stm)
    return pdf


def write(folder, name, data, manifest, **facts):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))
    facts["size"] = len(data)
    manifest[name] = facts


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    m = {}
    pdf = basic()
    write(folder, "basic.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1,
          offsets={str(k[0]): v for k, v in pdf.offsets.items()}, size_key=6)
    pdf = basic(b"\r\n", b"\r\n")
    write(folder, "crlf.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1,
          offsets={str(k[0]): v for k, v in pdf.offsets.items()})
    pdf = basic(b"\r", b" \r")
    write(folder, "cr.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1,
          offsets={str(k[0]): v for k, v in pdf.offsets.items()})
    pdf = basic(catalog=b"<< /Type /Catalog /Pages 2 0 R >>", acroform=None)
    write(folder, "noform.pdf", pdf.data, m, catalog=1, acroform=0, sigflags=-1)
    pdf = basic(acroform=b"<< /Fields [] /SigFlags 3 >>")
    write(folder, "sig3.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=3)
    pdf = basic(catalog=b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DA (x) >> >>",
                acroform=None)
    write(folder, "directform.pdf", pdf.data, m, catalog=1, acroform=0, sigflags=-1)
    pdf = basic(catalog=b"<< /Type /Catalog /Pages 2 0 R /A#20B (x) /AcroForm 4 0 R"
                        b" /Lang (\xfe\xff\x00d\x00e) >>")
    write(folder, "rawbytes.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1)
    pdf = basic()
    update_classic(pdf, [(1, 0, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /Lang (en) >>")],
                   b"", 6)
    update_classic(pdf, [(4, 0, b"<< /Fields [] /SigFlags 0 /NeedAppearances true >>"),
                         (6, 0, b"<< /Note (third) >>")], b" /Info 5 0 R", 7)
    write(folder, "chain3.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=0,
          offsets={str(k[0]): v for k, v in pdf.offsets.items()}, sections=3)
    pdf = objstm_file()
    write(folder, "objstm.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1, stream=True)
    pdf = objstm_update(objstm_file(), True)
    write(folder, "objstm_prev_first.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1,
          stream=True, lang=True)
    pdf = objstm_update(objstm_file(), False)
    write(folder, "objstm_root_first.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=1,
          stream=True, lang=True)
    for name, target in (("objstm_60000.pdf", 60000), ("objstm_70000.pdf", 70000)):
        pdf = objstm_file(target - len(objstm_file().data) - 2)
        write(folder, name, pdf.data, m, catalog=1, acroform=4, sigflags=1, stream=True)
    pdf = objstm_file(xref_num=6, acroform=b"<< /Fields [] /SigFlags 3 >>")
    # qpdf takes the stream object for object 6 here; this reader takes the entry the section
    # lists, before and after signing alike.
    write(folder, "objstm_shared_number.pdf", pdf.data, m, catalog=1, acroform=4, sigflags=3,
          stream=True, qpdf_rejects=True)
    pdf = hybrid_file()
    write(folder, "hybrid.pdf", pdf.data, m, catalog=1, acroform=3, sigflags=0)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(m, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
