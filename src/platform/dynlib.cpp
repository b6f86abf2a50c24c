#include "platform/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/shared_object_check.h"
#include "platform/standard_numbers.h"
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

std::string fileOfObjectAt(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    if (path.find('/') == std::string::npos) return "";
    // The loader keeps the name it was given: a link's name, or a relative one that it resolved
    // from the working folder of that moment. The file's own link is followed too: the files that
    // ship with it are beside its target, not beside the link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return "";
    return resolved;
}

std::string folderOfObjectAt(const void* address) {
    const std::string file = fileOfObjectAt(address);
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

namespace {

// The file mapped at an address, as the kernel tells it.
struct Mapping {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // the kernel's path of the file now
};

Mapping mappingAt(const void* address) {
    Mapping found;
    UniqueFd maps(aboveStandardNumbers(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)));
    if (!maps.valid()) return found;
    std::string text;
    char chunk[16384];
    for (ssize_t n; (n = ::read(maps.get(), chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            return found;
    }
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long from = 0, to = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx %x:%x %lu %n", &from, &to, &offset, &major,
                        &minor, &inode, &consumed) < 6 ||
            at < from || at >= to)
            continue;
        found.known = inode != 0;
        found.device = makedev(major, minor);
        found.inode = static_cast<ino_t>(inode);
        found.path = line.substr(static_cast<size_t>(consumed));
        break;
    }
    return found;
}

}  // namespace

NotedFolder NotedFolder::ofObjectAt(const void* address) {
    const std::string file = fileOfObjectAt(address);
    const Mapping mapped = mappingAt(address);
    if (!mapped.known) return NotedFolder(file.substr(0, file.rfind('/') + 1));
    // The loader's name first; the kernel's is the file's name now, which a rename since the
    // loading changed too.
    for (const std::string& candidate : {file, mapped.path}) {
        if (candidate.empty() || candidate[0] != '/') continue;
        const size_t slash = candidate.rfind('/');
        NotedFolder noted;
        noted.path_ = candidate.substr(0, slash + 1);
        UniqueFd folder(
            aboveStandardNumbers(::open(noted.path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
        struct stat held {
        }, inside{};
        if (!folder.valid() || ::fstat(folder.get(), &held) != 0 ||
            ::fstatat(folder.get(), candidate.c_str() + slash + 1, &inside, 0) != 0 ||
            inside.st_dev != mapped.device || inside.st_ino != mapped.inode)
            continue;
        noted.device_ = held.st_dev;
        noted.inode_ = held.st_ino;
        noted.known_ = true;
        return noted;
    }
    // No folder at either name holds the file mapped: noted as unknown, so that nothing is taken
    // from a folder that may be another's.
    NotedFolder unknown;
    unknown.path_ = file.substr(0, file.rfind('/') + 1);
    return unknown;
}

UniqueFd NotedFolder::open(Found* found) const {
    *found = Found::Other;
    if (path_.empty() || !known_) return UniqueFd();
    UniqueFd folder(aboveStandardNumbers(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    if (!folder.valid()) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) *found = Found::Unopened;
        return UniqueFd();
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !sameFolder(st, device_, inode_)) return UniqueFd();
    *found = Found::Same;
    return folder;
}

namespace {

// This process's folder in /proc by its number ("/proc/1234"), as the mounted /proc shows it; ""
// where it shows none. A name the loader is handed is read by a debugger too, in its own process,
// where "/proc/self" would be the debugger.
std::string ownProcFolder() {
    char self[32];
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0) return "";
    return "/proc/" + std::string(self, static_cast<size_t>(n));
}

}  // namespace

std::string pathInHeldFolder(int folder, const std::string& name) {
    const std::string process = ownProcFolder();
    if (process.empty()) return "";
    const std::string through = process + "/fd/" + std::to_string(folder);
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

// The file the loader mapped for the object it handed out as `handle`, as /proc/self/maps tells
// it (its dynamic section lies in the file's mapping); not known where /proc does not tell.
Mapping mappingOfLoaded(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return Mapping{};
    return mappingAt(reinterpret_cast<const void*>(map->l_ld));
}

// What the loader holds already for a name.
enum class Loaded {
    None,   // nothing: it would load the file the name leads to
    Same,   // the very file `file` (its device and inode), loaded under any name
    Other,  // another library known by that name (or one that cannot be told apart without /proc)
};

// Asks the loader, without loading anything, what it would hand back for `name`. It matches the
// names it was given first, then the device and inode of the file the name leads to: a host that
// loaded that file itself, by whatever name, has it loaded already. When that is the file `file`
// (never when `known` is false: its identity could not be read), `*handle` holds it, counted as
// a dlopen counts it.
Loaded loadedAs(const std::string& name, const struct stat& file, bool known, void** handle) {
    void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!loaded) return Loaded::None;
    const Mapping mapped = mappingOfLoaded(loaded);
    if (known && mapped.known && mapped.device == file.st_dev && mapped.inode == file.st_ino) {
        *handle = loaded;
        return Loaded::Same;
    }
    dlclose(loaded);
    return Loaded::Other;
}

// The names the loader gave the objects renamed by nameLoadedObject: the loader's own memory,
// kept reachable.
rt::NeverDestroyed<rt::ForkSafeMutex> formerNamesMutex;
std::vector<char*>& formerNames() {
    static auto* names = new std::vector<char*>;
    return *names;
}

// Gives the object the loader loaded as `handle` by the name `readAs` the name `realName`, where
// dladdr, dl_iterate_phdr and debuggers read it (the link map's l_name, which the loader only reads
// afterwards). An object the loader had known by another name already (loaded before, by another
// road) keeps that one.
void nameLoadedObject(void* handle, const std::string& readAs, const std::string& realName) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        readAs != map->l_name)
        return;
    char* name = ::strdup(realName.c_str());
    if (name == nullptr) return;
    std::lock_guard lock(*formerNamesMutex);
    formerNames().push_back(map->l_name);
    map->l_name = name;
}

// At most this many numbers are tried for a name through /proc that no loaded library has.
constexpr int kMostNumbersTried = 8;

}  // namespace

void* openLibraryInFolder(UniqueFd folder, const std::string& name, const std::string& realName,
                          bool* reached, std::string* error) {
    *reached = true;
    // The file the folder holds now: a library the loader has already is this one only when it
    // is this very file.
    struct stat file {};
    const bool fileKnown = ::fstatat(folder.get(), name.c_str(), &file, 0) == 0;
    std::string through = pathInHeldFolder(folder.get(), name);
    std::string whyNotThrough = through.empty() ? "/proc is not mounted" : "";
    // The loader opens a file it is asked about even to compare it with those it knows: a named
    // pipe in the library's place would hold it there for good. Checked before anything asks it,
    // where a descriptor is to spare for the check (where none is, the loader's open fails at
    // once).
    if (!through.empty() && descriptorToSpare(folder.get())) {
        if (const std::string fault = sharedObjectFault(through); !fault.empty()) {
            if (error) *error = realName + ": " + fault;
            return nullptr;
        }
    }
    // The host, or another copy of this code from the same folder, may have loaded this very file
    // already: that is the library asked for. Another copy from another folder may have loaded its
    // own library through the same number: the loader would hand that one back for the same name.
    for (int tried = 1; !through.empty(); ++tried) {
        void* handle = nullptr;
        const Loaded loaded = loadedAs(through, file, fileKnown, &handle);
        if (loaded == Loaded::Same) return handle;
        if (loaded == Loaded::None) break;
        UniqueFd moved(::fcntl(folder.get(), F_DUPFD_CLOEXEC, folder.get() + 1));
        if (!moved.valid() || tried == kMostNumbersTried) {
            through.clear();
            whyNotThrough = "no descriptor at a number of its own for the folder";
            break;
        }
        folder = std::move(moved);
        through = pathInHeldFolder(folder.get(), name);
    }
    if (!through.empty() && !descriptorToSpare(folder.get())) {
        through.clear();
        whyNotThrough = "no second descriptor to spare for the loader beside the folder's";
    }
    if (!through.empty()) {
        void* handle = openLibrary(through, error);
        if (handle) nameLoadedObject(handle, through, realName);
        return handle;
    }
    // The loader matches "./<name>" against the names of the libraries loaded already, and then
    // the file it leads to in the thread's working folder against their files.
    const std::string relative = "./" + name;
    void* handle = nullptr;
    bool inFolder = false, taken = false, clash = false;
    int unshareError = 0;
    std::thread loader;
    // The thread's working folder holds the folder from fchdir on: its descriptor goes before the
    // loader opens the file, so that one descriptor to spare is enough.
    const bool started = startThread(&loader, [&] {
        inFolder = ::unshare(CLONE_FS) == 0;
        if (!inFolder) unshareError = errno;
        inFolder = inFolder && ::fchdir(folder.get()) == 0;
        folder.reset();
        if (!inFolder) return;
        if (const std::string fault = sharedObjectFault(relative); !fault.empty()) {
            if (error) *error = realName + ": " + fault;
            return;
        }
        switch (loadedAs(relative, file, fileKnown, &handle)) {
            case Loaded::Same:
                taken = true;
                break;
            case Loaded::Other:
                clash = true;
                inFolder = false;
                break;
            case Loaded::None:
                handle = openLibrary(relative, error);
                break;
        }
    });
    if (started) loader.join();
    *reached = inFolder;
    if (handle && !taken) nameLoadedObject(handle, relative, realName);
    if (!inFolder && error)
        *error = whyNotThrough + ", and " +
                 (!started ? std::string("no thread could be started")
                  : unshareError != 0
                      ? std::string("a thread was refused a working folder of its own (") +
                            strerrordesc_np(unshareError) + ")"
                  : clash ? "another library loaded as " + relative +
                                " is there already (or one that cannot be told from this one "
                                "without /proc)"
                          : std::string("a thread could not enter the folder"));
    return handle;
}

std::string executableFolder() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace rt
