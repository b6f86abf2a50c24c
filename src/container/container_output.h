// Writing a finished container: the header text, the end mark and every encrypted part go to a
// new file without a name beside the target (platform/replacing_file.h); the SHA-256 digest is
// taken over exactly the bytes written. The parts are either encrypted straight into the file from
// their sources (writeParts) or read back from a working folder piece by piece (write). Only
// commit() puts the file in place, so a failure never leaves a partial container and never touches
// an earlier file at the target path.
//
// A FIFO, a character device or a descriptor's name (/dev/stdout) at the target is refused before
// it is opened: the container must be read back to be registered.
//
// Status codes: 0 success, 69 a part cannot be read (back) whole, 70 the file cannot be created,
// written, closed or renamed, or the target is a stream, 77 invalid argument, 98 cancelled; a
// crypto library code when hashing or encrypting fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "container/part_preparer.h"
#include "platform/replacing_file.h"

namespace kv {

class ContainerOutput {
  public:
    ContainerOutput() = default;
    ~ContainerOutput();  // drops the file unless committed
    ContainerOutput(const ContainerOutput&) = delete;
    ContainerOutput& operator=(const ContainerOutput&) = delete;

    // Writes and closes the file and fills `containerHash` (64 hex digits). Each
    // part must hold exactly its entry's length.
    int write(const std::string& targetPath, const std::string& headerText,
              const std::vector<PreparedPart>& parts, std::string* containerHash);

    // Encrypts the planned parts into the file in one pass (container/part_pipeline.h)
    // and fills `containerHash`. `cancel`, when not null, stops the work when it turns true.
    int writeParts(const std::string& targetPath, const std::string& headerText,
                   const std::vector<PlannedPart>& parts, const PartKeys& keys,
                   const std::atomic<bool>* cancel, std::string* containerHash);

    // True from a successful write until commit() or discard(): the complete file waits for
    // its name.
    bool written() const { return file_.isOpen() && file_.fd() < 0; }

    // Gives the file the target's name; it has the permission bits of the file it replaces
    // (never a set-ID bit), or 0666, minus the umask either way. 0 or 70 (the file is then
    // dropped). The file is not flushed to disk: a container is made again from what stays on
    // disk (see platform/replacing_file.h).
    int commit();

    // Drops the file.
    void discard();

  private:
    int fail(int code, const std::string& text);
    class Hash;
    // Creates the file for `total` bytes and writes the header and its end mark.
    int begin(const std::string& targetPath, const std::string& headerText, int64_t total,
              Hash& hash);
    // Closes the file and ends the hash.
    int end(Hash& hash, std::string* containerHash);

    std::string target_;
    rt::ReplacingFile file_;
};

}  // namespace kv
