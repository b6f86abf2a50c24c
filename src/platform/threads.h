// Detached worker threads with a name (as tools such as top and gdb show it) and a fixed stack,
// and how many processors the process may use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace rt {

// The stack of the program's workers.
constexpr std::size_t kThreadStackSize = std::size_t(1) << 20;

// Runs `work` on a new detached thread named `name` (the system keeps 15 characters) with a stack
// of `stackSize` bytes. False when the system refuses the thread; `work` has not run then.
bool startDetachedThread(const std::string& name, std::function<void()> work,
                         std::size_t stackSize = kThreadStackSize);

// The name of the calling thread, "" when it has none.
std::string currentThreadName();

// The processors this process may run on (its affinity mask, as `taskset` or a container's
// processor set narrows it); at least 1.
unsigned usableProcessors();

}  // namespace rt
