// The room a file may still take on a file system, as that file system states it: what the
// library's extraction and the program's own checks before writing both go by, so that both
// refuse and admit the same.
// - For root, the free blocks (f_bfree): root may fill the blocks a file system keeps back for it
//   (ext4's reserved blocks); for anyone else the available ones (f_bavail).
// - A file system that states no size at all (0 blocks: a tmpfs mounted with size=0, which has no
//   limit, or a FUSE file system without statfs) bounds nothing: INT64_MAX, and the writes' own
//   ENOSPC decides. So does one that cannot be asked.
// - A file of exactly the room fits: a caller refuses what needs more than this, not as much.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

namespace rt {

// The room on a file system that `space` describes, for root (`root`) or anyone else.
int64_t freeBytesFor(const struct statvfs& space, bool root);

// The room for this process on the file system of the file open at `fd`.
int64_t freeBytesOf(int fd);

// The room for this process on the file system of `path` (a folder or a file).
int64_t freeBytesAt(const std::string& path);

}  // namespace rt
