// Starts a program for a window test the way a user's desktop would, in a process group of its
// own, so that the test can find every process of it (web engine helpers included) and end them
// all if a case fails. Its standard input is /dev/null; its output and errors go to one file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

// Starts `arguments` (the program first) in a new process group, with this process's
// environment plus `extra` ("NAME=value", a name given again replaces the inherited value; an
// ASAN_OPTIONS given adds to this process's). The program's exit-time leak scan is left out:
// LeakSanitizer may crash reading the dynamic TLS of the libraries a windowed program opens, and
// the scan would hold the program's end back for seconds. Its process number (also the group's),
// 0 when it could not be started.
inline pid_t startInOwnGroup(std::vector<std::string> arguments, const std::string& output,
                             std::vector<std::string> extra = {}) {
    const std::string asanName = "ASAN_OPTIONS=";
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asan = asanName + (inherited && *inherited ? inherited + std::string(":") : "");
    for (auto given = extra.begin(); given != extra.end();)
        if (given->rfind(asanName, 0) == 0) {
            asan += given->substr(asanName.size()) + ":";
            given = extra.erase(given);
        } else {
            ++given;
        }
    extra.push_back(asan + "detect_leaks=0");
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& given : extra)
            if (entry.rfind(given.substr(0, given.find('=') + 1), 0) == 0) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : 0;
}

// While it lives, the programs' orphans come to this process, as they come to a session's service
// manager: otherwise a program's process group, left without a parent in the session when the
// program ends, is sent a hang-up by the system, which ends a stopped process whatever the
// program did. At its end, whatever is left of process group `group` is killed and reaped.
struct OrphansTakenIn {
    pid_t group = 0;
    OrphansTakenIn() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphansTakenIn() {
        if (group > 0) ::kill(-group, SIGKILL);
        while (group > 0 && (::waitpid(-group, nullptr, 0) > 0 || errno == EINTR)) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphansTakenIn(const OrphansTakenIn&) = delete;
    OrphansTakenIn& operator=(const OrphansTakenIn&) = delete;
};

}  // namespace kvtest
