#include "client/compose/save_container.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/ending_signals.h"
#include "client/app/held_work_files.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/gui/requesters.h"
#include "platform/replacing_file.h"
#include "platform/unique_fd.h"

namespace kv::client {

namespace {

constexpr size_t kCopyChunk = size_t{1} << 20;

// The name the writer gives its file where the target's file system refuses unnamed files, listed
// for removal at an ending signal from just after it is made until the writer is done with it
// (declared before the writer, so that it is forgotten only after the writer removed the file).
class ListedWhileWritten {
  public:
    ListedWhileWritten() = default;
    ~ListedWhileWritten() {
        if (!path_.empty()) forgetOnEndingSignal(path_);
    }
    ListedWhileWritten(const ListedWhileWritten&) = delete;
    ListedWhileWritten& operator=(const ListedWhileWritten&) = delete;

    void list(const std::string& path) {
        if (!path.empty() && removeOnEndingSignal(path)) path_ = path;
    }

  private:
    std::string path_;
};

// Only a file stores the container: nothing at the target, a regular file, or a link to one (which
// the writer replaces by the file). A FIFO or a character device would take the only copy of a
// registered container and keep nothing, so the writer's road through them is refused here, before
// anything opens them: a reader waiting there sees no writer at all. The writer refuses the rest
// (a folder, a socket, a link that leads nowhere) as it refuses them everywhere.
bool storesAFile(const std::string& to) {
    return rt::entryKind(to) == rt::EntryKind::None ||
           rt::entryKind(to, true) == rt::EntryKind::File;
}

// The kernel copies (a shared extent where the file system has them, else without passing the
// bytes through this process); false with `*copied` 0 where it does not copy between these files.
bool copyInKernel(int from, int to, bool* copied) {
    *copied = false;
    for (;;) {
        const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk * 64, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        *copied = true;
    }
}

bool copyThrough(int from, rt::ReplacingFile& target) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!target.write(buffer.data(), size_t(got))) return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void syncFolder(const std::string& folder) {
    rt::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// What the writer makes of a new file for `to`: the owner, group and mode it gives it (the replaced
// file's mode, the folder's group where the folder passes its group on, the umask), learnt from a
// file of its own that it drops again. False where the writer refuses the target.
bool writersFile(const std::string& to, struct stat* made) {
    ListedWhileWritten named;
    rt::ReplacingFile probe;
    if (probe.open(to, rt::kKeepMode, rt::Durability::Remakeable, rt::Streams::Refused) != 0)
        return false;
    named.list(probe.tempPath());
    return probe.close() == 0 && ::fstat(probe.readableFd(), made) == 0;
}

// Whether a new file in `folder` would take more than its owner, group and mode from there (a
// default ACL), or the container carries something a new file would not (any extended attribute).
bool attributesDiffer(int from, const std::string& folder) {
    const ssize_t own = ::flistxattr(from, nullptr, 0);
    if (own != 0 && !(own < 0 && errno == ENOTSUP)) return true;
    if (::getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
}

// The writer's result by a rename, taken only where a rename gives exactly that: on one file
// system, over nothing or a regular file (not a link, not the container itself), with the owner,
// group and mode the writer would give, nothing else a new file there would get or lose, and the
// data on disk before the name goes over the target (for a new name too: the container exists
// nowhere else), the folder after. Where nothing stood, nothing that came meanwhile is replaced.
// False where it is not taken or fails: `to` is then as it was, and the writer copies.
bool renameAsTheWriterWrites(int from, const std::string& fromPath, const std::string& to) {
    struct stat source {};
    struct stat folder {};
    struct stat at {};
    struct stat made {};
    struct stat named {};
    const std::string toFolder = rt::folderOf(to);
    if (::fstat(from, &source) != 0 || ::stat(toFolder.c_str(), &folder) != 0 ||
        folder.st_dev != source.st_dev || attributesDiffer(from, toFolder))
        return false;
    if (!writersFile(to, &made) || made.st_uid != source.st_uid || made.st_gid != source.st_gid)
        return false;
    // Looked at again after the writer's look, as the writer looks before it names its file.
    const bool replacing = ::lstat(to.c_str(), &at) == 0;
    if (replacing ? !S_ISREG(at.st_mode) || sameFile(at, source) : errno != ENOENT) return false;
    if (::fchmod(from, made.st_mode & 07777) != 0 || ::fdatasync(from) != 0) return false;
    if (::lstat(fromPath.c_str(), &named) != 0 || !sameFile(named, source)) return false;
    if (replacing ? ::rename(fromPath.c_str(), to.c_str()) != 0
                  : !rt::nameWithoutReplacing({-1, fromPath}, to))
        return false;
    syncFolder(toFolder);
    return true;
}

// The writer's own road, for every other target and file system: a copy, flushed before it takes
// the name, with the writer's rules for what stands there and the mode.
bool copyThenReplace(int from, const std::string& to) {
    ListedWhileWritten named;
    rt::ReplacingFile target;
    // A stream that came to stand there since it was looked at is refused before it is opened.
    if (target.open(to, rt::kKeepMode, rt::Durability::Flushed, rt::Streams::Refused) != 0)
        return false;
    named.list(target.tempPath());
    bool copied = false;
    if (!copyInKernel(from, target.fd(), &copied) && (copied || !copyThrough(from, target)))
        return false;
    return target.commit() == 0;
}

std::string folderWithSlash(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The folder `path` names with every link and "." or ".." resolved, with a trailing "/"; "" when
// it cannot be resolved.
std::string resolvedFolder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.empty() ? "." : path.c_str(), resolved) == nullptr) return "";
    return withTrailingSlash(resolved);
}

// Whether `target` lies in the private temporary folder or below it, however it is spelled: where
// the created container waits to be saved, and what an ending signal and the next start's sweep
// clear. A container stored there, its own path included, would be lost.
bool inTemporaryFolder(const std::string& target) {
    const std::string temp = resolvedFolder(getTempFolder());
    const std::string folder = resolvedFolder(folderWithSlash(target));
    return !temp.empty() && !folder.empty() && folder.compare(0, temp.size(), temp) == 0;
}

}  // namespace

bool moveContainer(const std::string& from, const std::string& to) {
    if (!storesAFile(to)) return false;
    rt::UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return false;
    if (renameAsTheWriterWrites(source.get(), from, to)) {
        // Handed on: the created container is no longer a work file of this process.
        releaseWorkFile(from);
        return true;
    }
    if (!copyThenReplace(source.get(), to)) return false;
    // `from` goes only while it still names the container: where `to` was the same entry under
    // another spelling ("./", a link to the folder), it names the copy now.
    struct stat copied {};
    struct stat named {};
    if (::fstat(source.get(), &copied) == 0 && ::lstat(from.c_str(), &named) == 0 &&
        sameFile(copied, named))
        rt::removeFile(from);
    // Handed on: the created container is no longer a work file of this process.
    releaseWorkFile(from);
    return true;
}

std::string outboxFolder() {
    const std::string folder = getUserDataFolder(0) + "outbox/";
    mkDir(folder, 0, 1, true);
    return folder;
}

std::string keepUnsentContainer(const std::string& path) {
    const std::string folder = outboxFolder();
    if (folderWithSlash(path) == folder) return path;
    const std::string name = rt::baseNameOf(path);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (int n = 0; n < 1000; ++n) {
        const std::string target = folder + (n == 0 ? name : stem + "-" + std::to_string(n) + ext);
        if (rt::entryKind(target) != rt::EntryKind::None) continue;
        if (moveContainer(path, target)) return target;
        break;
    }
    KV_LOG(kLogCrit, "dlgComposeKVC", logTag(440), "Could not keep " + path + " in " + folder);
    return path;
}

std::string ComposeSaveFile(const std::string& path) {
    KV_LOG(kLogVerb, "dlgComposeKVC", logTag(403), "Asking user where to store " + path + ".");
    const std::string patterns =
        "kessvo (*.kvc)|*.kvc|" + GetMainText(MainText::AllFiles) + " (*.*)|*.*";
    const std::string name = rt::baseNameOf(path);
    for (;;) {
        std::string target =
            rt::rtAskSaveFile(GetMainText(MainText::SaveKessvoFile),
                              program().settings.lastSafePosition + name, patterns, 0);
        if (target.empty()) {
            KV_LOG(kLogVerb, "dlgComposeKVC", logTag(435), "User canceled saving of file " + path);
            const std::string kept = keepUnsentContainer(path);
            tell::notice(GetMainText(MainText::ClientTitle),
                         GetMainTextEx(MainText::FileSavedElsewhere, "FILE", rt::baseNameOf(kept),
                                       "PATH", kept));
            return "";
        }
        if (rt::extensionOf(target).empty()) target += "." + rt::extensionOf(path);
        // The temporary folder keeps nothing: the container itself chosen there, by any
        // spelling, would be swept with it. The user is told and asked again, and the folder is
        // not proposed again.
        if (inTemporaryFolder(target)) {
            KV_LOG(kLogWarn, "dlgComposeKVC", logTag(430),
                   "Refused to store " + path + " in the temporary folder: " + target);
            tell::notice(GetMainText(MainText::ClientTitle),
                         GetMainTextEx(MainText::FileNotWritten, "FILE", target));
            continue;
        }
        program().settings.lastSafePosition = folderWithSlash(target);
        // The container itself chosen as its own target: it is stored already.
        if (target == path) return path;
        const bool replacing = rt::fileSize(target) > 0;
        if (replacing && !tell::ask(GetMainText(MainText::SaveKessvoFile),
                                    GetMainTextEx(MainText::FileExistsOverwrite, "FILE",
                                                  rt::baseNameOf(target))))
            continue;
        if (moveContainer(path, target)) {
            KV_LOG(kLogVerb, "dlgComposeKVC", replacing ? 419 : 428,
                   "File " + target + " successfully saved.");
            return target;
        }
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainTextEx(MainText::FileNotWritten, "FILE", target));
    }
}

}  // namespace kv::client
