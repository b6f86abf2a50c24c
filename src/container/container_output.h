// Writing a finished container: the header text, the end mark and every encrypted part, read
// back from the working folder piece by piece, go to a new temporary file beside the target; the
// SHA-256 digest is taken over exactly the bytes written. Only commit() puts the file in place,
// so a failure never leaves a partial container and never touches an earlier file at the
// target path.
//
// Status codes: 0 success, 69 a part cannot be read back whole, 70 the file cannot be created,
// written, closed or renamed, 77 invalid argument; a crypto library code when hashing fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/part_preparer.h"
#include "platform/replacing_file.h"

namespace kv {

class ContainerOutput {
  public:
    ContainerOutput() = default;
    ~ContainerOutput();  // removes the temporary file unless committed
    ContainerOutput(const ContainerOutput&) = delete;
    ContainerOutput& operator=(const ContainerOutput&) = delete;

    // Writes and closes the temporary file and fills `containerHash` (64 hex digits). Each
    // part must hold exactly its entry's length.
    int write(const std::string& targetPath, const std::string& headerText,
              const std::vector<PreparedPart>& parts, std::string* containerHash);

    // The complete temporary file (after a successful write), else "".
    const std::string& writtenPath() const { return file_.tempPath(); }

    // Renames the temporary file over the target; it has the target's mode, or 0666 minus the
    // umask for a new file. 0 or 70 (the temporary file is then removed). The file is not
    // flushed to disk: a container is made again from what stays on disk (see
    // platform/replacing_file.h).
    int commit();

    // Removes the temporary file.
    void discard();

  private:
    int fail(int code, const std::string& text);

    std::string target_;
    rt::ReplacingFile file_;
};

}  // namespace kv
