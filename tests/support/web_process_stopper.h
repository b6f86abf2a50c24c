// Web processes that stop answering at the worst moment: a thread of the test stops (SIGSTOP)
// every web process of the web engine that a program starts, as soon as it appears among the
// program's children. Looking every millisecond, it catches the process while it starts, before
// the process has told the engine who it is (its first act, over the socket that the fourth word
// of its command line names), which `stillStarting` shows. Tests use it to show that a window
// whose web process hangs at any point still goes at once and takes the process with it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.h"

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
inline std::vector<int> webProcessesOf(int parent) {
    std::vector<int> pids;
    for (const ProcessEntry& p : runningProcesses())
        if (p.parent == parent && p.program.find("WebKitWebProcess") != std::string::npos)
            pids.push_back(p.pid);
    return pids;
}

class WebProcessStopper {
  public:
    struct Stopped {
        int pid = 0;
        bool starting = false;  // stopped before it told the engine its number
    };

    explicit WebProcessStopper(int parent = ::getpid()) : parent_(parent) {
        for (int pid : webProcessesOf(parent_)) before_.insert(pid);
        watcher_ = std::thread([this] { watch(); });
    }
    ~WebProcessStopper() {
        done_ = true;
        watcher_.join();
    }
    WebProcessStopper(const WebProcessStopper&) = delete;
    WebProcessStopper& operator=(const WebProcessStopper&) = delete;

    std::vector<Stopped> stopped() const {
        std::lock_guard<std::mutex> hold(lock_);
        return stopped_;
    }

  private:
    void watch() {
        while (!done_) {
            for (int pid : webProcessesOf(parent_)) {
                if (before_.count(pid) || seen_.count(pid)) continue;
                ::kill(pid, SIGSTOP);
                seen_.insert(pid);
                std::lock_guard<std::mutex> hold(lock_);
                stopped_.push_back(Stopped{pid, stillStarting(pid)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const int parent_;
    std::set<int> before_, seen_;
    std::atomic<bool> done_{false};
    mutable std::mutex lock_;
    std::vector<Stopped> stopped_;
    std::thread watcher_;
};

}  // namespace kvtest
