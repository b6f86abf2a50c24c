// Text rewrites of the reader's body page.
#pragma once

#include <string>

namespace kv::client {

// The simple markup of plain-text messages ([b], [u], [i] and six colours, opening and closing
// tags in any letter case) as HTML; tags are replaced one by one, paired or not.
std::string MarkupToHtml(const std::string& text);

// Every quoted target attribute of the HTML becomes target="_self", so that no link asks for a
// window of its own; an unquoted one stays.
std::string forceLinkTargetSelf(const std::string& html);

}  // namespace kv::client
