// HTML to plain text: the fixed chain of replacements that turns an HTML mail body into its
// text/plain alternative, the removal of active elements, and the row separator helper.
//
// The chain is a sequence of whole-text replacements whose order is part of the result; it is
// implemented with passes that each run in (near) linear time, also on large single-line input,
// and gives the same text as applying the replacements one after the other (tests and the fuzzer
// compare it with a literal rendering, html_text_reference.h). Letter case is ignored for ASCII
// letters where the steps say "any letter case". Character references are decoded after the tags
// are removed, each once (html_entities.h), as a browser shows them: "&lt;b&gt;" and "&#60;b&#62;"
// give the text "<b>", "&amp;lt;" gives "&lt;".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Plain text with LF line ends. `rowSeparators` not 0 puts a line of 50 U+2500 before every table
// row (consecutive rows sharing one).
std::string HtmlToText(std::string_view html, int rowSeparators);

// `html` without every element named in `elementsToRemove` (from "<name" to the next "name>",
// content included; each identical copy goes at once) and without the start and end tags named in
// `tagsToStrip` (content kept). Both lists are names separated by "|"; either may be empty.
std::string removeHtmlElements(std::string_view html, std::string_view tagsToStrip,
                               std::string_view elementsToRemove);

// `text` repeated `count` times; the empty text for a count below 1.
std::string repeatString(int64_t count, std::string_view text);

// Limits that keep hostile input from making the link step grow the text without bound: at most
// this many bytes of link addresses are added beyond 4 times the text's own size. Rounds that
// would go past it are left out.
inline constexpr size_t kHtmlLinkAddressAllowance = size_t{1} << 20;

}  // namespace kv
