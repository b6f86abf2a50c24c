// Loading shared libraries by path or name and looking up their symbols.
#pragma once

#include <sys/types.h>

#include <string>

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
// release) no longer leads anywhere. Holds no descriptor: a host may close every descriptor it
// did not open, or have none to spare. Constant after construction: any thread may ask it.
class NotedFolder {
  public:
    NotedFolder() = default;
    // `folder`: an absolute path with a trailing "/" ("" notes nothing).
    explicit NotedFolder(std::string folder);

    // The folder's path as it was when it was noted ("" when nothing is noted).
    const std::string& path() const { return path_; }

    // path() + `name` while path() still names the folder that was noted (or when its identity
    // could not be read then); "" when it no longer does.
    std::string pathTo(const std::string& name) const;

  private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool known_ = false;
};

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
