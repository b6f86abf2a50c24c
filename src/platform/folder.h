// Folders: creation with a mode, private folders, listings that include hidden entries and never
// look through symbolic links, and tree deletion that never leaves the tree.
//
// Status codes: 0 success, 69 folder cannot be opened or an entry cannot be deleted, 77 invalid
// argument, 85 folder not created.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace rt {

// Creates one folder level with `mode` (before the process umask). 0; 85 when it could not be
// created (it already exists included: callers test first); 77 for the empty path.
int createFolder(const std::string& path, int mode);

// Sets the permission bits of what `path` names (links followed). 0, or 69.
int setPermissions(const std::string& path, int mode);

// Permission bits of what `path` names (links followed), or -1.
int permissions(const std::string& path);

// Makes sure `path` is a folder private to the effective user: creates it 0700 when missing;
// otherwise it must be a real folder (not a link) owned by the user, and group or other bits are
// removed. 0, or 85 when it is missing and cannot be made, is a link or another user's.
int ensurePrivateFolder(const std::string& path);

// Whether a new folder goes when a signal ends the process (see ending_signal_list.h).
enum class FolderEnd { Kept, RemovedOnEndingSignal };

// Creates a new folder with a unique name `parent` + "/" + prefix + six random characters, mode
// 0700, and returns its path (no trailing slash); the empty text on failure. With
// RemovedOnEndingSignal its name is listed for removal at an ending signal before it is created.
std::string makeUniqueFolder(const std::string& parent, const std::string& prefix,
                             FolderEnd end = FolderEnd::Kept);

// Leftovers of processes that ended without cleaning up. The library's private temporary folder
// holds work folders named after the process that made them ("<prefix><pid>-XXXXXX"), so a later
// process can tell whether their maker still runs. Folders the user owns are swept by the
// writer's own rule instead (removeWriterLeftovers), which never goes by a process number.

// The maker's process number in a name that ends in `marker` + "<pid>-" + six letters or digits;
// 0 for any other name (and for an empty marker).
long leftoverPid(std::string_view name, std::string_view marker);

// True while process `pid` exists (whoever owns it).
bool processRuns(long pid);

// For the private temporary folder only: removes from `folder` every entry whose name carries a
// process number after `marker` (see leftoverPid) when that process no longer runs, the entry is
// owned by the effective user and is not of this process; a folder goes with its content. Another
// user's entry or a live process's is never touched. The number of entries removed.
int removeLeftovers(const std::string& folder, std::string_view marker);

// Whether `name` has the shape of a replacing writer's named file (replacing_file.h):
// "." + a name + ".kvtmp-<pid>-" + six letters or digits.
bool isWriterFileName(std::string_view name);

// How long a file of the writer's shape on a file system that takes no locks must have stayed
// unchanged before the sweep takes it for a leftover: a writer changes its file all the time it
// writes.
inline constexpr int64_t kUnlockedLeftoverSeconds = 24 * 60 * 60;

// Removes from `folder` the files that replacing writers left: only regular files of the writer's
// shape (isWriterFileName) owned by the effective user, never a folder, a link or another name,
// and of those only the ones no writer holds: the sweep must be able to take the writer's lock
// (flock, LOCK_EX, without waiting) and removes the file while holding it, so a live writer's
// file stays whatever PID namespace or machine writes it. Where the file system takes no locks,
// a file goes when it stayed unchanged for kUnlockedLeftoverSeconds. The number removed.
int removeWriterLeftovers(const std::string& folder);

// The rule of removeWriterLeftovers for one file of any name: removes the regular file at `path`,
// owned by the effective user, that no writer holds. True when it was removed.
bool removeUnheldFile(const std::string& path);

// The entries of a folder in the order the system lists them, hidden entries included, "." and
// ".." left out. 0, or 69 when the folder cannot be opened (`names` is then empty).
int listFolder(const std::string& path, std::vector<std::string>* names);

// Deletes a folder with everything below it, depth first. Symbolic links inside are removed as
// links; the walk never enters what they point to, nor other file systems' content through them.
// Stops at the first entry that cannot be deleted; what was deleted before stays deleted.
// The replacing writers forget the folders of a tree removed whole (replacing_file.h), and a
// listing of the tree for removal at an ending signal is taken back.
// 0, 69 (an entry could not be deleted; `failedPath` (if given) names it) or 77.
int deleteTree(const std::string& path, std::string* failedPath = nullptr);

// Copies the folder `source` with everything below it to `target` (created with the source's
// permission bits when missing; files there of the same names are replaced). Only folders and
// plain files are copied: symbolic links are neither followed nor copied, nor are devices, pipes
// and sockets. A target inside the source is refused (77) before anything is written. Stops at
// the first entry that cannot be copied: 0, 69 (`failedPath`, if given, names it) or 77.
int copyTree(const std::string& source, const std::string& target,
             std::string* failedPath = nullptr);

// A listing of one folder, positioned on one entry at a time. Every entry is listed ("." and ".."
// included, hidden entries too), in the order the system gives. The current entry's kind, size
// and dates are read without following a symbolic link.
class FolderListing {
  public:
    explicit FolderListing(const std::string& path);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    const std::string& path() const { return path_; }

    // Moves to the next entry; false after the last one.
    bool next();

    // The current entry, as listed (raw bytes of the name).
    const std::string& name() const { return name_; }
    EntryKind kind() const;
    bool isFolder() const { return kind() == EntryKind::Folder; }
    bool isLink() const { return kind() == EntryKind::Link; }
    bool isHidden() const { return !name_.empty() && name_[0] == '.'; }
    // Size in bytes (-1 when it cannot be read, -2 for a folder).
    int64_t size() const;
    // Modification time in seconds since the epoch, or -1.
    int64_t modifiedTime() const;
    // Permission bits, or -1.
    int mode() const;

  private:
    bool statCurrent(struct stat* st) const;

    std::string path_;
    DIR* dir_ = nullptr;
    std::string name_;
    unsigned char type_ = DT_UNKNOWN;
};

}  // namespace rt
