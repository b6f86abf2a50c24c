// Runs part of a test with a /dev of its own: a forked child in a private mount namespace with a
// tmpfs over /dev that holds what a system's /dev holds for a writer (null, zero, and the links
// stdin, stdout, stderr, fd into /proc/self/fd), optionally with /proc hidden too, then under
// another user's ids if asked. Whatever the child does to /dev, the machine's own /dev stays as it
// was. Making the namespace needs root; callers skip with the reason when it is refused.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/without_proc.h"

namespace kvtest {

// Runs `prepare` as root once the private /dev is there (to put what a row needs into it), then
// `body` (returning "" on success, else what went wrong) as `user`. With `hideProc` an empty
// tmpfs lies over /proc as well. The child ends with _exit.
template <typename Prepare, typename Body>
ProcFreeRun runWithPrivateDev(uid_t user, bool hideProc, Prepare prepare, Body body) {
    ProcFreeRun run;
    if (::geteuid() != 0) {
        run.skipped = true;
        run.failure = "a /dev of its own needs a private mount namespace, which needs root";
        return run;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        run.failure = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        auto report = [&](const std::string& text) {
            const ssize_t unused = ::write(pipeFds[1], text.data(), text.size());
            (void)unused;
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0)
            report(std::string("skip: unshare(CLONE_NEWNS): ") + std::strerror(errno));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report(std::string("skip: making / private: ") + std::strerror(errno));
        if (::mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=16m,mode=755") != 0)
            report(std::string("skip: a tmpfs over /dev: ") + std::strerror(errno));
        if (::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)) != 0 ||
            ::chmod("/dev/null", 0666) != 0 || ::chmod("/dev/zero", 0666) != 0 ||
            ::symlink("/proc/self/fd", "/dev/fd") != 0 ||
            ::symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
            ::symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
            ::symlink("/proc/self/fd/2", "/dev/stderr") != 0)
            report(std::string("the private /dev cannot be filled: ") + std::strerror(errno));
        if (hideProc) {
            if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") !=
                0)
                report(std::string("skip: a tmpfs over /proc: ") + std::strerror(errno));
            if (::access("/proc/self/fd", F_OK) == 0) report("/proc/self/fd is still there");
        }
        const std::string prepared = prepare();
        if (!prepared.empty()) report(prepared);
        if (user != kStayRoot &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
             ::setresuid(user, user, user) != 0))
            report(std::string("cannot become user ") + std::to_string(user));
        report(body());
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.failure = "the child ended abnormally (status " + std::to_string(status) + "): " + text;
    } else if (text.rfind("skip: ", 0) == 0) {
        run.skipped = true;
        run.failure = text.substr(6);
    } else {
        run.failure = text;
    }
    return run;
}

}  // namespace kvtest
