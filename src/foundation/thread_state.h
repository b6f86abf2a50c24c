// The per-thread record of this deliverable. Only the owning thread reads or writes it.
#pragma once

#include <string>

namespace kv {

struct ThreadState {
    // Empty until the handle pool names the thread ("thread_" + hex id); the client names its
    // main thread "main". The logger writes a non-empty name into every line.
    std::string threadName;
};

// The calling thread's record, created on first access and freed when the thread ends.
ThreadState& currentThreadState();

}  // namespace kv
