// Loading shared libraries by path or name and looking up their symbols.
#pragma once

#include <string>

namespace rt {

// Whether dlclose may take a library out of the process. A library that installs signal handlers
// stays: a handler installed after its own may hand a signal on to it at any time.
enum class LibraryLife { Unloadable, StaysLoaded };

// dlopen with RTLD_NOW | RTLD_LOCAL (and RTLD_NODELETE for StaysLoaded); nullptr on failure.
// `error` (if given) receives dlerror().
void* openLibrary(const std::string& pathOrName, std::string* error = nullptr,
                  LibraryLife life = LibraryLife::Unloadable);

// dlsym; nullptr when the symbol is missing.
void* findSymbol(void* library, const char* name);

// The path of the running executable; "" when the system does not tell.
std::string executablePath();

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
