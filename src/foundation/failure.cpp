/*
 * Sets the thread's status before logging, so the code is recorded even when critical lines are
 * switched off.
 */
#include "foundation/failure.h"

#include "foundation/logger.h"
#include "foundation/thread_state.h"

namespace kv {

int64_t failStatus(int64_t code, std::string_view proc, std::string_view source, int line,
                   std::string_view message) {
    setLastError(code);
    if (IsLogLevelEnabled(kLogCrit)) LogAt(kLogCrit, proc, source, line, message);
    return code;
}

}  // namespace kv
