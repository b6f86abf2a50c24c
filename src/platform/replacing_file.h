// The one writer for files that matter: settings, identity and key files, composed containers,
// parts extracted from a container, downloads, signed PDFs, saved mails, images. Each is written
// to a temporary file beside its target and renamed over the target only after every write, the
// mode and the close succeeded. The policy, the same for every caller:
//
// - Creation: the temporary file is ".<up to 64 bytes of the target's name>.kvtmp-<pid>-XXXXXX" in
//   the target's folder, made by mkostemp: O_CREAT | O_EXCL (never an existing file, never through
//   a symbolic link), mode 0600 while it is written, O_CLOEXEC so no child process inherits it.
// - Mode: before the rename the file gets the mode the caller names (0600 for anything private),
//   or with kKeepMode the mode of the regular file it replaces, else 0666 minus the umask as a
//   plain create would give it.
// - Replacing: rename(2) over the target, so a reader sees the earlier file or the complete new
//   one. A symbolic link at the target is replaced, never written through.
// - Failure: the temporary file is removed; a file at the target is never deleted, truncated or
//   changed. Abandoning (or destroying an uncommitted writer) does the same. The first writer of a
//   process in a folder removes the temporary files there of this user's processes that no longer
//   run (killed while writing).
// - Flushing: Durability::Flushed (every file whose content exists nowhere else: settings,
//   identity files, keys, downloads, signed PDFs, saved mails) calls fdatasync before the rename
//   and fsync on the folder after it, so a crash leaves the earlier or the complete new file.
//   Durability::Remakeable skips both, for large files made again from what stays on disk: a
//   composed container (its parts and message are still there; with fdatasync, composing took
//   1.25 to 1.41 times as long) and a part extracted from a container (the container stays). A
//   crash right after such a rename may leave an empty or partial file at the target, which the
//   operation makes again.
//
// - Ending signals: with OnEndingSignal::Remove (plain text, such as a part extracted from a
//   container) the temporary file's name is listed for removal when SIGTERM, SIGINT or SIGHUP ends
//   the process (ending_signals.h) before the file is created, and taken off the list once it
//   is renamed or removed, so that no moment of its life leaves it behind a killed process.
//
// Status codes: 0 success, 70 the temporary file cannot be created, written, closed or renamed,
// 77 invalid argument (empty path, a path ending in "/", a call out of order).
// One writer per file; not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace rt {

enum class Durability { Flushed, Remakeable };
enum class OnEndingSignal { Keep, Remove };

// What stands between the target's name and the maker's process number in a temporary file name.
inline constexpr std::string_view kTempMarker = ".kvtmp-";

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile() { abandon(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file for `target`. `mode` is the final mode (0 to 07777) or
    // kKeepMode. 0, 70 or 77.
    int open(const std::string& target, int mode, Durability durability,
             OnEndingSignal onSignal = OnEndingSignal::Keep);

    // The temporary file's descriptor while it is open, else -1.
    int fd() const { return fd_.get(); }

    // The temporary file's path from open() until commit() or abandon(), else "".
    const std::string& tempPath() const { return temp_; }

    // Writes all of `size` bytes, retrying short writes; false (and remembered) on failure.
    bool write(const void* data, size_t size);

    // Ends the writing: gives the mode, flushes (Flushed only) and closes. The file stays at
    // tempPath() until commit(). 0, or 70 (the temporary file is removed). A write that failed
    // before makes it fail.
    int close();

    // close() when still open, then the rename over the target. 0, or 70 (the temporary file
    // is removed, the target untouched), 77 when nothing is open.
    int commit();

    // Closes and removes the temporary file; the target stays as it was. Safe to repeat.
    void abandon();

  private:
    int fail();
    void forgetListed();

    std::string target_;
    std::string temp_;
    UniqueFd fd_;
    int mode_ = kKeepMode;
    Durability durability_ = Durability::Flushed;
    bool failed_ = false;
    bool listed_ = false;  // temp_ is on the list of ending_signals.h
};

// Drops what the writers remember of `folder` and of the folders inside it (whether their leftovers
// were removed already): the folder is gone, and a folder made again under that name is swept
// again. deleteTree calls it for every tree it removed.
void forgetSweptFolder(const std::string& folder);

// How many folders the writers of this process remember having swept.
size_t sweptFolderCount();

}  // namespace rt
