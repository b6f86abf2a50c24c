#!/usr/bin/env python3
"""The reference tables check: every cell of the program's text tables against the texts that the
reference documents state for it.

The reference documents are the Markdown files of one folder (by default ../shared/spec beside the
repository). They state the tables' texts in several forms, all read here:

- tables with one column per language ("en", "English", "English text", "de", "German", ...) and
  the text number in their first column;
- the lists "- N: "text"" and "N "text";" of the client's translation tables;
- the month-name table, one row per language;
- texts named in running prose: 'main text 30 ("Attachments:")', 'getConfig 10 "..."',
  'sdkGui text 1 (...)', 'ErrorMessages text 2000 "..."' and the like;
- the rule of which catalogue rows have no translation (the English text stands for them).

A quoted text followed by prose that continues it ("..." followed by a link, "...", two line
feeds, then "...") states the start of the text only. Texts are compared as stored, escapes
(\\n, \\q, \\t) unresolved. Rows that the reference does not mention are the program's own and are
listed, not judged.

Exit status: 0 when every stated cell matches, 1 with one line per difference, 77 (skipped) when
the reference folder is missing.
"""

import argparse
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_REFERENCE = os.path.join(os.path.dirname(REPO), "shared", "spec")

TABLE_FILES = {
    "main": "resources/client/main.tsv",
    "sdkGui": "resources/client/sdkGui.tsv",
    "AutoUpdate": "resources/client/AutoUpdate.tsv",
    "getProxy": "resources/client/getProxy.tsv",
    "getConfig": "resources/client/getConfig.tsv",
    "getSMTP": "resources/client/getSMTP.tsv",
    "ErrorMessages": "resources/ErrorMessages.tsv",
}
LANGUAGES = ("en", "de", "fr", "cn")
LANGUAGE_NAMES = ("English", "Deutsch", "Français", "中文 （简体）")

# Sections whose tables (and unnamed "text N" references) belong to one group, by section title.
SECTION_GROUPS = {
    "Error codes and message catalog": "ErrorMessages",
    "Message box": "ErrorMessages",
    "Identity dialog": "sdkGui",
    "Proxy settings dialog": "getProxy",
    "E-mail assistant dialog": "getSMTP",
    "Configuration wizard texts, handles and worker": "getConfig",
}

# Cells worded for this system where the reference names something of another platform, with
# the text they hold instead.
DELIBERATE = {
    # The mail switch hands messages to the desktop's mail program, not to a product of another
    # platform.
    ("main", 102, "en"): "Use the system's mail program for sending email",
}

COLUMN_LANGUAGE = {
    "en": "en", "english": "en", "english text": "en",
    "de": "de", "german": "de",
    "fr": "fr", "french": "fr",
    "cn": "cn", "chinese": "cn",
}

QUOTED = r'"((?:[^"\\]|\\.)*)"'
# Group names as the prose writes them before a text number.
NAMED_REFERENCE = re.compile(
    r"\b(main|sdkGui|getConfig|getSMTP|getProxy|AutoUpdate|ErrorMessages)(?: text)? (\d+) "
    r"(\(?)" + QUOTED)


# "text N" without a group name: the section's group (a preceding word names none).
UNNAMED_REFERENCE = re.compile(r"()\b(?:[Tt]ext|help text) (\d+) (\(?)" + QUOTED)


class Statement:
    """One text the reference states for a cell, and where."""

    def __init__(self, group, number, language, text, where, prefix=False):
        self.group, self.number, self.language = group, number, language
        self.text, self.where, self.prefix = text, where, prefix


# --- the program's tables -------------------------------------------------------------------

def unquote(cell):
    return cell.replace('"', "") if cell.startswith('"') else cell


def read_table(path):
    """(language codes in column order, {number: [cells]}, language-list rows, comment count)."""
    with open(path, encoding="utf-8") as f:
        raw = f.read()
    if raw.startswith("\ufeff"):
        raw = raw[1:]
    lines = raw.replace("\r\n", "\n").split("\n")
    header = [unquote(c) for c in lines[0].split("\t")]
    # The key column names each row for the code; it holds no text.
    key = header.index("key") if "key" in header[1:] else None
    if key is not None:
        del header[key]
    columns = header[1:]
    rows, language_rows = {}, {}
    for line in lines[1:]:
        cells = [unquote(c) for c in line.split("\t")]
        if key is not None and len(cells) > key:
            del cells[key]
        first = cells[0]
        if first.isdigit():
            rows[int(first)] = cells[1:] + [""] * (len(columns) + 1 - len(cells))
        elif first in LANGUAGES:
            language_rows[first] = cells[1:]
    return header, columns, rows, language_rows


# --- the reference text ---------------------------------------------------------------------

def sections(folder):
    """(file name, section title, first line number, lines) for every "# Part" section."""
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".md"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            lines = f.read().split("\n")
        start, title = 0, ""
        for i, line in enumerate(lines + ["# end"]):
            if line.startswith("# "):
                if title:
                    yield name, title, start + 1, lines[start:i]
                start = i
                title = re.sub(r"^# \w+ [0-9.]+: ", "", line).strip()


def split_row(line):
    cells = line.strip().strip("|").split("|")
    return [c.strip() for c in cells]


def cell_statement(cell):
    """(text, prefix) that a table cell states, or None when it states no text."""
    plain = cell.strip()
    if plain in ("(empty)", "empty", "empty in all languages", '""'):
        return "", False
    # A cell that is one quoted text holds it whole, doubled quotes of the stored text included.
    if len(plain) >= 2 and plain[0] == '"' and plain[-1] == '"':
        return plain[1:-1], False
    m = re.match(QUOTED, plain)
    if not m:
        return None
    rest = plain[m.end():].strip()
    # "..." (with a blank at the end) describes the text; "..." followed by ... continues it.
    return m.group(1), rest.startswith("followed") or rest.startswith("+")


def table_statements(group, lines, where_of):
    """Statements of the language-column tables in `lines`."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not (line.startswith("|") and i + 1 < len(lines) and
                re.match(r"^\|[\s|:-]+\|$", lines[i + 1].strip())):
            i += 1
            continue
        header = [h.lower() for h in split_row(line)]
        body = []
        j = i + 2
        while j < len(lines) and lines[j].startswith("|"):
            body.append((j, split_row(lines[j])))
            j += 1
        i = j
        # The month-name table: one row per language name.
        if header == ["language", "main text 8"]:
            names = {"english": "en", "german": "de", "french": "fr", "chinese": "cn"}
            for k, cells in body:
                lang = names.get(cells[0].lower())
                stated = cell_statement(cells[1])
                if lang and stated:
                    out.append(Statement("main", 8, lang, stated[0], where_of(k), stated[1]))
            continue
        languages = {c: COLUMN_LANGUAGE[h] for c, h in enumerate(header) if h in COLUMN_LANGUAGE}
        if not languages or group is None:
            continue
        for k, cells in body:
            if not cells or not cells[0].isdigit():
                continue
            number = int(cells[0])
            for c, lang in languages.items():
                if c >= len(cells):
                    continue
                stated = cell_statement(cells[c])
                if stated is None:
                    continue
                text, prefix = stated
                if cells[c].strip() == "empty in all languages":
                    for each in LANGUAGES:
                        out.append(Statement(group, number, each, "", where_of(k)))
                    continue
                out.append(Statement(group, number, lang, text, where_of(k), prefix))
    return out


def list_statements(lines, where_of):
    """The English lists of the main, sdkGui and AutoUpdate tables."""
    out = []
    group = None
    for k, line in enumerate(lines):
        if line.startswith("Main table, English texts"):
            group = "main"
        elif line.startswith("AutoUpdate:"):
            group = "AutoUpdate"
        elif line.startswith("sdkGui:"):
            for m in re.finditer(r"(\d+) " + QUOTED, line):
                out.append(Statement("sdkGui", int(m.group(1)), "en", m.group(2), where_of(k)))
            continue
        elif not line.startswith("- ") and line.strip():
            if group and not line.startswith("-"):
                group = None
            continue
        if group is None:
            continue
        m = re.match(r"^- (\d+): (.*)$", line)
        if not m:
            continue
        number, rest = int(m.group(1)), m.group(2).strip()
        if rest == "empty":
            out.append(Statement(group, number, "en", "", where_of(k)))
            continue
        q = re.match(QUOTED, rest)
        if q:
            tail = rest[q.end():].strip()
            out.append(Statement(group, number, "en", q.group(1), where_of(k),
                                 tail.startswith("followed")))
    return out


def section_group(group, lines):
    """The group of unnamed "text N" references of a section: its own, or the main group when
    the section says its text numbers are those of the main table."""
    if group:
        return group
    for line in lines:
        if re.search(r"(main text N is `GetMainText`|Text numbers are those of the main language "
                     r"group)", line):
            return "main"
    return None


def prose_statements(default_group, lines, where_of):
    """Texts named in running prose, English unless the table says otherwise."""
    out = []
    for k, line in enumerate(lines):
        found = [(m, m.group(1)) for m in NAMED_REFERENCE.finditer(line)]
        if default_group:
            named = [m.span() for m, _ in found]
            found += [(m, default_group) for m in UNNAMED_REFERENCE.finditer(line)
                      if not any(a <= m.start() < b for a, b in named)]
        for m, group in found:
            number, paren, text = int(m.group(2)), m.group(3), m.group(4)
            tail = line[m.end():]
            full = tail.startswith(")") if paren else not re.match(r"^(,| followed| \+)", tail)
            out.append(Statement(group, number, "en", text, where_of(k), not full))
    return out


def fallback_rules(lines, where_of):
    """The catalogue rows the reference leaves untranslated: (numbers, languages with a text)."""
    rules = []
    for k, line in enumerate(lines):
        if "every numbered row has a text in all four columns, except that" not in line:
            continue
        for m in re.finditer(r"(\d+) has texts in English and German only", line):
            rules.append(([int(m.group(1))], ("en", "de"), where_of(k)))
        for m in re.finditer(r"(\d+) to (\d+) have English texts only", line):
            rules.append((range(int(m.group(1)), int(m.group(2)) + 1), ("en",), where_of(k)))
        for m in re.finditer(r"(\d+) is empty in all", line):
            rules.append(([int(m.group(1))], (), where_of(k)))
    return rules


def invisible_characters(lines):
    """{(group, number, language): (count, character, after)} of notes such as "the cn text of
    entry 10 holds two zero-width spaces, U+200B, after ..." that a table cannot show."""
    counts = {"one": 1, "two": 2, "three": 3}
    notes = {}
    for line in lines:
        for m in re.finditer(r"the (en|de|fr|cn) text of entry (\d+) holds (\w+) [\w -]+?, "
                             r"U\+([0-9A-Fa-f]{4}), after (\S+?)\)", line):
            notes[(m.group(1), int(m.group(2)))] = (counts.get(m.group(3), 1),
                                                    chr(int(m.group(4), 16)), m.group(5))
    return notes


def authentication_links(lines, where_of):
    """The link that main texts 157 and 158 end with: (number, target, path, German path)."""
    out = []
    for k, line in enumerate(lines):
        m = re.search(r"Text (\d+): .*path and query " + QUOTED +
                      r" \(lg=(\w+) in the German text\).*target=" + QUOTED, line)
        if m:
            path = m.group(2)
            german = re.sub(r"lg=\w+", "lg=" + m.group(3), path)
            out.append((int(m.group(1)), m.group(4), path, german, where_of(k)))
            continue
        m = re.search(r"Text (\d+): .*followed by the same link with target=" + QUOTED, line)
        if m and out:
            out.append((int(m.group(1)), m.group(2), out[-1][2], out[-1][3], where_of(k)))
    return out


def comment_lines(lines, where_of):
    """Comment lines ("# ...") that the catalogue must carry."""
    return [(m.group(1), where_of(k)) for k, line in enumerate(lines)
            for m in re.finditer(QUOTED, line) if m.group(1).startswith("# ")]


def column_orders(lines):
    """{group: [language codes]} from the table of the client's tables."""
    orders = {}
    for line in lines:
        m = re.match(r"^\| (\w+)(?: \([^)]*\))? \| ((?:en|de|fr|cn)(?:, (?:en|de|fr|cn)){3}) \|",
                     line)
        if m and m.group(1) in TABLE_FILES:
            orders[m.group(1)] = m.group(2).split(", ")
    return orders


# --- the check ------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reference", default=DEFAULT_REFERENCE,
                        help="folder of the reference documents (default: %(default)s)")
    parser.add_argument("--list-unstated", action="store_true",
                        help="also list the rows the reference does not mention")
    args = parser.parse_args()
    if not os.path.isdir(args.reference):
        print("SKIPPED: the reference documents are not there (%s); the reference tables check "
              "needs that folder beside the repository" % args.reference)
        return 77

    tables = {g: read_table(os.path.join(REPO, p)) for g, p in TABLE_FILES.items()}
    statements, rules, orders, invisible, links, comments = [], [], {}, {}, [], []
    for name, title, first, lines in sections(args.reference):
        def where_of(k, name=name, first=first):
            return "%s:%d" % (name, first + k)
        group = SECTION_GROUPS.get(title)
        statements += table_statements(group, lines, where_of)
        statements += prose_statements(section_group(group, lines), lines, where_of)
        if title == "Client translation tables and text lookups":
            statements += list_statements(lines, where_of)
            orders.update(column_orders(lines))
        if group == "ErrorMessages":
            rules += fallback_rules(lines, where_of)
            if title == "Error codes and message catalog":
                comments += comment_lines(lines, where_of)
        if group == "getConfig":
            invisible.update({("getConfig",) + key[1:] + (key[0],): note
                              for key, note in invisible_characters(lines).items()})
        if title == "Reader pages":
            links += authentication_links(lines, where_of)

    problems = []
    stated_cells = set()
    for s in statements:
        header, columns, rows, _ = tables[s.group]
        stated_cells.add((s.group, s.number))
        if s.language not in columns:
            problems.append("%s: %s has no column %s" % (s.where, s.group, s.language))
            continue
        if s.number not in rows:
            if s.text:
                problems.append("%s: %s %d has no row; the reference states %r" %
                                (s.where, s.group, s.number, s.text))
            continue
        actual = rows[s.number][columns.index(s.language)]
        note = invisible.get((s.group, s.number, s.language))
        if note and s.text:
            count, character, after = note
            s.text = s.text.replace(after, after + character * count, 1)
        if DELIBERATE.get((s.group, s.number, s.language)) == actual:
            continue
        ok = actual.startswith(s.text) if s.prefix else actual == s.text
        if not ok:
            problems.append("%s: %s %d [%s] is %r; the reference states %s%r" %
                            (s.where, s.group, s.number, s.language, actual,
                             "a text beginning " if s.prefix else "", s.text))

    for numbers, with_text, where in rules:
        _, columns, rows, _ = tables["ErrorMessages"]
        for n in numbers:
            if n not in rows:
                continue
            stated_cells.add(("ErrorMessages", n))
            for lang in LANGUAGES:
                has = rows[n][columns.index(lang)] != ""
                if has != (lang in with_text):
                    problems.append("%s: ErrorMessages %d [%s] should be %s" %
                                    (where, n, lang, "a text" if lang in with_text else
                                     "empty (the English text stands for it)"))

    for group, (header, columns, rows, language_rows) in tables.items():
        if header[0] != "ID" or sorted(columns) != sorted(LANGUAGES):
            problems.append("%s: first line %r is not \"ID\" and the four language codes" %
                            (TABLE_FILES[group], header))
        if group in orders and columns != orders[group]:
            problems.append("%s: columns %s, the reference orders them %s" %
                            (TABLE_FILES[group], columns, orders[group]))
        names = [LANGUAGE_NAMES[LANGUAGES.index(c)] for c in columns]
        for lang in LANGUAGES:
            if language_rows.get(lang) != names:
                problems.append("%s: language-list row %r is %r, not %r" %
                                (TABLE_FILES[group], lang, language_rows.get(lang), names))
        if group == "main" and 29 in rows:
            for lang in columns:
                if rows[29][columns.index(lang)] != lang.upper():
                    problems.append("%s: main 29 [%s] must name its own column" %
                                    (TABLE_FILES[group], lang))

    _, columns, rows, _ = tables["ErrorMessages"]
    with open(os.path.join(REPO, TABLE_FILES["ErrorMessages"]), encoding="utf-8") as f:
        carried = {unquote(line.split("\t")[0]) for line in f}
    for text, where in comments:
        if text not in carried:
            problems.append("%s: the catalogue lacks the comment line %r" % (where, text))

    _, columns, rows, _ = tables["main"]
    for number, target, path, german, where in links:
        stated_cells.add(("main", number))
        for lang in columns:
            cell = rows.get(number, [""] * len(columns))[columns.index(lang)]
            want = german if lang == "de" else path
            m = re.search(r"<a style=\\qfont-size: 90%;\\q target=\\q([^\\]*)\\q "
                          r"href=\\q[a-z]+://[^/\\]+([^\\]*)\\q>[^<]+</a>$", cell)
            if not m or m.group(1) != target or m.group(2) != want:
                problems.append("%s: main %d [%s] must end with the link to %s, target %s: %r" %
                                (where, number, lang, want, target, cell))
        english = rows.get(number, [""] * len(columns))[columns.index("en")]
        if not english.endswith(">More information...</a>"):
            problems.append("%s: main %d [en] link text is not \"More information...\"" %
                            (where, number))

    unstated = sorted((g, n) for g, (_, _, rows, _) in tables.items() for n in rows
                      if (g, n) not in stated_cells)
    for p in problems:
        print(p)
    print("%d statements checked, %d differences; %d rows the reference does not mention" %
          (len(statements), len(problems), len(unstated)))
    if args.list_unstated:
        for g, n in unstated:
            print("  not mentioned: %s %d" % (g, n))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
