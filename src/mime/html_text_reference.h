// A literal, slow rendering of the HTML procedures: every replacement over the whole text, one
// after the other, the regular expressions through PCRE2 as written, and the character
// references one after the other, each replaced once. It exists so that tests
// and the fuzzer can check the fast procedures of html_text.h and html_entities.h against it on
// small input; nothing in the product calls it.
#pragma once

#include <string>
#include <string_view>

namespace kv::literal {

std::string decodeHtmlEntities(std::string_view text);

// False when the regular-expression engine gave up (match limit, invalid UTF-8): no result.
bool HtmlToText(std::string_view html, int rowSeparators, std::string* out);

std::string removeHtmlElements(std::string_view html, std::string_view tagsToStrip,
                               std::string_view elementsToRemove);

}  // namespace kv::literal
