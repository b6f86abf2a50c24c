/*
 * Turns one libcurl debug record into log text with credentials masked. curlDebugText chooses by
 * record type: data records give a byte count, header records go through filterHeaderBlock, and
 * other types are logged as trimmed text. The block filter hands single lines to filterHeaderLine,
 * which masks by header name and, for sent lines, lets through just the forms it recognises. No
 * state is kept between calls, so a line is judged without knowing what came before it.
 */
#include "transport/curl_log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace kv {
namespace {

constexpr std::string_view kHidden = "***";

// Each character is stripped in a single pass, line feeds first: "OK\r\n" becomes "OK", while
// "OK\r\n\r\n" becomes "OK\r\n".
std::string trimRecord(std::string text) {
    auto trimChar = [&](char c) {
        const size_t first = text.find_first_not_of(c);
        if (first == std::string::npos) {
            text.clear();
            return;
        }
        text.erase(text.find_last_not_of(c) + 1);
        text.erase(0, first);
    };
    trimChar('\n');
    trimChar('\r');
    return text;
}

// The casts matter because std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// "Name:" at the start of the line; the name's length, or 0.
size_t headerNameLength(std::string_view line) {
    // "Cookie: a=b" gives 6. "MAIL FROM:<a>" gives 0, because the space stops the scan before the
    // colon.
    size_t i = 0;
    while (i < line.size() && isTokenChar(line[i])) ++i;
    return (i > 0 && i < line.size() && line[i] == ':') ? i : 0;
}

bool isSecretHeader(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kNames = {
        "authorization", "proxy-authorization", "cookie", "set-cookie"};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view n) { return equalsNoCase(n, name); });
}

// "GET /path HTTP/1.1", "CONNECT host:443 HTTP/1.1".
bool isRequestLine(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    for (size_t i = 0; i < space; ++i)
        if (!std::isupper(static_cast<unsigned char>(line[i]))) return false;
    return line.find(" HTTP/", space) != std::string_view::npos;
}

std::string_view firstWord(std::string_view line) {
    // Without a space, find returns npos and substr yields the whole line, so a bare "QUIT" is its
    // own first word.
    return line.substr(0, line.find(' '));
}

// The match is case-sensitive; a sent "quit" is not recognised and ends up masked.
bool isMailCommand(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kVerbs = {"EHLO",     "HELO", "MAIL", "RCPT",
                                                                "DATA",     "QUIT", "RSET", "NOOP",
                                                                "STARTTLS", "VRFY", "EXPN", "HELP"};
    return std::find(kVerbs.begin(), kVerbs.end(), word) != kVerbs.end();
}

// "AUTH PLAIN <initial response>" keeps the mechanism only.
std::string authCommand(std::string_view line) {
    // Position 4 skips "AUTH", which the caller has already matched. For "AUTH PLAIN abc" the
    // mechanism spans 5 to 10, and the result is "AUTH PLAIN ***".
    const size_t mechStart = line.find_first_not_of(' ', 4);
    if (mechStart == std::string_view::npos) return std::string(line);
    const size_t mechEnd = line.find(' ', mechStart);
    std::string out(line.substr(0, mechEnd));
    if (mechEnd != std::string_view::npos &&
        line.find_first_not_of(' ', mechEnd) != std::string_view::npos) {
        out += ' ';
        out += kHidden;
    }
    return out;
}

std::string filterHeaderLine(std::string_view line, bool sent) {
    if (line.empty()) return std::string();
    // Headers are tested first, in both directions. A base64 answer contains no colon, so it is
    // not taken for a header and, when sent, falls through to the mask.
    if (const size_t n = headerNameLength(line)) {
        if (isSecretHeader(line.substr(0, n))) return std::string(line.substr(0, n)) + ": ***";
        return std::string(line);
    }
    if (!sent) return std::string(line);  // status lines and server replies
    if (isRequestLine(line)) return std::string(line);
    const std::string_view verb = firstWord(line);
    if (verb == "AUTH") return authCommand(line);
    if (isMailCommand(verb)) return std::string(line);
    // Anything else a client sends on its own line is an answer to an authentication challenge.
    return std::string(kHidden);
}

// Applies the line filter to every line, keeping the line ends as they were.
std::string filterHeaderBlock(const std::string& text, bool sent) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // The loop ends by the break at the last line. Allowing start == size lets a text that ends in
    // a line feed finish with an empty line, which adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // The carriage return is set aside for the filter: "DATA\r" would match no mail verb and
        // be masked.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        out += filterHeaderLine(line, sent);
        if (cr) out += '\r';
        if (last) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string curlDebugText(curl_infotype type, const char* data, size_t size) {
    switch (type) {
        case CURLINFO_DATA_IN:
        case CURLINFO_SSL_DATA_IN:
            return "[" + std::to_string(size) + " bytes of data received]";
        case CURLINFO_DATA_OUT:
        case CURLINFO_SSL_DATA_OUT:
            return "[" + std::to_string(size) + " bytes of data sent]";
        default:
            break;
    }
    // libcurl does not zero-terminate the record, so strnlen keeps the read within size bytes.
    std::string text = trimRecord(data ? std::string(data, strnlen(data, size)) : std::string());
    if (type == CURLINFO_HEADER_OUT) return filterHeaderBlock(text, true);
    if (type == CURLINFO_HEADER_IN) return filterHeaderBlock(text, false);
    return text;
}

}  // namespace kv
