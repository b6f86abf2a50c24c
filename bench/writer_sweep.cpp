// What the writers' sweep for leftovers costs in a folder where a user keeps many files: a small
// file written into a folder of 300,000 files, as a new process's first write there (which lists
// the folder once) and as a later write of a long-lived process (which lists it again only once
// others changed it and a minute passed), against the same write into an empty folder. A new
// process's first write pays one listing, which the kernel's reading of the folder bounds: it is
// held to the listing the sweep used before (every name read into a list through readdir, then
// looked at), timed alone in the same rounds.
//
//   bench_writer_sweep [files (300000)] [folder ($TMPDIR or /tmp)] [rounds (7)]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "platform/folder.h"
#include "platform/replacing_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One small file written into `folder`, as a new process's first write there when `first`.
double timedWrite(const std::string& folder, bool first, int round) {
    if (first) rt::forgetSweptFolder(folder);
    const std::string target = folder + "/Übersicht-" + std::to_string(round) + ".txt";
    const Clock::time_point start = Clock::now();
    rt::ReplacingFile file;
    if (file.open(target, 0600, rt::Durability::Remakeable) != 0 || !file.write("x", 1) ||
        file.commit() != 0) {
        std::fprintf(stderr, "cannot write %s\n", target.c_str());
        std::exit(1);
    }
    const double ms = msSince(start);
    ::unlink(target.c_str());
    return ms;
}

// The sweep's listing as it was: every name into a list, then each one looked at.
double timedOldListing(const std::string& folder) {
    const Clock::time_point start = Clock::now();
    std::vector<std::string> names;
    rt::listFolder(folder, &names);
    size_t shaped = 0;
    for (const std::string& name : names) shaped += rt::isWriterFileName(name) ? 1 : 0;
    const double ms = msSince(start);
    if (names.empty() || shaped != 0) std::exit(1);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 300000;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    const int rounds = std::max(3, argc > 3 ? std::atoi(argv[3]) : 7);
    const std::string work = rt::makeUniqueFolder(base, "kv-sweep-bench-");
    if (work.empty() || files <= 0) return 1;
    const std::string empty = work + "/empty";
    const std::string full = work + "/full";
    if (rt::createFolder(empty, 0700) != 0 || rt::createFolder(full, 0700) != 0) return 1;
    std::printf("making %ld files in %s ...\n", files, full.c_str());
    for (long i = 0; i < files; ++i) {
        const std::string name = full + "/photo-" + std::to_string(i) + ".jpg";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        ::close(fd);
    }
    // Warm: the folder's blocks in the cache, as in a folder the user works in.
    timedOldListing(full);
    std::vector<double> emptyFirst, fullFirst, fullLater, emptyLater, oldListing;
    for (int round = 0; round < rounds; ++round) {
        emptyFirst.push_back(timedWrite(empty, true, round));
        fullFirst.push_back(timedWrite(full, true, round));
        emptyLater.push_back(timedWrite(empty, false, round));
        fullLater.push_back(timedWrite(full, false, round));
        oldListing.push_back(timedOldListing(full));
    }
    std::printf(
        "medians of %d rounds, in ms: first write into an empty folder %.3f, into %ld files "
        "%.3f (the listing as it was, alone: %.3f); a later write into an empty folder "
        "%.3f, into %ld files %.3f\n",
        rounds, median(emptyFirst), files, median(fullFirst), median(oldListing),
        median(emptyLater), files, median(fullLater));
    const double peak = kvbench::peakRssMiB();
    bool met = kvbench::reportGoal(
        "a later write of a long-lived process into a folder of many "
        "files",
        median(fullLater) / median(emptyLater), kvbench::Goal::atMost, 2.0,
        "the same write into an empty folder", peak);
    met = kvbench::reportGoal(
              "a new process's first write into a folder of many files (one "
              "listing)",
              median(fullFirst) / median(oldListing), kvbench::Goal::atMost, 1.0,
              "the listing the sweep used before, alone", peak) &&
          met;
    rt::deleteTree(work);
    return met ? 0 : 2;
}
