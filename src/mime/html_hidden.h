// The part of an HTML page a reader never sees as text: the document head, and style, script and
// title elements with their content. Text made from a page (the text/plain alternative of a mail,
// a reply's quote, the hand-over to the system mail program) leaves them out first, so that it
// neither starts with a stylesheet nor glues a page title onto its first line.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// `html` without every element named head, style, script or title (any letter case), from its
// start tag through its end tag. A name matches only as a whole ("<header>" stays). An element
// whose end tag is missing loses only its start tag, so no visible text goes. One pass, linear in
// the size of `html`.
std::string withoutHiddenElements(std::string_view html);

}  // namespace kv
