// One test of the running test program run again in a process of its own under strace (the test
// does its writing there when it finds its variable in the environment): the calls that make a
// file durable in their order, or every call of a stretch, to end the process at each in turn.
#pragma once

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace kvtest {

struct TracedRun {
    std::string skipped;  // why the run could not be traced; "" when it was
    int status = -1;      // the traced program's exit status
    std::string trace;    // strace's lines
};

// strace's options for traceTestRun by default: fdatasync, fsync, renames and links, of every
// thread and child.
inline const std::vector<std::string> kDurabilityTrace = {
    "-f", "-e", "trace=fdatasync,fsync,rename,renameat,renameat2,link,linkat"};

// Runs `gtestFilter` of this test program under strace with `environment` ("NAME=value") added,
// tracing as `options` say into the file `traceFile`.
inline TracedRun traceTestRun(const std::string& gtestFilter,
                              const std::vector<std::string>& environment,
                              const std::string& traceFile,
                              const std::vector<std::string>& options = kDurabilityTrace) {
    TracedRun run;
    if (::access("/usr/bin/strace", X_OK) != 0) {
        run.skipped = "strace is not installed";
        return run;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        run.skipped = "the test program cannot be found";
        return run;
    }
    self[n] = '\0';
    std::vector<std::string> argv = {"/usr/bin/strace", "-qq", "-o", traceFile};
    argv.insert(argv.end(), options.begin(), options.end());
    // LeakSanitizer cannot work under a tracer.
    argv.insert(argv.end(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(self);
    argv.push_back("--gtest_filter=" + gtestFilter);
    rt::runProcess(argv, "", nullptr, &run.status);
    run.trace = readFile(traceFile);
    if (run.status != 0 && run.trace.find("PTRACE") != std::string::npos)
        run.skipped = "processes cannot be traced here";
    return run;
}

// The successful calls of `trace` as letters: F fdatasync, S fsync, L a link to `target`, H a link
// to another name in `folder`, R a rename in `folder`. ASCII names only: strace writes other
// bytes in octal.
inline std::string durabilityCalls(const std::string& trace, const std::string& folder,
                                   const std::string& target) {
    std::string calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line.compare(line.size() - 3, 3, "= 0") != 0) continue;
        if (line.find("fdatasync(") != std::string::npos) {
            calls += 'F';
        } else if (line.find("fsync(") != std::string::npos) {
            calls += 'S';
        } else if (line.find("link") != std::string::npos &&
                   line.find(folder) != std::string::npos) {
            calls += line.find("\"" + target + "\"") != std::string::npos ? 'L' : 'H';
        } else if (line.find("rename") != std::string::npos &&
                   line.find(folder) != std::string::npos) {
            calls += 'R';
        }
    }
    return calls;
}

// One system call as strace wrote it for a process it traced alone (no -f).
struct TracedCall {
    std::string name;  // "openat", "rename" ...
    int ordinal = 0;   // how many calls of that name the process made up to this one: "when="
    std::string line;
};

// The calls of `trace` after the line that holds `begin` and before the one that holds `end` (or
// up to its end when there is none).
inline std::vector<TracedCall> callsBetween(const std::string& trace, const std::string& begin,
                                            const std::string& end) {
    std::vector<TracedCall> calls;
    std::map<std::string, int> seen;
    bool inside = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('(');
        if (line.empty() || line[0] == '-' || line[0] == '+' || open == std::string::npos) continue;
        const std::string name = line.substr(0, open);
        const int ordinal = ++seen[name];
        if (line.find(end) != std::string::npos && inside) break;
        if (inside) calls.push_back({name, ordinal, line});
        if (line.find(begin) != std::string::npos) inside = true;
    }
    return calls;
}

}  // namespace kvtest
