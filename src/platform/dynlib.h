// Loading shared libraries by path or name and looking up their symbols.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace rt {

// dlopen with RTLD_NOW | RTLD_LOCAL; nullptr on failure. `error` (if given) receives dlerror(),
// or what is wrong with the file. A path (a name with a "/") must name a whole shared library of
// this machine (shared_object_check.h): a cut-off file is refused instead of mapped.
void* openLibrary(const std::string& pathOrName, std::string* error = nullptr);

// dlsym; nullptr when the symbol is missing.
void* findSymbol(void* library, const char* name);

// The path of the running executable; "" when the system does not tell.
std::string executablePath();

// The real folder, with a trailing "/", of the file (program or shared library) that holds the code
// or data at `address`: the name the dynamic loader opened it by with every link resolved, the
// file's own included (a library opened through a link in another folder is in its target's
// folder); "" when the loader does not know it or the file is no longer there. A name the loader
// opened by a relative path is found from the current working folder: ask while that is still
// the one it was opened from (while the file is being loaded).
std::string folderOfObjectAt(const void* address);

// A folder noted by its path and its identity (device and inode) at the moment it is named, so
// that files taken from it later come from that very folder or from none: a folder that was
// renamed, moved, or replaced at that path by another one (a link on the way switched to another
// release) is not opened. Holds no descriptor: a host may close every descriptor it did not open,
// or have few to spare; a caller holds the folder open (open()) only while it takes a file from
// it, and takes the file through that descriptor (pathInHeldFolder), so that what was checked is
// what is taken, whatever is renamed meanwhile. Constant after construction: any thread may ask.
class NotedFolder {
  public:
    // What open() found at the folder's path.
    enum class Found {
        Same,      // the folder noted
        Other,     // another folder, or none (also when its identity could not be read at noting)
        Unopened,  // the folder could not be opened (errno tells: no descriptor to spare, say)
    };

    NotedFolder() = default;
    // `folder`: an absolute path with a trailing "/" ("" notes nothing).
    explicit NotedFolder(std::string folder);

    // The folder of the file mapped at `address` (folderOfObjectAt), noted only when it holds
    // that very file (the mapping's device and inode, as /proc/self/maps tells them): a folder
    // exchanged with another while the host's dlopen ran, before this is asked, is not taken for
    // it; the kernel's own path of the mapped file is tried then. Where /proc does not tell the
    // mapping, the folder is noted by its path as the constructor does.
    static NotedFolder ofObjectAt(const void* address);

    // The folder's path as it was when it was noted ("" when nothing is noted).
    const std::string& path() const { return path_; }

    // The folder at path() opened (O_PATH, close-on-exec) when it is the one noted; otherwise not
    // valid, and `*found` says why.
    UniqueFd open(Found* found) const;

  private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool known_ = false;
};

// The file (program or shared library) that holds the code or data at `address`, as
// folderOfObjectAt finds it: absolute, every link resolved; "" when unknown.
std::string fileOfObjectAt(const void* address);

// "/proc/<pid>/fd/N/<name>", the process's number as /proc shows it: the path through which this
// process (the dynamic loader, say), and a debugger of it in its own process, reach `name` inside
// the folder held open as `folder`, for as long as that stays open, whatever the folder is called
// meanwhile; "" when /proc does not show that folder there (not mounted).
std::string pathInHeldFolder(int folder, const std::string& name);

// The shared library `name` inside the folder held open as `folder` (closed before this returns),
// loaded as openLibrary does, from that very folder whatever it is called meanwhile: through
// pathInHeldFolder where /proc shows it and a descriptor is to spare for the loader beside the
// folder's; else by a thread of its own whose working folder alone (unshare(CLONE_FS), which
// leaves the process's and every other thread's as they are) is moved into the folder (fchdir),
// which closes the folder and hands the loader "./<name>" (one descriptor in all). A library the
// loader has already from that very file (its device and inode, as /proc/self/maps tells them),
// under whatever name the host or another copy of this code gave it, is the one handed back. One
// the loader knows by the same name that is another file (another copy of a library that loads its
// own this way, from another folder, through the same number) is never handed back: another
// number is tried, and on the thread's road, where "./<name>" is that name (or where, without
// /proc, a library found cannot be told from another) the folder counts as not reached. A library
// loaded here carries `realName` in the loader's list (dladdr, dl_iterate_phdr, a debugger's list
// of libraries) in place of the road it was read by. `*reached` is false when neither road reached
// the folder; `error` then says what failed on each (no /proc, no descriptor to spare, no thread, a
// system that refuses the thread a working folder of its own, another library by that name); the
// result is null then, or when the loading failed.
void* openLibraryInFolder(UniqueFd folder, const std::string& name, const std::string& realName,
                          bool* reached, std::string* error);

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
