#include "platform/fork_safe_mutex.h"

#include <sched.h>

namespace rt {

// The live locks, linked through their own members: nothing here allocates, and the list is
// never destroyed (a plain mutex and two pointers).
struct ForkSafeList {
    static pthread_mutex_t mutex;
    static ForkSafeMutex* head;
    static pthread_once_t handlersOnce;

    static void add(ForkSafeMutex* m) {
        ::pthread_once(&handlersOnce, [] { ::pthread_atfork(prepare, parent, child); });
        ::pthread_mutex_lock(&mutex);
        m->next_ = head;
        if (head) head->prev_ = m;
        head = m;
        ::pthread_mutex_unlock(&mutex);
    }

    static void remove(ForkSafeMutex* m) {
        ::pthread_mutex_lock(&mutex);
        if (m->prev_) m->prev_->next_ = m->next_;
        if (m->next_) m->next_->prev_ = m->prev_;
        if (head == m) head = m->next_;
        ::pthread_mutex_unlock(&mutex);
    }

    static bool waitedFor(const ForkSafeMutex* m) {
        return m->kind_ == ForkSafeMutex::kHeldBriefly;
    }

    // Unlocks the locks of the first kind from `from` (inclusive) up to `to` (exclusive), going
    // round the list's end.
    static void unlockRange(ForkSafeMutex* from, ForkSafeMutex* to) {
        for (ForkSafeMutex* m = from; m != to;) {
            if (waitedFor(m)) m->unlock();
            m = m->next_ ? m->next_ : head;
        }
    }

    // Takes every lock of the first kind: the one that was busy last time with a blocking wait,
    // the others only when free; on a busy one everything taken is given back and the round
    // starts again from it. No order among the locks is assumed.
    static void prepare() {
        ::pthread_mutex_lock(&mutex);
        ForkSafeMutex* start = head;
        while (start && !waitedFor(start)) start = start->next_;
        if (!start) return;
        for (;;) {
            start->lock();
            ForkSafeMutex* busy = nullptr;
            for (ForkSafeMutex* m = start->next_ ? start->next_ : head; m != start;
                 m = m->next_ ? m->next_ : head) {
                if (waitedFor(m) && !m->try_lock()) {
                    busy = m;
                    break;
                }
            }
            if (!busy) return;
            unlockRange(start, busy);
            ::sched_yield();
            start = busy;
        }
    }

    static void parent() {
        for (ForkSafeMutex* m = head; m; m = m->next_)
            if (waitedFor(m)) m->unlock();
        ::pthread_mutex_unlock(&mutex);
    }

    // Every lock is made anew: those of the first kind are held by this thread, under its number
    // in the parent, which a recursive lock would refuse to be unlocked by (its owner check);
    // those of the second kind may be held by a thread the child does not have.
    static void child() {
        for (ForkSafeMutex* m = head; m; m = m->next_) m->init();
        ::pthread_mutex_init(&mutex, nullptr);
    }
};

pthread_mutex_t ForkSafeList::mutex = PTHREAD_MUTEX_INITIALIZER;
ForkSafeMutex* ForkSafeList::head = nullptr;
pthread_once_t ForkSafeList::handlersOnce = PTHREAD_ONCE_INIT;

ForkSafeMutex::ForkSafeMutex(Kind kind, Recursion recursion) : kind_(kind), recursion_(recursion) {
    init();
    ForkSafeList::add(this);
}

ForkSafeMutex::~ForkSafeMutex() {
    ForkSafeList::remove(this);
    ::pthread_mutex_destroy(&mutex_);
}

void ForkSafeMutex::init() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(
        &attributes, recursion_ == kRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

}  // namespace rt
