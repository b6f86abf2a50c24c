#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/shared_object_check.h"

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
    std::string path = info.dli_fname;
    // A library opened by a relative path keeps that name; it was resolved from the working
    // folder of that moment, which is the best guess left.
    if (!path.empty() && path[0] != '/') {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return "";
        path = resolved;
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string executableFolder() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace rt
