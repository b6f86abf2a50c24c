// Syntax checks of e-mail addresses (no DNS or mailbox lookup).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// 0 when `address` is a valid address, 77 when not. With `domainOnly` not 0, "@" followed by a
// domain alone also passes. The address is not trimmed: blanks, a trailing line feed or carriage
// return, and ill-formed UTF-8 all fail.
int isValidEmail(std::string_view address, bool domainOnly);

// The address exactly as given when it fails the check (blanks at both ends are ignored for the
// check); the empty text when it passes or is empty.
std::string checkMailaddress(std::string_view address, bool domainOnly);

// Normalises a list of addresses separated by ",", ";" or `separator` (blanks removed, empty
// entries skipped) and returns its failing entries, each in its blank-free form, separated by one
// blank; the empty text when every entry passes.
std::string checkMailaddressList(std::string_view list, std::string_view separator,
                                 bool domainOnly);

}  // namespace kv
