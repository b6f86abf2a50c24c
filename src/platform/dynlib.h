// Loading shared libraries by path or name and looking up their symbols.
#pragma once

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

// The folder, with a trailing "/", of the file (program or shared library) that holds the code or
// data at `address`, as the dynamic loader opened it; "" when the loader does not know it. A file
// the loader opened by a relative path is found from the current working folder: ask while that
// is still the one it was opened from (while the file is being loaded).
std::string folderOfObjectAt(const void* address);

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
