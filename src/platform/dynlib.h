// Loading shared libraries by path or name and looking up their symbols.
#pragma once

#include <string>

namespace rt {

// dlopen with RTLD_NOW | RTLD_LOCAL; nullptr on failure. `error` (if given) receives dlerror().
void* openLibrary(const std::string& pathOrName, std::string* error = nullptr);

// dlsym; nullptr when the symbol is missing.
void* findSymbol(void* library, const char* name);

// The path of the running executable; "" when the system does not tell.
std::string executablePath();

// The folder holding the running executable, with a trailing "/".
std::string executableFolder();

}  // namespace rt
