#include "platform/replacing_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/folder.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/random.h"
#include "platform/standard_numbers.h"

namespace rt {

#ifdef KV_TEST_HOOKS
void pauseForTesting(WriterStep step);
#endif

namespace {

// Bytes per write to what is written through, as writeAll gives them to a file (see there): a
// regular file behind a descriptor (-E's file without a name, `host > out.bin`) takes them into
// its page cache alike. In 1 MiB calls, -E of 512 MiB of zipped text on a busy machine spent 2.4
// to 2.8 times the processor time of 32 KiB calls, most of it in the kernel's copy into the page
// cache, and took 1.35 to 2.4 times as long (medians of 8 and 16 pairs, beside other builds and
// with a disk writer); in 32 KiB calls it took as long as the writer's own file.
constexpr size_t kThroughSlice = size_t{32} << 10;

// What stands at a target, as the writer treats it (see the policy in the header).
enum class AtTarget { Nothing, File, Stream, Descriptor, Refused };

struct Look {
    AtTarget at = AtTarget::Refused;
    int ownDescriptor = -1;  // Descriptor: the number in this process's table, -1 for another's
    std::string name;        // Descriptor of another process: the name to open it by
};

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// This process's number as the mounted /proc shows it, which is what /proc/self leads to: in a PID
// namespace that kept its parent's /proc, getpid() answers another number (1 for its first
// process), and a descriptor table named by the number /proc shows would be taken for another
// process's. Without /proc, getpid(); -1 (none) where a /proc is mounted that does not show this
// process (one of another PID namespace).
long ownNumberInProc() {
    char self[32];
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    if (n > 0 && allDigits(std::string_view(self, static_cast<size_t>(n))))
        return std::stol(std::string(self, static_cast<size_t>(n)));
    struct statfs fs {};
    if (::statfs("/proc", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return -1;
    return static_cast<long>(::getpid());
}

// Whether `folder` is a process's descriptor table in /proc ("/proc/<self|thread-self|pid>/fd",
// "/proc/<pid>/task/<tid>/fd"), read from its text: also where /proc is not mounted, /dev/stdout
// still names descriptor 1 of the process that follows it.
bool isDescriptorTable(const std::string& folder, bool* ours) {
    constexpr std::string_view kProc = "/proc/";
    if (folder.compare(0, kProc.size(), kProc) != 0 || folder.size() < 4 ||
        folder.compare(folder.size() - 3, 3, "/fd") != 0)
        return false;
    const std::string_view middle =
        std::string_view(folder).substr(kProc.size(), folder.size() - 3 - kProc.size());
    const size_t slash = middle.find('/');
    const std::string_view process = middle.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view rest = middle.substr(slash);
        if (rest.compare(0, 6, "/task/") != 0 || !allDigits(rest.substr(6))) return false;
    }
    if (process == "self" || process == "thread-self") {
        *ours = true;
        return slash == std::string_view::npos;
    }
    if (!allDigits(process)) return false;
    *ours = std::stol(std::string(process)) == ownNumberInProc();
    return true;
}

// Follows the links at `target` one by one. A name in a process's descriptor table, reached on
// the way (/dev/stdout -> /proc/self/fd/1), is that descriptor, whatever it leads to; otherwise
// what the last link leads to decides.
Look lookAt(const std::string& target) {
    Look look;
    std::string path = target;
    // As many links as the kernel follows in one path.
    for (int hop = 0; hop <= 40; ++hop) {
        const std::string folder = folderOf(path);
        const std::string base = baseNameOf(path);
        char* resolved = ::realpath(folder.c_str(), nullptr);
        const std::string real = resolved ? std::string(resolved) : folder;
        std::free(resolved);
        bool ours = false;
        if (allDigits(base) && isDescriptorTable(real, &ours)) {
            look.at = AtTarget::Descriptor;
            if (ours)
                look.ownDescriptor = std::stoi(base);
            else
                look.name = real + "/" + base;
            return look;
        }
        struct stat st {};
        if (!resolved) {
            // A folder on the way that is a link leading nowhere (/dev/fd without /proc): its
            // text is followed as a link's.
            char to[PATH_MAX];
            const ssize_t n = ::readlink(folder.c_str(), to, sizeof to - 1);
            if (n <= 0 || folder == path) {
                look.at = hop == 0 && errno == ENOENT && ::lstat(path.c_str(), &st) != 0 &&
                                  errno == ENOENT
                              ? AtTarget::Nothing
                              : AtTarget::Refused;
                return look;
            }
            to[n] = '\0';
            const std::string link(to, static_cast<size_t>(n));
            path = (link[0] == '/' ? link : folderOf(folder) + "/" + link) + "/" + base;
            continue;
        }
        const std::string named = real == "/" ? "/" + base : real + "/" + base;
        if (::lstat(named.c_str(), &st) != 0) {
            // A link that leads nowhere is refused as GNU cp refuses it: writing through would
            // create a file wherever the link points, replacing would destroy the link.
            look.at = hop == 0 && errno == ENOENT ? AtTarget::Nothing : AtTarget::Refused;
            return look;
        }
        if (S_ISLNK(st.st_mode)) {
            char to[PATH_MAX];
            const ssize_t n = ::readlink(named.c_str(), to, sizeof to - 1);
            if (n <= 0) return look;
            to[n] = '\0';
            path = to[0] == '/' ? std::string(to) : real + "/" + to;
            continue;
        }
        if (S_ISREG(st.st_mode))
            look.at = AtTarget::File;
        else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
            look.at = AtTarget::Stream;
        return look;
    }
    return look;  // a loop of links
}

// How another process holds its descriptor `name` ("/proc/<pid>/fd/<n>"), as the fdinfo beside it
// tells: its status flags (-1 when unknown) and its file's inode number (-1 when not shown).
struct Holding {
    long flags = -1;
    long long inode = -1;
};

Holding holdingOf(const std::string& name) {
    Holding held;
    const size_t at = name.rfind("/fd/");
    std::string text;
    if (at == std::string::npos ||
        readWholeFile(name.substr(0, at) + "/fdinfo/" + name.substr(at + 4), &text) != 0)
        return held;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const char* value = line.c_str() + colon + 1;
        char* after = nullptr;
        if (key == "flags") {
            const long flags = std::strtol(value, &after, 8);
            if (after != value) held.flags = flags;
        } else if (key == "ino") {
            const long long inode = std::strtoll(value, &after, 10);
            if (after != value) held.inode = inode;
        }
    }
    return held;
}

// Whether another process holds its descriptor for writing: opening the descriptor's name opens
// its file anew, for writing whenever the file's permissions allow it, whatever the holder opened
// it for, so only the holder's own access mode tells.
bool heldForWriting(const Holding& held) {
    const long mode = held.flags & O_ACCMODE;
    return held.flags >= 0 && (held.flags & O_PATH) == 0 && (mode == O_WRONLY || mode == O_RDWR);
}

AtTarget whatStandsAt(const std::string& target) {
    return lookAt(target).at;
}

// A folder of the system's own, where the writer never creates, renames or sweeps: /dev itself
// (not the folders in it, such as /dev/shm), and what the kernel shows as files (/proc, /sys,
// /dev/pts).
bool isSystemFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    const std::string real = resolved ? std::string(resolved) : folder;
    std::free(resolved);
    if (real == "/dev" || real == "/proc" || real.rfind("/proc/", 0) == 0 || real == "/sys" ||
        real.rfind("/sys/", 0) == 0)
        return true;
    struct statfs fs {};
    if (::statfs(real.c_str(), &fs) != 0) return false;
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC ||
           fs.f_type == DEVPTS_SUPER_MAGIC;
}

// The bits the process's umask takes away, read and never set: from /proc/self/status, else from
// what the kernel leaves of 0777 on a new unnamed file in the target's folder (dropped at once;
// what a plain create there gives, a default ACL of the folder included). Where neither tells,
// only the owner's bits of the writer's own 0600 file are known, and the rest is taken away.
mode_t umaskFor(const std::string& folder, int createdMode) {
    const int mask = processUmask();
    if (mask >= 0) return static_cast<mode_t>(mask);
    const UniqueFd probe = openUnnamedFile(folder, nullptr, 0777);
    struct stat st {};
    if (probe.valid() && ::fstat(probe.get(), &st) == 0)
        return static_cast<mode_t>(0777 & ~st.st_mode);
    return static_cast<mode_t>(0177 | (0600 & ~createdMode));
}

// The mode the file gets: the caller's, or the replaced file's with kKeepMode (never its
// set-user-ID or set-group-ID bit: the new content is not the program those bits were given to),
// else what a plain create gives; never more than the umask allows.
mode_t finalMode(const std::string& target, int mode, mode_t umaskBits) {
    mode_t wanted = mode >= 0 ? static_cast<mode_t>(mode) & 07777 : 0666;
    if (mode < 0) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) wanted = st.st_mode & 0777;
    }
    return wanted & ~umaskBits;
}

// A process killed while it wrote can leave a named file; a write of this process into a folder
// removes those no writer holds any more. The first write into a folder sweeps it; a later one
// sweeps it again when the folder changed since the last sweep looked at it (its modification
// time differs) by more than this process's own writers did, once kSweepAgainSeconds have passed:
// many files written into one folder do not list it again each time, a folder nobody else writes
// into is not listed again at all, and a long-lived process still removes what a sibling killed
// later left. A folder's record goes with the folder (forgetSweptFolder, called by deleteTree): a
// long-lived process makes and removes a work folder per opened container, and the records would
// otherwise pile up for its whole life.
constexpr int64_t kSweepAgainSeconds = 60;
constexpr int64_t kMicrosPerSecond = 1000000;

struct SweptFolder {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};   // the folder's modification time before the last sweep listed it
    int64_t sweptAt = 0;  // nowMicros() of the last sweep
};

struct SweptFolders {
    rt::ForkSafeMutex mutex;
    std::map<std::string, SweptFolder> folders;
};

// Never destroyed: work folders are still deleted (and forgotten here) by exit handlers that
// run after the statics of this file would be gone.
SweptFolders& sweptFolders() {
    static auto* swept = new SweptFolders;
    return *swept;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder's modification time, or {-1, -1} when it cannot be read.
timespec folderChanged(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 ? st.st_mtim : timespec{-1, -1};
}

void sweepFolderWhenDue(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    const int64_t now = nowMicros();
    SweptFolders& swept = sweptFolders();
    {
        std::lock_guard lock(swept.mutex);
        const auto [it, first] = swept.folders.try_emplace(folder);
        SweptFolder& record = it->second;
        const bool same = !first && record.device == st.st_dev && record.inode == st.st_ino;
        // A clock set back counts as time passed.
        const int64_t since = now - record.sweptAt;
        if (same && (sameTime(record.changed, st.st_mtim) ||
                     (since >= 0 && since < kSweepAgainSeconds * kMicrosPerSecond)))
            return;
        record = SweptFolder{st.st_dev, st.st_ino, st.st_mtim, now};
    }
    removeWriterLeftovers(folder);
}

// This process's writer changed `folder` (made or named a file there), which showed `before`
// just before: when nothing else changed it since the last sweep, the change is not one that
// calls for another sweep. (A change by someone else within the same tick of the file system's
// clock is not told apart; it is swept at the folder's next change.)
void ownChangeMade(const std::string& folder, const timespec& before) {
    if (before.tv_sec < 0) return;
    SweptFolders& swept = sweptFolders();
    std::lock_guard lock(swept.mutex);
    const auto it = swept.folders.find(folder);
    if (it != swept.folders.end() && sameTime(it->second.changed, before))
        it->second.changed = folderChanged(folder);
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

// Writes all of `size` bytes to what is written through; a descriptor of the host's that it set
// non-blocking (shared with this copy) is waited for instead of failing.
bool writeThrough(int fd, const void* bytes, size_t size) {
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kThroughSlice));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A write to a FIFO or socket whose reader went away raises SIGPIPE on the writing thread, whose
// default action would end the host. The signal is blocked on this thread for the write, one the
// write raised is taken back, and the thread's mask is restored: a SIGPIPE the host blocked stays
// blocked, and one pending before stays pending.
bool writeToPipe(int fd, const void* data, size_t size) {
    sigset_t pipe, before, pending;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &before) != 0) return false;
    const bool waitingBefore = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
    const bool written = writeThrough(fd, data, size);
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

// The refusal a writer reports for what stands at `target` and may not be written (see the policy
// in the header): EISDIR for a folder, EEXIST for anything else.
int refusedTargetError(const std::string& target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
}

// The named file for `target` (hiddenPattern, never an existing file, never through a link),
// under the writer's lock. Invalid with errno (a name the folder refuses as nameError tells).
UniqueFd makeHiddenFile(const std::string& target, std::string* path) {
    std::string temp = hiddenWorkPattern(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillUniqueLetters(temp);
        UniqueFd fd(aboveStandardNumbers(
            ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            errno = nameError(errno, temp);
            return fd;
        }
        holdWriterLock(fd.get());
        // A sweep that took the lock before this writer removed the file: another one is made.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0) return UniqueFd();
        if (::lstat(temp.c_str(), &named) != 0 || !sameFile(held, named)) continue;
        *path = std::move(temp);
        return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

void syncFolder(const std::string& folder) {
    UniqueFd fd(aboveStandardNumbers(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (fd.valid()) ::fsync(fd.get());
}

// A file system that keeps no modes (FAT through FUSE answers ENOSYS, others EPERM or EOPNOTSUPP)
// still keeps the file: the mode is what it can be there, and the write is no failure for it.
bool giveMode(int fd, int mode) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) == 0) return true;
    return errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP;
}

}  // namespace

int ReplacingFile::open(const std::string& target, int mode, Durability durability,
                        Streams streams) {
    abandon();
    if (target.empty() || target.back() == '/' || mode > 07777) return 77;
    target_ = target;
    mode_ = mode;
    durability_ = durability;
    failed_ = false;
    closed_ = false;
    flushed_ = false;
    error_ = 0;
    createdMode_ = 0600;
    const Look look = lookAt(target);
    switch (look.at) {
        case AtTarget::Refused:
            error_ = refusedTargetError(target);
            return 70;
        case AtTarget::Stream:
        case AtTarget::Descriptor: {
            // Refused before anything is opened: a FIFO's reader sees nothing at all.
            if (streams == Streams::Refused) {
                error_ = EEXIST;
                return 70;
            }
            const int rc = look.at == AtTarget::Stream
                               ? openThrough(target)
                               : openDescriptor(look.ownDescriptor, look.name);
            if (rc != 0 && error_ == 0) error_ = errno != 0 ? errno : EEXIST;
            return rc;
        }
        case AtTarget::Nothing:
        case AtTarget::File:
            break;
    }
    const std::string folder = folderOf(target);
    if (isSystemFolder(folder)) {
        error_ = EACCES;
        return 70;
    }
    sweepFolderWhenDue(folder);
    const timespec before = folderChanged(folder);
    bool unsupported = false;
    UniqueFd unnamed = openUnnamedFile(folder, &unsupported);
    if (unnamed.valid() && unnamedFileCanBeNamed(unnamed.get(), target)) {
        holdWriterLock(unnamed.get());
        fd_ = std::move(unnamed);
    } else if ((unnamed.valid() || unsupported) && openNamed(target)) {
        unnamed.reset();
    } else {
        error_ = errno;
        return 70;
    }
    ownChangeMade(folder, before);
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) createdMode_ = static_cast<int>(st.st_mode & 0777);
    umask_ = umaskFor(folder, createdMode_);
    return 0;
}

int ReplacingFile::openThrough(const std::string& target) {
#ifdef KV_TEST_HOOKS
    pauseForTesting(WriterStep::BeforeOpeningAStream);
#endif
    // Without a reader a FIFO refuses a non-blocking open (ENXIO) instead of waiting for one.
    UniqueFd fd(
        aboveStandardNumbers(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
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
    pipe_ = S_ISFIFO(st.st_mode);
    return 0;
}

int ReplacingFile::openDescriptor(int ownDescriptor, const std::string& name) {
    UniqueFd fd;
    if (ownDescriptor >= 0) {
        // The host's own descriptor: a copy of it, sharing its offset, so the bytes go where the
        // host's own writes to it go.
        fd.reset(aboveStandardNumbers(::fcntl(ownDescriptor, F_DUPFD_CLOEXEC, 0)));
    } else {
        // Another process's: only one it holds for writing, opened by its name, never created or
        // truncated; a regular file behind it takes the bytes at its end. What was opened must be
        // what that process held when it was looked at, not a file it opened under that number
        // meanwhile.
        const Holding held = holdingOf(name);
        if (!heldForWriting(held)) return 70;
        fd.reset(aboveStandardNumbers(
            ::open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
        const Holding still = holdingOf(name);
        struct stat opened {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || still.flags != held.flags ||
            still.inode != held.inode ||
            (held.inode >= 0 && static_cast<long long>(opened.st_ino) != held.inode))
            return 70;
    }
    const int flags = fd.valid() ? ::fcntl(fd.get(), F_GETFL) : -1;
    struct stat st {};
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0 ||
        ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
        return 70;
    if (ownDescriptor < 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return 70;
    fd_ = std::move(fd);
    through_ = true;
    pipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    return 0;
}

bool ReplacingFile::openNamed(const std::string& target) {
    std::string temp;
    UniqueFd fd = makeHiddenFile(target, &temp);
    if (!fd.valid()) return false;
    fd_ = std::move(fd);
    temp_ = std::move(temp);
    return true;
}

std::string ReplacingFile::readablePath() const {
    if (through_) return std::string();
    if (!temp_.empty()) return temp_;
    return fd_.valid() ? descriptorPath(fd_.get()) : std::string();
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (!fd_.valid() || closed_ || failed_) return false;
    if (pipe_)
        failed_ = !writeToPipe(fd_.get(), data, size);
    else
        failed_ =
            !(through_ ? writeThrough(fd_.get(), data, size) : writeAll(fd_.get(), data, size));
    if (failed_) error_ = errno;
    return !failed_;
}

int ReplacingFile::fail() {
    if (error_ == 0) error_ = errno;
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
    if (through_) {
        if (!failed_ && fd_.close()) return 0;
        if (error_ == 0) error_ = errno;
        return fail();
    }
    const int fd = fd_.get();
    bool done = !failed_ && giveMode(fd, finalMode(target_, mode_, umask_)) &&
                (durability_ == Durability::Remakeable || flush());
    // A file system that writes out at close (NFS) reports its write errors there, also at the
    // close of a duplicate: the descriptor, and the writer's lock with it, stay. The duplicate is
    // close-on-exec as every descriptor of the writer: a program another thread starts meanwhile
    // inherits none.
    if (done) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        done = copy >= 0 && ::close(copy) == 0;
    }
    return done ? 0 : fail();
}

// Names the unnamed file: the target's own name when nothing stands there, else a hidden name
// renamed over the target (linkat never replaces an entry).
bool ReplacingFile::nameUnnamed(bool replacing) {
    if (!replacing) {
        if (nameWithoutReplacing({fd_.get(), ""}, target_)) return true;
        // Something came to stand there since it was looked at.
        if (errno != EEXIST || whatStandsAt(target_) != AtTarget::File || !flush()) return false;
    }
    std::string hidden = hiddenWorkPattern(target_);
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
        if (nameWithoutReplacing({-1, temp_}, target_)) return true;
        // Something came to stand there since it was looked at.
        if (errno != EEXIST || whatStandsAt(target_) != AtTarget::File || !flush()) return false;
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
    // A file that replaces another is on disk first; the flush of a large file takes a while, so
    // what stands at the target is looked at again after it, just before the file takes the
    // name: only a regular file (or a link to one) is ever replaced.
    if (whatStandsAt(target_) == AtTarget::File && !flush()) return fail();
#ifdef KV_TEST_HOOKS
    pauseForTesting(WriterStep::AfterTheFlush);
#endif
    const AtTarget at = whatStandsAt(target_);
    if (at != AtTarget::Nothing && at != AtTarget::File) {
        error_ = refusedTargetError(target_);
        return fail();
    }
    const bool replacing = at == AtTarget::File;
    if (replacing && !flush()) return fail();
    const std::string folder = folderOf(target_);
    const timespec before = folderChanged(folder);
    if (!(temp_.empty() ? nameUnnamed(replacing) : renameNamed(replacing))) return fail();
    ownChangeMade(folder, before);
    temp_.clear();
    abandon();
    if (flushed_) syncFolder(folder);
    return 0;
}

void ReplacingFile::abandon() {
    const int error = errno;
    if (!temp_.empty())
        dropHiddenFile(fd_, temp_);
    else
        fd_.reset();
    temp_.clear();
    errno = error;
    closed_ = false;
    through_ = false;
    pipe_ = false;
}

#ifdef KV_TEST_HOOKS
namespace {
rt::NeverDestroyed<rt::ForkSafeMutex> gPauseMutex;
WriterStep gPauseStep = WriterStep::None;
NeverDestroyed<std::function<void()>> gPause;
}  // namespace

void pauseWriterForTesting(WriterStep step, std::function<void()> pause) {
    std::lock_guard lock(*gPauseMutex);
    gPauseStep = step;
    *gPause = std::move(pause);
}

void pauseForTesting(WriterStep step) {
    std::function<void()> pause;
    {
        std::lock_guard lock(*gPauseMutex);
        if (step != gPauseStep || !*gPause) return;
        pause = *gPause;
    }
    pause();
}
#endif

// Linking the file itself once to find out would spend it (an unnamed file that had a name and
// lost it cannot be linked again): a second unnamed file is linked under a hidden name of the
// writer's shape (which a sweep removes, should the process end before it is unlinked again).
bool unnamedFileCanBeNamed(int fd, const std::string& target) {
    if (::access(descriptorPath(fd).c_str(), F_OK) == 0) return true;
    const UniqueFd probe = openUnnamedFile(folderOf(target));
    if (!probe.valid()) return false;
    holdWriterLock(probe.get());
    std::string name = hiddenWorkPattern(target);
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

UniqueFd openHiddenFile(const std::string& target, std::string* path) {
    const std::string folder = folderOf(target);
    sweepFolderWhenDue(folder);
    const timespec before = folderChanged(folder);
    UniqueFd fd = makeHiddenFile(target, path);
    if (fd.valid()) ownChangeMade(folder, before);
    return fd;
}

void dropHiddenFile(UniqueFd& fd, const std::string& path) {
    const int error = errno;
    struct stat held {};
    const bool known = fd.valid() && ::fstat(fd.get(), &held) == 0;
    fd.reset();
    // Once the lock is gone a sweep may remove the file first; only the very file is removed.
    struct stat named {};
    if (!path.empty() && ::lstat(path.c_str(), &named) == 0 && (!known || sameFile(held, named)))
        ::unlink(path.c_str());
    errno = error;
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
    while (it != swept.folders.end() && it->first.compare(0, inside.size(), inside) == 0)
        it = swept.folders.erase(it);
}

size_t sweptFolderCount() {
    SweptFolders& swept = sweptFolders();
    std::lock_guard lock(swept.mutex);
    return swept.folders.size();
}

}  // namespace rt
