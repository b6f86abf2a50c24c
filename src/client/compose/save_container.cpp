#include "client/compose/save_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool copyThenReplace(const std::string& from, const std::string& to) {
    rt::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return false;
    ListedWhileWritten named;
    rt::ReplacingFile target;
    if (target.open(to, rt::kKeepMode, rt::Durability::Flushed) != 0) return false;
    named.list(target.tempPath());
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!target.write(buffer.data(), size_t(got))) return false;
    }
    if (target.commit() != 0) return false;
    rt::removeFile(from);
    return true;
}

std::string folderWithSlash(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

bool moveContainer(const std::string& from, const std::string& to) {
    if (rt::isFolder(to)) return false;
    const bool moved =
        std::rename(from.c_str(), to.c_str()) == 0 || (errno == EXDEV && copyThenReplace(from, to));
    // Handed on: the created container is no longer a work file of this process.
    if (moved) releaseWorkFile(from);
    return moved;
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
        program().settings.lastSafePosition = folderWithSlash(target);
        if (rt::extensionOf(target).empty()) target += "." + rt::extensionOf(path);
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
