// Small stateless text helpers: trimming, replacing, list cleaning, byte sizes, version comparison,
// cutting, searching, splitting, date formatting, an HTML guess and XML and HTML escaping. Each
// exists once here; a layer above uses these rather than a copy of its own.
//
// Texts are UTF-8; lengths and positions count UTF-16 code units and positions are 1-based, as
// everywhere in the system's interface. Cutting a text between the two halves of a surrogate pair
// leaves U+FFFD in place of the broken half.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// `text` without its leading and trailing space characters (U+0020 only: a tab, CR or LF stays).
std::string trimSpaces(std::string_view text);

// `text` without its leading and trailing spaces and tabs (CR and LF stay).
std::string trimSpacesAndTabs(std::string_view text);

// `text` with every occurrence of `from` replaced by `to`, left to right; inserted text is never
// searched again. An empty `from` leaves the text as it is. Exact (case-sensitive) matching.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The same with the letters A-Z of `from` matching either case; every other byte, those of UTF-8
// sequences included, matches only itself. For markup names and placeholders in received text:
// byte positions throughout, so a match never lands inside a multi-byte character.
std::string replaceAllAsciiNoCase(std::string_view text, std::string_view from,
                                  std::string_view to);

// Byte offset of the first match of `search` at or after byte `from`, A-Z matching either case
// as above; npos when there is none or `search` is empty.
size_t findAsciiNoCase(std::string_view text, std::string_view search, size_t from = 0);

// The non-empty fields of `text` split at `delimiter`, each kept once (first occurrence, exact
// comparison, no trimming), joined by `delimiter`. "b;a;;b;d;a" gives "b;a;d".
std::string uniqueFieldList(std::string_view text, std::string_view delimiter);

// Field `n` (counted from 1) of `text` split at `separator`; "" beyond the last field.
std::string textField(std::string_view text, char separator, int n);

// "512 B", "1.5 KB", "1 MB", "2.3 GB": the size divided by powers of `unit`, one decimal at most.
std::string formatByteSize(double size, int64_t unit);

// -1 when version a is older than b, 0 when equal, 1 when newer. "v"/"V" are ignored, "-" and
// "_" separate like "."; fields compare as integers (missing or non-numeric fields count 0).
int compareVersions(std::string_view a, std::string_view b);

// The characters after position n (n <= 0 gives the whole text, n >= length the empty text).
std::string textAfterPosition(std::string_view text, int64_t n);

// The text without its last n characters (n <= 0 gives the whole text).
std::string cutRight(std::string_view text, int64_t n);

// True when every character is a decimal digit; with allowSign the first may be "+" or "-".
// The empty text gives true.
bool isNumeric(std::string_view text, bool allowSign);

// Fills `array` with n + 1 elements, n = occurrences of `separator` + 1: element 0 empty, element
// i field i of the text. An empty separator gives the whole text as the one field. Returns 0.
int splitToArray(std::string_view text, std::string_view separator,
                 std::vector<std::string>& array);

// 1-based position (UTF-16 units) of the first case-insensitive match of `search` at or after
// `start` (values below 1 start at 1); 0 when there is none or `search` is empty.
int64_t findStringNoCase(std::string_view text, std::string_view search, int64_t start);

// A date value (seconds since 1970-01-01 00:00:00 counted in local time) as
// "yyyy/mm/dd hh:ii:ss".
std::string formatDateTime(int64_t date);

// True when the text looks like HTML: an html element around it, or a start tag of a known HTML
// element ("<p>", "<br/>", "<div class=x>"). A "<" before a blank, a number, an address or a word
// that names no element ("a < b", "<3", "<alice@example.com>", "<not a tag>") is plain text.
bool isHtml(std::string_view text);

// Escapes & < > " ' LF CR tab and blank as character references, for XML attribute values.
std::string xmlEscape(std::string_view text);

// Escapes & < > " ' as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;", for HTML text and attribute values.
std::string htmlEscape(std::string_view text);

// Lower-cases one UTF-16 unit (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters);
// other units come back unchanged. One unit always maps to one unit.
char16_t lowerUnit(char16_t unit);

// `text` with A-Z lower-cased and every other byte as it is (whatever the process's locale): for
// keys, schemes, extensions and hex digits.
std::string lowerAscii(std::string_view text);

// `text` with every UTF-16 unit lower-cased by lowerUnit, for comparing what people typed or
// named.
std::string lowerText(std::string_view text);

}  // namespace kv
