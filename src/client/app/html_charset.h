// The charset an HTML message body declares in its content-type meta element, set to the
// encoding the body is sent in, so that a reader decodes it as written.
#pragma once

#include <string>

namespace kv::client {

// `html` with the charset parameter of its first content-type meta element (a meta element whose
// http-equiv is "content-type" in any letter case, with its attributes quoted by double or single
// quotes or not at all) rewritten as "charset=" + `charset`: the blanks around its "=" go, the
// rest of the content value (a following "; x=y") and of the text stay as they were. Unchanged
// when `html` is no HTML, has no such element, or the element's content value names no charset.
// Comments are skipped, and a meta element with a charset attribute of its own and no http-equiv
// is left as it is. One pass over the text.
std::string SetHtmlCharset(const std::string& html, const std::string& charset);

}  // namespace kv::client
