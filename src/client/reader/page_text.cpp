#include "client/reader/page_text.h"

#include <string_view>

#include "foundation/text_helpers.h"

namespace kv::client {

std::string MarkupToHtml(const std::string& text) {
    static const char* const kPairs[][2] = {{"[b]", "<b>"},   {"[/b]", "</b>"}, {"[u]", "<u>"},
                                            {"[/u]", "</u>"}, {"[i]", "<i>"},   {"[/i]", "</i>"}};
    static const char* const kColours[] = {"red", "blue", "green", "yellow", "cyan", "purple"};
    std::string out = text;
    for (const auto& pair : kPairs) out = replaceAllAsciiNoCase(out, pair[0], pair[1]);
    for (const char* colour : kColours) {
        out = replaceAllAsciiNoCase(out, std::string("[") + colour + "]",
                                    std::string("<span style='color: ") + colour + ";'>");
        out = replaceAllAsciiNoCase(out, std::string("[/") + colour + "]", "</span>");
    }
    return out;
}

std::string forceLinkTargetSelf(const std::string& html) {
    // One pass: "target" in any letter case, blanks, "=", blanks, a quote, then the shortest
    // run up to the next quote of either kind on the same line. The search for the closing quote
    // stops at the first quote or line break, and no later attribute can open before that point
    // (its opening quote would have been the closing one), so each byte is looked at a bounded
    // number of times: linear in the page, and without recursion, whatever a sender writes.
    static constexpr std::string_view kName = "target";
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::string out;
    size_t copied = 0;
    for (size_t at = 0; at + kName.size() <= html.size(); ++at) {
        size_t k = 0;
        while (k < kName.size() && (html[at + k] | 0x20) == kName[k]) ++k;
        if (k < kName.size()) continue;
        size_t p = at + kName.size();
        while (p < html.size() && blank(html[p])) ++p;
        if (p >= html.size() || html[p] != '=') continue;
        ++p;
        while (p < html.size() && blank(html[p])) ++p;
        if (p >= html.size() || (html[p] != '"' && html[p] != '\'')) continue;
        const size_t close = html.find_first_of("\"'\n", p + 1);
        if (close == std::string::npos || html[close] == '\n') continue;
        out.append(html, copied, at - copied);
        out += "target=\"_self\"";
        copied = close + 1;
        at = close;
    }
    if (copied == 0) return html;
    out.append(html, copied, std::string::npos);
    return out;
}

}  // namespace kv::client
