// Web processes that stop answering at the worst moment: every web process of the web engine
// that a program starts stops itself before its own code runs, so before it has told the engine
// who it is (its first act, over the socket that the fourth word of its command line names),
// which `stillStarting` shows. The stop is made inside the process (a library preloaded into the
// programs the program starts, tests/support/web_process_halt.c), not by a watcher that would
// have to catch the process in its first milliseconds: on a busy machine it lost that race. Tests
// use it to show that a window whose web process hangs at any point still goes at once and takes
// the process with it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_processes.h"
#include "support/scoped_env.h"

namespace kvtest {

// The words of a process's command line.
inline std::vector<std::string> commandWords(int pid) {
    const std::string line = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find('\0', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// True while web process `pid` still holds the socket over which it tells the engine its number:
// it has not told it yet.
inline bool stillStarting(int pid) {
    const std::vector<std::string> words = commandWords(pid);
    if (words.size() < 4) return false;
    char target[64] = {};
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/" + words[3];
    const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, size_t(n)).rfind("socket:", 0) == 0;
}

// The running web processes (not the network process) whose parent is `parent`.
inline std::vector<ProcessEntry> webProcessEntriesOf(int parent) {
    std::vector<ProcessEntry> found;
    for (const ProcessEntry& p : runningProcesses())
        if (p.parent == parent && p.program.find("WebKitWebProcess") != std::string::npos)
            found.push_back(p);
    return found;
}

inline std::vector<int> webProcessesOf(int parent) {
    std::vector<int> pids;
    for (const ProcessEntry& p : webProcessEntriesOf(parent)) pids.push_back(p.pid);
    return pids;
}

class WebProcessStopper {
  public:
    struct Stopped {
        int pid = 0;
        bool starting = false;  // stopped before it told the engine its number
    };

    // The environment entries with which a program's web processes stop themselves, for
    // startInOwnGroup: the program's own code goes on as usual. A program built with
    // AddressSanitizer takes the library ahead of the sanitizer's runtime, which it would refuse
    // otherwise; the library replaces no function, so nothing the sanitizer watches changes.
    static std::vector<std::string> programEnvironment() {
        return {"LD_PRELOAD=" + preloaded(), "ASAN_OPTIONS=verify_asan_link_order=0"};
    }

    // Stops the web processes this process starts while the object lives.
    WebProcessStopper() : parent_(::getpid()) {
        const char* old = std::getenv("LD_PRELOAD");
        preload_.emplace("LD_PRELOAD",
                         old && *old ? std::string(old) + ":" + preloaded() : preloaded());
        remember();
    }
    // Watches program `parent`, started with programEnvironment(): each of its web processes stops.
    explicit WebProcessStopper(int parent) : parent_(parent) {}
    WebProcessStopper(const WebProcessStopper&) = delete;
    WebProcessStopper& operator=(const WebProcessStopper&) = delete;

    // The web processes started since the object was made that have stopped, in the order found;
    // one found stays listed once it has been woken.
    std::vector<Stopped> stopped() {
        for (const ProcessEntry& p : webProcessEntriesOf(parent_))
            if (p.state == 'T' && !before_.count(p.pid) && seen_.insert(p.pid).second)
                stopped_.push_back(Stopped{p.pid, stillStarting(p.pid)});
        return stopped_;
    }

  private:
    static std::string preloaded() { return KV_BINARY_DIR "/lib/libkv_test_web_process_halt.so"; }

    void remember() {
        for (int pid : webProcessesOf(parent_)) before_.insert(pid);
    }

    const int parent_;
    std::optional<ScopedEnv> preload_;
    std::set<int> before_, seen_;
    std::vector<Stopped> stopped_;
};

}  // namespace kvtest
