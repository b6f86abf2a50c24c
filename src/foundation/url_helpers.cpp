/*
 * Cuts URLs into components, percent-encodes text and recognises session parameters by plain
 * searching. getUrlPart drops the scheme and passes the rest to one small cutter per selector; the
 * cutters return views into the caller's URL, and only the final result is copied into a string.
 * Without a separator, before() yields the whole text and after() the empty one, and the cutters
 * rely on that difference.
 */
#include "foundation/url_helpers.h"

#include <algorithm>

#include "foundation/base64_hex.h"
#include "foundation/text_helpers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

using sv = std::string_view;

bool contains(sv text, sv part) {
    return text.find(part) != sv::npos;
}

// Text before the first `separator`, or the whole text.
sv before(sv text, sv separator) {
    // For an absent separator find returns npos, which substr takes as "up to the end".
    return text.substr(0, text.find(separator));
}

// Text after the first `separator`, or the empty text when it does not occur.
sv after(sv text, sv separator) {
    size_t at = text.find(separator);
    return at == sv::npos ? sv() : text.substr(at + separator.size());
}

// Text between the first and the second `separator` (or the end); empty without a separator.
sv secondField(sv text, sv separator) {
    return before(after(text, separator), separator);
}

sv userPart(sv rest, bool password) {
    if (!contains(rest, "@")) return {};
    sv userinfo = before(rest, "@");
    if (!password) return before(userinfo, ":");
    return contains(userinfo, ":") ? secondField(userinfo, ":") : sv();
}

sv hostOrPort(sv rest, bool port) {
    // Cut from the outside in: "user:pw@host:8080/x" becomes "user:pw@host:8080", then
    // "host:8080", which splits into host and port. The user info has to go before the colon is
    // looked for, or "user" would pass for the host.
    sv authority = before(rest, "/");
    if (contains(authority, "@")) authority = secondField(authority, "@");
    authority = before(before(authority, "#"), "?");
    if (!authority.empty() && authority.front() == '[' && contains(authority, "]")) {
        // IPv6 literal: the colons inside the brackets are part of the host.
        size_t close = authority.find(']');
        sv tail = authority.substr(close + 1);
        if (!port) return authority.substr(0, close + 1);
        // "[::1]:8443" leaves the tail ":8443" and so the port "8443"; "[::1]" leaves no tail and
        // no port.
        return tail.empty() || tail.front() != ':' ? sv() : before(tail.substr(1), ":");
    }
    if (!contains(authority, ":")) return port ? sv() : authority;
    return port ? secondField(authority, ":") : before(authority, ":");
}

sv pathPart(sv rest) {
    sv path = contains(rest, "/") ? after(rest, "/") : rest;
    return before(before(path, "?"), "#");
}

sv queryPart(sv rest) {
    if (!contains(rest, "?")) return {};
    return before(after(rest, "?"), "#");
}

// The text as Latin-1 bytes; characters beyond U+00FF become "?".
std::string toLatin1(sv text) {
    std::u16string units = rt::utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u <= 0xFF) {
            out += static_cast<char>(u);
            continue;
        }
        out += '?';
        // A high surrogate followed by a low one is a single character; a lone surrogate gets a
        // "?" of its own.
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                    units[i + 1] <= 0xDFFF;
        if (pair) ++i;  // one "?" per character, not per unit
    }
    return out;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string getUrlPart(std::string_view url, std::string_view selector) {
    if (selector == "/PC/") return std::string(before(url, "://"));
    // Everything after the first "://", so that a URL inside the query stays whole.
    sv rest = after(url, "://");
    // Without "://" the text is taken to start at the host, so "server/a" still has the path "a".
    if (rest.empty()) rest = url;
    if (selector == "/US/") return std::string(userPart(rest, false));
    if (selector == "/PS/") return std::string(userPart(rest, true));
    if (selector == "/WS/") return std::string(hostOrPort(rest, false));
    if (selector == "/PO/") return std::string(hostOrPort(rest, true));
    if (selector == "/PT/") return std::string(pathPart(rest));
    if (selector == "/PM/") return std::string(queryPart(rest));
    return {};
}

std::string urlEncode(std::string_view text, int format) {
    if (format != kEncodingUtf8 && format != kEncodingLatin1) return {};
    std::string bytes = format == kEncodingUtf8 ? std::string(text) : toLatin1(text);
    bytes.erase(std::find(bytes.begin(), bytes.end(), '\0'), bytes.end());
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15. 0xC3 gives "%C3"; as a
    // negative char it would index before kDigits.
    for (unsigned char c : bytes) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    return out;
}

bool isSessionParameter(std::string_view text) {
    const std::string trimmed = trimSpaces(text);
    if (trimmed.empty()) return false;
    if (contains(trimmed, "&")) return false;
    if (rt::utf16Length(trimmed) < 10) return false;
    if (std::count(trimmed.begin(), trimmed.end(), '=') != 1) return false;
    // "token=abcd" passes with exactly 10 characters, while "tokenabcd=" has a name but no value
    // and fails here.
    if (trimmed.back() == '=') return false;
    return trimmed.find_first_of("/:#%") == sv::npos;
}

}  // namespace kv
