#include "foundation/thread_state.h"

namespace kv {

ThreadState& currentThreadState() {
    thread_local ThreadState state;
    return state;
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
