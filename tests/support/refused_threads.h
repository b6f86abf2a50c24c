// Thread starts that the system refuses, for tests of code that must survive it. A test program
// that links refused_threads.c gets its own pthread_create, which hands every call on to the
// system's (through the sanitizers' when they are in) until a test arms it; then the number of
// starts allowed succeed and every start after them fails with EAGAIN, as when a process has
// reached its limit of threads. std::thread reports that by throwing std::system_error.
#pragma once

extern "C" {
void kvtest_refuse_threads_after(int allowed);
void kvtest_allow_threads(void);
int kvtest_refused_thread_starts(void);
}

namespace kvtest {

// While it lives, `allowed` thread starts succeed and every later one is refused.
class RefusedThreads {
  public:
    explicit RefusedThreads(int allowed) { kvtest_refuse_threads_after(allowed); }
    ~RefusedThreads() { kvtest_allow_threads(); }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    // Starts refused since it was made.
    int refused() const { return kvtest_refused_thread_starts(); }
};

}  // namespace kvtest
