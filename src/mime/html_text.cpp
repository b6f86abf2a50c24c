#include "mime/html_text.h"

#include <cstring>

#include "mime/ascii_text.h"
#include "mime/html_element_removal.h"
#include "mime/html_entities.h"
#include "mime/html_links.h"

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

const std::string& separatorLine() {
    static const std::string line = repeatString(50, "\u2500");
    return line;
}

// Appends t[from, to) with CR LF, then CR, then LF turned into blanks.
void appendFlattened(std::string& out, std::string_view t, size_t from, size_t to) {
    while (from < to) {
        size_t k = from;
        while (k < to && t[k] != '\r' && t[k] != '\n') ++k;
        out.append(t.data() + from, k - from);
        if (k == to) break;
        out += ' ';
        from = k + ((t[k] == '\r' && k + 1 < to && t[k + 1] == '\n') ? 2 : 1);
    }
}

struct BreakMark {
    std::string_view find;
    std::string_view before;
};

// In the order of their replacements; no two of them can match at the same "<".
constexpr BreakMark kBreakMarks[] = {
    {"<br", "\n"},    {"</p>", "\n"}, {"</td>", " "}, {"</tr>", "\n"},
    {"</div>", "\n"}, {"<hr", "\n"},  {"<ul", "\n"},  {"<ol", "\n"},
    {"<li", "* "},    {"</ul", "\n"}, {"</ol", "\n"}, {"</li", "\n"},
};

// Line ends turned into blanks, then the line-break replacements and, with row separators, the
// separator lines before rows, in one pass: every find starts with "<" and nothing inserted can
// form a find, so the replacements do not interact except that the separator goes after the line
// feed before "</tr>". A matched find is written as the replacement has it, in lower case. No
// find holds a line end, so it matches the source exactly where it matches the flattened text,
// and no CR LF pair stands across a "<".
std::string insertBreaks(std::string_view t, bool rowSeparators) {
    std::string out;
    out.reserve(t.size() + t.size() / 8);
    size_t pos = 0;
    for (size_t lt; (lt = t.find('<', pos)) != kNpos;) {
        appendFlattened(out, t, pos, lt);
        std::string_view matched;
        for (const BreakMark& mark : kBreakMarks) {
            if (ascii::matchesAt(t, lt, mark.find)) {
                out += mark.before;
                matched = mark.find;
                break;
            }
        }
        if (rowSeparators) {
            for (std::string_view row : {std::string_view("<tr"), std::string_view("</tr")}) {
                if (ascii::matchesAt(t, lt, row)) {
                    out += separatorLine();
                    out += '\n';
                    if (row.size() > matched.size()) matched = row;
                }
            }
        }
        if (matched.empty()) matched = "<";
        out += matched;
        pos = lt + matched.size();
    }
    appendFlattened(out, t, pos, t.size());
    return out;
}

std::string dropHead(std::string t) {
    const size_t end = ascii::findNoCase(t, "</head>", 0);
    if (end != kNpos && end > 0) t.erase(0, end + 7);
    return t;
}

// "<!--.*?-->" with "." matching line feeds, in place.
void removeComments(std::string& s) {
    const std::string_view t(s);
    char* d = s.data();
    size_t pos = 0, w = 0;
    for (size_t open; (open = t.find("<!--", pos)) != kNpos;) {
        const size_t close = t.find("-->", open + 4);
        if (close == kNpos) break;  // then no later comment closes either
        std::memmove(d + w, d + pos, open - pos);
        w += open - pos;
        pos = close + 3;
    }
    std::memmove(d + w, d + pos, t.size() - pos);
    s.resize(w + t.size() - pos);
}

// "&lt;" then "&gt;" (neither replacement can form or break the other's find), then "[ \t]+"
// becomes one blank, on pieces of text fed in order and written to the front of the same buffer:
// a decoded bracket is no blank, and both steps only shrink the text. A reference may run across
// pieces, so its start waits in `pending_` until it is complete or cannot be one.
class BracketsAndBlanks {
  public:
    explicit BracketsAndBlanks(char* buffer) : d_(buffer) {}

    void feed(size_t from, size_t to) {
        for (size_t r = from; r < to; ++r) {
            const char c = d_[r];
            if (pendingLength_ != 0 && continuesReference(c)) continue;
            if (c == '&') {
                pending_[pendingLength_++] = c;
                continue;
            }
            // Without a branch on blanks, which come too irregularly to be predicted: a blank
            // after a blank is written over by what follows.
            const bool blank = (c == ' ') | (c == '\t');
            d_[w_] = blank ? ' ' : c;
            w_ += !(blank & inBlanks_);
            inBlanks_ = blank;
        }
    }

    // The length of the text written.
    size_t finish() {
        flushPending();
        return w_;
    }

  private:
    // Takes `c` into the pending reference and returns true, or writes out what was pending
    // when `c` cannot continue it (then `c` is handled as any other character).
    bool continuesReference(char c) {
        const bool fits = (pendingLength_ == 1 && (c == 'l' || c == 'g')) ||
                          (pendingLength_ == 2 && c == 't') || (pendingLength_ == 3 && c == ';');
        if (!fits) {
            flushPending();
            return false;
        }
        if (pendingLength_ < 3) {
            pending_[pendingLength_++] = c;
            return true;
        }
        d_[w_++] = pending_[1] == 'l' ? '<' : '>';
        inBlanks_ = false;
        pendingLength_ = 0;
        return true;
    }

    // The characters of an unfinished reference stand for themselves (none of them a blank).
    // They were read from places at or after where they are now written.
    void flushPending() {
        if (pendingLength_ == 0) return;
        std::memcpy(d_ + w_, pending_, pendingLength_);
        w_ += pendingLength_;
        inBlanks_ = false;
        pendingLength_ = 0;
    }

    char* d_;
    size_t w_ = 0;
    bool inBlanks_ = false;
    char pending_[3] = {};
    size_t pendingLength_ = 0;
};

// "<[^>]+>", then the step above on what stays, in one pass in place: what is written never passes
// what is still to be read.
void removeTagsDecodeBracketsCollapseBlanks(std::string& t) {
    const std::string_view v(t);
    BracketsAndBlanks rest(t.data());
    size_t pos = 0;
    for (size_t search = 0, lt; (lt = v.find('<', search)) != kNpos;) {
        if (lt + 1 < v.size() && v[lt + 1] == '>') {  // "<>" holds no tag
            search = lt + 1;
            continue;
        }
        const size_t gt = v.find('>', lt + 1);
        if (gt == kNpos) break;  // no ">" for this or any later "<"
        rest.feed(pos, lt);
        pos = search = gt + 1;
    }
    rest.feed(pos, v.size());
    t.resize(rest.finish());
}

bool isPatternSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// separator + "\s*[\r\n]\s*" + separator + "\s*[\r\n]" becomes separator + LF. Between the two
// separators lies a whole run of white space that must hold a line end; after the second one the
// match runs to the last line end of the white space that follows.
std::string mergeSeparators(std::string_view t) {
    const std::string& sep = separatorLine();
    auto lineEndIn = [&](size_t from, size_t to, bool last) {
        size_t found = kNpos;
        for (size_t k = from; k < to; ++k) {
            if (t[k] == '\r' || t[k] == '\n') {
                found = k;
                if (!last) break;
            }
        }
        return found;
    };
    std::string out;
    out.reserve(t.size());
    size_t pos = 0;
    for (size_t search = 0, s; (s = t.find(sep, search)) != kNpos;) {
        size_t i = s + sep.size(), j = i;
        while (j < t.size() && isPatternSpace(t[j])) ++j;
        const bool second = lineEndIn(i, j, false) != kNpos && t.compare(j, sep.size(), sep) == 0;
        size_t end = kNpos;
        if (second) {
            size_t k = j + sep.size(), m = k;
            while (m < t.size() && isPatternSpace(t[m])) ++m;
            end = lineEndIn(k, m, true);
        }
        if (end == kNpos) {
            search = s + 1;
            continue;
        }
        out.append(t, pos, s - pos);
        out += sep;
        out += '\n';
        pos = search = end + 1;
    }
    out.append(t, pos, kNpos);
    return out;
}

std::vector<std::string_view> splitNames(std::string_view list) {
    std::vector<std::string_view> names;
    size_t start = 0;
    for (size_t bar; (bar = list.find('|', start)) != kNpos; start = bar + 1)
        names.push_back(list.substr(start, bar - start));
    names.push_back(list.substr(start));
    return names;
}

}  // namespace

std::string HtmlToText(std::string_view html, int rowSeparators) {
    std::string t = dropHead(insertBreaks(html, rowSeparators != 0));
    decodeHtmlEntitiesInPlace(t);
    removeComments(t);
    t = appendHtmlLinkAddresses(t, findHtmlLinks(t));
    removeTagsDecodeBracketsCollapseBlanks(t);
    if (rowSeparators != 0) t = mergeSeparators(t);
    return t;
}

std::string removeHtmlElements(std::string_view html, std::string_view tagsToStrip,
                               std::string_view elementsToRemove) {
    std::string t(html);
    auto joined = [](std::string_view a, std::string_view b) { return std::string(a).append(b); };
    if (!elementsToRemove.empty()) {
        for (std::string_view name : splitNames(elementsToRemove)) {
            const std::string open = joined("<", name);
            t = removePieces(std::move(t), open, joined(name, ">"), open.size());
        }
    }
    if (!tagsToStrip.empty()) {
        for (std::string_view name : splitNames(tagsToStrip)) {
            t = removePieces(std::move(t), joined("<", name), ">", 0);
            t = removePieces(std::move(t), joined("</", name), ">", 0);
        }
    }
    return t;
}

std::string repeatString(int64_t count, std::string_view text) {
    std::string out;
    if (count < 1) return out;
    out.reserve(static_cast<size_t>(count) * text.size());
    for (int64_t i = 0; i < count; ++i) out.append(text);
    return out;
}

}  // namespace kv
