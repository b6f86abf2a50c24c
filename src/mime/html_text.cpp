#include "mime/html_text.h"

#include <algorithm>
#include <cstring>

#include "mime/ascii_text.h"
#include "mime/html_element_removal.h"
#include "mime/html_entities.h"
#include "mime/html_links.h"
#include "platform/large_buffers.h"
#include "platform/never_destroyed.h"

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

const std::string& separatorLine() {
    static const rt::NeverDestroyed<std::string> line(repeatString(50, "\u2500"));
    return *line;
}

// Appends t[from, to) with CR LF, then CR, then LF turned into blanks.
void appendFlattened(rt::LargeString& out, std::string_view t, size_t from, size_t to) {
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
//
// `headEnd` is set to where the first "</head>" of the result starts (npos without one): it can
// only start at a "<" of the source, none of the inserted texts holds one, and no find starts
// like it, so it is seen here on the way.
rt::LargeString insertBreaks(std::string_view t, std::string_view rowMark, size_t* headEnd) {
    // Room for the most it can come to, taken once: untouched room costs nothing, while growing a
    // buffer this large copies it and touches new pages each time (with row separators, table
    // rows make the text many times longer than the HTML).
    const size_t longestInsert = 2 + (rowMark.empty() ? 0 : rowMark.size() + 1);
    rt::LargeString out;
    out.reserve(t.size() +
                static_cast<size_t>(std::count(t.begin(), t.end(), '<')) * longestInsert);
    *headEnd = kNpos;
    size_t pos = 0;
    for (size_t lt; (lt = t.find('<', pos)) != kNpos;) {
        appendFlattened(out, t, pos, lt);
        if (*headEnd == kNpos && ascii::matchesAt(t, lt, "</head>")) *headEnd = out.size();
        std::string_view matched;
        for (const BreakMark& mark : kBreakMarks) {
            if (ascii::matchesAt(t, lt, mark.find)) {
                out += mark.before;
                matched = mark.find;
                break;
            }
        }
        if (!rowMark.empty()) {
            for (std::string_view row : {std::string_view("<tr"), std::string_view("</tr")}) {
                if (ascii::matchesAt(t, lt, row)) {
                    out += rowMark;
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

// Everything up to the first "</head>" goes, unless it starts the text.
rt::LargeString dropHead(rt::LargeString t, size_t headEnd) {
    if (headEnd != kNpos && headEnd > 0) t.erase(0, headEnd + 7);
    return t;
}

// The first "<!--" at or after `from`, found by its "!", which is far rarer than "<".
size_t findCommentOpen(std::string_view t, size_t from) {
    for (size_t bang = from + 1; (bang = t.find('!', bang)) != kNpos; ++bang)
        if (t[bang - 1] == '<' && t.compare(bang + 1, 2, "--") == 0) return bang - 1;
    return kNpos;
}

// "<!--.*?-->" with "." matching line feeds, in place.
void removeComments(rt::LargeString& s) {
    const std::string_view t(s);
    char* d = s.data();
    size_t pos = 0, w = 0;
    for (size_t open; (open = findCommentOpen(t, pos)) != kNpos;) {
        const size_t close = t.find("-->", open + 4);
        if (close == kNpos) break;  // then no later comment closes either
        std::memmove(d + w, d + pos, open - pos);
        w += open - pos;
        pos = close + 3;
    }
    std::memmove(d + w, d + pos, t.size() - pos);
    s.resize(w + t.size() - pos);
}

// "<[^>]+>" on the pieces of the link step's result as they come. Knowing where the last ">"
// stands decides at once whether a "<" starts a tag: one before it always finds a ">" (unless
// that follows right away, "<>" holding no tag), and from one at or after it on, nothing more is
// removed.
class TagRemoval : public HtmlLinkPieces {
  public:
    explicit TagRemoval(std::string& out) : out_(out) {}

    void start(size_t length, size_t lastGreater) override {
        rt::reserveLarge(out_, length);  // an upper bound; pages past the end are never touched
        lastGreater_ = lastGreater;
    }

    void piece(std::string_view text) override {
        size_t i = 0;
        while (i < text.size()) {
            switch (state_) {
                case State::text: {
                    const size_t lt = text.find('<', i);
                    if (lt == kNpos) {
                        out_.append(text, i);
                        i = text.size();
                        break;
                    }
                    out_.append(text, i, lt - i);
                    if (lastGreater_ == kNpos || at_ + lt >= lastGreater_) {
                        state_ = State::rest;
                        i = lt;
                    } else {
                        state_ = State::afterLess;
                        i = lt + 1;
                    }
                    break;
                }
                case State::afterLess:
                    if (text[i] == '>') {
                        out_ += "<>";
                        ++i;
                        state_ = State::text;
                    } else {
                        state_ = State::tag;
                    }
                    break;
                case State::tag: {
                    const size_t gt = text.find('>', i);
                    i = gt == kNpos ? text.size() : gt + 1;
                    if (gt != kNpos) state_ = State::text;
                    break;
                }
                case State::rest:
                    out_.append(text, i);
                    i = text.size();
                    break;
            }
        }
        at_ += text.size();
    }

  private:
    enum class State {
        text,       // outside tags
        afterLess,  // a "<" that starts a tag unless a ">" follows at once
        tag,        // inside a tag, up to its ">"
        rest,       // past the last "<" that can start a tag
    };

    std::string& out_;
    State state_ = State::text;
    size_t at_ = 0;  // position of the current piece in the whole text
    size_t lastGreater_ = kNpos;
};

// "[ \t]+" becomes one blank, in place. Without a branch on blanks, which come too irregularly to
// be predicted: a blank after a blank is written over by what follows.
void collapseBlanks(std::string& s) {
    char* d = s.data();
    size_t w = 0;
    bool inBlanks = false;
    for (size_t r = 0; r < s.size(); ++r) {
        const char c = d[r];
        const bool blank = (c == ' ') | (c == '\t');
        d[w] = blank ? ' ' : c;
        w += !(blank & inBlanks);
        inBlanks = blank;
    }
    s.resize(w);
}

bool isPatternSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Row separators stand in the working text as one byte, kRowMark, wherever the HTML holds none
// (no step makes one: a reference to 0 gives U+FFFD). A separator line is 150 bytes, and with
// two of them for every table row the working text grew to 17 times the size of its HTML; the
// memory that took cost more time than all the steps' work. Each step before the merge treats the
// mark as it treats the line: characters that are neither white space, a line end nor part of a
// find or a reference, always followed by their line feed (nothing removed starts or ends
// between them); tags and comments take them with them.
constexpr char kRowMark = '\0';

// The merge of consecutive separators, on a text whose separators may stand as kRowMark (when
// `marks`), with the marks written out as separator lines on the way:
// separator + "\s*[\r\n]\s*" + separator + "\s*[\r\n]" becomes separator + LF. Between the two
// separators lies a whole run of white space that must hold a line end; after the second one the
// match runs to the last line end of the white space that follows. A separator is a run of U+2500
// (a mark counts as 50 of them, and its line feed ends its run) that white space must follow, so
// only the last 50 of a run can start a match, and each run is looked at once, there.
std::string mergeSeparators(std::string_view t, bool marks) {
    const std::string& sep = separatorLine();
    const std::string_view bar = "\u2500";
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
    auto spaceFrom = [&](size_t k) {
        while (k < t.size() && isPatternSpace(t[k])) ++k;
        return k;
    };
    // Where the separator at `k` (a mark or 50 U+2500) ends; npos when none stands there.
    auto separatorEnd = [&](size_t k) {
        if (marks && k < t.size() && t[k] == kRowMark) return k + 1;
        return t.compare(k, sep.size(), sep) == 0 ? k + sep.size() : kNpos;
    };
    // The next separator from `k` on: a mark, or the first U+2500 of 50. `k` only grows, so each
    // kind is looked for again only once the one found last lies behind it.
    size_t line = t.find(sep), mark = marks ? t.find(kRowMark) : kNpos;
    auto nextSeparator = [&](size_t k) {
        if (line != kNpos && line < k) line = t.find(sep, k);
        if (mark != kNpos && mark < k) mark = t.find(kRowMark, k);
        return std::min(line, mark);
    };
    std::string out;
    rt::reserveLarge(
        out, t.size() + (marks ? std::count(t.begin(), t.end(), kRowMark) : 0) * (sep.size() - 1));
    auto copy = [&](size_t from, size_t to) {
        for (size_t m; marks && (m = t.substr(0, to).find(kRowMark, from)) != kNpos; from = m + 1) {
            out.append(t, from, m - from);
            out += sep;
        }
        out.append(t, from, to - from);
    };
    size_t pos = 0;
    for (size_t search = 0, found; (found = nextSeparator(search)) != kNpos;) {
        size_t runEnd = found, start = found;
        if (t[found] != kRowMark || !marks) {
            runEnd = found + sep.size();
            while (t.compare(runEnd, bar.size(), bar) == 0) runEnd += bar.size();
            start = runEnd - sep.size();
        }
        if (marks && runEnd < t.size() && t[runEnd] == kRowMark) start = runEnd++;
        const size_t j = spaceFrom(runEnd);
        size_t end = kNpos;
        if (lineEndIn(runEnd, j, false) != kNpos) {
            const size_t k = separatorEnd(j);
            if (k != kNpos) end = lineEndIn(k, spaceFrom(k), true);
        }
        if (end == kNpos) {
            search = runEnd;
        } else {
            copy(pos, start);
            out += sep;
            out += '\n';
            pos = search = end + 1;
        }
        // Every round moves past the separator it found, which ends the loop. Should a change
        // above ever break that, the merge stops here and the rest is copied as it stands: a
        // wrong text the tests catch, never a loop without end.
        if (search <= found) break;
    }
    copy(pos, t.size());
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
    const bool marks = rowSeparators != 0 && html.find(kRowMark) == kNpos;
    const std::string_view rowMark = rowSeparators == 0 ? std::string_view()
                                     : marks            ? std::string_view(&kRowMark, 1)
                                                        : std::string_view(separatorLine());
    std::string text;
    {
        // The working copy lives in memory of its own (see large_buffers.h) and goes before
        // the separators are merged.
        size_t headEnd;
        rt::LargeString t = insertBreaks(html, rowMark, &headEnd);
        t = dropHead(std::move(t), headEnd);
        removeComments(t);
        TagRemoval tags(text);
        appendHtmlLinkAddresses(t, findHtmlLinks(t), tags);
    }
    // References are decoded only once the markup is gone, so that none is decoded twice and no
    // character the text spells as a reference ("&lt;", "&#60;") is taken for markup.
    decodeHtmlEntitiesInPlace(text);
    collapseBlanks(text);
    if (rowSeparators != 0) text = mergeSeparators(text, marks);
    return text;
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
