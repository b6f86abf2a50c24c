#include "client/reader/page_text.h"

#include <cctype>
#include <regex>

namespace kv::client {

namespace {

std::string replaceNoCase(const std::string& text, const std::string& search,
                          const std::string& by) {
    std::string out;
    size_t start = 0;
    for (size_t at = 0; at + search.size() <= text.size();) {
        bool same = true;
        for (size_t i = 0; i < search.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[at + i])) ==
                   std::tolower(static_cast<unsigned char>(search[i]));
        if (!same) {
            ++at;
            continue;
        }
        out += text.substr(start, at - start) + by;
        at += search.size();
        start = at;
    }
    return out + text.substr(start);
}

}  // namespace

std::string MarkupToHtml(const std::string& text) {
    static const char* const kPairs[][2] = {{"[b]", "<b>"},   {"[/b]", "</b>"}, {"[u]", "<u>"},
                                            {"[/u]", "</u>"}, {"[i]", "<i>"},   {"[/i]", "</i>"}};
    static const char* const kColours[] = {"red", "blue", "green", "yellow", "cyan", "purple"};
    std::string out = text;
    for (const auto& pair : kPairs) out = replaceNoCase(out, pair[0], pair[1]);
    for (const char* colour : kColours) {
        out = replaceNoCase(out, std::string("[") + colour + "]",
                            std::string("<span style='color: ") + colour + ";'>");
        out = replaceNoCase(out, std::string("[/") + colour + "]", "</span>");
    }
    return out;
}

std::string forceLinkTargetSelf(const std::string& html) {
    // No match crosses a line break, and the shortest quoted value is taken.
    static const std::regex kTarget(R"(target\s*=\s*["'][^\n]*?["'])", std::regex::icase);
    return std::regex_replace(html, kTarget, "target=\"_self\"");
}

}  // namespace kv::client
