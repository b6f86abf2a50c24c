#include "platform/file_naming.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/standard_numbers.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace rt {

namespace {

// Enough of the target's name to tell whose hidden file it is, short enough that the hidden name
// stays within kNameMax for any target name and process number.
constexpr size_t kNameInHidden = 64;

constexpr std::string_view kWindowsRefuses = ":?*\"<>|\\";

// Where a file system refuses the flag (an older kernel, a FUSE file system without rename2), as
// opposed to refusing the name or the move itself.
bool renameFlagsUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// How long a writer waits for another to let go of a folder's naming lock: a holder keeps it for
// a probe, a look and a rename, well under a second even on a slow stick. A lock held longer is
// another program's (or a stopped process's), and the naming fails rather than meet it unlocked.
constexpr auto kFolderLockWait = std::chrono::seconds(30);

// The naming lock of a folder (flock on the folder's own descriptor): the writers of this library
// and program that name a file there without a way to refuse replacing hold it from their probe of
// the name until the rename, so that two of them never take one name. The kernel drops it with the
// process, however that ends; a FUSE file system that handles no locks has them kept by the
// kernel, for the processes of this machine. Where the folder cannot be opened for reading, or its
// file system takes no locks at all, the naming goes on without it.
class FolderNamingLock {
  public:
    explicit FolderNamingLock(const std::string& folder)
        : fd_(aboveStandardNumbers(
              ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC))) {}

    // False (errno EWOULDBLOCK) when another holder kept it past kFolderLockWait.
    bool take() {
        if (!fd_.valid()) return true;
        const auto until = std::chrono::steady_clock::now() + kFolderLockWait;
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return true;  // no locks on this file system
            if (std::chrono::steady_clock::now() > until) {
                errno = EWOULDBLOCK;
                return false;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        }
    }

  private:
    UniqueFd fd_;  // the lock goes with the descriptor
};

// Whether the folder's file system takes the name `to` for a file, asked without putting anything
// under that name: a file of the writers' hidden shape whose name carries the whole name, made and
// removed at once (a sweep removes it should the process end in between). A name too long to be
// carried with the marker is carried in pieces, each cut at a character: what FAT and exFAT refuse
// is a character, wherever it stands. False with errno: the refusal of a piece (nameError), or
// ENAMETOOLONG for a name longer than the file system's limit.
bool folderTakesName(const std::string& to) {
    const std::string folder = folderOf(to);
    const std::string name = baseNameOf(to);
    struct statfs fs {};
    if (name.size() > kNameMax || (::statfs(folder.c_str(), &fs) == 0 && fs.f_namelen > 0 &&
                                   name.size() > static_cast<size_t>(fs.f_namelen))) {
        errno = ENAMETOOLONG;
        return false;
    }
    const std::string marker = std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
    const size_t room = kNameMax - 1 - marker.size();
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::string_view piece = utf8Prefix(rest, room);
        std::string probe = folder + "/." + std::string(piece) + marker;
        rest.remove_prefix(piece.empty() ? rest.size() : piece.size());
        for (int attempt = 0;; ++attempt) {
            fillUniqueLetters(probe);
            UniqueFd made(aboveStandardNumbers(
                ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
            if (made.valid()) {
                // Closed before it is removed: a FUSE file system keeps a file removed while
                // open under a name of its own until the close.
                made.reset();
                ::unlink(probe.c_str());
                break;
            }
            if (errno != EEXIST || attempt == 100) {
                errno = nameError(errno, probe);
                return false;
            }
        }
    }
    return true;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int error = errno;
    if (!renameFlagsUnsupported(error)) return false;
    // The last road, where neither a link nor an exclusive rename is to be had: under the folder's
    // naming lock, the file system is asked whether it takes the name, so that the file never
    // meets a refused rename (fusefat loses the file it was to rename then), and the name is
    // looked at (anything there, a folder of the user's too, is taken) right before the rename.
    // Nothing is ever put under the name but the whole file: a process ended at any step leaves
    // its hidden file, and at most a hidden probe beside it, for the sweep. A file another program
    // puts at `to` between the look and the rename would be replaced.
    FolderNamingLock lock(folderOf(to));
    if (!lock.take() || !folderTakesName(to)) return false;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// A mount point as /proc/self/mountinfo writes it: a blank, tab, newline or backslash as "\ooo".
std::string unescapedMountPoint(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Whether the FUSE file system that holds `folder` serves FAT or exFAT, as the type of its mount
// tells ("fuse.fusefat", "fuse.exfat", "fuseblk" of an exFAT server): the mount whose point is the
// longest beginning of the folder's real path.
bool fuseServesFat(const std::string& folder) {
    char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!resolved) return false;
    const std::string real = resolved;
    std::free(resolved);
    std::ifstream mounts("/proc/self/mountinfo");
    size_t longest = 0;
    bool fat = false;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type, source;
        after >> type >> source;
        point = unescapedMountPoint(point);
        const bool holds = real == point || point == "/" ||
                           (real.compare(0, point.size(), point) == 0 &&
                            real.size() > point.size() && real[point.size()] == '/');
        if (!holds || point.size() < longest) continue;
        longest = point.size();
        const std::string kind = type + " " + source;
        fat = type.rfind("fuse", 0) == 0 &&
              (kind.find("fat") != std::string::npos || kind.find("FAT") != std::string::npos);
    }
    return fat;
}

}  // namespace

std::string hiddenWorkPattern(const std::string& target) {
    const std::string name = baseNameOf(target);
    return folderOf(target) + "/." + windowsName(utf8Prefix(name, kNameInHidden)) +
           std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
}

namespace {

bool nameFinishedFile(const FinishedFile& file, const std::string& to) {
    if (file.path.empty()) return linkUnnamedFile(file.fd, to);
    if (::link(file.path.c_str(), to.c_str()) == 0) {
        ::unlink(file.path.c_str());
        return true;
    }
    // A name refused by the link is refused by a rename too; a file system without links (EPERM
    // from FAT and exFAT, ENOSYS or EOPNOTSUPP from FUSE) may still rename.
    if (errno == EEXIST || nameRefused(errno) || errno == ENOSPC || errno == EDQUOT ||
        errno == EROFS)
        return false;
    return renameWithoutReplacing(file.path, to);
}

}  // namespace

bool nameWithoutReplacing(const FinishedFile& file, const std::string& to) {
    if (nameFinishedFile(file, to)) return true;
    const int error = errno;
    // ENOENT for the name, not for the file that was to take it.
    struct stat st {};
    errno =
        file.path.empty() || ::lstat(file.path.c_str(), &st) == 0 ? nameError(error, to) : error;
    return false;
}

std::string nameAtFirstFree(const FinishedFile& file,
                            const std::function<std::string(int)>& nameFor, int last) {
    for (int n = 0; n <= last; ++n) {
        const std::string path = nameFor(n);
        if (nameWithoutReplacing(file, path)) return path;
        if (errno != EEXIST) return "";
    }
    return "";
}

bool nameRefused(int error) {
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

bool mayBeNameRefusal(int error) {
    return nameRefused(error) || error == EPERM;
}

int nameError(int error, const std::string& path) {
    if (error != ENOENT) return error;
    const std::string folder = folderOf(path);
    struct stat st {};
    struct statfs fs {};
    const bool fuseFolder = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                            ::statfs(folder.c_str(), &fs) == 0 &&
                            static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC;
    return fuseFolder ? EINVAL : error;
}

FolderNames folderNames(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return FolderNames::Unknown;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
            return FolderNames::Windows;
        case FUSE_SUPER_MAGIC:
            return fuseServesFat(folder) ? FolderNames::Windows : FolderNames::Unknown;
        default:
            return FolderNames::Posix;
    }
}

std::string windowsName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t start = i;
        const char32_t c = nextCodePoint(name, i);
        // U+FFFD read from a single byte is a byte of no well-formed sequence.
        const bool broken = c == 0xFFFD && i - start == 1;
        if (broken || c < 0x20 || c == 0x7F ||
            (c < 0x80 && kWindowsRefuses.find(char(c)) != std::string_view::npos))
            out += '_';
        else
            out.append(name.substr(start, i - start));
    }
    if (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
    return out;
}

std::string nameInForm(std::string_view name, NameForm form) {
    if (form == NameForm::AsGiven) return std::string(name);
    std::string out = windowsName(name);
    if (form == NameForm::Windows) return out;
    std::string ascii;
    ascii.reserve(out.size());
    for (size_t i = 0; i < out.size();) {
        const char32_t c = nextCodePoint(out, i);
        ascii += c < 0x80 ? static_cast<char>(c) : '_';
    }
    return ascii;
}

std::string plainerName(std::string_view name, NameForm* form, std::string_view tried) {
    while (*form != kPlainestForm) {
        *form = static_cast<NameForm>(static_cast<int>(*form) + 1);
        std::string next = nameInForm(name, *form);
        if (next != tried) return next;
    }
    return "";
}

}  // namespace rt
