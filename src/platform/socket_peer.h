// Which socket is at the other end of a local (AF_UNIX) socket, asked of the kernel by the
// socket's inode number, as /proc shows it ("socket:[INODE]" behind a descriptor link): the way
// to tell which of this program's own descriptors a child process talks to, without any right
// over the child beyond reading its descriptor links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt {

// The inode number of the socket at the other end of local socket `inode`: 0 when it has none
// (never connected, or its peer has been closed); nothing when the kernel does not answer (no
// such socket, or the question refused).
std::optional<uint64_t> localSocketPeer(uint64_t inode);

// The inode number in a descriptor link's target ("socket:[12345]"); 0 for anything else.
uint64_t socketInodeOfLink(const std::string& target);

// This process's own descriptor of the socket with `inode`, -1 when it holds none.
int ownDescriptorOfSocket(uint64_t inode);

}  // namespace rt
