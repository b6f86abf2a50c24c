// The web-link step of HTML to plain text: the address of each link is written after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/large_buffers.h"

namespace kv {

// One match of the link pattern
//   href\s*=\s*(["'])(https?:\/\/.+?)\1.*>(.*)<\/a>
// (letter case as written, "." not matching LF): from the first "href" with a quoted http(s)
// address to the last "</a>" on the address's line. `address` is the second group.
struct HtmlLinkMatch {
    size_t begin = 0;  // byte range of the whole match
    size_t end = 0;
    size_t addressBegin = 0;
    size_t addressEnd = 0;
};

using HtmlLinkList = rt::LargeVector<HtmlLinkMatch>;

// All non-overlapping matches, left to right, found in linear time.
HtmlLinkList findHtmlLinks(std::string_view text);

// For each match M with address U, in order: every copy of M in the text as it then stands
// (letter case ignored) is replaced by M + " (" + U + ") ". Copies are found without looking into
// what earlier replacements of the same round inserted. Rounds that would add more than
// 4 * text size + kHtmlLinkAddressAllowance bytes in all, or exceed a work allowance on hostile
// input, are left out.
std::string appendHtmlLinkAddresses(std::string_view text, const HtmlLinkList& links);

// Receives the same result in consecutive pieces, so that a following step can run on it without
// the whole text being written out first.
class HtmlLinkPieces {
  public:
    virtual ~HtmlLinkPieces() = default;
    // Called once before the pieces: the result's length and the position of its last ">"
    // (npos when it holds none).
    virtual void start(size_t length, size_t lastGreater) = 0;
    virtual void piece(std::string_view text) = 0;
};

void appendHtmlLinkAddresses(std::string_view text, const HtmlLinkList& links, HtmlLinkPieces& out);

}  // namespace kv
