#!/usr/bin/env python3
"""Checks that each given binary carries the resource file's bytes unchanged."""
import sys

resource, binaries = sys.argv[1], sys.argv[2:]
data = open(resource, "rb").read()
missing = [b for b in binaries if data not in open(b, "rb").read()]
for b in missing:
    print(f"{b} does not carry {resource}")
print(f"{len(binaries) - len(missing)} of {len(binaries)} binaries carry {resource}")
sys.exit(1 if missing else 0)
