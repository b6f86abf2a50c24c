/*
 * Starts detached pthreads and keeps a process-wide count of starts, with small queries for the
 * thread's name and the processor count. startDetachedThread packs the name and work into a
 * heap-allocated Start, which passes to run on the new thread.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>

namespace rt {

namespace {

// Relaxed order is enough: increments are not lost, and no other data is published through the
// count.
std::atomic<std::size_t> startedThreads{0};

struct Start {
    std::string name;
    std::function<void()> work;
};

// Taking ownership first means the Start, with all that the work captured, is destroyed on this
// thread once the work returns.
void* run(void* data) {
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->work();
    return nullptr;
}

// The sanitizers' instrumentation takes several times the stack of a plain build; the checked
// builds get room for it so that they test the code, not the stack size.
std::size_t checkedStackSize(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    return size * 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return size * 4;
#else
    return size;
#endif
#else
    return size;
#endif
}

}  // namespace

bool startDetachedThread(const std::string& name, std::function<void()> work,
                         std::size_t stackSize) {
    if (!work) return false;
    auto start = std::make_unique<Start>();
    // pthread_setname_np refuses a longer name instead of cutting it, so "database-compactor"
    // becomes "database-compac" here.
    start->name = name.substr(0, 15);
    start->work = std::move(work);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setstacksize(&attributes, checkedStackSize(stackSize)) == 0;
    pthread_t thread;
    ok = ok && pthread_create(&thread, &attributes, run, start.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) return false;
    // Released only after success, so every earlier return frees the Start. The new thread may
    // already have deleted it, so it must not be touched from here on.
    start.release();  // the thread owns it now
    noteThreadStarted();
    return true;
}

void noteThreadStarted() {
    startedThreads.fetch_add(1, std::memory_order_relaxed);
}

std::size_t threadsStarted() {
    return startedThreads.load(std::memory_order_relaxed);
}

std::string currentThreadName() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
    return name;
}

unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    // A failed query and an empty set both give 1, so callers can divide by the result.
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace rt
