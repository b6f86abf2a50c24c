// The standard descriptor numbers (0, 1 and 2) that a host closed, kept free of the descriptors
// the library makes while it works. The kernel gives every new descriptor the lowest free number,
// so a host that runs with its standard output closed (as some daemons do) would otherwise find
// one of the library's own there: libcurl's wake-up pair, made at a connection handle's first
// transfer and kept with the handle, or a file the library reads. The host's writes to its
// standard output, and a name like /dev/stdout that the host hands the library as a target, would
// then reach that descriptor (a part written into libcurl's socket, or waiting for it forever).
//
// While at least one StandardNumbersHeld lives, in any thread, every standard number that was
// closed when one of them was made holds a stand-in: a copy of the read end of a private pipe
// whose write end is closed, close-on-exec. Nothing opened meanwhile takes one of those numbers.
// When the last one ends, each stand-in still in place is closed, so the host finds its numbers
// closed again; a number is closed only while it still holds that very pipe (its inode), so a
// descriptor the host put there meanwhile (dup2 onto the number) stays, and a stand-in the host
// closed is not closed again. The one moment not covered is a dup2 by another thread between that
// check and the close (two system calls). A stand-in behaves as a closed number for writing
// (EBADF): a target named by its number is refused as any descriptor not open for writing, and a
// host thread writing there meanwhile gets the error it would get anyway; reading gives end of
// file instead of EBADF. A program started by fork and exec does not inherit a stand-in.
//
// Costs one poll() when no standard number is closed; where the process has no two descriptors to
// spare, nothing is held. Any thread; nests.
#pragma once

namespace rt {

class StandardNumbersHeld {
  public:
    StandardNumbersHeld() noexcept;
    ~StandardNumbersHeld();
    StandardNumbersHeld(const StandardNumbersHeld&) = delete;
    StandardNumbersHeld& operator=(const StandardNumbersHeld&) = delete;
};

}  // namespace rt
