/*
 * Makes, lists, copies and deletes folders, and sweeps out what ended processes left behind. The
 * sweeps start from names: leftoverPid reads the process number at a name's end. removeLeftovers
 * then asks whether that process still runs, while removeWriterLeftovers goes by the lock on the
 * file, and by its age where no lock can be had. copyTree opens both roots and copyEntries
 * recurses through descriptors, keeping paths only to report a failure. deleteTree walks with nftw
 * and, once all is gone, takes the path off the lists kept for sweeping and for ending signals.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/ending_signal_list.h"
#include "platform/never_destroyed.h"
#include "platform/random.h"
#include "platform/replacing_file.h"
#include "platform/standard_numbers.h"
#include "platform/unique_fd.h"

namespace rt {
namespace {

// nftw passes no context to its callback: the failing path of the deletion running on this
// thread is kept here.
std::string& deleteFailure() {
    return PerThread<struct DeleteFailure, std::string>::get();
}

// Called by nftw for each entry, contents before their folder (FTW_DEPTH), so rmdir meets a folder
// already emptied. A result other than 0 stops the walk, which leaves the first failing path in
// deleteFailure.
int deleteOne(const char* path, const struct stat*, int type, struct FTW*) {
    int rc;
    switch (type) {
        case FTW_DP:
            rc = ::rmdir(path);
            break;
        case FTW_F:
        case FTW_SL:
        case FTW_SLN:
            rc = ::unlink(path);
            break;
        default:  // FTW_DNR, FTW_NS, FTW_D: cannot be walked safely
            rc = -1;
            break;
    }
    if (rc != 0) {
        deleteFailure() = path;
        return 1;
    }
    return 0;
}

}  // namespace

// The umask still takes bits from `mode`, as mkdir applies it. An entry already at `path` is a
// failure (85), unlike in ensurePrivateFolder.
int createFolder(const std::string& path, int mode) {
    if (path.empty()) return 77;
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode) & 07777) == 0 ? 0 : 85;
}

// chmod follows links and ignores the umask, so the bits are set exactly as given.
int setPermissions(const std::string& path, int mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode) & 07777) == 0 ? 0 : 69;
}

int permissions(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int ensurePrivateFolder(const std::string& path) {
    if (path.empty()) return 85;
    // EEXIST says only that something has the name; the open below refuses a file or a link there,
    // and the owner check a folder of another user.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return 85;
    // Checked through a descriptor opened without following a link, so the folder checked is
    // the folder changed.
    const int fd =
        aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0) return 85;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Only a folder open to group or others is changed: 0755 becomes 0700, while 0500 stays as it
    // is.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    ::close(fd);
    return ok ? 0 : 85;
}

std::string makeUniqueFolder(const std::string& parent, const std::string& prefix, FolderEnd end) {
    // A slash in the prefix would put the folder somewhere other than directly in `parent`.
    if (parent.empty() || prefix.find('/') != std::string::npos) return "";
    std::string pattern = parent;
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix + "XXXXXX";
    if (end == FolderEnd::Kept) return ::mkdtemp(pattern.data()) ? pattern : std::string();
    // As mkdtemp makes it, but the name is listed before the folder exists.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt overwrites the same last six characters, so a clash simply draws a new
        // name. The -1 keeps the terminating zero of kLetters out of the draw.
        for (size_t i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = kLetters[randomBelow(sizeof kLetters - 1)];
        // A signal arriving between the two calls thus finds the name already listed. If listing
        // fails, the folder is made all the same.
        const bool listed = listForEndingSignal(pattern);
        if (::mkdir(pattern.c_str(), 0700) == 0) return pattern;
        const int error = errno;
        // After EEXIST the folder at this name is someone else's, so the name must not stay on the
        // list. Only a clash is worth another attempt; other errors would repeat.
        if (listed) unlistForEndingSignal(pattern);
        if (error != EEXIST) break;
    }
    return "";
}

// Returns the process number in a name ending in marker, number, "-" and six letters or digits,
// else 0. After the marker, "123-AbC9xZ" has 10 characters with "-" at index 3, which leaves "123"
// and gives 123. The last occurrence of the marker counts, so a marker earlier in the name does no
// harm.
long leftoverPid(std::string_view name, std::string_view marker) {
    const size_t at = marker.empty() ? std::string_view::npos : name.rfind(marker);
    if (at == std::string_view::npos) return 0;
    const std::string_view tail = name.substr(at + marker.size());
    // "<pid>-XXXXXX": the six characters mkstemp and mkdtemp fill in.
    if (tail.size() < 8 || tail[tail.size() - 7] != '-') return 0;
    for (char c : tail.substr(tail.size() - 6))
        if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
    const std::string_view digits = tail.substr(0, tail.size() - 7);
    // Nine digits stay below 2^31, so neither the sum nor a later cast to pid_t overflows. Without
    // a leading zero the result cannot be 0, which means "no leftover" to the callers.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Signal 0 delivers nothing and only checks that the process exists. Zero and negative numbers are
// turned away first because kill takes them for process groups. A number reused by a later process
// counts as running, which errs towards keeping a leftover.
bool processRuns(long pid) {
    if (pid <= 0) return false;
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int removeLeftovers(const std::string& folder, std::string_view marker) {
    // All names are gathered before the first removal, so the deletions do not change a folder
    // that is still being read.
    std::vector<std::string> names;
    if (listFolder(folder, &names) != 0) return 0;
    int removed = 0;
    const long self = static_cast<long>(::getpid());
    for (const std::string& name : names) {
        const long pid = leftoverPid(name, marker);
        if (pid == 0 || pid == self || processRuns(pid)) continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        // lstat judges a link itself and not what it points to; only entries of the effective user
        // are removed.
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        const bool gone = S_ISDIR(st.st_mode) ? deleteTree(path) == 0 : ::unlink(path.c_str()) == 0;
        if (gone) ++removed;
    }
    return removed;
}

bool isWriterFileName(std::string_view name) {
    const size_t at = name.rfind(kTempMarker);
    // A marker at index 2 or later leaves room for the dot and at least one character of the
    // target's name, as hiddenWorkPattern builds it.
    return name.size() > 1 && name[0] == '.' && at != std::string_view::npos && at >= 2 &&
           leftoverPid(name, kTempMarker) != 0;
}

namespace {

// An entry as getdents64 gives it.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    // Length of this whole record, padding included; adding it to the record's offset gives the
    // next one.
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Removes the writer's file at `path` (seen as `listed`) when no writer holds it.
bool removeUnheld(const std::string& path, const struct stat& listed) {
    // O_NONBLOCK keeps the open from waiting should a pipe have taken the name since the lstat;
    // O_NOFOLLOW refuses a link.
    UniqueFd fd(aboveStandardNumbers(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
    // Saved at once, because the calls below may overwrite errno.
    const int openError = errno;
    struct stat opened {};
    bool unheld = false;
    // Age decides only where the lock cannot tell, so that a file still being written is not taken
    // for a leftover.
    const bool old = static_cast<int64_t>(::time(nullptr)) - static_cast<int64_t>(listed.st_mtime) >
                     kUnlockedLeftoverSeconds;
    if (fd.valid()) {
        // Device and inode together identify a file; a difference means that the name was given to
        // another one after the lstat.
        if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != listed.st_dev ||
            opened.st_ino != listed.st_ino)
            return false;
        // Getting the lock shows that no writer holds it. EWOULDBLOCK means that one does, so the
        // file stays however old it is; another error, as from a file system without locks, leaves
        // the decision to the age.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            unheld = true;
        else
            unheld = errno != EWOULDBLOCK && errno != EINTR && old;
    } else {
        // A file whose mode lets even its owner not read it cannot be locked here.
        unheld = openError == EACCES && old;
    }
    if (!unheld) return false;
    // Still the file that was looked at, and gone while the lock is held: a writer that takes the
    // lock after this finds its name gone and makes another file.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != listed.st_dev ||
        now.st_ino != listed.st_ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

// Returns the number of files removed, 0 also when the folder cannot be opened. Unlike
// removeLeftovers it does not ask whether the process in the name runs: the lock answers for the
// file itself, even when the number has been reused.
int removeWriterLeftovers(const std::string& folder) {
    if (folder.empty()) return 0;
    UniqueFd dir(aboveStandardNumbers(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir.valid()) return 0;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // The folder may hold hundreds of thousands of files of the user's: the names come in large
    // batches straight from the kernel, and only a hidden name that carries the marker is looked
    // at further.
    constexpr size_t kBatch = size_t{1} << 20;
    // Left uninitialized, as the kernel fills the part that is read.
    const auto batch = std::make_unique_for_overwrite<char[]>(kBatch);
    int removed = 0;
    for (;;) {
        // Returns the bytes filled with records, 0 at the end of the folder. An error other than
        // EINTR ends the sweep with the count so far.
        const long got = ::syscall(SYS_getdents64, dir.get(), batch.get(), kBatch);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(batch.get() + at);
            // Advanced before the checks, so that the `continue` below moves on to the next record
            // too.
            at += entry->d_reclen;
            const char* name = entry->d_name;
            // Some file systems report DT_UNKNOWN for every entry; those pass here, and the lstat
            // in removeUnheldFile settles whether it is a regular file.
            if (name[0] != '.' || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) ||
                std::string_view(name).find(kTempMarker) == std::string_view::npos)
                continue;
            if (isWriterFileName(name) && removeUnheldFile(prefix + name)) ++removed;
        }
    }
    return removed;
}

// Removes only a regular file of the effective user. The lstat result goes along so that
// removeUnheld can tell whether the name still means the same file.
bool removeUnheldFile(const std::string& path) {
    struct stat listed {};
    return ::lstat(path.c_str(), &listed) == 0 && S_ISREG(listed.st_mode) &&
           listed.st_uid == ::geteuid() && removeUnheld(path, listed);
}

int listFolder(const std::string& path, std::vector<std::string>* names) {
    if (!names) return 77;
    names->clear();
    FolderListing listing(path);
    if (!listing.isOpen()) return 69;
    while (listing.next()) {
        if (listing.name() == "." || listing.name() == "..") continue;
        names->push_back(listing.name());
    }
    return 0;
}

int deleteTree(const std::string& path, std::string* failedPath) {
    if (path.empty()) return 77;
    // An earlier deletion on this thread may have left its path here.
    deleteFailure().clear();
    // FTW_PHYS reports links as links, so a link is removed and its target left alone. 16 limits
    // the descriptors nftw holds at once, not the depth of the tree.
    const int rc = ::nftw(path.c_str(), deleteOne, 16, FTW_DEPTH | FTW_PHYS);
    if (rc == 0) {
        // Done only after a complete deletion; a folder partly left stays on both lists.
        forgetSweptFolder(path);
        unlistForEndingSignal(path);
        return 0;
    }
    // The text is empty when nftw failed without deleteOne recording a path, as for a path that
    // does not exist; the root is named then.
    if (failedPath) *failedPath = deleteFailure().empty() ? path : deleteFailure();
    return 69;
}

namespace {

// Far deeper than any real tree; a deeper one is refused rather than recursed into.
constexpr int kMaxCopyDepth = 128;

// Both names are looked up in open folders, so renaming a parent folder meanwhile cannot redirect
// the copy. An existing target file is emptied and overwritten, but a link there makes the open
// fail.
bool copyFileAt(int sourceDir, int targetDir, const char* name, mode_t mode) {
    UniqueFd in(aboveStandardNumbers(::openat(sourceDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
    if (!in.valid()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    UniqueFd out(aboveStandardNumbers(::openat(
        targetDir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777)));
    if (!out.valid()) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!writeAll(out.get(), buffer, static_cast<size_t>(n))) return false;
    }
    // The umask cuts the mode at creation, and an existing file keeps its old one: 0664 under
    // umask 022 is created as 0644 and becomes 0664 here.
    return ::fchmod(out.get(), mode & 07777) == 0;
}

// Copies the entries of the open folder `sourceDir` into the open folder `targetDir`.
bool copyEntries(int sourceDir, int targetDir, const std::string& sourcePath, int depth,
                 std::string* failed) {
    // The root has depth 0, so entries of folders down to 128 levels below it are copied and level
    // 129 fails.
    if (depth > kMaxCopyDepth) {
        *failed = sourcePath;
        return false;
    }
    // closedir closes the descriptor given to fdopendir, while `sourceDir` belongs to the caller
    // and is still needed for the lookups below, hence the duplicate. Both share one read
    // position, so `sourceDir` must come freshly opened.
    int listFd = aboveStandardNumbers(::fcntl(sourceDir, F_DUPFD_CLOEXEC, 0));
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        *failed = sourcePath;
        return false;
    }
    bool ok = true;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = sourcePath + "/" + name;
        struct stat st {};
        if (::fstatat(sourceDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *failed = path;
            ok = false;
            break;
        }
        if (S_ISREG(st.st_mode)) {
            if (!copyFileAt(sourceDir, targetDir, name.c_str(), st.st_mode)) {
                *failed = path;
                ok = false;
                break;
            }
        } else if (S_ISDIR(st.st_mode)) {
            // An existing folder is merged into and keeps its mode. EEXIST from a file or a link
            // is caught by the open of `to`, which demands a real folder.
            if (::mkdirat(targetDir, name.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST) {
                *failed = path;
                ok = false;
                break;
            }
            UniqueFd from(aboveStandardNumbers(::openat(
                sourceDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
            UniqueFd to(aboveStandardNumbers(::openat(
                targetDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
            if (!from.valid() || !to.valid()) {
                *failed = path;
                ok = false;
                break;
            }
            // The deeper call has already set `failed` to the exact path, so it is not overwritten
            // here.
            if (!copyEntries(from.get(), to.get(), path, depth + 1, failed)) {
                ok = false;
                break;
            }
        }
        // Links, devices, pipes and sockets are left out.
    }
    ::closedir(dir);
    return ok;
}

// The path with links and "." / ".." resolved, "" when it does not exist.
std::string resolved(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is freed below once copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string out = real;
    std::free(real);
    return out;
}

}  // namespace

// Merges `source` into `target`, which is created if needed while its parent must exist. Entries
// found only in the target stay. The copy stops at the first failure and leaves what was copied so
// far.
int copyTree(const std::string& source, const std::string& target, std::string* failedPath) {
    if (source.empty() || target.empty()) return 77;
    std::string failed;
    auto fail = [&](const std::string& path) {
        if (failedPath) *failedPath = path;
        return 69;
    };
    UniqueFd from(aboveStandardNumbers(
        ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!from.valid()) return fail(source);
    struct stat st {};
    if (::fstat(from.get(), &st) != 0) return fail(source);
    // A target inside the source would be copied into itself without end.
    const std::string sourceReal = resolved(source);
    std::string targetReal = resolved(target);
    // A target yet to be made has no real path, so its parent is resolved and the name appended.
    if (targetReal.empty()) targetReal = resolved(folderOf(target)) + "/" + baseNameOf(target);
    // The slash in the comparison keeps siblings apart: with source "/a/src", the target
    // "/a/src/new" matches "/a/src/" and is refused with 77, while "/a/src2" is allowed.
    if (targetReal == sourceReal ||
        targetReal.compare(0, sourceReal.size() + 1, sourceReal + "/") == 0)
        return 77;
    if (::mkdir(target.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST) return fail(target);
    UniqueFd to(aboveStandardNumbers(
        ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!to.valid()) return fail(target);
    if (!copyEntries(from.get(), to.get(), source, 0, &failed)) return fail(failed);
    return 0;
}

FolderListing::FolderListing(const std::string& path) : path_(path) {
    if (path.empty()) return;
    // Opened by hand so that the listing's descriptor, held while the caller walks it, is kept off
    // the standard numbers as every other.
    const int fd = aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    // On success the stream owns the descriptor and closedir releases it; only after a failure is
    // it still ours to close.
    if (!dir_) ::close(fd);
}

FolderListing::~FolderListing() {
    if (dir_) ::closedir(dir_);
}

bool FolderListing::next() {
    if (!dir_) return false;
    // readdir returns null both at the end and on an error, and sets errno only for the error;
    // clearing it first lets the two be told apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir_);
    if (!entry) {
        // With the name empty, statCurrent fails after the end instead of answering for the last
        // entry.
        name_.clear();
        return false;
    }
    // Copied, because the next readdir may overwrite the entry.
    name_ = entry->d_name;
    type_ = entry->d_type;
    return true;
}

// Looks the name up in the open folder, so it works even if the folder was renamed since. A link
// is described itself, not followed; size, modifiedTime and mode inherit this.
bool FolderListing::statCurrent(struct stat* st) const {
    if (!dir_ || name_.empty()) return false;
    return ::fstatat(::dirfd(dir_), name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

EntryKind FolderListing::kind() const {
    // The type that came with the entry saves a stat call; only DT_UNKNOWN needs one, and an entry
    // gone by then gives None.
    switch (type_) {
        case DT_DIR:
            return EntryKind::Folder;
        case DT_LNK:
            return EntryKind::Link;
        case DT_REG:
            return EntryKind::File;
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Other;
    }
    struct stat st {};
    if (!statCurrent(&st)) return EntryKind::None;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

int64_t FolderListing::size() const {
    struct stat st {};
    if (!statCurrent(&st)) return -1;
    // -1 and -2 mean the same as in fileSize, though a link here gives its own size rather than
    // its target's.
    if (S_ISDIR(st.st_mode)) return -2;
    return static_cast<int64_t>(st.st_size);
}

int64_t FolderListing::modifiedTime() const {
    struct stat st {};
    return statCurrent(&st) ? static_cast<int64_t>(st.st_mtime) : -1;
}

int FolderListing::mode() const {
    struct stat st {};
    return statCurrent(&st) ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace rt
