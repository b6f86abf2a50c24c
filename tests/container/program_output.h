// What another program (unzip, Python's zipfile) prints about an archive, for tests that have
// every reader read what we wrote.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace kvtest {

// The program's standard output, or "<program failed>" when it exits with a failure.
inline std::string programOutput(const std::vector<std::string>& argv) {
    std::string out;
    int status = -1;
    rt::runProcessCapture(argv, "", &out, &status);
    return status == 0 ? out : "<" + argv[0] + " failed>";
}

}  // namespace kvtest
