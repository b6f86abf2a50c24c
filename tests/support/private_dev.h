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
// `body` (returning "" on success, else what went wrong) as `user`. With `hideProcToo` an empty
// tmpfs lies over /proc as well. The child ends with _exit.
template <typename Prepare, typename Body>
ProcFreeRun runWithPrivateDev(uid_t user, bool hideProcToo, Prepare prepare, Body body) {
    const auto setup = [&]() -> std::string {
        if (::mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=16m,mode=755") != 0)
            return std::string("skip: a tmpfs over /dev: ") + std::strerror(errno);
        if (::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)) != 0 ||
            ::chmod("/dev/null", 0666) != 0 || ::chmod("/dev/zero", 0666) != 0 ||
            ::symlink("/proc/self/fd", "/dev/fd") != 0 ||
            ::symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
            ::symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
            ::symlink("/proc/self/fd/2", "/dev/stderr") != 0)
            return std::string("the private /dev cannot be filled: ") + std::strerror(errno);
        if (hideProcToo) {
            const std::string hidden = coverProc();
            if (!hidden.empty()) return hidden;
        }
        return prepare();
    };
    return runInMountNamespace(user, "a /dev of its own", setup, body);
}

}  // namespace kvtest
