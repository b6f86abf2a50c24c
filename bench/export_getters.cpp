// Per-call cost of exports that do no I/O, measured through the real libkessvo2.so as a host calls
// it: kessvoLastError and kessvoVersion, from one thread and from four threads at once (each
// thread's own calls, per call), with the standard descriptor numbers open and with 0, 1 and 2
// closed (as a daemon runs). A getter is held to a bound a system call or a process-wide lock per
// call would exceed, and four threads and closed standard numbers to the one-thread cost. Best of
// the rounds, each of a million calls per thread.
// Run by hand: bench_export_getters [path of libkessvo2.so] [rounds, 5]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "kessvo.h"

namespace {

using kvbench::boundExport;
using kvbench::Clock;
using kvbench::secondsSince;

constexpr int kCalls = 1000000;

// Nanoseconds per call of `call` in each of `threads` threads running at once: the slowest
// thread's time over its calls, the best of `rounds`.
template <typename Call>
double perCall(int threads, int rounds, const Call& call) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<double> seconds(static_cast<size_t>(threads));
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                const auto start = Clock::now();
                for (int i = 0; i < kCalls; ++i) call();
                seconds[static_cast<size_t>(t)] = secondsSince(start);
            });
        }
        while (ready.load() < threads) {
        }
        go.store(true);
        for (std::thread& thread : running) thread.join();
        best = std::min(best, *std::max_element(seconds.begin(), seconds.end()) / kCalls * 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    void* lib = kvbench::openAsHost(path);
    auto lastError = boundExport<kessvoLastError_fn>(lib, "kessvoLastError");
    auto version = boundExport<kessvoVersion_fn>(lib, "kessvoVersion");
    std::printf("library %s, %d calls per thread, best of %d rounds\n", path.c_str(), kCalls,
                rounds);

    struct Figure {
        const char* what;
        double ns[2][2];  // [closed][four threads]
    };
    Figure figures[] = {{"kessvoLastError", {}}, {"kessvoVersion", {}}};
    // The report goes to a copy of standard output made before 0, 1 and 2 are closed.
    const int report = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
    const int savedIn = ::fcntl(0, F_DUPFD_CLOEXEC, 10), savedErr = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    std::fflush(stdout);
    for (int closed = 0; closed <= 1; ++closed) {
        if (closed)
            for (int fd = 0; fd < 3; ++fd) ::close(fd);
        for (int four = 0; four <= 1; ++four) {
            const int threads = four ? 4 : 1;
            figures[0].ns[closed][four] = perCall(threads, rounds, [&] { lastError(); });
            figures[1].ns[closed][four] = perCall(threads, rounds, [&] { version(); });
        }
    }
    ::dup2(savedIn, 0);
    ::dup2(report, 1);
    ::dup2(savedErr, 2);

    // A system call costs a few hundred nanoseconds on this kind of machine, a lock that threads
    // share more when they meet: a getter that makes neither stays far below.
    constexpr double kBoundNs = 1000;
    bool allMet = true;
    for (const Figure& f : figures) {
        std::printf("%s: %.1f ns per call from 1 thread, %.1f from 4; 0-2 closed: %.1f and %.1f\n",
                    f.what, f.ns[0][0], f.ns[0][1], f.ns[1][0], f.ns[1][1]);
        const std::string name = f.what;
        allMet &= kvbench::reportLimit(name + " per call, 1 thread", f.ns[0][0], "ns", kBoundNs,
                                       kvbench::peakRssMiB());
        allMet &= kvbench::reportLimit(name + " per call, 4 threads", f.ns[0][1], "ns", kBoundNs,
                                       kvbench::peakRssMiB());
        allMet &= kvbench::reportLimit(name + " per call, 0-2 closed", f.ns[1][0], "ns", kBoundNs,
                                       kvbench::peakRssMiB());
        allMet &= kvbench::reportLimit(name + " per call, 4 threads, 0-2 closed", f.ns[1][1], "ns",
                                       kBoundNs, kvbench::peakRssMiB());
    }
    return allMet ? 0 : 2;
}
