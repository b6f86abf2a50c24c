#include "mime/html_hidden.h"

#include <algorithm>
#include <array>

#include "mime/ascii_text.h"

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr std::array<std::string_view, 4> kHiddenNames = {"head", "style", "script", "title"};

bool endsName(std::string_view html, size_t pos) {
    if (pos >= html.size()) return true;
    const char c = html[pos];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The hidden element whose start tag begins at `lt` ("<name"), or empty.
std::string_view hiddenNameAt(std::string_view html, size_t lt) {
    for (std::string_view name : kHiddenNames)
        if (ascii::matchesAt(html, lt + 1, name) && endsName(html, lt + 1 + name.size()))
            return name;
    return {};
}

// Just past the end tag "</name ... >" at or after `from`; npos when there is none.
size_t pastEndTag(std::string_view html, std::string_view name, size_t from) {
    const std::string close = "</" + std::string(name);
    for (size_t hit = ascii::findNoCase(html, close, from); hit != kNpos;
         hit = ascii::findNoCase(html, close, hit + 1)) {
        if (!endsName(html, hit + close.size())) continue;
        const size_t gt = html.find('>', hit + close.size());
        return gt == kNpos ? html.size() : gt + 1;
    }
    return kNpos;
}

}  // namespace

std::string withoutHiddenElements(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t copied = 0;
    // Where an end tag was looked for in vain, per name: a later start tag of that name has none
    // either, so the search is not repeated (which would make hostile input quadratic).
    std::array<size_t, kHiddenNames.size()> noEndFrom{};
    noEndFrom.fill(kNpos);
    for (size_t lt = html.find('<'); lt != kNpos; lt = html.find('<', lt + 1)) {
        const std::string_view name = hiddenNameAt(html, lt);
        if (name.empty()) continue;
        const size_t slot = size_t(std::find(kHiddenNames.begin(), kHiddenNames.end(), name) -
                                   kHiddenNames.begin());
        size_t end = noEndFrom[slot] <= lt ? kNpos : pastEndTag(html, name, lt);
        if (end == kNpos) {
            if (noEndFrom[slot] == kNpos) noEndFrom[slot] = lt;
            const size_t gt = html.find('>', lt);
            end = gt == kNpos ? html.size() : gt + 1;
        }
        out.append(html, copied, lt - copied);
        copied = end;
        lt = end - 1;
    }
    out.append(html, copied, kNpos);
    return out;
}

}  // namespace kv
