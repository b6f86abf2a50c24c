#!/usr/bin/python3
"""Writes hostile PDF files and manifest.json: for each file the status the reader must give
("parse": 0 or "fail"), and for files that parse, what TPPParseTVD must answer ("tvd").
Standard library only."""

import json
import os
import sys
import zlib

from make_pdfs import Pdf, object_stream, pack, PAGES

CAT = b"<< /Type /Catalog /Pages 2 0 R >>"


def classic(objects, trailer, tail=None):
    pdf = Pdf()
    for i, body in enumerate(objects, 1):
        pdf.obj(i, body)
    pos = pdf.classic(pdf.entries(set(range(1, len(objects) + 1))),
                      b" /Size %d " % (len(objects) + 1) + trailer)
    if tail is not None:
        end = bytes(pdf.data).rindex(b"startxref")
        del pdf.data[end:]
        pdf.data += tail(pos)
    return pdf.data


def stream_pdf(xref_dict, raw, objects=(CAT, PAGES), num=None, compress=True, extra=b""):
    """A file whose only section is a cross-reference stream with the given dictionary text
    and raw entry bytes."""
    pdf = Pdf()
    for i, body in enumerate(objects, 1):
        pdf.obj(i, body)
    pdf.data += extra
    num = num or len(objects) + 1
    pos = len(pdf.data)
    payload = zlib.compress(raw) if compress else raw
    filt = b" /Filter /FlateDecode" if compress else b""
    pdf.data += (b"%d 0 obj\n<<" % num + xref_dict + filt + b" /Length %d>>\nstream\n" %
                 len(payload) + payload + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % pos)
    return pdf, pos


def offsets_raw(pdf, count, w=(1, 4, 1)):
    raw = pack(0, w[0]) + pack(0, w[1]) + pack(0, w[2])
    for n in range(1, count + 1):
        raw += pack(1, w[0]) + pack(pdf.offsets[(n, 0)], w[1]) + pack(0, w[2])
    return raw


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    m = {}

    def put(name, data, parse="fail", tvd=None, sign=None):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))
        m[name] = {"parse": parse, "tvd": tvd, "sign": sign}

    put("tiny.pdf", b"%PDF\n%%EOF\n")
    put("empty.pdf", b"")
    put("deep_arrays.pdf", classic([b"<< /Type /Catalog /K " + b"[" * 1000000 + b" >>"],
                                   b"/Root 1 0 R"))
    put("deep_dicts.pdf", classic([b"<< /Type /Catalog /K " + b"<< /A " * 200000 + b" >>"],
                                  b"/Root 1 0 R"))
    put("long_token.pdf", classic([b"<< /Type /Catalog /K " + b"x" * 1000000 + b" >>"],
                                  b"/Root 1 0 R"))
    put("big_value.pdf", classic([b"<< /Type /Catalog /Big (" + b"v" * 70000 + b") >>"],
                                 b"/Root 1 0 R"), parse=0, tvd=20)
    put("startxref_past_end.pdf",
        classic([CAT], b"/Root 1 0 R", lambda pos: b"startxref\n99999999\n%%EOF\n"))
    put("startxref_zero.pdf", classic([CAT], b"/Root 1 0 R", lambda pos: b"startxref\n0\n%%EOF\n"))
    put("startxref_huge.pdf",
        classic([CAT], b"/Root 1 0 R",
                lambda pos: b"startxref\n99999999999999999999999\n%%EOF\n"))
    # A classic trailer whose /Prev names its own table, and two tables naming each other.
    data = classic([CAT], b"/Root 1 0 R")
    pos = int(bytes(data).split(b"startxref\n")[1].split()[0])
    put("prev_self.pdf", bytes(data).replace(b"/Root 1 0 R", b"/Root 1 0 R /Prev %d" % pos))
    pdf = Pdf()
    pdf.obj(1, CAT)
    first = len(pdf.data)
    pdf.data += (b"xref\n0 2\n0000000000 65535 f \n%010d 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R"
                 b" /Prev %010d >>\n" % (pdf.offsets[(1, 0)], 0))
    second = len(pdf.data)
    pdf.data += (b"xref\n1 1\n%010d 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R /Prev %d >>\n"
                 b"startxref\n%d\n%%%%EOF\n" % (pdf.offsets[(1, 0)], first, second))
    pdf.data[:] = bytes(pdf.data).replace(b"/Prev %010d" % 0, b"/Prev %010d" % second)
    put("prev_loop.pdf", pdf.data)
    put("prev_not_integer.pdf", bytes(data).replace(b"/Root 1 0 R", b"/Root 1 0 R /Prev /X"))
    pdf = Pdf()
    pdf.obj(1, CAT)
    pos = len(pdf.data)
    pdf.data += (b"xref\n0 1\n0000000000 65535 f \n99999999 1\n%010d 00000 n \ntrailer\n"
                 b"<< /Size 2 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (pdf.offsets[(1, 0)], pos))
    put("object_number_huge.pdf", pdf.data)
    # A catalog at the last generation parses, but cannot take a new one.
    pdf = Pdf()
    pdf.obj(1, CAT, 65535)
    pos = pdf.classic([(1, pdf.offsets[(1, 65535)], 65535, "n")], b" /Size 2 /Root 1 65535 R")
    put("generation_max.pdf", pdf.data, parse=0, tvd=20, sign=99)
    # A /Size beyond every object number parses, but leaves no number for a new object.
    put("size_huge.pdf", classic([CAT], b"/Root 1 0 R /Size 99999999999999999999999"), parse=0,
        tvd=20, sign=99)
    # Cross-reference streams.
    pdf, pos = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 4 /Root 1 0 R", b"")
    put("xref_stream_empty.pdf", pdf.data)
    base, _ = stream_pdf(b"", b"")
    raw = offsets_raw(base, 2)
    for name, d in (("w_999.pdf", b"/W [9 9 9]"), ("w_negative.pdf", b"/W [1 -4 1]"),
                    ("w_zero.pdf", b"/W [0 0 0]"), ("w_missing.pdf", b"")):
        pdf, _ = stream_pdf(b"/Type /XRef " + d + b" /Size 3 /Root 1 0 R", raw)
        put(name, pdf.data)
    pdf, _ = stream_pdf(b"/Type /XRef /W [1 4 1] /Index [0 1099511627776] /Root 1 0 R", raw)
    put("index_huge.pdf", pdf.data)
    pdf, _ = stream_pdf(b"/Type /XRef /W [1 4 1] /Index [0 3 -5 2] /Root 1 0 R", raw)
    put("index_negative.pdf", pdf.data)
    pdf, _ = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 1000000 /Root 1 0 R", raw)
    put("size_beyond_data.pdf", pdf.data, parse=0, tvd=20)
    pdf, pos = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 3 /Root 1 0 R", raw)
    put("length_huge.pdf", bytes(pdf.data).replace(b"/Length %d" % len(zlib.compress(raw)),
                                                  b"/Length 4611686018427387904"))
    # /Prev of a cross-reference stream naming itself.
    pdf, pos = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 3 /Root 1 0 R /Prev PREV", raw)
    put("stream_prev_self.pdf", bytes(pdf.data).replace(b"PREV", b"%d" % pos))
    # Found by fuzzing: the reader takes this catalog (a literal string that its end-of-string
    # look-ahead closes early), but the value copied as it stands into the rewritten catalog
    # does not read back. The writer leaves such entries out.
    put("trailer_value_copied.pdf", bytes.fromhex(
        "25502d0a3725312e4446e2e3cfd30a312030206f626a0a3c3c36202f526f6f74203120302052202f6e282030"
        "2028725c29290a305f3065203e3e0a7374617274787265660a3236323c00000000000000ffffff27203e3e0a"
        "653e0a7374617274787265660a3236363535333520660a30303030303030303135203030303030206e200a30"
        "303030303030303634203030303030206e0a30303030303030313932203030303030206e0a747261696c6572"
        "3c3c2f526f6f742031203052202f6e285c290a0d2f0a653e3e0a7374617274787265660a3236320a52203e3e"
        "0a7374617274787265660a3236320a2525454f463236320a2525454f4665660a3236320a2525454f460a7872"
        "65660a3020340a3030303030303030303020363535333520660a30303030303030303135203030303030206e"
        "0a30303030303030303634203030303030206e0a30303030303030313932203030303030206e0a747261696c"
        "65723c3c2f526f6f7420312030523e3e0a7374617274787265660a3236320a2525454f46"), parse=0, tvd=20, sign=0)
    # Predictor parameters out of range.
    for name, parms in (("columns_huge.pdf", b"/Columns 1099511627776 /Predictor 12"),
                        ("columns_zero.pdf", b"/Columns 0 /Predictor 12"),
                        ("colors_negative.pdf", b"/Colors -3 /Columns 6 /Predictor 12")):
        pdf, _ = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 3 /Root 1 0 R /DecodeParms << " +
                            parms + b" >>", raw)
        put(name, pdf.data)
    # Inflation bomb: 300 MiB of zeros in the cross-reference stream.
    bomb = zlib.compress(bytes(300 << 20), 9)
    pdf, pos = stream_pdf(b"/Type /XRef /W [1 4 1] /Size 3 /Root 1 0 R", b"", compress=False)
    put("flate_bomb.pdf", bytes(pdf.data).replace(b"/Length 0>>\nstream\n",
                                                  b"/Filter /FlateDecode /Length %d>>\nstream\n"
                                                  % len(bomb) + bomb))
    put("unsupported_filter.pdf",
        bytes(stream_pdf(b"/Type /XRef /W [1 4 1] /Size 3 /Root 1 0 R /Filter /LZWDecode", raw,
                         compress=False)[0].data))
    # Object streams: /First past the data, object offset out of range, header index missing,
    # an object stream that names itself.
    for name, first_shift, header in (("first_past_data.pdf", 100000, None),
                                      ("objstm_bad_header.pdf", 0, b"1 x 2 5"),
                                      ("objstm_short_header.pdf", 0, b"1"),
                                      ("objstm_offset_past.pdf", 0, b"1 99999 2 0"),
                                      ("objstm_negative_offset.pdf", 0, b"1 -5 2 0")):
        pdf = Pdf()
        first, data = object_stream([(1, CAT), (2, PAGES)])
        if header is not None:
            data = header + b" " * (first - len(header) - 1) + b"\n" + data[first:]
        pdf.stream_obj(3, b"/Type /ObjStm /N 2 /First %d /Filter /FlateDecode" %
                       (first + first_shift), zlib.compress(data))
        entries = [(0, 0, 0), (2, 3, 0), (2, 3, 1), (1, pdf.offsets[(3, 0)], 0)]
        entries.append((1, len(pdf.data), 0))
        pdf.xref_stream(4, entries, (1, 4, 1), b" /Size 5 /Root 1 0 R")
        put(name, pdf.data)
    pdf = Pdf()
    first, data = object_stream([(1, CAT)])
    pdf.stream_obj(2, b"/Type /ObjStm /N 1 /First %d" % first, data)
    pdf.xref_stream(3, [(0, 0, 0), (2, 2, 0), (2, 2, 0), (1, len(pdf.data), 0)], (1, 4, 1),
                    b" /Size 4 /Root 1 0 R")
    put("objstm_names_itself.pdf", pdf.data)
    # A Tarvel object inside an object stream: its /Contents offset is not a file offset.
    pdf = Pdf()
    pdf.obj(1, CAT)
    first, data = object_stream([(2, b"<</Type /Tarvel\n/Contents (QUJD)\n>>")])
    pdf.stream_obj(3, b"/Type /ObjStm /N 1 /First %d" % first, data)
    entries = [(0, 0, 0), (1, pdf.offsets[(1, 0)], 0), (2, 3, 0), (1, pdf.offsets[(3, 0)], 0),
               (1, len(pdf.data), 0)]
    pdf.xref_stream(4, entries, (1, 4, 1), b" /Size 5 /Root 1 0 R /Tarvel 2 0 R")
    put("tarvel_compressed.pdf", pdf.data, parse=0, tvd=21)
    # A /Contents that claims to run past the end of the file cannot, as it is read from the
    # file; a Tarvel object whose reference generation is wrong is not found.
    put("tarvel_wrong_generation.pdf",
        classic([CAT, b"<</Type /Tarvel /Contents (QUJD)>>"], b"/Root 1 0 R /Tarvel 2 5 R"))
    put("tarvel_unclosed.pdf",
        classic([CAT, b"<</Type /Tarvel /Contents (QUJD"], b"/Root 1 0 R /Tarvel 2 0 R"))
    # Indirect /Length of an object stream, read from its integer object.
    pdf = Pdf()
    first, data = object_stream([(1, CAT), (2, PAGES)])
    pdf.offsets[(3, 0)] = len(pdf.data)
    z = zlib.compress(data)
    pdf.data += (b"3 0 obj\n<< /Type /ObjStm /N 2 /First %d /Filter /FlateDecode /Length 4 0 R >>"
                 b"\nstream\n" % first + z + b"\nendstream\nendobj\n")
    pdf.obj(4, b"%d" % len(z))
    entries = [(0, 0, 0), (2, 3, 0), (2, 3, 1), (1, pdf.offsets[(3, 0)], 0),
               (1, pdf.offsets[(4, 0)], 0), (1, len(pdf.data), 0)]
    pdf.xref_stream(5, entries, (1, 4, 1), b" /Size 6 /Root 1 0 R")
    put("indirect_length.pdf", pdf.data, parse=0, tvd=20)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(m, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
