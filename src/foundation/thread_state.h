// The per-thread record of this deliverable: the thread's name for the log, and the status of the
// library call running on it (the code and text of its last failure, its last text result).
// Every thread has its own record, made on first use and freed when the thread ends; only the
// owning thread reads or writes it. The library's layers set the status where a step fails; the
// export frame only reads it (kessvoLastError) and clears it at the start of a call.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct ThreadState {
    // Empty until the handle pool names the thread ("thread_" + hex id); the client names its
    // main thread "main". The logger writes a non-empty name into every line.
    std::string threadName;
    int64_t lastError = 0;      // SdkErrorCode of the last failure on this thread
    std::string lastErrorText;  // short text of the last failed check; logged, never exported
    std::string resultText;     // the last text result of this thread (UTF-8)
};

// The calling thread's record, created on first access and freed when the thread ends.
ThreadState& currentThreadState();

// Short forms on the calling thread's record.
int64_t lastError();
void setLastError(int64_t code);
void setLastErrorText(const std::string& text);

}  // namespace kv
