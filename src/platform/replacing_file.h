// The one writer for files that matter: settings, identity and key files, composed containers,
// parts extracted from a container, downloads, signed PDFs, saved mails, images. Each is written
// to a file without a name in the target's folder and given its name only after every write, the
// mode and the flush succeeded. The policy, the same for every caller:
//
// - Creation: an unnamed file (O_TMPFILE) in the target's folder, mode 0600 while it is written,
//   O_CLOEXEC so no child process inherits it. Whatever ends the process while it is written
//   (SIGKILL and power loss included), no name ever pointed at it: nothing is left to remove, and
//   no signal handler is needed. Where the file system refuses unnamed files, the file is named
//   ".<up to 64 bytes of the target's name>.kvtmp-<pid>-XXXXXX" in that folder, made by mkostemp
//   (O_CREAT | O_EXCL: never an existing file, never through a symbolic link).
// - Mode: before the file gets its name it gets the mode the caller names (0600 for anything
//   private), or with kKeepMode the mode of the regular file it replaces, else 0666 minus the
//   umask as a plain create would give it.
// - Replacing: the unnamed file is linked to the target's name when nothing stands there;
//   otherwise it is linked to a hidden unique name as above and renamed over the target, as the
//   named file is. A reader sees the earlier file or the complete new one, never a part. A
//   symbolic link at the target is replaced, never written through.
// - Failure: the file is dropped (a named one removed); a file at the target is never deleted,
//   truncated or changed. Abandoning (or destroying an uncommitted writer) does the same. The
//   first writer of a process in a folder removes the named files there of this user's processes
//   that no longer run (ended while writing on a file system without unnamed files, or in the
//   moment between the hidden name and the rename).
// - Flushing: Durability::Flushed (every file whose content exists nowhere else: settings,
//   identity files, keys, downloads, signed PDFs, saved mails) calls fdatasync before the file
//   gets its name and fsync on the folder after it, so a crash leaves the earlier or the complete
//   new file. Durability::Remakeable skips both, for large files made again from what stays on
//   disk: a composed container (its parts and message are still there; with fdatasync, composing
//   took 1.25 to 1.41 times as long) and a part extracted from a container (the container stays).
//   A crash right after such a file got its name may leave an empty or partial file at the
//   target, which the operation makes again.
//
// Status codes: 0 success, 70 the file cannot be created, written, closed or named, 77 invalid
// argument (empty path, a path ending in "/", a call out of order).
// One writer per file; not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace rt {

enum class Durability { Flushed, Remakeable };

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile() { abandon(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the file for `target`. `mode` is the final mode (0 to 07777) or kKeepMode. 0, 70
    // or 77.
    int open(const std::string& target, int mode, Durability durability);

    // The file's descriptor while it is written (from open() until close()), else -1.
    int fd() const { return closed_ ? -1 : fd_.get(); }

    // True from open() until commit() or abandon().
    bool isOpen() const { return fd_.valid() || !temp_.empty(); }

    // The named file's path where the file system refused an unnamed one, from open() until
    // commit() or abandon(); else "".
    const std::string& tempPath() const { return temp_; }

    // A path through which this process reads the file from open() until commit() or abandon()
    // (the unnamed file through its descriptor, see descriptorPath), else "".
    std::string readablePath() const;

    // Writes all of `size` bytes, retrying short writes; false (and remembered) on failure.
    bool write(const void* data, size_t size);

    // Ends the writing: gives the mode and flushes (Flushed only); a named file is closed, an
    // unnamed one stays open (its descriptor is all that holds it) but takes no more writes. The
    // file stays readable at readablePath() until commit(). 0, or 70 (the file is dropped). A
    // write that failed before makes it fail.
    int close();

    // close() when still open, then the file takes the target's name. 0, or 70 (the file is
    // dropped, the target untouched), 77 when nothing is open.
    int commit();

    // Drops the file (a named one is removed); the target stays as it was. Safe to repeat.
    void abandon();

  private:
    int fail();
    bool nameUnnamed();

    std::string target_;
    std::string temp_;  // the named file, where unnamed ones are refused
    UniqueFd fd_;
    int mode_ = kKeepMode;
    Durability durability_ = Durability::Flushed;
    bool failed_ = false;
    bool closed_ = false;
};

// Drops what the writers remember of `folder` and of the folders inside it (whether their leftovers
// were removed already): the folder is gone, and a folder made again under that name is swept
// again. deleteTree calls it for every tree it removed.
void forgetSweptFolder(const std::string& folder);

// How many folders the writers of this process remember having swept.
size_t sweptFolderCount();

}  // namespace rt
