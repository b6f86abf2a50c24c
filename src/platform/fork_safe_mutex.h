// Process-wide locks that a fork never leaves held in the child.
//
// A host may fork at any moment, also while its other threads are inside calls of the library.
// The child has only the forking thread: a plain mutex that another thread held at that moment
// stays locked in the child for good, and the child's first call that takes it (a handle lookup,
// a log line, the connection pool) waits for ever. Every process-wide lock of the library is a
// ForkSafeMutex instead, of one of two kinds:
//   - kHeldBriefly (the usual kind): the fork waits until no thread holds it (the prepare handler
//     takes every such lock, the parent and child handlers give them back), so the child gets the
//     data it guards whole, as the lock's last holder left it. Only for locks held for a short
//     stretch of memory work or a quick system call, never around a transfer, a callback of the
//     host's, or anything that may itself fork.
//   - kHeldAcrossCalls: a lock held for a whole call (a mail delivery, through its progress
//     reports) that a fork must not wait for. The child gets it anew, unlocked; the state it
//     guards is the parent's, and its users give that up in a child (they compare the process id
//     they noted with the current one) instead of using it.
// The prepare handler takes the locks of the first kind without a fixed order (it takes one and
// tries the others, and starts over from the one that was busy), so the order in which the
// library's code nests them does not matter.
//
// A ForkSafeMutex must outlive every use: static ones are kept in rt::NeverDestroyed or made with
// new. Construction and destruction take a lock of the list for an instant. Any thread.
#pragma once

#include <pthread.h>

namespace rt {

class ForkSafeMutex {
  public:
    enum Kind { kHeldBriefly, kHeldAcrossCalls };
    enum Recursion { kPlain, kRecursive };

    explicit ForkSafeMutex(Kind kind = kHeldBriefly, Recursion recursion = kPlain);
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    // As std::mutex (or std::recursive_mutex for kRecursive), for std::lock_guard and friends.
    void lock() { ::pthread_mutex_lock(&mutex_); }
    bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }

  private:
    friend struct ForkSafeList;
    void init();

    pthread_mutex_t mutex_;
    Kind kind_;
    Recursion recursion_;
    ForkSafeMutex* prev_ = nullptr;
    ForkSafeMutex* next_ = nullptr;
};

}  // namespace rt
