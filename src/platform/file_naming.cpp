#include "platform/file_naming.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file.h"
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

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int error = errno;
    if (!renameFlagsUnsupported(error)) return false;
    // The last road, where neither a link nor an exclusive rename is to be had: the name is tried
    // with an empty folder first, which fails where anything stands there (EEXIST) or where the
    // file system refuses the name, so that the file never meets a refused rename (fusefat loses
    // the file it was to rename then); a crash leaves an empty folder, never a part of the file
    // under the name. A file that comes to stand at `to` between the folder's removal and the
    // rename would be replaced.
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    if (::rmdir(to.c_str()) != 0) return false;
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

bool nameWithoutReplacing(const FinishedFile& file, const std::string& to) {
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
