// The standard descriptor numbers (0, 1 and 2) kept free of the library's own descriptors. The
// kernel gives every new descriptor the lowest free number, so in a host that runs with a standard
// number closed (as some daemons do, or a host thread that closes one while another thread is in a
// call) a file, pipe or socket of the library's would otherwise land there: the host's writes to
// its standard output, and a name like /dev/stdout that the host hands the library as a target,
// would then reach that descriptor, and a daemon that opens /dev/null until it gets a number above
// 2 would take the library's descriptor for its own.
//
// Every place that makes a descriptor passes it through aboveStandardNumbers() at once: one
// comparison when it landed above 2, which is every time in a host whose standard numbers are
// open. Nothing is held between calls and nothing is shared between threads, so no export takes a
// lock for it, and a host may fork at any moment.
//
// What a library below makes on its own, beyond a callback of ours, cannot be moved: the few
// places that make such descriptors at a known moment hold StandardNumbersTaken around it
// (transport/curl_transfer.h says what of libcurl's that is).
#pragma once

namespace rt {

// `fd` when it is above 2 or not a descriptor (negative, errno kept); otherwise a close-on-exec
// copy of it at the lowest free number from 3, `fd` itself being closed. Where no number from 3
// is free (a host with RLIMIT_NOFILE at 4 or 5 and its standard numbers closed), `fd` is kept as
// it is rather than failing the work: the library works as it did without the move. Only for a
// descriptor the caller has just made and owns alone.
int aboveStandardNumbers(int fd) noexcept;

// Both ends of a pipe or socket pair that the caller has just made, as aboveStandardNumbers.
void aboveStandardNumbers(int (&ends)[2]) noexcept;

// For the instant a library below makes descriptors of its own: every standard number closed
// when it starts holds a stand-in (a close-on-exec copy of the read end of a private pipe whose
// write end is closed), so what is made meanwhile lands above; when it ends each stand-in still in
// place is closed, so the host finds its number closed again. A number is closed only while it
// still holds that very pipe (device and inode): a descriptor the host put there meanwhile (dup2)
// stays. One at a time in the process (a mutex held for the instant, which a fork waits for, so a
// child never inherits it held nor a stand-in of it); never around code that may call the host
// (a callback could fork, or wait for another thread that waits for this one). Costs one poll()
// when no standard number is closed; where the process has no two descriptors to spare, nothing is
// held.
class StandardNumbersTaken {
  public:
    StandardNumbersTaken() noexcept;
    ~StandardNumbersTaken();
    StandardNumbersTaken(const StandardNumbersTaken&) = delete;
    StandardNumbersTaken& operator=(const StandardNumbersTaken&) = delete;
};

}  // namespace rt
