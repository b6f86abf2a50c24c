#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

mode_t finalMode(const std::string& target, int mode) {
    if (mode >= 0) return static_cast<mode_t>(mode) & 07777;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const int mask = processUmask();
    return mask < 0 ? 0600 : static_cast<mode_t>(0666 & ~mask);
}

// A process killed while it wrote leaves its temporary file; the first write of this process into
// a folder removes those of processes that no longer run. Once per folder, so that many files
// written into one folder do not list it again each time. A folder's record goes with the folder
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
    removeLeftovers(folder, kTempMarker);
}

// ".<up to kNameInTemp bytes of the target's name>.kvtmp-<pid>-XXXXXX" in the target's folder.
std::string hiddenPattern(const std::string& target) {
    return folderOf(target) + "/." + baseNameOf(target).substr(0, kNameInTemp) +
           std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
}

void syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

int ReplacingFile::open(const std::string& target, int mode, Durability durability) {
    abandon();
    if (target.empty() || target.back() == '/' || mode > 07777) return 77;
    const std::string folder = folderOf(target);
    sweepFolderOnce(folder);
    bool unsupported = false;
    fd_ = openUnnamedFile(folder, &unsupported);
    if (!fd_.valid() && unsupported) {
        std::string temp = hiddenPattern(target);
        fd_.reset(::mkostemp(temp.data(), O_CLOEXEC));
        if (fd_.valid()) temp_ = std::move(temp);
    }
    if (!fd_.valid()) return 70;
    target_ = target;
    mode_ = mode;
    durability_ = durability;
    failed_ = false;
    closed_ = false;
    return 0;
}

std::string ReplacingFile::readablePath() const {
    if (!temp_.empty()) return temp_;
    return fd_.valid() ? descriptorPath(fd_.get()) : std::string();
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (!fd_.valid() || closed_ || failed_) return false;
    failed_ = !writeAll(fd_.get(), data, size);
    return !failed_;
}

int ReplacingFile::fail() {
    abandon();
    return 70;
}

int ReplacingFile::close() {
    if (!isOpen()) return 77;
    if (closed_) return 0;
    const int fd = fd_.get();
    const bool done = !failed_ && ::fchmod(fd, finalMode(target_, mode_)) == 0 &&
                      (durability_ == Durability::Remakeable || ::fdatasync(fd) == 0);
    closed_ = true;
    // A named file is complete once closed; an unnamed one lives as long as its descriptor.
    if ((!temp_.empty() && !fd_.close()) || !done) return fail();
    return 0;
}

// Names the unnamed file: the target's own name when nothing stands there, else a hidden name
// renamed over the target (linkat never replaces an entry).
bool ReplacingFile::nameUnnamed() {
    if (linkUnnamedFile(fd_.get(), target_)) return true;
    if (errno != EEXIST) return false;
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

int ReplacingFile::commit() {
    if (!isOpen()) return 77;
    if (const int rc = close()) return rc;
    if (temp_.empty()) {
        if (!nameUnnamed()) return fail();
        fd_.reset();
    } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return fail();
    }
    temp_.clear();
    if (durability_ == Durability::Flushed) syncFolder(folderOf(target_));
    return 0;
}

void ReplacingFile::abandon() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    closed_ = false;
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
