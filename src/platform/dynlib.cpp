#include "platform/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/shared_object_check.h"
#include "platform/threads.h"

namespace rt {

void* openLibrary(const std::string& pathOrName, std::string* error) {
    // A path names one file, which is checked before the loader maps it; a bare name is the
    // loader's to find.
    if (pathOrName.find('/') != std::string::npos) {
        const std::string fault = sharedObjectFault(pathOrName);
        if (!fault.empty()) {
            if (error) *error = pathOrName + ": " + fault;
            return nullptr;
        }
    }
    void* handle = dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* text = dlerror();
        *error = text ? text : "";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

std::string executablePath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string folderOfObjectAt(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    if (path.find('/') == std::string::npos) return "";
    // The loader keeps the name it was given: a link's name, or a relative one that it resolved
    // from the working folder of that moment. The file's own link is followed too: the files that
    // ship with it are beside its target, not beside the link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return "";
    const std::string file = resolved;
    return file.substr(0, file.rfind('/') + 1);
}

namespace {

bool sameFolder(const struct stat& st, dev_t device, ino_t inode) {
    return S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

NotedFolder::NotedFolder(std::string folder) : path_(std::move(folder)) {
    if (path_.empty()) return;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        known_ = true;
    }
}

UniqueFd NotedFolder::open(Found* found) const {
    *found = Found::Other;
    if (path_.empty() || !known_) return UniqueFd();
    UniqueFd folder(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) *found = Found::Unopened;
        return UniqueFd();
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !sameFolder(st, device_, inode_)) return UniqueFd();
    *found = Found::Same;
    return folder;
}

std::string pathInHeldFolder(int folder, const std::string& name) {
    const std::string through = descriptorPath(folder);
    struct stat held {
    }, shown{};
    if (::fstat(folder, &held) != 0 || ::stat(through.c_str(), &shown) != 0 ||
        !sameFolder(shown, held.st_dev, held.st_ino))
        return "";
    return through + "/" + name;
}

namespace {

// Whether one more descriptor can be opened now (the loader's own, beside the folder's).
bool descriptorToSpare(int beside) {
    const int probe = ::fcntl(beside, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

}  // namespace

void* openLibraryInFolder(UniqueFd folder, const std::string& name, bool* reached,
                          std::string* error) {
    *reached = true;
    const std::string through = pathInHeldFolder(folder.get(), name);
    if (!through.empty() && descriptorToSpare(folder.get())) return openLibrary(through, error);
    // The loader matches a name it is given against the names of the libraries loaded already.
    const std::string relative = "./" + name;
    if (void* loaded = dlopen(relative.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(loaded);
        *reached = false;
        if (error) *error = "a library loaded as " + relative + " is there already";
        return nullptr;
    }
    void* handle = nullptr;
    bool inFolder = false;
    std::thread loader;
    // The thread's working folder holds the folder from fchdir on: its descriptor goes before the
    // loader opens the file, so that one descriptor to spare is enough.
    const bool started = startThread(&loader, [&] {
        inFolder = ::unshare(CLONE_FS) == 0 && ::fchdir(folder.get()) == 0;
        folder.reset();
        if (inFolder) handle = openLibrary(relative, error);
    });
    if (started) loader.join();
    *reached = inFolder;
    if (!inFolder && error)
        *error = started ? "no working folder of its own for a thread" : "no thread";
    return handle;
}

std::string executableFolder() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace rt
