#!/usr/bin/python3
"""Decodes character references with Python's html.unescape, an independent reader.

Usage: unescape_lines.py INPUT

INPUT holds one text per line (UTF-8). For each, prints one line: the hexadecimal UTF-8 bytes of
html.unescape(text), or "dropped" when Python removed a character that the reference stood for.
html.unescape leaves out references to control characters and noncharacters, where a browser
shows the character itself; the caller decides what to expect there. So that a drop can be told,
each text holds at most one reference whose value Python may drop.
"""
import html
import re
import sys

REFERENCE = re.compile(r'&#(?:[xX][0-9a-fA-F]+|[0-9]+);?')


def main():
    for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
        decoded = html.unescape(line)
        expected_length = len(REFERENCE.sub('?', line))
        if len(decoded) < expected_length:
            print('dropped')
        else:
            print(decoded.encode('utf-8').hex())


main()
