// Where window tests put their screenshots: the build folder's screenshots/.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kvtest {

inline std::string screenshotPath(const std::string& name) {
    std::string folder = std::string(KV_BINARY_DIR) + "/screenshots";
    mkdir(folder.c_str(), 0755);
    return folder + "/" + name + ".png";
}

}  // namespace kvtest
