// HTML message bodies: whether a received body is HTML, and the charset a body declares in its
// content-type meta element, set to the encoding the body is sent in, so that a reader decodes it
// as written.
#pragma once

#include <string>
#include <string_view>

namespace kv::client {

// True when a message body is HTML. A container's "BodyFormat" of "HTML" (in any letter case)
// says so; "ASCII", a missing value or any other word says nothing, since the composer writes
// "ASCII" for every body not wrapped in an html element from its first to its last characters
// (a fragment, a document followed by blank lines or after a long preamble): the body's look
// decides (isHtml), which keeps "A < b", "<not a tag>" and "<alice@example.com>" as text. The
// reading window, its reply quote and the command-line extraction all decide by this.
bool bodyIsHtml(std::string_view bodyFormat, std::string_view body);

// `html` with the charset parameter of its first content-type meta element (a meta element whose
// http-equiv is "content-type" in any letter case, with its attributes quoted by double or single
// quotes or not at all) rewritten as "charset=" + `charset`: the blanks around its "=" go, the
// rest of the content value (a following "; x=y") and of the text stay as they were. Unchanged
// when `html` is no HTML, has no such element, or the element's content value names no charset.
// Comments are skipped, and a meta element with a charset attribute of its own and no http-equiv
// is left as it is. One pass over the text.
std::string SetHtmlCharset(const std::string& html, const std::string& charset);

}  // namespace kv::client
