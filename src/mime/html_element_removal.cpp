#include "mime/html_element_removal.h"

#include "mime/ascii_text.h"

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

// Work allowance of the literal removals, in bytes scanned.
size_t workLimit(size_t textSize) {
    return 32 * textSize + (size_t{1} << 22);
}

std::string removeAllCopies(std::string_view text, std::string_view piece) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = ascii::findNoCase(text, piece, pos)) != kNpos; pos = hit + piece.size())
        out.append(text, pos, hit - pos);
    out.append(text, pos, kNpos);
    return out;
}

// True when the end of `out` and the start of `rest`, put together, hold an `open` that begins in
// `out`: a removal would then have created a new piece start.
bool joinsIntoOpen(std::string_view out, std::string_view rest, std::string_view open) {
    const size_t reach = open.size() - 1;
    const size_t tail = std::min(out.size(), reach);
    if (tail == 0) return false;
    std::string window(out.substr(out.size() - tail));
    window.append(rest.substr(0, reach));
    for (size_t k = 0; k < tail; ++k)
        if (ascii::matchesAt(window, k, open)) return true;
    return false;
}

// The single pass only decides correctly when a piece can neither begin inside the end of another
// piece nor span the start of one: `open` holds "<" only at its start and no ">", and `close`
// ends with ">" and holds no "<".
bool sweepApplies(std::string_view open, std::string_view close) {
    return !open.empty() && open[0] == '<' && open.find_first_of("<>", 1) == kNpos &&
           !close.empty() && close.back() == '>' && close.find('<') == kNpos;
}

// Removes the piece at every `open` from left to right. When pieces do not nest and no removal
// joins text into a new `open`, this is exactly the result of the repeated removals: every piece
// is removed sooner or later, and each copy found is the piece at an `open`. With `strict` set it
// returns false as soon as either condition fails; without it, it goes on (a nested `open` goes
// with the piece around it).
bool sweep(std::string_view text, std::string_view open, std::string_view close, size_t closeOffset,
           bool strict, std::string& out) {
    out.clear();
    out.reserve(text.size());
    size_t cursor = 0;
    size_t start = ascii::findNoCase(text, open, 0);
    while (start != kNpos) {
        const size_t closeAt = ascii::findNoCase(text, close, start + closeOffset);
        if (closeAt == kNpos) break;
        const size_t end = closeAt + close.size();
        size_t next = ascii::findNoCase(text, open, start + 1);
        if (next != kNpos && next < end) {
            if (strict) return false;
            next = ascii::findNoCase(text, open, end);
        }
        out.append(text, cursor, start - cursor);
        cursor = end;
        if (strict && joinsIntoOpen(out, text.substr(end), open)) return false;
        start = next;
    }
    out.append(text, cursor, kNpos);
    return true;
}

std::string literalRemovals(std::string text, std::string_view open, std::string_view close,
                            size_t closeOffset) {
    const size_t limit = workLimit(text.size());
    size_t used = 0;
    while (true) {
        const size_t start = ascii::findNoCase(text, open, 0);
        if (start == kNpos) return text;
        const size_t closeAt = ascii::findNoCase(text, close, start + closeOffset);
        // Every later `open` searches from further on and fails as well.
        if (closeAt == kNpos) return text;
        used += text.size();
        if (used > limit) {
            std::string out;
            sweep(text, open, close, closeOffset, false, out);
            return out;
        }
        const std::string piece = text.substr(start, closeAt + close.size() - start);
        text = removeAllCopies(text, piece);
    }
}

}  // namespace

std::string removePieces(std::string text, std::string_view open, std::string_view close,
                         size_t closeOffset) {
    if (sweepApplies(open, close)) {
        std::string out;
        if (sweep(text, open, close, closeOffset, true, out)) return out;
    }
    return literalRemovals(std::move(text), open, close, closeOffset);
}

}  // namespace kv
