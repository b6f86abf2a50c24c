// Runs part of a test where /proc is not mounted, as chroots and minimal sandboxes run: a forked
// child in a private mount namespace with an empty tmpfs over /proc, optionally under another
// user's ids; runInMountNamespace is the same child with a setup of the caller's (private_dev.h).
// Making the namespace needs root; callers skip with the reason when it is refused.
#pragma once

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kvtest {

// What a run without /proc gave: `skipped` with the reason when it could not be set up, else
// `failure` ("" when `body` succeeded).
struct ProcFreeRun {
    bool skipped = false;
    std::string failure;
};

// The user ids a run takes after hiding /proc: 0 stays root; another switches the group and user
// (with no supplementary groups) to that number, as an unprivileged process runs.
inline constexpr uid_t kStayRoot = 0;
inline constexpr uid_t kNobody = 65534;

// Gives `folder` and everything below it to `user` (its group the same number), so that a run as
// that user writes there; nothing changes for kStayRoot.
inline void handOverTree(const std::string& folder, uid_t user) {
    if (user == kStayRoot) return;
    ::lchown(folder.c_str(), user, user);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::lchown(it->path().c_str(), user, user);
}

// Runs `body` (returning "" on success, else what went wrong) in a forked child in a private
// mount namespace, after `setup` (run as root there; it returns "" when ready, "skip: <reason>"
// when this system cannot do it, else what went wrong), as `user`. The child ends with _exit: no
// exit handlers, no destructors of the test's objects.
template <typename Setup, typename Body>
ProcFreeRun runInMountNamespace(uid_t user, const char* needs, Setup setup, Body body) {
    ProcFreeRun run;
    if (::geteuid() != 0) {
        run.skipped = true;
        run.failure = std::string(needs) + " needs a private mount namespace, which needs root";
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
        const std::string ready = setup();
        if (!ready.empty()) report(ready);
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

// An empty tmpfs over /proc, in the child of runInMountNamespace: "" when /proc is hidden.
inline std::string coverProc() {
    if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0)
        return std::string("skip: a tmpfs over /proc: ") + std::strerror(errno);
    if (::access("/proc/self/fd", F_OK) == 0) return "/proc/self/fd is still there";
    return "";
}

// Runs `body` (returning "" on success, else what went wrong) in a child that sees no /proc, as
// `user`.
template <typename Body>
ProcFreeRun runWithoutProc(uid_t user, Body body) {
    return runInMountNamespace(user, "hiding /proc", coverProc, body);
}

}  // namespace kvtest
