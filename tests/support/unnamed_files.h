// What another process writes into files without a name (O_TMPFILE): they show only among its
// descriptors, whose links read "<folder>/#<inode> (deleted)". Tests wait for one to hold bytes
// to know that a writing is under way before they end the process. And the systems on which an
// unnamed file cannot be named the usual way: without /proc, and on kernels before 6.10, which
// link a descriptor itself (AT_EMPTY_PATH) only for a process with CAP_DAC_READ_SEARCH.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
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

// For a forked child run as root: hides /proc behind an empty tmpfs in a mount namespace of the
// child's own, as chroots and minimal sandboxes run. False (errno set) where the system refuses.
inline bool hideProc() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") == 0 &&
           ::access("/proc/self", F_OK) != 0;
}

// Installs in this process, for good, a seccomp filter whose `rules` see this machine's system
// calls (another architecture's pass) with the call's number loaded, and return an action.
inline bool refuseSystemCalls(std::vector<struct sock_filter> rules) {
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    filter.insert(filter.end(), rules.begin(), rules.end());
    struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// From now on linkat with AT_EMPTY_PATH fails with ENOENT in this process, as kernels before 6.10
// make it fail for a process without CAP_DAC_READ_SEARCH. For a forked child: it cannot be undone.
inline bool refuseEmptyPathLinks() {
    return refuseSystemCalls({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags, linkat's fifth argument (its low half, on this little-endian machine).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOENT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

// From now on every hard link fails with EPERM in this process (link and linkat), as on a file
// system that takes none (vfat). For a forked child: it cannot be undone.
inline bool refuseLinks() {
    return refuseSystemCalls({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

}  // namespace kvtest
