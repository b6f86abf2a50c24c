// Logging helpers of the transport: the source name of its log texts and a macro that names the
// procedure explicitly (for helpers that log on behalf of the procedure the text belongs to).
#pragma once

#include "foundation/logger.h"

namespace kv {

inline constexpr const char* kCurlSource = "curl_include";

}  // namespace kv

// Logs "proc(curl_include:line): message" when the level is enabled; the message expression is
// evaluated only then.
#define KV_CURL_LOG(level, proc, line, message)                         \
    do {                                                                \
        if (::kv::IsLogLevelEnabled(level))                             \
            ::kv::LogAt(level, proc, ::kv::kCurlSource, line, message); \
    } while (0)
