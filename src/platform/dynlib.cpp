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
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (path[0] == '/') return path.substr(0, slash + 1);
    // A file opened by a relative path keeps that name, which the loader resolved from the
    // working folder of that moment: right only while the working folder is still that one. The
    // folder is made absolute, the file itself is not followed (a link to the library names the
    // folder it is in, as an absolute path does).
    char resolved[PATH_MAX];
    if (::realpath(path.substr(0, slash + 1).c_str(), resolved) == nullptr) return "";
    const std::string folder = resolved;
    return folder == "/" ? folder : folder + "/";
}

std::string executableFolder() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace rt
