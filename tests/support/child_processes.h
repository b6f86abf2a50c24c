// The processes a test has started that are still running: window tests use it to show that no
// helper process outlives its window or its program.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvtest {

struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    int group = 0;
    char state = '?';     // as /proc shows it: R, S, D, Z (ended, not yet reaped), ...
    std::string program;  // the first word of its command line
};

// A file of /proc read with plain calls: the process may end while it is read.
inline std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// Every process that has not ended (zombies left out).
inline std::vector<ProcessEntry> runningProcesses() {
    std::vector<ProcessEntry> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* entry = ::readdir(proc)) {
        ProcessEntry p;
        p.pid = std::atoi(entry->d_name);
        if (p.pid <= 0) continue;
        const std::string base = "/proc/" + std::to_string(p.pid);
        const std::string stat = readProcFile(base + "/stat");
        // "pid (name) state parent group ...": the name may hold blanks and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &p.parent, &p.group) != 3)
            continue;
        if (p.state == 'Z' || p.state == 'X') continue;
        const std::string cmdline = readProcFile(base + "/cmdline");
        p.program = cmdline.substr(0, cmdline.find('\0'));
        out.push_back(p);
    }
    ::closedir(proc);
    return out;
}

// The running children of this process that are helpers of the web engine.
inline std::vector<ProcessEntry> webEngineChildren() {
    std::vector<ProcessEntry> out;
    for (const ProcessEntry& p : runningProcesses()) {
        const std::string name = p.program.substr(p.program.rfind('/') + 1);
        if (p.parent == ::getpid() && name.rfind("WebKit", 0) == 0) out.push_back(p);
    }
    return out;
}

// The running processes of process group `group`.
inline std::vector<ProcessEntry> processesOfGroup(int group) {
    std::vector<ProcessEntry> out;
    for (const ProcessEntry& p : runningProcesses())
        if (p.group == group) out.push_back(p);
    return out;
}

}  // namespace kvtest
