// The unlock-code dialog: asks for the code that releases the account's identity file.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// Asks for the code modal over the active window (`parentWindow` is not consulted), titled
// `title`, with `prompt` above a hidden input field. Return or Ok, and the close box, give what
// was typed without its group separators (cleanUnlockCode); Escape gives "". A dialog that
// cannot be shown gives "" too.
std::string askUnlockCode(const std::string& title, const std::string& prompt,
                          int64_t parentWindow);

}  // namespace kv::client
