// Log lines of the PDF reader and writer: "procedure(pdfparser:line): message", the message built
// only when the level is written.
#pragma once

#include "foundation/logger.h"

#define TPP_LOG(level, procedure, line, message)                       \
    do {                                                               \
        if (::kv::IsLogLevelEnabled(level))                            \
            ::kv::LogAt(level, procedure, "pdfparser", line, message); \
    } while (0)
