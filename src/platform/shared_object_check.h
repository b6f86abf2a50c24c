// Whether a file is a whole shared library of this machine, checked before the dynamic loader
// maps it. The loader trusts the file: it maps each segment at the offsets the headers name, and
// a segment that lies past the end of a cut-off file (an interrupted copy, a full disk) ends the
// process with SIGBUS when it is touched, before any error can be reported. Reading the headers
// first turns such a file into an ordinary failure to load.
//
// The check reads the ELF header, the program header table and the section header table. It
// holds when the file is a regular file, an ELF shared object of this process's class, byte order
// and machine, its header tables lie within the file, and so does every segment's file content.
// It does not prove the library is sound (a corrupted body is still the loader's to find); a file
// changed between the check and the loading is not covered. Any thread.
#pragma once

#include <string>

namespace rt {

// "" when `path` is a whole shared library of this machine; otherwise what is wrong with it,
// in a short English phrase for the log ("the file is cut off: segment 2 ends past its end").
std::string sharedObjectFault(const std::string& path);

}  // namespace rt
