#include "client/app/ending_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/ending_signal_list.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

namespace kv::client {

namespace {

// A slot's life: free -> writing -> listed -> free when forgotten, or taken by a handler while it
// removes the path and free again afterwards, so nothing rewrites a path a handler reads. Adding
// and forgetting hold `tableMutex`; a handler takes no lock.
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
std::atomic<bool> previousSpent[std::size(kEndingSignals)];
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

// Removes every listed path and frees its slot. Handlers on several threads (a second signal
// while the first is being handled) remove one after the other: the process ends as soon as the
// first of them returns, and with it any handler still removing on another thread, so each ends
// the process only after its own turn.
void removeListed() {
    const struct timespec pause { 0, 1000000 };
    while (removing.exchange(true, std::memory_order_acquire)) ::nanosleep(&pause, nullptr);
    for (Slot& slot : slots) {
        int listed = kListed;
        if (!slot.state.compare_exchange_strong(listed, kTaken, std::memory_order_acquire))
            continue;
        removeListedPath(slot.path);
        slot.state.store(kFree, std::memory_order_release);
    }
    removing.store(false, std::memory_order_release);
}

size_t indexOf(int signal) {
    size_t i = 0;
    while (i + 1 < std::size(kEndingSignals) && kEndingSignals[i] != signal) ++i;
    return i;
}

// Whether the action before ours is the default one, which ends the process. A handler the host
// installed with SA_RESETHAND is handed one signal, as the kernel would have done; later ones
// meet the default action.
bool previousIsDefault(size_t i) {
    const struct sigaction& previous = previousActions[i];
    // The kernel reads the handler's place alone for the default and the ignoring action.
    if (previous.sa_handler == SIG_DFL) return true;
    return (previous.sa_flags & SA_RESETHAND) != 0 &&
           previousSpent[i].exchange(true, std::memory_order_acq_rel);
}

// Hands the signal to the handler that was in place before ours, with the sender's siginfo and
// the interrupted context, and with the signals blocked that its own installation blocks. The
// signal itself stays blocked even where that handler asked for SA_NODEFER: should it raise the
// signal again at its default action, the raised signal waits until the handlers return, and the
// listed paths go first.
void handOn(size_t i, int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousActions[i];
    sigset_t ours;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &ours);
    sigset_t theirs = previous.sa_mask;
    if (context != nullptr) {
        const sigset_t& interrupted = static_cast<ucontext_t*>(context)->uc_sigmask;
        for (int n = 1; n < NSIG; ++n)
            if (sigismember(&interrupted, n) == 1) sigaddset(&theirs, n);
    }
    sigaddset(&theirs, signal);
    ::pthread_sigmask(SIG_SETMASK, &theirs, nullptr);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
    ::pthread_sigmask(SIG_SETMASK, &ours, nullptr);
}

// Whether `signal` now waits, blocked, to be taken at its default action: the process ends as
// soon as the handlers return. That is what a handler before ours leaves behind when it ends the
// process as the signal means (it restores the default action and raises the signal again), as
// the handler of another copy of this module does.
bool aboutToEnd(int signal) {
    struct sigaction now {};
    sigset_t pending;
    return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
           ::sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// The listed paths go only when the signal ends the process. Where the host handles the signal
// itself, the signal is its own: it gets it as it was sent, and whether the process ends is its
// decision; a host that reloads on SIGHUP or cancels on SIGINT goes on with everything in place.
void onEndingSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const size_t i = indexOf(signal);
    if (previousIsDefault(i)) {
        removeListed();
        // Ended as the signal means (its parent sees the signal): the raised signal is blocked
        // until this handler returns and then meets the default action.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(signal, &standard, nullptr);
        ::raise(signal);
    } else {
        handOn(i, signal, info, context);
        if (aboutToEnd(signal)) removeListed();
    }
    errno = savedErrno;
}

// A program started with the signal ignored (nohup) keeps ignoring it: no handler is installed
// for it.
void installHandlers() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        struct sigaction previous {};
        if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        previousActions[i] = previous;
        struct sigaction action {};
        action.sa_sigaction = onEndingSignal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction(kEndingSignals[i], &action, nullptr);
    }
}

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
    rt::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool created = file.valid();
    if (created && rt::writeAll(file.get(), bytes.data(), bytes.size()) && file.close()) return 0;
    if (created) ::unlink(path.c_str());
    if (listed) forgetOnEndingSignal(path);
    return 70;
}

void ignoreFileSizeSignal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void installEndingSignalList() {
    rt::installEndingSignalList({removeOnEndingSignal, forgetOnEndingSignal});
}

}  // namespace kv::client
