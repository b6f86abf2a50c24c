/*
 * Decides whether a body is HTML, and replaces the charset in the first content-type meta element
 * of an HTML text. SetHtmlCharset goes from one '<' to the next, reads a meta tag's attributes
 * with readAttribute and has charsetParameter find the part of the content value to replace.
 * Positions are offsets into the whole text, so the final splice leaves the rest as it was.
 */
#include "client/app/html_charset.h"

#include <string_view>

#include "foundation/text_helpers.h"

namespace kv::client {

// A declared format of "html" decides without a look at the body; with any other format the
// content itself can still make it HTML.
bool bodyIsHtml(std::string_view bodyFormat, std::string_view body) {
    return lowerAscii(bodyFormat) == "html" || isHtml(body);
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lowerAsciiChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// True when `text` holds `word` (lower case) at `at`, in any letter case.
bool wordAt(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lowerAsciiChar(text[at + i]) != word[i]) return false;
    return true;
}

// One attribute of a tag: where its name and its value (without quotes) stand.
struct Attribute {
    std::string_view name;
    size_t valueStart = 0, valueEnd = 0;
};

// Reads the attribute at `at` inside a tag; `at` moves behind it. False at the tag's end.
bool readAttribute(std::string_view html, size_t& at, Attribute& out) {
    while (at < html.size() && (isBlank(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size() || html[at] == '>') return false;
    const size_t nameStart = at;
    while (at < html.size() && !isBlank(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/')
        ++at;
    out.name = html.substr(nameStart, at - nameStart);
    // An attribute without '=' keeps this empty value at the end of its name.
    out.valueStart = out.valueEnd = at;
    size_t look = at;
    while (look < html.size() && isBlank(html[look])) ++look;
    if (look >= html.size() || html[look] != '=') return true;
    at = look + 1;
    while (at < html.size() && isBlank(html[at])) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const char quote = html[at];
        const size_t close = html.find(quote, at + 1);
        out.valueStart = at + 1;
        // Without a closing quote the value runs to the end of the text, and the next call then
        // reports the tag's end.
        out.valueEnd = close == std::string_view::npos ? html.size() : close;
        at = close == std::string_view::npos ? html.size() : close + 1;
        return true;
    }
    // An unquoted value ends only at a blank or '>'. A '/' belongs to it, as in content=text/html.
    out.valueStart = at;
    while (at < html.size() && !isBlank(html[at]) && html[at] != '>') ++at;
    out.valueEnd = at;
    return true;
}

// Where the charset parameter of a content value stands: from its word to the end of its value.
struct CharsetSpan {
    size_t start = 0, end = 0;
    bool found = false;
};

// In the value "text/html; charset=iso-8859-1" the span runs from offset 11, the word itself, to
// 29, the end of the value, both counted from the value's start.
CharsetSpan charsetParameter(std::string_view html, size_t start, size_t end) {
    CharsetSpan span;
    for (size_t at = start; at + 7 <= end; ++at) {
        // The word must begin a parameter, so "x-charset=" is passed over.
        const bool boundary = at == start || html[at - 1] == ';' || isBlank(html[at - 1]);
        if (!boundary || !wordAt(html, at, "charset")) continue;
        size_t look = at + 7;
        while (look < end && isBlank(html[look])) ++look;
        if (look >= end || html[look] != '=') continue;
        ++look;
        while (look < end && isBlank(html[look])) ++look;
        while (look < end && html[look] != ';' && !isBlank(html[look]) && html[look] != '"' &&
               html[look] != '\'')
            ++look;
        span = {at, look, true};
        return span;
    }
    return span;
}

}  // namespace

std::string SetHtmlCharset(const std::string& html, const std::string& charset) {
    if (!isHtml(html)) return html;
    const std::string_view text(html);
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        if (text.compare(at, 4, "<!--") == 0) {
            const size_t close = text.find("-->", at + 4);
            // An unclosed comment swallows the rest of the text, so no element can follow.
            if (close == std::string_view::npos) return html;
            at = close + 3;
            continue;
        }
        ++at;
        // The character behind the name must end it, or "<metadata>" would be taken for a meta
        // element.
        if (!wordAt(text, at, "meta") || at + 4 >= text.size() ||
            !(isBlank(text[at + 4]) || text[at + 4] == '/' || text[at + 4] == '>'))
            continue;
        at += 4;
        // The whole tag is read before anything is decided, because content may stand before
        // http-equiv.
        bool contentType = false;
        Attribute content;
        bool hasContent = false;
        for (Attribute a; readAttribute(text, at, a);) {
            const std::string_view value = text.substr(a.valueStart, a.valueEnd - a.valueStart);
            const std::string name = lowerAscii(a.name);
            if (name == "http-equiv")
                contentType = lowerAscii(trimSpaces(value)) == "content-type";
            else if (name == "content" && !hasContent) {
                // The first content attribute counts; a repeated one is ignored.
                content = a;
                hasContent = true;
            }
        }
        if (!contentType) continue;
        // Only the first content-type element counts.
        if (!hasContent) return html;
        const CharsetSpan span = charsetParameter(text, content.valueStart, content.valueEnd);
        if (!span.found) return html;
        // Blanks around '=' lie inside the span and vanish with it: "charset = latin1" becomes
        // "charset=utf-8" for a charset of "utf-8".
        return html.substr(0, span.start) + "charset=" + charset + html.substr(span.end);
    }
    return html;
}

}  // namespace kv::client
