// The room a file may still take, as file systems state it.
#include "platform/free_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>

namespace rt {
namespace {

// The room a file may take, as file systems state it: root may fill the blocks kept back for
// root (ext4's reserved blocks, f_bfree), anyone else only those available (f_bavail); a file
// system that states no size (0 blocks: tmpfs with size=0, a FUSE file system without statfs)
// bounds nothing; large numbers do not overflow.
TEST(FreeSpace, AsTheFileSystemStatesIt) {
    struct Row {
        const char* what;
        uint64_t blocks, free, available, blockSize;
        bool root;
        int64_t expected;
    };
    const Row rows[] = {
        {"reserved blocks, as root", 9000, 8530, 8000, 4096, true, 8530 * 4096},
        {"reserved blocks, as a user", 9000, 8530, 8000, 4096, false, 8000 * 4096},
        {"no size stated", 0, 0, 0, 4096, false, INT64_MAX},
        {"no size stated, as root", 0, 0, 0, 0, true, INT64_MAX},
        {"full", 1024, 0, 0, 4096, false, 0},
        {"beyond 63 bits", uint64_t{1} << 62, uint64_t{1} << 62, uint64_t{1} << 62, 65536, false,
         INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        struct statvfs space {};
        space.f_blocks = row.blocks;
        space.f_bfree = row.free;
        space.f_bavail = row.available;
        space.f_frsize = row.blockSize;
        EXPECT_EQ(freeBytesFor(space, row.root), row.expected);
    }
}

}  // namespace
}  // namespace rt
