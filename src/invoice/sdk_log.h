// Log lines of the invoice operations: "procedure(kessvoSdk:line): message", the message built
// only when the level is written.
#pragma once

#include "foundation/logger.h"

#define SDK_LOG(level, procedure, line, message)                       \
    do {                                                               \
        if (::kv::IsLogLevelEnabled(level))                            \
            ::kv::LogAt(level, procedure, "kessvoSdk", line, message); \
    } while (0)
