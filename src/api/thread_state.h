// The library interface's per-thread record: the code and text of the thread's last failure and
// the thread's last text result. Every thread that calls into the library has its own record,
// made on its first use and released when the thread ends; only that thread touches it.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct SdkThreadState {
    int64_t lastError = 0;      // SdkErrorCode of the last failure on this thread
    std::string lastErrorText;  // short text of the last failed check; logged, never exported
    std::string resultText;     // the last text result of this thread (UTF-8)
};

// The calling thread's record.
SdkThreadState& sdkThreadState();

// Short forms on the calling thread's record.
int64_t lastError();
void setLastError(int64_t code);
void setLastErrorText(const std::string& text);

}  // namespace kv
