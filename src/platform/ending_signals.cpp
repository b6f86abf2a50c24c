#include "platform/ending_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace rt {

namespace {

// A slot's life: free -> writing -> listed -> free when forgotten. The handler takes a listed slot
// for good, so nothing rewrites a path it reads. Adding and forgetting hold `tableMutex`; the
// handler takes no lock.
enum SlotState : int { kFree, kWriting, kListed, kTaken };

static_assert(std::atomic<int>::is_always_lock_free, "slot states are read in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "the removal flag is set in a handler");

struct Slot {
    std::atomic<int> state{kFree};
    char path[kEndingSignalPathBytes];
};

Slot slots[kEndingSignalSlots];

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[std::size(kEndingSignals)];
bool installed[std::size(kEndingSignals)];
std::once_flag installOnce;
std::mutex tableMutex;

// Held by the handler that is removing; a handler on another thread waits for it.
std::atomic<bool> removing{false};

// One listing buffer per folder level, used only while `removing` is held.
constexpr size_t kListingBytes = 8192;
alignas(dirent64) char listings[kEndingSignalFolderDepth][kListingBytes];

// Empties the open folder `folder`, which lies `depth` levels below a listed one. Only
// async-signal-safe calls: the listing is read with getdents64 into a buffer of its level.
void emptyFolder(int folder, size_t depth) {
    char* const listing = listings[depth];
    for (;;) {
        const ssize_t got = ::getdents64(folder, listing, kListingBytes);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            // A folder answers EISDIR; a link, whatever it points at, goes as a link.
            if (::unlinkat(folder, name, 0) == 0 || errno != EISDIR) continue;
            if (depth + 1 < kEndingSignalFolderDepth) {
                const int inner =
                    ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0) {
                    emptyFolder(inner, depth + 1);
                    ::close(inner);
                }
            }
            ::unlinkat(folder, name, AT_REMOVEDIR);
        }
    }
}

void removeListedPath(const char* path) {
    if (::unlink(path) == 0 || errno != EISDIR) return;
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        emptyFolder(folder, 0);
        ::close(folder);
    }
    ::rmdir(path);
}

void removeListedAndEnd(int signal) {
    const int savedErrno = errno;
    // The process ends when the first handler raises its signal again, and with it any handler
    // still removing on another thread: handlers therefore remove one after the other, and each
    // ends the process only after its own turn.
    const struct timespec pause { 0, 1000000 };
    while (removing.exchange(true, std::memory_order_acquire)) ::nanosleep(&pause, nullptr);
    for (Slot& slot : slots) {
        int listed = kListed;
        if (slot.state.compare_exchange_strong(listed, kTaken, std::memory_order_acquire))
            removeListedPath(slot.path);
    }
    removing.store(false, std::memory_order_release);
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
        installed[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
}

// When this copy of the module goes (a host unloads the library that holds it, or the program
// ends), a handler of its own that is still in place gives way to the action it replaced: no
// signal may reach code that is gone.
struct HandlersGoWithTheModule {
    ~HandlersGoWithTheModule() {
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
            struct sigaction current {};
            if (installed[i] && ::sigaction(kEndingSignals[i], nullptr, &current) == 0 &&
                current.sa_handler == removeListedAndEnd)
                ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
        }
    }
} handlersGoWithTheModule;

// The length of `path` without the "/" at its end ("/" itself stays).
size_t withoutTrailingSlashes(const char* path, size_t length) {
    while (length > 1 && path[length - 1] == '/') --length;
    return length;
}

bool samePath(const char* listed, const std::string& path) {
    const size_t a = withoutTrailingSlashes(listed, std::strlen(listed));
    const size_t b = withoutTrailingSlashes(path.c_str(), path.size());
    return a == b && std::memcmp(listed, path.data(), a) == 0;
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
        if (!samePath(slot.path, path)) continue;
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

int writeListedFile(const std::string& path, std::string_view bytes) {
    const bool listed = removeOnEndingSignal(path);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool created = file.valid();
    if (created && writeAll(file.get(), bytes.data(), bytes.size()) && file.close()) return 0;
    if (created) ::unlink(path.c_str());
    if (listed) forgetOnEndingSignal(path);
    return 70;
}

}  // namespace rt
