// Detached worker threads with a name (as tools such as top and gdb show it) and a fixed stack,
// joinable threads started without the risk of an exception, and how many processors the process
// may use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace rt {

// The stack of the program's workers.
constexpr std::size_t kThreadStackSize = std::size_t(1) << 20;

// Runs `work` on a new detached thread named `name` (the system keeps 15 characters) with a stack
// of `stackSize` bytes. False when the system refuses the thread; `work` has not run then.
bool startDetachedThread(const std::string& name, std::function<void()> work,
                         std::size_t stackSize = kThreadStackSize);

// Counts a thread started; startThread and startDetachedThread call it.
void noteThreadStarted();

// Threads this process started through startThread and startDetachedThread so far: what an
// operation costs in thread starts shows as the difference before and after it.
std::size_t threadsStarted();

// Starts `work` on a new thread held in `*thread` (which must hold none), for the caller to join.
// False when the system refuses the thread, which std::thread reports by throwing: `work` has
// not run then and `*thread` still holds none, so a caller can stop what it started before and
// return a status instead of letting a joinable thread end the process on its way out.
template <class Work>
bool startThread(std::thread* thread, Work&& work) {
    try {
        *thread = std::thread(std::forward<Work>(work));
        noteThreadStarted();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The name of the calling thread, "" when it has none.
std::string currentThreadName();

// The processors this process may run on (its affinity mask, as `taskset` or a container's
// processor set narrows it); at least 1.
unsigned usableProcessors();

}  // namespace rt
