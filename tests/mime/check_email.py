#!/usr/bin/python3
"""Independent reader for built mail messages.

Usage: check_email.py MESSAGE EXPECTATIONS

Parses MESSAGE with Python's email package (policy.default) and compares it with EXPECTATIONS, a
file of tab-separated lines whose values are Base64 (so any bytes can be written):
  header   NAME  VALUE        the decoded header value
  noheader NAME               the header must not be present
  text     VALUE              the decoded text/plain body (the first one), trailing line ends ignored
  html     VALUE              the decoded text/html body, trailing line ends ignored
  htmldoc  VALUE              the decoded text/html body is one document (one html element)
                              that holds VALUE
  attach   NAME  DATA  TYPE   the next attachment: file name, decoded bytes, content type
  parts    COUNT              number of attachments (as text)
Prints what differs and exits 1, or exits 0.
"""
import base64
import email
import email.policy
import re
import sys


def b64(text):
    return base64.b64decode(text)


def main():
    raw = open(sys.argv[1], 'rb').read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    errors = []
    if msg.defects:
        errors.append('message defects: %r' % msg.defects)
    attachments = [p for p in msg.walk() if p.get_content_disposition() == 'attachment']
    texts = [p for p in msg.walk() if p.get_content_type() == 'text/plain' and
             p.get_content_disposition() is None]
    htmls = [p for p in msg.walk() if p.get_content_type() == 'text/html']
    for part in msg.walk():
        if part.defects:
            errors.append('part defects: %r' % part.defects)
    index = 0
    for line in open(sys.argv[2], encoding='ascii'):
        fields = line.rstrip('\n').split('\t')
        kind = fields[0]
        if kind == 'header':
            name, want = b64(fields[1]).decode(), b64(fields[2]).decode('utf-8')
            got = msg.get(name)
            if got is None or str(got) != want:
                errors.append('header %s: got %r, want %r' % (name, None if got is None else str(got), want))
            if name.lower() in ('to', 'cc', 'from', 'reply-to') and got is not None and got.defects:
                errors.append('header %s defects: %r' % (name, got.defects))
        elif kind == 'noheader':
            name = b64(fields[1]).decode()
            if msg.get(name) is not None:
                errors.append('unexpected header %s: %r' % (name, str(msg.get(name))))
        elif kind in ('text', 'html'):
            pool = texts if kind == 'text' else htmls
            want = b64(fields[1]).decode('utf-8').rstrip('\r\n')
            got = pool[0].get_content().rstrip('\r\n') if pool else None
            if got is not None:
                got = got.replace('\r\n', '\n')
                want = want.replace('\r\n', '\n')
            if got != want:
                errors.append('%s body: got %r, want %r' % (kind, got, want))
        elif kind == 'htmldoc':
            want = b64(fields[1]).decode('utf-8')
            got = htmls[0].get_content() if htmls else ''
            elements = len(re.findall(r'<html[\s>/]', got, re.I))
            if want not in got or elements != 1:
                errors.append('html document: %d html elements in %r, want one holding %r'
                              % (elements, got, want))
        elif kind == 'attach':
            name, data, ctype = b64(fields[1]).decode('utf-8'), b64(fields[2]), b64(fields[3]).decode()
            if index >= len(attachments):
                errors.append('attachment %d missing' % index)
            else:
                part = attachments[index]
                if part.get_filename() != name:
                    errors.append('attachment %d name: got %r, want %r' % (index, part.get_filename(), name))
                if part.get_param('name') != name:
                    errors.append('attachment %d type name: got %r, want %r' % (index, part.get_param('name'), name))
                payload = part.get_payload(decode=True)
                if payload != data:
                    errors.append('attachment %d: %d bytes differ from %d expected' % (index, len(payload or b''), len(data)))
                if part.get_content_type() != ctype:
                    errors.append('attachment %d type: got %r, want %r' % (index, part.get_content_type(), ctype))
            index += 1
        elif kind == 'parts':
            if len(attachments) != int(fields[1]):
                errors.append('attachments: got %d, want %s' % (len(attachments), fields[1]))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
