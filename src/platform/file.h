// Files: size and kind of what a path names, whole and partial reads, and the atomic save that
// never destroys the previous file.
//
// Status codes: 0 success, 69 file cannot be opened or read, 70 target file cannot be created or
// written, 77 invalid argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// Size in bytes of the file at `path` (links followed); -1 when nothing exists there (or it
// cannot be examined), -2 when it is a folder.
int64_t fileSize(const std::string& path);

// The same for the open file `fd` (a file without a name has no path).
int64_t fileSize(int fd);

enum class EntryKind { None, File, Folder, Link, Other };

// What the path names. With followLinks false a symbolic link is reported as Link and never
// looked through.
EntryKind entryKind(const std::string& path, bool followLinks = false);

// True when `path` is an existing folder (links followed, as for a path the user names).
bool isFolder(const std::string& path);

// Reads up to `size` bytes from the start of the file into `buffer`; `*got` receives the number
// of bytes read (stops early only at the end of the file). 0, 69 (cannot open or read) or 77.
int readFilePrefix(const std::string& path, char* buffer, int64_t size, int64_t* got);

// Reads the whole file into `out`. 0, 69 or 77 (`out` is null).
int readWholeFile(const std::string& path, std::string* out);

// Writes all of `data` to the descriptor, retrying short writes and interruptions, in calls of
// at most 32 KiB (larger ones may stall in the page cache of newer kernels).
bool writeAll(int fd, const void* data, size_t size);

// Reads `size` bytes from the descriptor, retrying short reads and interruptions: the number
// read, fewer only at the end of the file or at an error.
size_t readFull(int fd, void* data, size_t size);

// The same from position `offset` of the file, leaving the descriptor's own position alone, so
// several threads may read one descriptor.
size_t readFullAt(int fd, void* data, size_t size, int64_t offset);

// Removes a file or a symbolic link (never a folder). 0, or 69 when it could not be removed.
int removeFile(const std::string& path);

// The folder part of `path` ("." when it has no "/", "/" for a file in the root).
std::string folderOf(const std::string& path);

// The part of `path` after its last "/".
std::string baseNameOf(const std::string& path);

// The text after the last "." of the part after the last "/"; "" when there is none.
std::string extensionOf(const std::string& path);

// Mode value for saveFileAtomic and ReplacingFile: keep the permission bits of the file being
// replaced (never its set-user-ID or set-group-ID bit), within the process umask; a new file gets
// 0666 minus the umask, as a plain create would give it.
inline constexpr int kKeepMode = -1;

// Writes `bytes` through a ReplacingFile (platform/replacing_file.h, whose policy holds) with
// Durability::Flushed and the given final mode. 0, 70 (temporary file not created, not written,
// or not renamed) or 77 (empty path).
int saveFileAtomic(const std::string& path, std::string_view bytes, int mode = kKeepMode);

}  // namespace rt
