/*
 * Hands every thread its own status record from one per-thread slot; the short forms go through
 * currentThreadState(), so no lock is taken.
 */
#include "foundation/thread_state.h"

#include "platform/never_destroyed.h"

namespace kv {

ThreadState& currentThreadState() {
    return rt::PerThread<ThreadState>::get();
}

int64_t lastError() {
    return currentThreadState().lastError;
}

void setLastError(int64_t code) {
    currentThreadState().lastError = code;
}

void setLastErrorText(const std::string& text) {
    currentThreadState().lastErrorText = text;
}

}  // namespace kv
