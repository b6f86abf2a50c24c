// What another process writes into files without a name (O_TMPFILE): they show only among its
// descriptors, whose links read "<folder>/#<inode> (deleted)". Tests wait for one to hold bytes
// to know that a writing is under way before they end the process.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "support/wait_limit.h"

namespace kvtest {

// The largest file without a name that process `pid` holds open in `folder`; -1 when none.
inline int64_t unnamedBytesIn(int pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> names;
    rt::listFolder(fds, &names);
    const std::string deleted = " (deleted)";
    int64_t largest = -1;
    for (const std::string& name : names) {
        char link[4096];
        const ssize_t n = ::readlink((fds + "/" + name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        const std::string target(link, size_t(n));
        if (target.rfind(folder + "/#", 0) != 0 || target.size() < deleted.size() ||
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
            continue;
        struct stat st {};
        if (::stat((fds + "/" + name).c_str(), &st) == 0)
            largest = std::max<int64_t>(largest, st.st_size);
    }
    return largest;
}

// Waits until `pid` holds an unnamed file in `folder` (no trailing "/") that holds bytes, or
// until `seen` (when given) says the writing is under way by other signs; false when the process
// ended or the wait ran out.
template <typename Seen>
bool writingIn(int pid, const std::string& folder, Seen seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (std::chrono::steady_clock::now() < until) {
        if (unnamedBytesIn(pid, folder) > 0 || seen()) return true;
        if (::kill(pid, 0) != 0) return false;
        std::this_thread::yield();
    }
    return false;
}

inline bool writingUnnamedIn(int pid, const std::string& folder) {
    return writingIn(pid, folder, [] { return false; });
}

}  // namespace kvtest
