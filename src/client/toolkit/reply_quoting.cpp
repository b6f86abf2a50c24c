// Reply quoting.
#include "client/toolkit/reply_quoting.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "foundation/logger.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

std::u16string normalisedLineEnds(std::string_view text) {
    const std::u16string units = rt::utf8ToUtf16(text);
    std::u16string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        out += units[i] == u'\n' ? u'\r' : units[i];
    }
    return out;
}

// Where a long piece ends: the largest first occurrence (1-based, from width - 14) of a break
// character that is not beyond the width; 0 for none. Only the piece's first `width` units are
// searched, so that breaking a long line costs its length, not its length times the pieces.
size_t breakPosition(std::u16string_view rest, size_t width) {
    const size_t from = width > 15 ? width - 15 : 0;
    const std::u16string_view piece = rest.substr(0, width);
    size_t best = 0;
    for (const char16_t c : std::u16string_view(u" -:|/\\")) {
        const size_t found = piece.find(c, from);
        if (found != std::u16string_view::npos) best = std::max(best, found + 1);
    }
    return best;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// A hard cut at the width that would part the two halves of a character beyond U+FFFF is moved
// before it; a width of one unit takes such a character whole.
size_t hardCut(std::u16string_view rest, size_t width) {
    if (!isHighSurrogate(rest[width - 1])) return width;
    return width > 1 ? width - 1 : 2;
}

void appendLine(std::u16string& out, std::u16string_view prefix, std::u16string_view line,
                size_t width) {
    if (line.size() < width) {
        out += u'\r';
        out += prefix;
        out += line;
        return;
    }
    std::u16string_view rest = line;
    while (!rest.empty()) {
        size_t take = rest.size();
        if (rest.size() > width) {
            const size_t cut = breakPosition(rest, width);
            take = cut ? cut : hardCut(rest, width);
        }
        out += u'\r';
        out += prefix;
        out += rest.substr(0, take);
        rest.remove_prefix(take);
    }
}

}  // namespace

std::string MakeZitat(std::string_view text, std::string_view prefix, int64_t width) {
    const auto start = std::chrono::steady_clock::now();
    const size_t columns = static_cast<size_t>(std::max<int64_t>(width, 1));
    const std::u16string normalised = normalisedLineEnds(text);
    const std::u16string quote = rt::utf8ToUtf16(prefix);
    std::u16string out;
    out.reserve(normalised.size() * 2 + 16384);
    size_t lineStart = 0;
    while (lineStart < normalised.size()) {
        size_t lineEnd = normalised.find(u'\r', lineStart);
        if (lineEnd == std::u16string::npos) lineEnd = normalised.size();
        appendLine(out, quote,
                   std::u16string_view(normalised).substr(lineStart, lineEnd - lineStart), columns);
        lineStart = lineEnd + 1;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    kv::LogMessage(kLogVerb, "MakeZitat needed " + std::to_string(elapsed.count()) + "ms");
    return rt::utf16ToUtf8(out);
}

}  // namespace kv::client
