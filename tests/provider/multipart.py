"""A strict reader of multipart/form-data bodies (RFC 7578), as the library's transport posts them."""

import re


class FormError(ValueError):
    pass


class Part:
    __slots__ = ("name", "filename", "content_type", "data")

    def __init__(self, name, filename, content_type, data):
        self.name = name
        self.filename = filename
        self.content_type = content_type
        self.data = data

    def text(self):
        try:
            return self.data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise FormError("form field %r is not UTF-8" % self.name) from e


_PARAM = re.compile(r';\s*([A-Za-z0-9_*-]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;\s]*)')


def header_params(value):
    """('main value', {param: value}) of a header such as Content-Type or Content-Disposition."""
    main, _, rest = value.partition(";")
    params = {}
    for m in _PARAM.finditer(";" + rest):
        v = m.group(2)
        if v.startswith('"'):
            v = re.sub(r"\\(.)", r"\1", v[1:-1])
        params[m.group(1).lower()] = v
    return main.strip().lower(), params


def parse_form(content_type, body):
    """{name: Part} of a multipart/form-data body. Every field name must be unique."""
    kind, params = header_params(content_type or "")
    if kind != "multipart/form-data" or not params.get("boundary"):
        raise FormError("not a multipart/form-data body: %r" % content_type)
    delimiter = b"--" + params["boundary"].encode("latin-1")
    if not body.startswith(delimiter):
        # a preamble is allowed before the first delimiter line
        start = body.find(b"\r\n" + delimiter)
        if start < 0:
            raise FormError("no first boundary")
        body = body[start + 2:]
    fields = {}
    pos = len(delimiter)
    separator = b"\r\n" + delimiter
    while True:
        if body[pos:pos + 2] == b"--":
            return fields
        if body[pos:pos + 2] != b"\r\n":
            raise FormError("boundary line not ended by CRLF")
        end = body.find(separator, pos + 2)
        if end < 0:
            raise FormError("part without closing boundary")
        part = _parse_part(body[pos + 2:end])
        if part.name in fields:
            raise FormError("form field %r twice" % part.name)
        fields[part.name] = part
        pos = end + len(separator)


def _parse_part(raw):
    head, sep, data = raw.partition(b"\r\n\r\n")
    if not sep:
        if raw.startswith(b"\r\n"):  # no header lines at all
            head, data = b"", raw[2:]
        else:
            raise FormError("part without header end")
    headers = {}
    for line in head.split(b"\r\n"):
        if not line:
            continue
        name, colon, value = line.decode("utf-8", "replace").partition(":")
        if not colon:
            raise FormError("bad part header line %r" % line)
        headers[name.strip().lower()] = value.strip()
    disposition, params = header_params(headers.get("content-disposition", ""))
    if disposition != "form-data" or "name" not in params:
        raise FormError("part without form-data name")
    return Part(params["name"], params.get("filename"), headers.get("content-type"), data)
