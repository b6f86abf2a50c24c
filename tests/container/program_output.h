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

// The only member of the zip archive at `path`, named `name`, as Python's zipfile reads it, once
// the Python lines `checks` (about `i`, the member's entry) hold; the failure text otherwise.
inline std::string zipfileMember(const std::string& path, const std::string& name,
                                 const std::string& checks = "") {
    return programOutput({"/usr/bin/python3", "-c",
                          "import sys,zipfile\n"
                          "z=zipfile.ZipFile(sys.argv[1])\n"
                          "i=z.infolist()[0]\n"
                          "assert len(z.infolist())==1 and i.filename==sys.argv[2]\n" +
                              checks + "sys.stdout.buffer.write(z.read(i))",
                          path, name});
}

}  // namespace kvtest
