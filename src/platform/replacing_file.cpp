#include "platform/replacing_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/random.h"

namespace rt {
namespace {

// Enough of the target's name to tell whose temporary file it is, short enough that the name
// stays within NAME_MAX for any target name.
constexpr size_t kNameInTemp = 64;

// What stands at a target, as the writer treats it (see the policy in the header).
enum class AtTarget { Nothing, File, Stream, Refused };

AtTarget whatStandsAt(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return errno == ENOENT ? AtTarget::Nothing : AtTarget::Refused;
    // A link that leads nowhere is refused as GNU cp refuses it: writing through would create a
    // file wherever the link points, replacing would destroy the link.
    if (S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) != 0) return AtTarget::Refused;
    if (S_ISREG(st.st_mode)) return AtTarget::File;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return AtTarget::Stream;
    return AtTarget::Refused;
}

// The bits the process's umask takes away, read and never set. Without /proc only what the kernel
// left of 0600 on the new file tells: the owner's read and write bits; the rest is taken away.
mode_t umaskBits(int createdMode) {
    const int mask = processUmask();
    if (mask >= 0) return static_cast<mode_t>(mask);
    return static_cast<mode_t>(0177 | (0600 & ~createdMode));
}

mode_t finalMode(const std::string& target, int mode, int createdMode) {
    if (mode < 0) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    }
    const mode_t wanted = mode >= 0 ? static_cast<mode_t>(mode) & 07777 : 0666;
    return wanted & ~umaskBits(createdMode);
}

// A process killed while it wrote can leave a named file; the first write of this process into a
// folder removes those no writer holds any more. Once per folder, so that many files written into
// one folder do not list it again each time. A folder's record goes with the folder
// (forgetSweptFolder, called by deleteTree): a long-lived process makes and removes a work folder
// per opened container, and the records would otherwise pile up for its whole life.
struct SweptFolders {
    std::mutex mutex;
    std::set<std::string> folders;
};

// Never destroyed: work folders are still deleted (and forgotten here) by exit handlers that
// run after the statics of this file would be gone.
SweptFolders& sweptFolders() {
    static auto* swept = new SweptFolders;
    return *swept;
}

void sweepFolderOnce(const std::string& folder) {
    SweptFolders& swept = sweptFolders();
    {
        std::lock_guard lock(swept.mutex);
        if (!swept.folders.insert(folder).second) return;
    }
    removeWriterLeftovers(folder);
}

// ".<up to kNameInTemp bytes of the target's name>.kvtmp-<pid>-XXXXXX" in the target's folder.
std::string hiddenPattern(const std::string& target) {
    return folderOf(target) + "/." + baseNameOf(target).substr(0, kNameInTemp) +
           std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
}

// The writer's lock (see the header). A file system that takes no locks leaves the file to the
// sweep's rule by age.
void holdWriterLock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the unnamed file `fd` could be given a name at the end: through /proc/self/fd when it
// shows the descriptor, else by linking a descriptor itself, tried on a second unnamed file
// (linking the file itself once would spend it: an unnamed file that had a name and lost it
// cannot be linked again).
bool unnamedFilesCanBeNamed(int fd, const std::string& target) {
    if (::access(descriptorPath(fd).c_str(), F_OK) == 0) return true;
    const UniqueFd probe = openUnnamedFile(folderOf(target));
    if (!probe.valid()) return false;
    holdWriterLock(probe.get());
    std::string name = hiddenPattern(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillUniqueLetters(name);
        if (linkUnnamedFile(probe.get(), name)) {
            ::unlink(name.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A write to a FIFO whose reader went away raises SIGPIPE on the writing thread, whose default
// action would end the host. The signal is blocked on this thread for the write, one the write
// raised is taken back, and the thread's mask is restored; a SIGPIPE pending before stays.
bool writeToFifo(int fd, const void* data, size_t size) {
    sigset_t pipe, before, pending;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &before) != 0) return false;
    const bool waitingBefore = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
    const bool written = writeAll(fd, data, size);
    const int error = errno;
    if (!written && error == EPIPE && !waitingBefore) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

void syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

int ReplacingFile::open(const std::string& target, int mode, Durability durability) {
    abandon();
    if (target.empty() || target.back() == '/' || mode > 07777) return 77;
    target_ = target;
    mode_ = mode;
    durability_ = durability;
    failed_ = false;
    closed_ = false;
    flushed_ = false;
    createdMode_ = 0600;
    const AtTarget at = whatStandsAt(target);
    switch (at) {
        case AtTarget::Refused:
            return 70;
        case AtTarget::Stream:
            return openThrough(target);
        case AtTarget::Nothing:
        case AtTarget::File:
            break;
    }
    const std::string folder = folderOf(target);
    sweepFolderOnce(folder);
    bool unsupported = false;
    UniqueFd unnamed = openUnnamedFile(folder, &unsupported);
    if (unnamed.valid() && unnamedFilesCanBeNamed(unnamed.get(), target)) {
        holdWriterLock(unnamed.get());
        fd_ = std::move(unnamed);
    } else if ((unnamed.valid() || unsupported) && openNamed(target)) {
        unnamed.reset();
    } else {
        return 70;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) createdMode_ = static_cast<int>(st.st_mode & 0777);
    return 0;
}

int ReplacingFile::openThrough(const std::string& target) {
    // Without a reader a FIFO refuses a non-blocking open (ENXIO) instead of waiting for one.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // What was opened is checked, not what was looked at: a regular file put there meanwhile is
    // neither written through nor changed by the open.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 ||
        !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return 70;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return 70;
    fd_ = std::move(fd);
    through_ = true;
    fifo_ = S_ISFIFO(st.st_mode);
    return 0;
}

bool ReplacingFile::openNamed(const std::string& target) {
    std::string temp = hiddenPattern(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillUniqueLetters(temp);
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return false;
        }
        holdWriterLock(fd.get());
        // A sweep that took the lock before this writer removed the file: another one is made.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0) return false;
        if (::lstat(temp.c_str(), &named) != 0 || !sameFile(held, named)) continue;
        fd_ = std::move(fd);
        temp_ = std::move(temp);
        return true;
    }
    return false;
}

std::string ReplacingFile::readablePath() const {
    if (through_) return std::string();
    if (!temp_.empty()) return temp_;
    return fd_.valid() ? descriptorPath(fd_.get()) : std::string();
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (!fd_.valid() || closed_ || failed_) return false;
    failed_ = !(fifo_ ? writeToFifo(fd_.get(), data, size) : writeAll(fd_.get(), data, size));
    return !failed_;
}

int ReplacingFile::fail() {
    abandon();
    return 70;
}

bool ReplacingFile::flush() {
    if (!flushed_) flushed_ = ::fdatasync(fd_.get()) == 0;
    return flushed_;
}

int ReplacingFile::close() {
    if (!isOpen()) return 77;
    if (closed_) return 0;
    closed_ = true;
    if (through_) return !failed_ && fd_.close() ? 0 : fail();
    const int fd = fd_.get();
    bool done = !failed_ && ::fchmod(fd, finalMode(target_, mode_, createdMode_)) == 0 &&
                (durability_ == Durability::Remakeable || flush());
    // A file system that writes out at close (NFS) reports its write errors there, also at the
    // close of a duplicate: the descriptor, and the writer's lock with it, stay.
    if (done) {
        const int copy = ::dup(fd);
        done = copy >= 0 && ::close(copy) == 0;
    }
    return done ? 0 : fail();
}

// Names the unnamed file: the target's own name when nothing stands there, else a hidden name
// renamed over the target (linkat never replaces an entry).
bool ReplacingFile::nameUnnamed(bool replacing) {
    if (!replacing) {
        if (linkUnnamedFile(fd_.get(), target_)) return true;
        // Something came to stand there since it was looked at.
        if (errno != EEXIST || whatStandsAt(target_) != AtTarget::File || !flush()) return false;
    }
    std::string hidden = hiddenPattern(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillUniqueLetters(hidden);
        if (linkUnnamedFile(fd_.get(), hidden)) {
            if (::rename(hidden.c_str(), target_.c_str()) == 0) return true;
            const int error = errno;
            ::unlink(hidden.c_str());
            errno = error;
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::renameNamed(bool replacing) {
    if (!replacing) {
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST) {
            if (whatStandsAt(target_) != AtTarget::File || !flush()) return false;
        } else if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
    }
    return ::rename(temp_.c_str(), target_.c_str()) == 0;
}

int ReplacingFile::commit() {
    if (through_) {
        const int rc = close();
        if (rc == 0) abandon();
        return rc;
    }
    if (!isOpen()) return 77;
    if (const int rc = close()) return rc;
    // Looked at again: only a regular file (or a link to one) is ever replaced.
    const AtTarget at = whatStandsAt(target_);
    if (at != AtTarget::Nothing && at != AtTarget::File) return fail();
    const bool replacing = at == AtTarget::File;
    if (replacing && !flush()) return fail();
    if (!(temp_.empty() ? nameUnnamed(replacing) : renameNamed(replacing))) return fail();
    temp_.clear();
    abandon();
    if (flushed_) syncFolder(folderOf(target_));
    return 0;
}

void ReplacingFile::abandon() {
    // The named file loses its name before its descriptor (and the lock) goes.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    fd_.reset();
    closed_ = false;
    through_ = false;
    fifo_ = false;
}

void forgetSweptFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return;
    const std::string inside = path == "/" ? path : path + "/";
    SweptFolders& swept = sweptFolders();
    std::lock_guard lock(swept.mutex);
    swept.folders.erase(path);
    auto it = swept.folders.lower_bound(inside);
    while (it != swept.folders.end() && it->compare(0, inside.size(), inside) == 0)
        it = swept.folders.erase(it);
}

size_t sweptFolderCount() {
    SweptFolders& swept = sweptFolders();
    std::lock_guard lock(swept.mutex);
    return swept.folders.size();
}

}  // namespace rt
