// Plain-text helpers for URLs and query texts. Nothing is validated or percent-decoded; a
// component that is not present gives the empty text.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// One component of `url`, chosen by a case-sensitive selector:
//   "/PC/" scheme, "/US/" user, "/PS/" password, "/WS/" host, "/PO/" port,
//   "/PT/" path (without its leading "/"), "/PM/" query (without "?" and fragment).
// Any other selector gives the empty text. A URL without a path gives its host as the path
// ("https://server" -> "server"). A bracketed IPv6 host keeps its brackets: "[::1]".
std::string getUrlPart(std::string_view url, std::string_view selector);

// Percent-encodes `text` for a query: format 2 encodes the UTF-8 bytes, 24 the Latin-1 bytes (a
// character Latin-1 cannot hold becomes "?", so "%3F"). Letters, digits and "-_.~" stay; every
// other byte becomes "%" and two upper-case hex digits (a blank gives "%20"). The text ends at its
// first zero byte. Any other format gives the empty text.
std::string urlEncode(std::string_view text, int format);

// True when the text, blanks trimmed at both ends, looks like one name=value session parameter:
// at least 10 characters, exactly one "=" which is not the last character, and none of "&", "/",
// ":", "#", "%".
bool isSessionParameter(std::string_view text);

}  // namespace kv
