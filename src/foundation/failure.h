// The one way a step inside the library fails: its code becomes the calling thread's status, its
// reason goes to the log once as a critical line, and the code comes back for the step to return.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/sdk_errors.h"

namespace kv {

// Sets `code` as the calling thread's status, logs `message` as a critical line of `proc` in
// `source` at `line`, and returns `code`.
int64_t failStatus(int64_t code, std::string_view proc, std::string_view source, int line,
                   std::string_view message);

}  // namespace kv

// failStatus for the calling function at the calling line.
#define KV_FAIL(code, source, message) \
    ::kv::failStatus((code), __func__, (source), __LINE__, (message))
