#include "mime/html_links.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mime/ascii_text.h"
#include "mime/html_text.h"
#include "platform/large_buffers.h"

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

bool isPatternSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t codePointLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Matches of the link pattern, with what the greedy parts come to worked out once per line:
// from a quote that closes the address, ".*>(.*)<\/a>" reaches the last "</a>" of the line when a
// ">" stands between the quote and that "</a>", and fails otherwise.
class LinkScanner {
  public:
    explicit LinkScanner(std::string_view text) : t_(text) {}

    bool matchAt(size_t start, HtmlLinkMatch& match) {
        size_t i = skipSpace(start + 4);
        if (i >= t_.size() || t_[i] != '=') return false;
        i = skipSpace(i + 1);
        if (i >= t_.size() || (t_[i] != '"' && t_[i] != '\'')) return false;
        const char quote = t_[i];
        const size_t address = i + 1;
        if (t_.substr(address, 4) != "http") return false;
        size_t j = address + 4;
        if (t_.substr(j, 4) == "s://")
            j += 4;
        else if (t_.substr(j, 3) == "://")
            j += 3;
        else
            return false;
        if (j >= t_.size() || t_[j] == '\n') return false;  // ".+?" takes one character at least
        const Line& line = lineAt(j);
        const size_t closing = nextQuote(quote, j + codePointLength(t_[j]));
        if (closing == kNpos || closing >= line.end) return false;
        if (line.lastGt == kNpos || line.lastGt <= closing) return false;
        match = {start, line.lastA + 4, address, closing};
        return true;
    }

  private:
    struct Line {
        size_t start = kNpos;
        size_t end = 0;
        size_t lastA = kNpos;   // start of the last "</a>" of the line
        size_t lastGt = kNpos;  // last ">" before lastA
    };
    struct QuoteCache {
        size_t from = kNpos;
        size_t found = kNpos;
    };

    size_t skipSpace(size_t i) const {
        while (i < t_.size() && isPatternSpace(t_[i])) ++i;
        return i;
    }

    // Candidates come in increasing order, so each line is measured once.
    const Line& lineAt(size_t pos) {
        if (line_.start != kNpos && pos >= line_.start && pos < line_.end) return line_;
        Line l;
        l.start = pos;
        while (l.start > 0 && t_[l.start - 1] != '\n') --l.start;
        l.end = t_.find('\n', pos);
        if (l.end == kNpos) l.end = t_.size();
        for (size_t k = l.end; k >= l.start + 4; --k) {
            if (t_.compare(k - 4, 4, "</a>") == 0) {
                l.lastA = k - 4;
                break;
            }
        }
        if (l.lastA != kNpos) {
            for (size_t k = l.lastA; k > l.start; --k) {
                if (t_[k - 1] == '>') {
                    l.lastGt = k - 1;
                    break;
                }
            }
        }
        line_ = l;
        return line_;
    }

    // The next quote at or after `from`; searches only forward of what it already knows.
    size_t nextQuote(char quote, size_t from) {
        QuoteCache& c = quote == '"' ? double_ : single_;
        if (c.from != kNpos && c.from <= from && (c.found == kNpos || c.found >= from))
            return c.found;
        c.from = from;
        c.found = t_.find(quote, from);
        return c.found;
    }

    std::string_view t_;
    Line line_;
    QuoteCache double_, single_;
};

// ---------------------------------------------------------------------------------------------
// Adding the addresses.

struct Budget {
    size_t used = 0;
    size_t limit = 0;
    size_t added = 0;     // bytes of addresses added so far
    size_t maxAdded = 0;  // allowance for them
};

std::string_view matchText(std::string_view text, const HtmlLinkMatch& m) {
    return text.substr(m.begin, m.end - m.begin);
}

std::string insertion(std::string_view text, const HtmlLinkMatch& m) {
    std::string s = " (";
    s.append(text, m.addressBegin, m.addressEnd - m.addressBegin);
    s += ") ";
    return s;
}

// True when an address itself holds the start of a link, or "</a>".
bool addressCanHoldMatch(std::string_view address) {
    if (ascii::findNoCase(address, "</a>", 0) != kNpos) return true;
    for (size_t h = ascii::findNoCase(address, "href", 0); h != kNpos;
         h = ascii::findNoCase(address, "href", h + 1)) {
        size_t i = h + 4;
        while (i < address.size() && isPatternSpace(address[i])) ++i;
        if (i >= address.size() || address[i] != '=') continue;
        ++i;
        while (i < address.size() && isPatternSpace(address[i])) ++i;
        if (i < address.size() && (address[i] == '"' || address[i] == '\'')) return true;
    }
    return false;
}

// The indexed rounds below assume that a copy of a match can never run into an inserted address:
// a copy would have to start inside one (an address holding "href=" with a quote, or "</a>") or
// pass from "</a>" straight into one (a match holding "</a> (http").
bool insertionsStayApart(std::string_view text, const std::vector<HtmlLinkMatch>& links) {
    for (const HtmlLinkMatch& m : links) {
        const std::string_view address = text.substr(m.addressBegin, m.addressEnd - m.addressBegin);
        if (addressCanHoldMatch(address)) return false;
        if (ascii::findNoCase(matchText(text, m), "</a> (http", 0) != kNpos) return false;
    }
    return true;
}

// Rounds done literally over the whole text: used when the condition above does not hold.
std::string literalRounds(std::string_view source, const std::vector<HtmlLinkMatch>& links,
                          Budget& budget) {
    std::string text(source);
    for (const HtmlLinkMatch& m : links) {
        budget.used += text.size();
        if (budget.used > budget.limit) break;
        const std::string_view pattern = matchText(source, m);
        const std::string add = insertion(source, m);
        std::string next;
        next.reserve(text.size());
        size_t pos = 0, added = 0;
        for (size_t hit; (hit = ascii::findNoCase(text, pattern, pos)) != kNpos;
             pos = hit + pattern.size()) {
            next.append(text, pos, hit - pos);
            next.append(pattern);
            next.append(add);
            added += add.size();
        }
        next.append(text, pos, kNpos);
        if (budget.added + added > budget.maxAdded) break;
        budget.added += added;
        text = std::move(next);
    }
    return text;
}

// Polynomial hash of lower-cased text modulo 2^61 - 1, kept only at the positions where a copy of
// a match can begin ("href") or end (after "</a>").
class PositionHashes {
  public:
    explicit PositionHashes(std::string_view text) {
        const char* d = text.data();
        const size_t n = text.size();
        uint64_t h = 0;
        for (size_t i = 0; i <= n; ++i) {
            // The cheap first test keeps the full comparisons off most positions.
            if (i >= 4 && d[i - 1] == '>' && d[i - 4] == '<' && d[i - 3] == '/' &&
                ascii::lower(d[i - 2]) == 'a') {
                rt::appendLarge(aEnds_, i);
                rt::appendLarge(aHash_, h);
            }
            if (i == n) break;
            const char c = ascii::lower(d[i]);
            if (c == 'h' && n - i >= 4 && ascii::lower(d[i + 1]) == 'r' &&
                ascii::lower(d[i + 2]) == 'e' && ascii::lower(d[i + 3]) == 'f') {
                rt::appendLarge(hrefs_, i);
                rt::appendLarge(hrefHash_, h);
            }
            h = addMod(mulMod(h, kBase), static_cast<unsigned char>(c) + 1);
        }
    }

    void dropAllButEnds() {
        hrefs_ = {};
        hrefHash_ = {};
        aHash_ = {};
    }

    const std::vector<size_t>& hrefs() const { return hrefs_; }
    const std::vector<size_t>& aEnds() const { return aEnds_; }

    // Hash of text[hrefs[i], aEnds[j]).
    uint64_t span(size_t i, size_t j) const {
        const uint64_t shifted = mulMod(hrefHash_[i], powMod(aEnds_[j] - hrefs_[i]));
        return addMod(aHash_[j], kMod - shifted);
    }

    // The look-ups below search forward from `*hint` (0 to start with) and leave it at what
    // they found: positions asked for in increasing order cost what lies between them, read in
    // order, rather than a search of the whole list each, which falls out of the caches on
    // large text. A position before the last one is searched from the start.
    size_t hrefIndex(size_t pos, size_t* hint) const { return firstAtOrAfter(hrefs_, pos, hint); }
    // Index of the "</a>" end at exactly `pos`, or npos.
    size_t aEndIndex(size_t pos, size_t* hint) const {
        const size_t k = firstAtOrAfter(aEnds_, pos, hint);
        return k < aEnds_.size() && aEnds_[k] == pos ? k : kNpos;
    }
    // Index of the first "</a>" end at or after `pos`, or npos.
    size_t firstAEndFrom(size_t pos, size_t* hint) const {
        const size_t k = firstAtOrAfter(aEnds_, pos, hint);
        return k < aEnds_.size() ? k : kNpos;
    }

  private:
    static constexpr uint64_t kMod = (uint64_t{1} << 61) - 1;
    static constexpr uint64_t kBase = 1000003;

    // Index of the first entry of the sorted `v` at or after `pos` (v.size() when none): steps
    // of doubling length from the hint, then a binary search within the last step.
    static size_t firstAtOrAfter(const std::vector<size_t>& v, size_t pos, size_t* hint) {
        size_t low = std::min(*hint, v.size());
        if (low > 0 && v[low - 1] >= pos) low = 0;
        size_t step = 1;
        while (low + step <= v.size() && v[low + step - 1] < pos) {
            low += step;
            step *= 2;
        }
        const auto end = v.begin() + static_cast<long>(std::min(v.size(), low + step));
        *hint = static_cast<size_t>(std::lower_bound(v.begin() + static_cast<long>(low), end, pos) -
                                    v.begin());
        return *hint;
    }

    static uint64_t mulMod(uint64_t a, uint64_t b) {
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        uint64_t r = static_cast<uint64_t>(p & kMod) + static_cast<uint64_t>(p >> 61);
        return r >= kMod ? r - kMod : r;
    }
    static uint64_t addMod(uint64_t a, uint64_t b) {
        const uint64_t r = a + b;
        return r >= kMod ? r - kMod : r;
    }
    static uint64_t powMod(size_t e) {
        uint64_t result = 1, base = kBase;
        for (; e; e >>= 1, base = mulMod(base, base))
            if (e & 1) result = mulMod(result, base);
        return result;
    }

    std::vector<size_t> hrefs_, aEnds_;
    std::vector<uint64_t> hrefHash_, aHash_;
};

// Open-addressing table from a 64-bit key (itself a hash) to an index: a few flat arrays instead
// of a node per key, doubled when half full.
class FlatIndex {
  public:
    static constexpr size_t kNone = SIZE_MAX;

    FlatIndex() { resize(16); }

    // The value stored for `key`; a new entry (holding kNone) when there is none.
    size_t& at(uint64_t key) {
        if (2 * (count_ + 1) > keys_.size()) grow();
        const size_t slot = slotOf(key);
        if (values_[slot] == kNone) {
            keys_[slot] = key;
            ++count_;
        }
        return values_[slot];
    }
    size_t find(uint64_t key) const { return values_[slotOf(key)]; }

  private:
    size_t slotOf(uint64_t key) const {
        size_t slot = (key * 0x9E3779B97F4A7C15ull) >> 32 & mask_;
        while (values_[slot] != kNone && keys_[slot] != key) slot = (slot + 1) & mask_;
        return slot;
    }

    void resize(size_t capacity) {
        mask_ = capacity - 1;
        rt::reserveLarge(keys_, capacity);
        rt::reserveLarge(values_, capacity);
        keys_.assign(capacity, 0);
        values_.assign(capacity, kNone);
    }

    void grow() {
        std::vector<uint64_t> keys = std::move(keys_);
        std::vector<size_t> values = std::move(values_);
        resize(2 * keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (values[i] == kNone) continue;
            const size_t slot = slotOf(keys[i]);
            keys_[slot] = keys[i];
            values_[slot] = values[i];
        }
    }

    size_t mask_ = 0;
    size_t count_ = 0;
    std::vector<uint64_t> keys_;
    std::vector<size_t> values_;
};

// Rounds on the unchanged source with the copies of each match looked up by hash. Every copy ends
// after a "</a>", so insertion points are "</a>" ends: each one keeps a chain of the insertions
// made there, the latest first, which is the order they stand in (later rounds before earlier
// ones); writing the result then walks the points in order without sorting anything. An insertion
// point strictly inside a copy destroys it (the text after its "</a>" changes); no copy can arise
// across an insertion (insertionsStayApart). Letter case of accepted copies is rewritten to the
// match's as each round replaces them; the source is copied for that only once a copy differs
// from its match in letter case.
class IndexedRounds {
  public:
    IndexedRounds(std::string_view text, Budget& budget)
        : text_(text), hashes_(text), budget_(budget) {
        rt::reserveLarge(points_, text.size() / 64 + 1);
        points_.assign(text.size() / 64 + 1, 0);
        // Hrefs grouped by their first piece (up to the first "</a>" after them), each group
        // chained in increasing order.
        const auto& hrefs = hashes_.hrefs();
        const auto& ends = hashes_.aEnds();
        rt::reserveLarge(nextInGroup_, hrefs.size());
        nextInGroup_.assign(hrefs.size(), kNpos);
        size_t j = 0;
        for (size_t i = 0; i < hrefs.size(); ++i) {
            while (j < ends.size() && ends[j] < hrefs[i] + 4) ++j;
            if (j == ends.size()) break;
            size_t& group = groups_.at(key(hashes_.span(i, j), ends[j] - hrefs[i]));
            if (group == FlatIndex::kNone) {
                group = groupEnds_.size();
                rt::appendLarge(groupEnds_, GroupEnds{i, i});
            } else {
                nextInGroup_[groupEnds_[group].last] = i;
                groupEnds_[group].last = i;
            }
        }
        rt::reserveLarge(latest_, ends.size());
        latest_.assign(ends.size(), kNone);
    }

    void run(const std::vector<HtmlLinkMatch>& links, HtmlLinkPieces& out) {
        // At most one list per round; room that is never written costs no memory.
        rt::reserveLarge(lists_, links.size());
        for (size_t round = 0; round < links.size(); ++round)
            if (!runRound(links[round])) break;
        // The look-up tables are done with: free them before the result takes its memory.
        hashes_.dropAllButEnds();
        groups_ = FlatIndex();
        groupEnds_ = {};
        nextInGroup_ = {};
        copies_ = FlatIndex();
        lists_ = {};
        pool_ = {};
        accepted_ = {};
        points_ = {};
        assemble(out);
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;

    static uint64_t key(uint64_t hash, size_t length) {
        return hash ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull);
    }

    std::string_view cased() const { return casedCopy_ ? std::string_view(cased_) : text_; }

    // The copies of a match, found once per distinct hash: each entry is a "</a>" end index
    // shifted left by 2, with kSameLetters when the copy equals the match in any letter case (no
    // hash collision) and kSameBytes when it equals it exactly in the source. Both are measured
    // against the match that first asked (at `patternBegin`); rounds whose match differs from it
    // in any byte compare their copies themselves.
    static constexpr size_t kSameLetters = 1, kSameBytes = 2;
    struct CopyList {
        size_t patternBegin = 0;
        size_t patternLength = 0;
        size_t first = 0;  // its entries in pool_
        size_t count = 0;
    };

    CopyList copiesOf(const HtmlLinkMatch& m) {
        const size_t i = hashes_.hrefIndex(m.begin, &roundHref_);
        const size_t j = hashes_.aEndIndex(m.end, &roundEnd_);
        const uint64_t whole = hashes_.span(i, j);
        const size_t length = m.end - m.begin;
        size_t& index = copies_.at(key(whole, length));
        if (index == FlatIndex::kNone) {
            index = lists_.size();
            lists_.push_back(fillCopies(m, i, whole));
            return lists_.back();
        }
        if (lists_[index].patternLength == length) return lists_[index];
        // Two lengths under one key: the list of the other one cannot serve.
        return fillCopies(m, i, whole);
    }

    CopyList fillCopies(const HtmlLinkMatch& m, size_t i, uint64_t whole) {
        const size_t length = m.end - m.begin;
        CopyList list;
        list.patternBegin = m.begin;
        list.patternLength = length;
        list.first = pool_.size();
        const size_t first = hashes_.firstAEndFrom(m.begin + 4, &roundFirstEnd_);
        const size_t group =
            groups_.find(key(hashes_.span(i, first), hashes_.aEnds()[first] - m.begin));
        if (group == FlatIndex::kNone) return list;
        const std::string_view pattern = matchText(text_, m);
        size_t endHint = 0;  // the candidates come in increasing order
        for (size_t candidate = groupEnds_[group].first; candidate != kNpos;
             candidate = nextInGroup_[candidate]) {
            ++budget_.used;
            const size_t begin = hashes_.hrefs()[candidate];
            const size_t end = hashes_.aEndIndex(begin + length, &endHint);
            if (end == kNpos || hashes_.span(candidate, end) != whole) continue;
            const std::string_view copy = text_.substr(begin, length);
            size_t flags = 0;
            if (copy == pattern)
                flags = kSameLetters | kSameBytes;
            else if (ascii::equalsNoCase(copy, pattern))
                flags = kSameLetters;
            rt::appendLarge(pool_, end << 2 | flags);
        }
        list.count = pool_.size() - list.first;
        return list;
    }

    // Whether an insertion point of an earlier round lies strictly inside [begin, end): a word
    // scan over the copy's own length, so a round costs what its copies cover.
    bool destroyed(size_t begin, size_t end) const {
        for (size_t i = begin + 1; i < end;) {
            const size_t word = i / 64, bit = i % 64;
            uint64_t bits = points_[word] >> bit;
            const size_t span = std::min<size_t>(64 - bit, end - i);
            if (span < 64) bits &= (uint64_t{1} << span) - 1;
            if (bits != 0) return true;
            i += span;
        }
        return false;
    }

    bool runRound(const HtmlLinkMatch& m) {
        const CopyList copies = copiesOf(m);
        const std::string_view pattern = matchText(text_, m);
        const bool known =
            std::memcmp(text_.data() + copies.patternBegin, pattern.data(), pattern.size()) == 0;
        const size_t addLength = m.addressEnd - m.addressBegin + 4;
        const auto& ends = hashes_.aEnds();
        accepted_.clear();
        size_t lastEnd = 0;
        for (size_t e = copies.first; e < copies.first + copies.count; ++e) {
            const size_t entry = pool_[e];
            const size_t endIndex = entry >> 2;
            const size_t end = ends[endIndex], begin = end - pattern.size();
            if (begin < lastEnd || destroyed(begin, end)) continue;
            budget_.used += pattern.size();
            if (budget_.used > budget_.limit) return false;
            // The rewritten letter case never changes a comparison that ignores it.
            if (known ? (entry & kSameLetters) == 0
                      : !ascii::equalsNoCase(text_.substr(begin, pattern.size()), pattern))
                continue;  // a hash collision
            accepted_.push_back(known ? entry : entry | kSameLetters);
            lastEnd = end;
        }
        if (budget_.added + accepted_.size() * addLength > budget_.maxAdded) return false;
        // Every insertion is at least " (http://x) " long, so the allowance keeps their count
        // far below what the 32-bit chain links can number.
        budget_.added += accepted_.size() * addLength;
        if (accepted_.empty()) return true;
        const uint32_t slot = static_cast<uint32_t>(insertions_.size());
        insertions_.push_back(insertion(text_, m));
        for (size_t entry : accepted_) {
            const size_t endIndex = entry >> 2;
            const size_t begin = ends[endIndex] - pattern.size();
            // Letter case is rewritten only where it differs: never while the source is the
            // text as it stands and the copy equals the match byte for byte.
            const bool same = !casedCopy_ && known && (entry & kSameBytes) != 0;
            if (!same && std::memcmp(cased().data() + begin, pattern.data(), pattern.size()) != 0) {
                if (!casedCopy_) {
                    cased_.assign(text_);
                    casedCopy_ = true;
                }
                std::memcpy(cased_.data() + begin, pattern.data(), pattern.size());
            }
            points_[ends[endIndex] / 64] |= uint64_t{1} << (ends[endIndex] % 64);
            latest_[endIndex] = links_.add({slot, latest_[endIndex]});
        }
        return true;
    }

    // The result's last ">", found from its end backwards.
    size_t lastGreater(size_t length) const {
        const std::string_view source = cased();
        const auto& ends = hashes_.aEnds();
        size_t cursor = length, segmentEnd = source.size();
        std::vector<std::string_view> here;
        for (size_t k = ends.size(); k-- > 0;) {
            if (latest_[k] == kNone) continue;
            const std::string_view segment = source.substr(ends[k], segmentEnd - ends[k]);
            cursor -= segment.size();
            if (const size_t gt = segment.rfind('>'); gt != kNpos) return cursor + gt;
            here.clear();
            size_t inserted = 0;
            for (uint32_t at = latest_[k]; at != kNone; at = links_[at].earlier) {
                here.push_back(insertions_[links_[at].slot]);
                inserted += here.back().size();
            }
            cursor -= inserted;
            size_t found = kNpos, offset = 0;
            for (std::string_view piece : here) {
                if (const size_t gt = piece.rfind('>'); gt != kNpos) found = cursor + offset + gt;
                offset += piece.size();
            }
            if (found != kNpos) return found;
            segmentEnd = ends[k];
        }
        return source.substr(0, segmentEnd).rfind('>');
    }

    void assemble(HtmlLinkPieces& out) {
        const std::string_view source = cased();
        const auto& ends = hashes_.aEnds();
        const size_t length = source.size() + budget_.added;
        out.start(length, lastGreater(length));
        size_t pos = 0;
        for (size_t k = 0; k < ends.size(); ++k) {
            if (latest_[k] == kNone) continue;
            out.piece(source.substr(pos, ends[k] - pos));
            pos = ends[k];
            for (uint32_t at = latest_[k]; at != kNone; at = links_[at].earlier)
                out.piece(insertions_[links_[at].slot]);
        }
        out.piece(source.substr(pos));
    }

    struct ChainLink {
        uint32_t slot;     // the round's text in insertions_
        uint32_t earlier;  // the insertion of an earlier round at the same point, or kNone
    };

    // Grows in blocks, so a long list is never copied (nor held twice) on the way.
    class ChainLinks {
      public:
        uint32_t add(ChainLink link) {
            // Not cleared: every link is written before it is read.
            if (size_ % kBlock == 0)
                blocks_.push_back(std::make_unique_for_overwrite<ChainLink[]>(kBlock));
            blocks_.back()[size_ % kBlock] = link;
            return static_cast<uint32_t>(size_++);
        }
        const ChainLink& operator[](uint32_t at) const { return blocks_[at / kBlock][at % kBlock]; }

      private:
        static constexpr size_t kBlock = size_t{1} << 16;
        std::vector<std::unique_ptr<ChainLink[]>> blocks_;
        size_t size_ = 0;
    };

    std::string_view text_;
    PositionHashes hashes_;
    Budget& budget_;
    std::string cased_;  // the source with the letter case that the rounds wrote, once needed
    bool casedCopy_ = false;
    struct GroupEnds {
        size_t first, last;
    };
    FlatIndex groups_;  // first piece -> its group in groupEnds_
    std::vector<GroupEnds> groupEnds_;
    std::vector<size_t> nextInGroup_;  // per href: the next href of its group, or kNpos
    // Where the rounds' look-ups left off: the rounds' matches come in increasing order.
    size_t roundHref_ = 0, roundEnd_ = 0, roundFirstEnd_ = 0;
    FlatIndex copies_;  // whole match -> its list in lists_
    std::vector<CopyList> lists_;
    std::vector<size_t> pool_;      // the entries of all lists
    std::vector<uint64_t> points_;  // one bit per text position: an insertion point
    std::vector<uint32_t> latest_;  // per "</a>" end: its latest insertion in links_, or kNone
    ChainLinks links_;
    std::vector<std::string> insertions_;
    std::vector<size_t> accepted_;
};

}  // namespace

std::vector<HtmlLinkMatch> findHtmlLinks(std::string_view text) {
    // Every match starts at an "href": counted first, the list is made once in its final size.
    size_t candidates = 0;
    for (size_t at = 0; (at = text.find("href", at)) != kNpos; at += 4) ++candidates;
    std::vector<HtmlLinkMatch> links;
    rt::reserveLarge(links, candidates);
    LinkScanner scanner(text);
    size_t pos = 0;
    for (size_t start; (start = text.find("href", pos)) != kNpos;) {
        HtmlLinkMatch m;
        if (scanner.matchAt(start, m)) {
            links.push_back(m);
            pos = m.end;
        } else {
            pos = start + 1;
        }
    }
    return links;
}

void appendHtmlLinkAddresses(std::string_view text, const std::vector<HtmlLinkMatch>& links,
                             HtmlLinkPieces& out) {
    auto whole = [&out](std::string_view result) {
        out.start(result.size(), result.rfind('>'));
        out.piece(result);
    };
    if (links.empty()) return whole(text);
    Budget budget;
    budget.limit = 32 * text.size() + (size_t{1} << 22);
    budget.maxAdded = 4 * text.size() + kHtmlLinkAddressAllowance;
    if (!insertionsStayApart(text, links)) return whole(literalRounds(text, links, budget));
    IndexedRounds(text, budget).run(links, out);
}

std::string appendHtmlLinkAddresses(std::string_view text,
                                    const std::vector<HtmlLinkMatch>& links) {
    struct Collect : HtmlLinkPieces {
        std::string text;
        void start(size_t length, size_t) override { rt::reserveLarge(text, length); }
        void piece(std::string_view p) override { text.append(p); }
    } collect;
    appendHtmlLinkAddresses(text, links, collect);
    return std::move(collect.text);
}

}  // namespace kv
