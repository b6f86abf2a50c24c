/*
 * Copies HTML from front to back and rewrites just the stretches from a "<" to the next ">". Each
 * such tag passes through the whole word list, every hit giving way to one replacement drawn at
 * the start of the call. Text between tags is appended unchanged.
 */
#include "mime/html_sanitizer.h"

#include "mime/ascii_text.h"
#include "platform/random.h"

namespace kv {
namespace {

// Order matters: "javascript:" comes before "script:", which it contains; the other way round,
// "java" would be left standing before the replacement.
constexpr std::string_view kNeutralisedWords[] = {
    "onabort",     "onblur",     "onchange",    "onclick",      "ondblclick", "onerror",
    "onfocus",     "onkeydown",  "onkeypress",  "onkeyup",      "onload",     "onmousedown",
    "onmousemove", "onmouseout", "onmouseover", "onmouseup",    "onreset",    "onselect",
    "onsubmit",    "onunload",   "javascript:", "javascript :", "eval",       "script:",
};

// `find` must not be empty, since the search moves on by its length. Inserted text is not searched
// again within the call.
std::string replaceAllNoCase(std::string_view text, std::string_view find, std::string_view by) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = ascii::findNoCase(text, find, pos)) != std::string_view::npos;
         pos = hit + find.size()) {
        out.append(text, pos, hit - pos);
        out.append(by);
    }
    out.append(text, pos, std::string_view::npos);
    return out;
}

}  // namespace

std::string randomAlphaNumeric(int64_t count) {
    std::string out;
    for (int64_t i = 0; i < count; ++i) {
        if (rt::randomBelow(101) < 50) {
            out += static_cast<char>('0' + rt::randomBelow(10));
        } else {
            const char letter = static_cast<char>('A' + rt::randomBelow(26));
            // Adding 32 gives the ASCII lower-case letter: 'A' (65) becomes 'a' (97).
            out += rt::randomBelow(101) < 50 ? letter : static_cast<char>(letter + 32);
        }
    }
    return out;
}

std::string sanitizeHtml(std::string_view html) {
    const std::string replacement = std::string("s").append(randomAlphaNumeric(6));
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        const size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        out.append(html, pos, lt - pos);
        const size_t gt = html.find('>', lt + 1);
        // Text before the open "<" is already in `out`, so "a<b>c<d" gives "a<b>c".
        if (gt == std::string_view::npos) return out;
        std::string tag(html.substr(lt, gt - lt + 1));
        for (std::string_view word : kNeutralisedWords)
            tag = replaceAllNoCase(tag, word, replacement);
        out += tag;
        pos = gt + 1;
    }
    if (pos < html.size()) out.append(html, pos, std::string_view::npos);
    return out;
}

}  // namespace kv
