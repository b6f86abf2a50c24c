/*
 * Checks the lookup from a local socket's inode to its peer's inode, and from an inode back to a
 * descriptor of this process. Real socket pairs supply the inodes through fstat, so the expected
 * values come from the kernel. The link parser is checked on plain strings. Two negative answers
 * stay distinct: nullopt when the inode is no local socket, 0 when the socket has no peer.
 */
#include "platform/socket_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"

namespace rt {
namespace {

// Gives 0 when fstat fails, so two failed lookups compare equal and the ASSERT_NE on a pair's
// inodes stops the test.
uint64_t inodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? uint64_t(info.st_ino) : 0;
}

// Both ends are set together or not at all, so checking one for validity covers both.
struct Pair {
    UniqueFd a, b;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a.reset(fds[0]);
            b.reset(fds[1]);
        }
    }
};

// A child is given one end of a pair; the kernel names the other end, and it is found among this
// process's descriptors, including one moved to another number. Once the other end is closed
// the socket has no peer.
TEST(LocalSocketPeer, NamesTheOtherEndAndFindsItAmongOwnDescriptors) {
    Pair pair;
    ASSERT_TRUE(pair.a.valid());
    const uint64_t a = inodeOf(pair.a.get());
    const uint64_t b = inodeOf(pair.b.get());
    ASSERT_NE(a, b);
    EXPECT_EQ(localSocketPeer(a), b);
    EXPECT_EQ(localSocketPeer(b), a);
    EXPECT_EQ(ownDescriptorOfSocket(b), pair.b.get());

    // The duplicate gets the lowest free number from 200 up and shares the open socket, so its
    // inode stays b after the original descriptor closes.
    UniqueFd moved(::fcntl(pair.b.get(), F_DUPFD_CLOEXEC, 200));
    ASSERT_TRUE(moved.valid());
    pair.b.reset();
    EXPECT_EQ(ownDescriptorOfSocket(b), moved.get());

    moved.reset();
    EXPECT_EQ(ownDescriptorOfSocket(b), -1);
    EXPECT_EQ(localSocketPeer(a), std::optional<uint64_t>(0));
}

TEST(LocalSocketPeer, NoAnswerForWhatIsNotALocalSocket) {
    UniqueFd file = openForReading("/proc/self/stat");
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(localSocketPeer(inodeOf(file.get())), std::nullopt);  // a file's inode
    EXPECT_EQ(localSocketPeer(0), std::nullopt);
    EXPECT_EQ(localSocketPeer(uint64_t(1) << 40), std::nullopt);
    UniqueFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(unconnected.valid());
    EXPECT_EQ(localSocketPeer(inodeOf(unconnected.get())), std::optional<uint64_t>(0));
}

TEST(LocalSocketPeer, ReadsOnlyWellFormedSocketLinks) {
    // 0 stands for a refused link. 4294967296 is 2^32, which 32 bits would cut to 0;
    // 99999999999999999999 exceeds 64 bits and must be refused, not wrapped.
    const struct {
        const char* link;
        uint64_t inode;
    } cases[] = {{"socket:[12345]", 12345},
                 {"socket:[4294967296]", 4294967296ull},
                 {"socket:[]", 0},
                 {"socket:[12a]", 0},
                 {"socket:[-1]", 0},
                 {"socket:[12345", 0},
                 {"pipe:[12345]", 0},
                 {"/tmp/socket:[1]", 0},
                 {"socket:[99999999999999999999]", 0},
                 {"socket:[١٢٣]", 0},  // Arabic-Indic digits
                 {"socket:[€]", 0},
                 {"сокет:[1]", 0},
                 {"socket:[\xff]", 0},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(socketInodeOfLink(c.link), c.inode) << c.link;
}

}  // namespace
}  // namespace rt
