// Defusing HTML: the names of event-handler attributes and script address prefixes inside tags are
// replaced by a harmless random word; the text between tags stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Every listed word inside a tag (letter case ignored) becomes "s" + 6 random letters or digits,
// one word per call. An unterminated tag and everything after it are dropped.
std::string sanitizeHtml(std::string_view html);

// `count` random characters from "0"-"9", "A"-"Z" and "a"-"z" (not for secrets); "" below 1.
std::string randomAlphaNumeric(int64_t count);

}  // namespace kv
