#include "client/reader/page_text.h"

#include <regex>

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
    // No match crosses a line break, and the shortest quoted value is taken.
    static const std::regex kTarget(R"(target\s*=\s*["'][^\n]*?["'])", std::regex::icase);
    return std::regex_replace(html, kTarget, "target=\"_self\"");
}

}  // namespace kv::client
