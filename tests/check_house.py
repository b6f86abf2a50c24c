#!/usr/bin/env python3
"""Checks the house rules that a machine can check, over the source tree.

Layers: no #include runs upward or sideways where the layer block of docs/architecture.md
forbids it. The block (a fenced block whose info string is "layers") is the one place the
order is written; this script only reads it.

Status codes: spelled by name in the library's upper layers.

Texts: no translation-table lookup takes a number written in code; code names the row by its
key (MainText::NoInternetConnection), the enumerator the build generates from the table.

Log lines: the line argument of a log call (and of every function that passes one on) is
__LINE__, a stable tag logTag(N) or 0, never a bare number (foundation/logger.h).

Windows: the client waits for events only in its window loop, never sleeps, and tells the user
through tell:: (client/app/tell_user.h), never through the platform's or the frame's boxes.

Usage: check_house.py SOURCE_ROOT     checks the tree
       check_house.py --self-test     checks the checker on small made-up trees
"""

import os
import re
import sys
import tempfile

ARCHITECTURE_DOC = "docs/architecture.md"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


class Rules:
    """The layer block, parsed.

    Lines (bottom to top; "#" starts a comment):
      layer F [F ...]      the next layer up; a folder may include its own folder and every
                           folder of a lower layer; folders of one layer do not include each
                           other unless an "allow" line says so
      allow F -> G [G ...] F may include G although the order forbids it
      forbid F -> G [G ...] F may not include G although the order allows it
      private G -> F [F ...] only F (and G itself) may include G
    In allow, forbid and private a pattern "F/*" stands for F and every folder below it. A file
    belongs to the longest layer folder that contains it.
    """

    def __init__(self, text):
        self.rank = {}
        self.allow = []
        self.forbid = []
        self.private = []
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            kind, rest = line[0], line[1:]
            if kind == "layer" and rest:
                level = len(set(self.rank.values()))
                for folder in rest:
                    if folder in self.rank:
                        raise ValueError(f"layer block line {number}: {folder} listed twice")
                    self.rank[folder] = level
            elif kind in ("allow", "forbid", "private") and len(rest) >= 3 and rest[1] == "->":
                getattr(self, kind).append((rest[0], rest[2:]))
            else:
                raise ValueError(f"layer block line {number}: cannot read '{raw.strip()}'")
        if not self.rank:
            raise ValueError("layer block lists no layer")
        for first, patterns in self.allow + self.forbid + self.private:
            for pattern in [first] + patterns:
                self._check_pattern(pattern)

    def _check_pattern(self, pattern):
        base = pattern[:-2] if pattern.endswith("/*") else pattern
        if not any(f == base or f.startswith(base + "/") for f in self.rank):
            raise ValueError(f"layer block names {pattern}, which is no layer folder")

    def module_of(self, path):
        """The layer folder that holds `path` (relative to the root), or None."""
        best = None
        for folder in self.rank:
            if path == folder or path.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best

    @staticmethod
    def matches(pattern, folder):
        if pattern.endswith("/*"):
            base = pattern[:-2]
            return folder == base or folder.startswith(base + "/")
        return folder == pattern

    def _listed(self, table, source, target):
        return any(self.matches(f, source) and any(self.matches(g, target) for g in gs)
                   for f, gs in table)

    def verdict(self, source, target):
        """None when `source` may include `target`, else the reason it may not."""
        if source == target:
            return None
        for guarded, users in self.private:
            if self.matches(guarded, target) and not self.matches(guarded, source):
                if not any(self.matches(u, source) for u in users):
                    return f"{target} is private to {' '.join(users)}"
        if self._listed(self.forbid, source, target):
            return "forbidden by a forbid line"
        if self._listed(self.allow, source, target):
            return None
        if self.rank[target] > self.rank[source]:
            return "upward"
        if self.rank[target] == self.rank[source]:
            return "sideways"
        return None


def read_layer_block(root):
    path = os.path.join(root, ARCHITECTURE_DOC)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^```layers[ \t]*\n(.*?)^```", text, re.MULTILINE | re.DOTALL)
    if len(blocks) != 1:
        raise ValueError(f"{ARCHITECTURE_DOC} must hold exactly one ```layers block, "
                         f"found {len(blocks)}")
    return Rules(blocks[0])


def source_files(root, folder):
    top = os.path.join(root, folder)
    for directory, _, names in os.walk(top):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def include_target(root, rules, source_path, include):
    """The module an include names, or None when it is no file of a layer folder (system and
    generated headers, the crypto library's own header)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source_path), include))
    if os.path.isfile(os.path.join(root, beside)):
        return rules.module_of(beside.replace(os.sep, "/"))
    # Includes are written from the top folders that hold layer folders: "api/x.h" from src,
    # "kessvo.h" from include.
    for top in sorted({folder.split("/")[0] for folder in rules.rank}):
        candidate = os.path.normpath(os.path.join(top, include)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)) and rules.module_of(candidate):
            return rules.module_of(candidate)
    return None


def layer_violations(root, rules):
    found = []
    tops = sorted({folder.split("/")[0] for folder in rules.rank})
    for top in tops:
        for path in source_files(root, top):
            source = rules.module_of(path)
            if source is None:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE_RE.finditer(text):
                target = include_target(root, rules, path, match.group(1))
                if target is None:
                    continue
                reason = rules.verdict(source, target)
                if reason:
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path}:{line}: includes \"{match.group(1)}\" "
                                 f"({source} -> {target}, {reason})")
    return found


# ---- status codes: spelled by their enum name, never by number ----

STATUS_ENUM_HEADER = "src/foundation/sdk_errors.h"
STATUS_FOLDERS = ("src/crypto", "src/session", "src/container", "src/invoice", "src/api")
# Functions that set the thread's status or take a code, and the position of that argument.
STATUS_SETTERS = {
    "codeOr": 1,
    "setLastError": 0,
    "setError": 1,
    "failCheck": 2,
    "failWithEnd": 1,
    "failOpening": 1,
    "failWith": 0,
    "refuse": 0,
    "fail": 0,
    "errorResult": 0,
    "cryptoResult": 0,
}
# Names that hold a status where a number is compared with or assigned to them.
STATUS_HOLDERS = r"(?:\*\s*error|\berror|\bcode|\brc|\bresult|\bstatus|\blastError\(\))"
STATUS_COMPARE_RE = re.compile(STATUS_HOLDERS + r"\s*(?:==|!=)\s*(\d+)\b")
STATUS_ASSIGN_RE = re.compile(STATUS_HOLDERS + r"\s*=(?!=)\s*([^;{}]*);")
SETTER_RE = re.compile(r"\b(" + "|".join(STATUS_SETTERS) + r")\s*\(")
RETURN_RE = re.compile(r"\breturn\b([^;]*);")
LITERAL_RE = re.compile(r"^[0-9][0-9a-fA-FxX']*[uUlL]*$")


def read_status_values(root):
    with open(os.path.join(root, STATUS_ENUM_HEADER), encoding="utf-8") as f:
        values = {int(v) for v in re.findall(r"\bkSdk\w+\s*=\s*(\d+)", f.read())}
    if not values:
        raise ValueError(f"{STATUS_ENUM_HEADER} names no status code")
    return values


def blank_comments_and_strings(text):
    """The text with comments, string and character literals blanked; lines stay in place."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.DOTALL)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def split_top(text, separator):
    """`text` split at `separator` where no bracket is open."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == separator and depth == 0:
            if c == ":" and ":" in (text[i - 1:i], text[i + 1:i + 2]):
                continue  # a scope (Enum::Key), not the arm of a conditional
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def value_arms(expression):
    """The expressions an expression may yield: both arms of a conditional, recursively, with
    brackets and casts taken off."""
    e = expression.strip()
    while True:
        cast = re.match(r"^(?:static_cast<[^<>]+>|int64_t|int)\s*\((.*)\)$", e, re.DOTALL)
        if cast and len(split_top(cast.group(1), ",")) == 1:
            e = cast.group(1).strip()
        elif e.startswith("(") and e.endswith(")") and split_top(e[1:-1], ")") == [e[1:-1]]:
            e = e[1:-1].strip()
        else:
            break
    question = split_top(e, "?")
    if len(question) < 2:
        return [e]
    rest = "?".join(question[1:])
    arms = split_top(rest, ":")
    # Nested conditionals in the first arm are rare; the last colon at depth 0 ends it.
    return value_arms(":".join(arms[:-1])) + value_arms(arms[-1])


def call_arguments(text, open_paren):
    """The top-level arguments of the call whose "(" is at `open_paren`, or None."""
    depth = 0
    for i in range(open_paren, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return split_top(text[open_paren + 1:i], ",")
    return None


def status_literal_violations(root):
    codes = read_status_values(root)
    found = []
    for folder in STATUS_FOLDERS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for path in source_files(root, folder):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = blank_comments_and_strings(f.read())

            def report(offset, what):
                line = text.count("\n", 0, offset) + 1
                found.append(f"{path}:{line}: {what}: spell the status code by its name")

            for match in SETTER_RE.finditer(text):
                args = call_arguments(text, match.end() - 1)
                index = STATUS_SETTERS[match.group(1)]
                if args is None or len(args) <= index:
                    continue
                for arm in value_arms(args[index]):
                    if LITERAL_RE.match(arm):
                        report(match.start(), f"{match.group(1)}({arm})")
            # 0 and 1 are also "no" and "yes"; a larger code is only ever a status here.
            def is_code(arm):
                return arm.isdigit() and int(arm) > 1 and int(arm) in codes

            for match in RETURN_RE.finditer(text):
                for arm in value_arms(match.group(1)):
                    if is_code(arm):
                        report(match.start(), f"return {arm}")
            for match in STATUS_COMPARE_RE.finditer(text):
                if is_code(match.group(1)):
                    report(match.start(), " ".join(match.group(0).split()))
            for match in STATUS_ASSIGN_RE.finditer(text):
                for arm in value_arms(match.group(1)):
                    if is_code(arm):
                        report(match.start(), f"status set to {arm}")
    return found


# ---- texts: looked up by key, never by number ----

# The lookups of the translation tables and of the message catalogue; the text is the first
# argument of each.
TEXT_LOOKUPS = ("GetMainText", "GetMainTextEx", "sdkGui_Text", "AutoUpdate_Text",
                "AutoUpdate_TextEx", "getProxy_Text", "getConfig_Text", "getSMTP_Text",
                "getErrorMessage")
# The modules that define the lookups.
TEXT_MODULES = ("src/client/app/client_texts.", "src/foundation/message_texts.")
TEXT_LOOKUP_RE = re.compile(r"\b(" + "|".join(TEXT_LOOKUPS) + r")\s*\(")


def text_number_violations(root):
    found = []
    for path in source_files(root, "src"):
        if path.startswith(TEXT_MODULES):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = blank_comments_and_strings(f.read())
        for match in TEXT_LOOKUP_RE.finditer(text):
            args = call_arguments(text, match.end() - 1)
            if not args:
                continue
            for arm in value_arms(args[0]):
                if LITERAL_RE.match(arm):
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path}:{line}: {match.group(1)}({arm}): name the text by its "
                                 "key")
    return found


# ---- log lines: __LINE__ or a stable tag ----

LINE_PARAMETER_RE = re.compile(r"^(?:const\s+)?(?:int|int64_t|int32_t|long)\s+(?:line|\w+Line)$")
DEFINITION_RE = re.compile(r"(#define\s+|\b)(\w+)\s*\(([^()]*)\)")


def line_parameters(root):
    """{name: {argument count: [indexes of line arguments]}} of the logger's entries and of every
    function or macro in src with a line parameter (an int named line or ...Line)."""
    found = {"LogAt": {5: [3]}, "KV_LOG": {4: [2]}}
    for path in source_files(root, "src"):
        if path.startswith("src/platform/gui/dialog"):
            continue  # their lines are lines of dialog definitions
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = blank_comments_and_strings(f.read())
        for match in DEFINITION_RE.finditer(text):
            macro = bool(match.group(1))
            params = [p.strip() for p in match.group(3).split(",")] if match.group(3).strip() \
                else []
            indexes = [i for i, p in enumerate(params)
                       if LINE_PARAMETER_RE.match(p) or (macro and p == "line")]
            if indexes and (macro or re.match(r"\s*(?:const\s*)?\{", text[match.end():])):
                found.setdefault(match.group(2), {})[len(params)] = indexes
    return found


WRITTEN_POSITION_RE = re.compile(r'\bLogMessage\s*\(\s*[\w:]+\s*,\s*"\w*\((\w+:\d+)\)')


def log_line_violations(root):
    wrappers = line_parameters(root)
    call_re = re.compile(r"\b(" + "|".join(sorted(wrappers, key=len, reverse=True)) + r")\s*\(")
    found = []
    for path in source_files(root, "src"):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = blank_comments_and_strings(f.read())
        for match in call_re.finditer(text):
            args = call_arguments(text, match.end() - 1)
            if args is None:
                continue
            for index in wrappers[match.group(1)].get(len(args), []):
                arm = args[index].strip()
                if LITERAL_RE.match(arm) and arm != "0":
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{path}:{line}: {match.group(1)} with line {arm}: pass __LINE__ "
                                 "or a stable logTag(N)")
    # A position written into the text itself ("Proc(file:123): ...") is a made-up line too.
    for path in source_files(root, "src"):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            raw = f.read()
        for match in WRITTEN_POSITION_RE.finditer(raw):
            line = raw.count("\n", 0, match.start()) + 1
            found.append(f"{path}:{line}: LogMessage with the position ({match.group(1)}) in its "
                         "text: use LogAt with __LINE__ or logTag(N)")
    return found


# ---- windows: one loop, no sleeping, one way to tell the user ----

WINDOW_CODE = "src/client/"
# The one loop that waits for events.
WINDOW_LOOP_MODULE = "src/client/toolkit/window_loop.cpp"
EVENT_WAIT_RE = re.compile(r"\b(rtEventWait|rtEventWaitTimeout)\s*\(")
SLEEP_RE = re.compile(r"\b(rtSleepMs)\s*\(")
BOX_CALL_RE = re.compile(r"\b(rtMsgBox|rtMsgBoxOk|frameMsgBox|frameMsgBoxOk|ShowMessageBox|"
                         r"ShowInfoBox|InfoBox|ErrorBox|showLastError)\s*\(")
# The boxes themselves: only these call the platform's boxes and the frame's table.
BOX_IMPLEMENTATIONS = (
    "src/client/app/tell_user.cpp",       # the one way every window tells the user
    "src/client/toolkit/message_box.cpp",  # the error box, the About box and the plain box
    "src/client/app/frame_services.cpp",  # the boxes before the windows are loaded
    "src/client/app/windows_module.h",    # frameMsgBox: the windows module's box, or stderr
    "src/client/app/windows_module.cpp",
)


def window_violations(root):
    checks = (
        (EVENT_WAIT_RE, (WINDOW_LOOP_MODULE,), "waits for events outside the window loop "
         "(use WindowLoop, waitWhileBusy or handlePendingEvents)"),
        (SLEEP_RE, (), "sleeps in window code (wait for a condition instead)"),
        (BOX_CALL_RE, BOX_IMPLEMENTATIONS, "shows a box directly (tell the user through tell::)"),
    )
    found = []
    for path in source_files(root, "src/client"):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = blank_comments_and_strings(f.read())
        for pattern, allowed, what in checks:
            if path in allowed:
                continue
            for match in pattern.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{path}:{line}: {match.group(1)}: {what}")
    return found


def check(root):
    rules = read_layer_block(root)
    return (layer_violations(root, rules) + status_literal_violations(root) +
            text_number_violations(root) + log_line_violations(root) + window_violations(root))


# ---- self-test: the checker must find each kind of fault in a made-up tree ----

FAKE_DOC = """# Architecture
Some prose.

```layers
layer include
layer src/base
layer src/mid/gui                 # only the app may use it
layer src/mid   src/side
layer src/top
layer src/app
allow src/side -> src/mid
forbid src/app -> src/top
private src/mid/gui -> src/app
private include -> src/top src/app
```
"""

FAKE_FILES = {
    "include/pub.h": "",
    "src/base/a.h": "",
    "src/base/a.cpp": '#include "base/a.h"\n#include <vector>\n#include "generated.h"\n',
    "src/mid/gui/w.h": '#include "base/a.h"\n',
    "src/mid/m.h": '#include "base/a.h"\n',
    "src/side/s.h": '#include "mid/m.h"\n',
    "src/top/t.cpp": '#include "pub.h"\n#include "mid/m.h"\n#include "side/s.h"\n',
    "src/app/main.cpp": '#include "mid/gui/w.h"\n#include "pub.h"\n#include "base/a.h"\n',
    "src/foundation/sdk_errors.h": "enum SdkErrorCode { kSdkOk = 0, kSdkRateLimit = 15,\n"
                                   "  kSdkProtocolError = 59, kSdkInternalError = 99 };\n",
    # Ordinary numbers beside named codes: none of these is a status spelled by number.
    "src/session/clean.cpp": (
        "int hexValue(char c) { if (c >= 'a') return c - 'a' + 10; return 15 + c; }\n"
        "int ok() { setLastError(kSdkOk); return 1; }\n"
        "int size(const std::string& s) { return s.size() == 64 ? 0 : 99 + 0; }\n"
        "int same() { int64_t code = 0; if (code == 0) code = lastError(); return code; }\n"
        "void f() { failCheck(\"p\", 59, kSdkInternalError, \"setLastError(59)\"); }\n"
        "void g() { refuse(\"failed: 59\"); int n = 59; // return 59;\n}\n"
        "int h() { return error != 0 ? static_cast<int>(error) : kSdkInternalError; }\n"),
    "src/client/app/client_texts.cpp": "std::string GetMainText(int64_t n) { return t(n); }\n",
    "src/client/named.cpp": (
        "void f(int n) { g(GetMainText(MainText::Save), getConfig_Text(n), "
        "getErrorMessage(1000 + n)); }\n"
        "void h(bool b) { tell::info(sdkGui_Text(b ? SdkGuiText::Ok : SdkGuiText::Close)); }\n"
        "// GetMainText(84) in a comment\n"),
    "src/foundation/logger.h": (
        "int LogAt(int64_t level, std::string_view proc, std::string_view file, int line,\n"
        "          std::string_view message);\n"
        "#define KV_LOG(level, file, line, message) LogAt(level, __func__, file, line, message)\n"),
    # The loop and the boxes may do what windows may not.
    "src/client/toolkit/window_loop.cpp": "int run() { return rt::rtEventWaitTimeout(50); }\n",
    "src/client/app/tell_user.cpp": "void info(const S& t) { frameServices().ShowInfoBox(t); }\n",
    "src/client/toolkit/message_box.cpp": "void f() { rt::rtMsgBox(t, x, kMsgBoxOk); }\n",
    "src/client/toolkit/ok_window.cpp": (
        "// rtEventWait() and rtSleepMs(1) in a comment, rtMsgBox(\"\") too\n"
        "void f() { loop.run(); handlePendingEvents(); SetErrorBoxHandler(nullptr); "
        "UseClientErrorBox(); ShowMessageBoxWindow(1, t, a, b); g(\"InfoBox(x)\"); }\n"),
    "src/platform/gui/events.cpp": "int w() { rtSleepMs(1); return rtEventWait(); }\n",
    "src/session/logs.cpp": (
        "void sessionLog(int64_t level, int line, const std::string& text) { }\n"
        "void f() { KV_LOG(1, kSource, __LINE__, \"a\"); sessionLog(3, logTag(342), \"b\");\n"
        "  LogAt(1, \"p\", \"f\", 0, \"no prefix\"); sessionLog(3, 12); }\n"),
}

# Each fault: a file to add, and the text the report must show for it.
FAKE_FAULTS = [
    ("src/base/up.cpp", '#include "top/t.h"\n', "src/base -> src/top, upward"),
    ("src/mid/sideways.cpp", '#include "side/s.h"\n', "src/mid -> src/side, sideways"),
    ("src/top/gui_user.cpp", '#include "mid/gui/w.h"\n', "private to src/app"),
    ("src/mid/pub_user.cpp", '#include "pub.h"\n', "include is private to"),
    ("src/app/forbidden.cpp", '#include "top/t.h"\n', "forbidden by a forbid line"),
    ("src/mid/local_up.cpp", '#include "../top/t.h"\n', "src/mid -> src/top, upward"),
    ("src/session/set.cpp", "void f() { kv::setLastError( 59 ); }\n", "setLastError(59)"),
    ("src/api/ok.cpp", "void f() { setLastError(0); }\n", "setLastError(0)"),
    ("src/container/check.cpp", 'void f() { failCheck("p", __LINE__, 59, "t"); }\n',
     "failCheck(59)"),
    ("src/invoice/arm.cpp", "int f(int64_t c) { return fail(c != 0 ? c : 99); }\n",
     "fail(99)"),
    ("src/session/ret.cpp", "int f(bool b) {\n  if (b)\n    return 59;\n  return 1;\n}\n",
     "ret.cpp:3: return 59"),
    ("src/session/cond.cpp", "int f(int e) { return e != 0 ? static_cast<int>(e) : 99; }\n",
     "return 99"),
    ("src/crypto/out.cpp", "void f(int64_t* e) { setError(e, 77); }\n", "setError(77)"),
    ("src/session/or.cpp", "int f(int e) { return codeOr(e, 99); }\n", "codeOr(99)"),
    ("src/session/cmp.cpp", "void f() { if (error == 59) g(); }\n", "error == 59"),
    ("src/session/init.cpp", "void f() { int64_t code = c == 0 ? 15 : c; }\n",
     "status set to 15"),
    ("src/client/number.cpp", "void f() { tell::info(GetMainText( 84 )); }\n", "GetMainText(84)"),
    ("src/client/arm.cpp", "void f(bool b) { g(getConfig_Text(b ? 20 : ConfigText::Ok)); }\n",
     "getConfig_Text(20)"),
    ("src/client/ex.cpp", "void f() { g(kv::client::GetMainTextEx(523, \"PAGE\", \"2\")); }\n",
     "GetMainTextEx(523)"),
    ("src/api/catalogue.cpp", "void f() { g(getErrorMessage(2004)); }\n", "getErrorMessage(2004)"),
    ("src/invoice/log.cpp", "void f() { KV_LOG(kLogCrit, kSource, 189, \"failed\"); }\n",
     "KV_LOG with line 189"),
    ("src/client/log.cpp", "void f() { LogAt(1, \"p\", \"dlgOpenKVC\", 342, \"m\"); }\n",
     "LogAt with line 342"),
    ("src/client/app/start.cpp", "void f() {\n  LogMessage(kLogInfo, \"(main:1265): go\");\n}\n",
     "start.cpp:2: LogMessage with the position (main:1265)"),
    ("src/client/reader/r.cpp", "void f() { LogMessage(kv::kLogVerb, \"Reply(dlgOpenKVC:264): \" + q); }\n",
     "LogMessage with the position (dlgOpenKVC:264)"),
    ("src/mime/wrapper.cpp",
     "void mimeLog(int64_t level, int line, const std::string& m) { LogAt(level, \"p\", \"f\", "
     "line, m); }\nvoid f() { mimeLog(5, 26, \"x\"); }\n", "mimeLog with line 26"),
    ("src/client/reader/loop.cpp", "void f() { while (rt::rtEventWait() != 2) {} }\n",
     "loop.cpp:1: rtEventWait: waits for events outside the window loop"),
    ("src/client/toolkit/wait.cpp", "void f() {\n  rtEventWaitTimeout (10);\n}\n",
     "wait.cpp:2: rtEventWaitTimeout"),
    ("src/client/toolkit/window_loop.h", "inline void f() { rt::rtSleepMs(1); }\n",
     "rtSleepMs: sleeps in window code"),
    ("src/client/compose/nap.cpp", "void f() { rtSleepMs(1); }\n", "nap.cpp:1: rtSleepMs"),
    ("src/client/app/box.cpp", "void f() { rt::rtMsgBox(t, x, 0); }\n",
     "rtMsgBox: shows a box directly"),
    ("src/client/app/ok.cpp", "void f() { rt::rtMsgBoxOk(t, x); }\n", "rtMsgBoxOk"),
    ("src/client/app/frame.cpp", "int f() { return frameMsgBox(t, x, 4) == 6; }\n",
     "frameMsgBox: shows"),
    ("src/client/app/frame_ok.cpp", "void f() { frameMsgBoxOk(t, x); }\n", "frameMsgBoxOk"),
    ("src/client/config/table.cpp", "void f() { frameServices().ShowMessageBox(7, \"\", a, b); }\n",
     "ShowMessageBox: shows"),
    ("src/client/config/info.cpp", "void f() { frameServices().ShowInfoBox(t); }\n",
     "ShowInfoBox"),
    ("src/client/config/plain.cpp", "void f() { InfoBox(t); }\n", "plain.cpp:1: InfoBox"),
    ("src/client/reader/error.cpp", "void f() { kv::ErrorBox(t); }\n", "ErrorBox: shows"),
    ("src/client/config/last.cpp", "void f() { if (!ok) showLastError(); }\n", "showLastError"),
]

def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        files = dict(FAKE_FILES)
        files[ARCHITECTURE_DOC] = FAKE_DOC
        files["src/top/t.h"] = ""
        write_tree(root, files)
        clean = check(root)
        if clean:
            failures.append("clean tree reported: " + "; ".join(clean))
        for path, text, expected in FAKE_FAULTS:
            full = os.path.join(root, path)
            write_tree(root, {path: text})
            report = check(root)
            os.remove(full)
            if len(report) != 1 or path not in report[0] or expected not in report[0]:
                failures.append(f"{path}: expected one report with '{expected}', got {report}")
        # A document without the block, or with an unreadable line, is an error, not a pass.
        for broken in ("# no block\n", "```layers\nlayer src/base\nsomething else\n```\n",
                       "```layers\nlayer src/base\nallow src/nowhere -> src/base\n```\n"):
            write_tree(root, {ARCHITECTURE_DOC: broken})
            try:
                check(root)
                failures.append(f"accepted a broken layer block: {broken!r}")
            except ValueError:
                pass
    for failure in failures:
        print("self-test:", failure)
    print("self-test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    try:
        report = check(argv[1])
    except (OSError, ValueError) as error:
        print(f"check_house: {error}")
        return 1
    for line in report:
        print(line)
    print(f"check_house: {len(report)} violation(s)")
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
