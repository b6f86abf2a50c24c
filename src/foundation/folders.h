// Folders and paths: the temporary and user data folders, folder creation, default permissions,
// deleting files and trees, and a folder walk that never follows symbolic links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/folder.h"

struct pcre2_real_code_8;  // pcre2_code of the 8-bit PCRE2 library

namespace kv {

// The user's private temporary folder, with a trailing "/": "<system temp>/kessvo-<uid>/", made
// 0700 when missing, used only when it is a real folder (not a link) owned by the user. When that
// name is taken by someone else, a fresh private folder with a unique name
// ("kessvo-<uid>-<process number>-XXXXXX") is made once for the process instead. The usual folder
// is shared by every run of the user, library or program, each of which may hold an unnamed file
// there that it names later: no run ever removes it, so an empty one may stay.
std::string getTempFolder();

// The user's private temporary folder as getTempFolder names it when it is already there (a real
// folder of the user, not a link), with a trailing "/"; "" while it is not. For passes that only
// tidy what is there: they make nothing.
std::string existingTempFolder();

// For a program that owns its process (never the library, which leaves its host's folders as it
// found them). noteTempFolderAtStart, called once before anything could make a fallback private
// folder, notes the fallback folders of this process's number that are there already (an ended
// process's). removeOwnFallbackFoldersIfEmpty, at the end, removes the fallback folders that this
// process made, by either copy of this code, when they are empty: they carry its number, so no
// other run writes there. The usual private folder is never removed (see getTempFolder).
void noteTempFolderAtStart();
void removeOwnFallbackFoldersIfEmpty();

// homeOnly 1: the home folder with a trailing "/". Any other value: home + ".kessvo/", created
// with mode 0700 when missing (a failure to create it is ignored).
std::string getUserDataFolder(uint8_t homeOnly);

// The path with "/" appended when its last character is not "/" (the empty text gives "/").
std::string withTrailingSlash(std::string_view path);

// Creates the folder at `path` (trailing "/" and "\" removed). An existing folder is success.
// A file standing there is replaced only with `force` 1. With `withParents` 1 missing parents are
// made first. A new folder gets the user's default permissions (0777 minus the umask), unless
// `privateData` is true: then it stays 0700 (for decrypted content and other private data).
// 0, or 85 when the folder does not exist afterwards.
int mkDir(const std::string& path, uint8_t force, uint8_t withParents, bool privateData = false);

// A new folder with a unique name (prefix + this process's number + "-" + six random characters)
// inside getTempFolder(), mode 0700, with a trailing "/"; the empty text on failure. `prefix` is
// one of kWorkFolderPrefixes. With RemovedOnEndingSignal (the program's own folders, never the
// library's: it installs no signal handler) listed for removal when a signal ends the process
// (before it is made; whackFile takes the listing back). A folder an ended process left goes at
// the next start (removeEndedWorkFolders).
std::string makeTempWorkFolder(std::string_view prefix,
                               rt::FolderEnd end = rt::FolderEnd::RemovedOnEndingSignal);

// The kinds of work folder, by the prefix of their names: composing, opening a container,
// signing invoices, downloading an update.
inline constexpr std::string_view kWorkFolderPrefixes[] = {"kessvoEnc-", "kessvoOpen-", "tarvel-",
                                                           "update-"};

// The one owner of a private work folder (made by makeTempWorkFolder): the folder and everything
// in it is deleted when the owner goes, on every path. path() is "" when it could not be made.
class WorkFolder {
  public:
    explicit WorkFolder(std::string_view prefix,
                        rt::FolderEnd end = rt::FolderEnd::RemovedOnEndingSignal)
        : path_(makeTempWorkFolder(prefix, end)) {}
    ~WorkFolder() { release(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string& path() const { return path_; }  // with a trailing "/"
    // Deletes the folder now.
    void release();

  private:
    std::string path_;
};

// Removes the work folders in the private temporary folder of this user's processes that no longer
// run (killed while composing or reading), and the work files named there on a file system without
// unnamed files (platform/unique_fd.h). The number removed. A folder that is not there is not made.
int removeEndedWorkFolders();

// Gives the file 0666 (a folder 0777) minus the user's umask. The umask is read once per process
// and kept; while it cannot be read nothing is changed.
void setDefautPerms(const std::string& path);

// Forgets the umask kept by setDefautPerms, so the next call reads it again.
void forgetUmask();

// Deletes a file, a symbolic link (never what it points to) or a whole folder tree (links inside
// removed as links). 1 deleted or nothing to delete (the empty path included); 0 refused (the root
// folder, "c:", "C:") or failed.
int whackFile(const std::string& path);

// Called for every entry of a walk with the listing positioned on it, the base path of that
// listing, the entry's name as listed and the caller's context. 0 goes on; any other value ends
// the whole walk and becomes findFile's result.
using EntryHandler = int64_t (*)(rt::FolderListing& listing, const std::string& basePath,
                                 const std::string& name, void* context);

// Walks the folder at `basePath` depth first, hidden entries included, "." and ".." skipped: each
// entry goes to `handler`; a folder is handed over before its content, and with `recurse` non-zero
// its content is walked (as basePath + "/" + name) before the next entry. Entries whose name
// contains a match of `exclusion` (if given) are neither handed over nor entered. Symbolic links
// are handed over but never entered. Names are handed over as listed, so they always reach the
// file they name.
// 0 when the walk ran to its end; 69 when a folder of the walk could not be opened; 77 without a
// handler; otherwise the handler's first non-zero result.
int64_t findFile(const std::string& basePath, EntryHandler handler, void* context,
                 const pcre2_real_code_8* exclusion, int recurse);

}  // namespace kv
