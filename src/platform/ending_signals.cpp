#include "platform/ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

namespace rt {

namespace {

// A slot's life: free -> writing -> listed -> free when forgotten. The handler takes a listed slot
// for good, so nothing rewrites a path it reads. Adding and forgetting hold `tableMutex`; the
// handler takes no lock.
enum SlotState : int { kFree, kWriting, kListed, kTaken };

static_assert(std::atomic<int>::is_always_lock_free, "slot states are read in a signal handler");

struct Slot {
    std::atomic<int> state{kFree};
    char path[kEndingSignalPathBytes];
};

Slot slots[kEndingSignalSlots];

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[std::size(kEndingSignals)];
std::once_flag installOnce;
std::mutex tableMutex;

void removeListedAndEnd(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        int listed = kListed;
        if (slot.state.compare_exchange_strong(listed, kTaken, std::memory_order_acquire))
            ::unlink(slot.path);
    }
    // The action the process had before, default as a rule: the signal then ends it as it meant.
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void installHandlers() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        struct sigaction previous {};
        if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
        // A program started with the signal ignored (nohup) keeps ignoring it.
        if (previous.sa_handler == SIG_IGN) continue;
        previousActions[i] = previous;
        struct sigaction action {};
        action.sa_handler = removeListedAndEnd;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kEndingSignals[i], &action, nullptr);
    }
}

}  // namespace

bool removeOnEndingSignal(const std::string& path) {
    if (path.empty() || path.size() >= kEndingSignalPathBytes ||
        path.find('\0') != std::string::npos)
        return false;
    std::call_once(installOnce, installHandlers);
    const std::lock_guard<std::mutex> lock(tableMutex);
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kFree) continue;
        slot.state.store(kWriting, std::memory_order_relaxed);
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(kListed, std::memory_order_release);
        return true;
    }
    return false;
}

void forgetOnEndingSignal(const std::string& path) {
    const std::lock_guard<std::mutex> lock(tableMutex);
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kListed) continue;
        if (std::strcmp(slot.path, path.c_str()) != 0) continue;
        // Fails only when the handler took the slot: the process is ending anyway.
        int listed = kListed;
        slot.state.compare_exchange_strong(listed, kFree, std::memory_order_release);
        return;
    }
}

size_t endingSignalPathCount() {
    size_t count = 0;
    for (const Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == kListed) ++count;
    return count;
}

}  // namespace rt
