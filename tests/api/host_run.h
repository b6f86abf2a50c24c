// Runs a host program of the library (a C or Python host of the tests) and collects what it
// wrote to its standard output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// What a host program wrote to its standard output, and how it ended.
struct HostRun {
    int status = -1;
    std::vector<std::string> lines;
    bool exitedWith0() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The library a host test loads: the one KV_HOST_LIBRARY names (another build's, an earlier
// commit's say), else `release`, this build's release library.
inline std::string hostLibrary(const std::string& release) {
    const char* other = ::getenv("KV_HOST_LIBRARY");
    return other != nullptr && *other != '\0' ? other : release;
}

// Runs `args` in `folder` (the test's working folder when empty) until it ends.
inline HostRun runHost(const std::vector<std::string>& args, const std::string& folder = "") {
    HostRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(125);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            text.append(chunk, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

}  // namespace kvtest
