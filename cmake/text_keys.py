#!/usr/bin/env python3
"""Writes a C++ header with one enum per translation table: each row's key names its number.

Usage: text_keys.py OUTPUT NAMESPACE ENUM=TABLE [ENUM=TABLE ...]
       text_keys.py --self-test     checks the checks on small made-up tables

A table's line 1 holds a cell "key"; every row whose first cell is a number holds its key in that
column: CamelCase (a capital letter, then letters and digits), unique in its table. A row without
one, a malformed or repeated key, or a table without the column stops the build with the file and
line, so that code can only name texts that exist.
"""

import os
import re
import sys

KEY_RE = re.compile(r"^[A-Z][A-Za-z0-9]*$")


def read_keys(path):
    """[(key, number)] in table order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().lstrip("\ufeff").replace("\r\n", "\n").split("\n")
    header = lines[0].replace('"', "").split("\t")
    if "key" not in header[1:]:
        raise ValueError(f"{path}:1: no \"key\" column")
    column = header.index("key")
    found, seen = [], {}
    for number, line in enumerate(lines[1:], 2):
        cells = line.replace('"', "").split("\t")
        if not re.fullmatch(r"0|[1-9][0-9]*", cells[0]):
            continue
        key = cells[column] if column < len(cells) else ""
        if not KEY_RE.match(key):
            raise ValueError(f"{path}:{number}: row {cells[0]} needs a CamelCase key, has '{key}'")
        if key in seen:
            raise ValueError(f"{path}:{number}: key {key} is the key of line {seen[key]} too")
        seen[key] = number
        found.append((key, int(cells[0])))
    return found


def header_text(namespace, tables):
    names = ", ".join(os.path.basename(path) for _, path in tables)
    out = [f"// Generated from {names} at build time by cmake/text_keys.py; edit the tables instead.",
           "// Each enumerator is the number of the table row whose key it is.",
           "#pragma once", "", "#include <cstdint>", "#include <string_view>", "",
           f"namespace {namespace} {{", "",
           "// A row's key and number, for what names a text by its key at run time (a dialog",
           "// definition's \"@Key\").",
           "struct TextKey {", "    std::string_view key;", "    int64_t number;", "};", ""]
    for enum, path in tables:
        keys = read_keys(path)
        out.append(f"// {os.path.basename(path)}")
        out.append(f"enum class {enum} : int64_t {{")
        out += [f"    {key} = {number}," for key, number in keys]
        out += ["};", ""]
        out.append(f"// The keys of {enum} in byte order (binary search).")
        out.append(f"inline constexpr TextKey k{enum}Keys[] = {{")
        out += [f'    {{"{key}", {number}}},' for key, number in sorted(keys)]
        out += ["};", ""]
    out += [f"}}  // namespace {namespace}", ""]
    return "\n".join(out)


SELF_TEST_CASES = [
    # (table, the error it must give, or None for a table that passes)
    ('"ID"\t"key"\t"en"\n"en"\t""\t"English"\n"7"\t"NoInternet"\t"Кein Netz €"\n', None),
    ("ID\ten\tkey\n# note\n3\t中文\tSave\n", None),
    ("ID\ten\tde\n1\tSave\tSpeichern\n", 'no "key" column'),
    ("ID\tkey\ten\n1\t\tSave\n", "row 1 needs a CamelCase key, has ''"),
    ("ID\tkey\ten\n1\tsave\tSave\n", "has 'save'"),
    ("ID\tkey\ten\n1\tSave\tSave\n2\tSave\tSichern\n", "table.tsv:3: key Save is the key "
     "of line 2 too"),
    ("ID\tkey\ten\n1\tNo Network\tשלום 🙂\n", "has 'No Network'"),
]


def self_test():
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.tsv")
        for table, expected in SELF_TEST_CASES:
            with open(path, "w", encoding="utf-8") as f:
                f.write(table)
            try:
                text = header_text("kv", [("Text", path)])
                if expected is not None:
                    failures.append(f"accepted {table!r}")
                elif "enum class Text : int64_t" not in text:
                    failures.append(f"no enum for {table!r}")
            except ValueError as error:
                if expected is None or expected not in str(error):
                    failures.append(f"{table!r}: {error}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(SELF_TEST_CASES[0][0])
        if "    NoInternet = 7," not in header_text("kv", [("Text", path)]):
            failures.append("the key does not name its number")
    for failure in failures:
        print("self-test:", failure)
    print("self-test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) < 4 or not all("=" in a for a in argv[3:]):
        print(__doc__, file=sys.stderr)
        return 2
    tables = [tuple(a.split("=", 1)) for a in argv[3:]]
    try:
        text = header_text(argv[2], tables)
    except (OSError, ValueError) as error:
        print(f"text_keys: {error}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(argv[1]), exist_ok=True)
    # Rewritten only when it changes, so an edited text does not recompile every user of a key.
    if os.path.exists(argv[1]):
        with open(argv[1], encoding="utf-8") as f:
            if f.read() == text:
                return 0
    with open(argv[1] + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(argv[1] + ".tmp", argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
