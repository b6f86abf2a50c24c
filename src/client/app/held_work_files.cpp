/*
 * Marks this process's work files with a shared flock and removes files that no process has
 * locked. holdWorkFile stores the locked descriptor in a map by path, renameHeldWorkFile moves it
 * to the new name, and releaseWorkFile erases it, which closes the descriptor and ends the lock.
 * heldMutex guards the map, but the wait for a file lock happens outside it, so one slow file does
 * not stop the other threads.
 */
#include "client/app/held_work_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "client/app/ending_signals.h"
#include "client/app/frame_misc.h"
#include "foundation/logger.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"

namespace kv::client {

namespace {

std::mutex heldMutex;
// The descriptor that carries each held file's lock, by the file's current name.
std::map<std::string, rt::UniqueFd>& held() {
    static std::map<std::string, rt::UniqueFd> files;
    return files;
}

// The regular file at `path`, opened without following a link and without waiting on a pipe.
rt::UniqueFd openRegular(const std::string& path, struct stat* st) {
    // O_CLOEXEC matters for the lock: flock belongs to the open file, so a started program that
    // inherited the descriptor would keep the file held after this process has ended.
    rt::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) fd.reset();
    return fd;
}

bool lockNow(int fd, int operation) {
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool holdWorkFile(const std::string& path) {
    struct stat st {};
    rt::UniqueFd fd = openRegular(path, &st);
    // Waits only while a sweep holds the file to look at it; it lets go at once.
    if (!fd.valid() || !lockNow(fd.get(), LOCK_SH)) return false;
    const std::lock_guard lock(heldMutex);
    held()[path] = std::move(fd);
    return true;
}

bool renameHeldWorkFile(const std::string& from, const std::string& to) {
    const bool listed = removeOnEndingSignal(to);
    if (!rt::nameWithoutReplacing({-1, from}, to)) {
        if (listed) forgetOnEndingSignal(to);
        return false;
    }
    forgetOnEndingSignal(from);
    const std::lock_guard lock(heldMutex);
    auto it = held().find(from);
    if (it != held().end()) {
        // Only the key changes. The descriptor stays open throughout, so there is no moment in
        // which a sweep could find the file unheld.
        held()[to] = std::move(it->second);
        held().erase(from);
    }
    return true;
}

void releaseWorkFile(const std::string& path) {
    {
        const std::lock_guard lock(heldMutex);
        held().erase(path);
    }
    forgetOnEndingSignal(path);
}

bool workFileHeld(const std::string& path) {
    struct stat st {};
    const rt::UniqueFd fd = openRegular(path, &st);
    // EWOULDBLOCK tells a lock held elsewhere from any other failure. Separate opens conflict even
    // within one process, so this program's own holds count too. If the lock is obtained, it goes
    // again when fd closes at the return.
    return fd.valid() && !lockNow(fd.get(), LOCK_EX | LOCK_NB) && errno == EWOULDBLOCK;
}

int removeAbandonedWorkFiles(const std::string& folder, const char* pattern,
                             const std::string& namingPrefix, int64_t now) {
    std::vector<std::string> paths;
    ListFilesInFolder(folder, pattern, paths);
    int removed = 0;
    for (const std::string& path : paths) {
        const std::string name = rt::baseNameOf(path);
        struct stat st {};
        // With `now` at 10000 and a grace of 600 seconds, a prefixed file changed at 9500 is left
        // alone and one changed at 9400 goes on to the lock test. A file whose status cannot be
        // read is skipped as well.
        if (!namingPrefix.empty() && name.compare(0, namingPrefix.size(), namingPrefix) == 0 &&
            (::lstat(path.c_str(), &st) != 0 || int64_t(st.st_ctime) > now - kNamingGraceSeconds))
            continue;
        if (!rt::removeUnheldFile(path)) continue;
        LogMessage(kLogInfo, "Delete created kvc file [" + path +
                                 "] because no running program holds it any more");
        ++removed;
    }
    return removed;
}

}  // namespace kv::client
