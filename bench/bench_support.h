// What the benchmarks share: wall-clock and processor timing, the peak resident memory of the
// process, the time a program of the reference side takes, and looking up an export as a host does.
#pragma once

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace kvbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The library at `path` opened as a host opens it; ends the program when it cannot be opened.
inline void* openAsHost(const std::string& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), ::dlerror());
        std::exit(1);
    }
    return library;
}

// The function `name` of a library opened with dlopen, as the pointer type T.
template <typename T>
T boundExport(void* library, const char* name) {
    return reinterpret_cast<T>(::dlsym(library, name));
}

// The calling thread's processor time, in seconds.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The best of a few runs: elapsed time and the calling thread's processor time, which a busy
// machine stretches less.
struct BestTimes {
    double wall = 1e9;
    double cpu = 1e9;
};

template <typename Work>
BestTimes bestTimesOf(Work&& work, int rounds = 3) {
    BestTimes best;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        work();
        best.cpu = std::min(best.cpu, threadCpuSeconds() - cpuStart);
        best.wall = std::min(best.wall, secondsSince(start));
    }
    return best;
}

// Freed memory stays with the process (large blocks from the heap, which is never trimmed), so
// that the rounds after the first measure the work rather than how fast the system hands out
// fresh pages, which on a machine whose memory is full of cache can cost more than the work.
inline void keepFreedMemory() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// A memory figure of this process in KiB from /proc/self/status ("VmHWM:", "VmRSS:"), or -1.
inline int64_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name(field);
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) return std::atoll(line.c_str() + name.size());
    }
    return -1;
}

// Peak resident memory of this process in KiB since the last reset.
inline int64_t peakRssKiB() {
    return statusKiB("VmHWM:");
}

// Resident memory of this process now, in KiB.
inline int64_t residentKiB() {
    return statusKiB("VmRSS:");
}

inline void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Seconds the program took; -1 when it could not run or ended with a status other than 0.
inline double timeProgram(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    int status = -1;
    if (rt::runProcess(argv, "", nullptr, &status) != 0 || status != 0) return -1;
    return secondsSince(start);
}

// The positive numbers of a comma-separated list ("1,5,25"); anything else is skipped.
inline std::vector<int64_t> parseSizes(const char* text) {
    std::vector<int64_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (std::atoll(item.c_str()) > 0) sizes.push_back(std::atoll(item.c_str()));
    }
    return sizes;
}

// A private work folder under $TMPDIR (default /tmp) that also becomes TMPDIR and HOME, so the
// library's working files and per-user files land there; empty when it cannot be made.
inline std::string useWorkFolder(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    const std::string folder = rt::makeUniqueFolder(base, prefix);
    if (folder.empty()) return folder;
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    return folder;
}

// The "100 x 4 KiB files" case: `count` files of 4 KiB of numbered text in `folder` (created),
// and the JSON list of their paths that composition takes. False when they cannot be written.
struct SmallFiles {
    std::vector<std::string> names;
    std::string list;
};
inline bool writeSmallFiles(const std::string& folder, int count, SmallFiles* files) {
    ::mkdir(folder.c_str(), 0700);
    files->list = "{";
    for (int i = 0; i < count; ++i) {
        files->names.push_back("note" + std::to_string(i) + ".txt");
        std::string text;
        while (text.size() < 4096) text += "Small file " + std::to_string(i) + " line. ";
        text.resize(4096);
        const std::string path = folder + "/" + files->names.back();
        if (rt::saveFileAtomic(path, text) != 0) return false;
        files->list += std::string(i ? "," : "") + "\"" + path + "\":{}";
    }
    files->list += "}";
    return true;
}

// One line with the load average, since other work on the machine makes the figures noisy.
inline void printLoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("load average at start: %s (other work on the machine makes the figures noisy)\n",
                load.c_str());
}

}  // namespace kvbench
