/*
 * Turns statvfs block counts into bytes: the descriptor and path variants each fill the structure
 * and hand it to one shared calculation, with the effective user id deciding whether root's count
 * applies.
 */
#include "platform/free_space.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace rt {

int64_t freeBytesFor(const struct statvfs& space, bool root) {
    if (space.f_blocks == 0) return std::numeric_limits<int64_t>::max();
    // Multiplied in 128 bits because the product may exceed 64, then capped so the cast cannot
    // turn negative; 1000 blocks of 4096 bytes give 4096000.
    const unsigned __int128 room =
        static_cast<unsigned __int128>(root ? space.f_bfree : space.f_bavail) * space.f_frsize;
    return static_cast<int64_t>(
        std::min<unsigned __int128>(room, std::numeric_limits<int64_t>::max()));
}

int64_t freeBytesOf(int fd) {
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0) return std::numeric_limits<int64_t>::max();
    return freeBytesFor(space, ::geteuid() == 0);
}

int64_t freeBytesAt(const std::string& path) {
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) != 0) return std::numeric_limits<int64_t>::max();
    return freeBytesFor(space, ::geteuid() == 0);
}

}  // namespace rt
