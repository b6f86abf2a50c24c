// Fuzzes the HTML-to-text chain, the removal of active elements, entity decoding and the
// sanitiser with arbitrary bytes. Checks that the input, escaped, decodes back to itself, and on
// small well-formed input that the fast procedures give exactly what their literal rendering
// gives: the sequence of replacements, with the character references decoded after the tags are
// gone, each once, as a browser shows them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/text_helpers.h"
#include "mime/html_entities.h"
#include "mime/html_sanitizer.h"
#include "mime/html_text.h"
#include "mime/html_text_reference.h"
#include "platform/utf16.h"

namespace {

constexpr size_t kCompareLimit = 2048;  // the literal rendering is slow on long input

void check(bool same) {
    if (!same) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    const std::string text0 = kv::HtmlToText(html, 0);
    const std::string text1 = kv::HtmlToText(html, 1);
    const std::string cleaned = kv::removeHtmlElements(html, "applet|script|object|iframe",
                                                       "script|noframes|noscript|object|iframe");
    const std::string decoded = kv::decodeHtmlEntities(html);
    const std::string sanitized = kv::sanitizeHtml(html);
    // Decoding undoes one escaping exactly, whatever references the text spells itself: none is
    // decoded twice. A line of text without blank runs comes back from the text conversion too.
    const std::string escaped = kv::htmlEscape(html);
    check(kv::decodeHtmlEntities(escaped) == html);
    if (html.find_first_of("\r\n\t") == std::string::npos && html.find("  ") == std::string::npos)
        check(kv::HtmlToText(escaped, 0) == html);
    if (size > kCompareLimit || !rt::isValidUtf8(html)) return 0;
    std::string expected;
    if (kv::literal::HtmlToText(html, 0, &expected)) check(text0 == expected);
    if (kv::literal::HtmlToText(html, 1, &expected)) check(text1 == expected);
    check(cleaned == kv::literal::removeHtmlElements(html, "applet|script|object|iframe",
                                                     "script|noframes|noscript|object|iframe"));
    check(kv::removeHtmlElements(html, "a|", "a||p") ==
          kv::literal::removeHtmlElements(html, "a|", "a||p"));
    check(decoded == kv::literal::decodeHtmlEntities(html));
    return 0;
}
