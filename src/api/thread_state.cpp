/*
 * Holds one record per thread in a function-local thread_local, so the short forms reach it
 * without a lock.
 */
#include "api/thread_state.h"

namespace kv {

SdkThreadState& sdkThreadState() {
    thread_local SdkThreadState state;
    return state;
}

int64_t lastError() {
    return sdkThreadState().lastError;
}

void setLastError(int64_t code) {
    sdkThreadState().lastError = code;
}

void setLastErrorText(const std::string& text) {
    sdkThreadState().lastErrorText = text;
}

}  // namespace kv
