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

// A folder held open from the moment it is named (an O_PATH descriptor, close-on-exec), so that
// files taken from it later come from that very folder, even after it was renamed, moved, or a
// link on the way to it was switched to another one. Constant after construction: any thread may
// ask it.
class HeldFolder {
  public:
    HeldFolder() = default;
    // `folder`: an absolute path with a trailing "/" ("" holds nothing).
    explicit HeldFolder(std::string folder);

    // The folder's path as it was when it was held ("" when nothing is held).
    const std::string& path() const { return path_; }

    // A path that leads to `name` inside the held folder: through the descriptor
    // ("/proc/self/fd/N/name") where /proc is mounted and the descriptor is still the folder's
    // (a host may close descriptors it did not open); else the folder's path, while that still
    // names the same folder. "" when neither leads there any more (moved, without /proc).
    std::string pathTo(const std::string& name) const;

  private:
    std::string path_;
    UniqueFd descriptor_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool known_ = false;
};

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
