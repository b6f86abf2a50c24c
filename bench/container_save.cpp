// Save of a created container where the user chooses, on the file system of the temporary folder:
// what moveContainer costs (there it renames where a rename gives exactly the writer's result,
// after asking the writer what it would make of the target) against the soundest rename there is
// (the container's data flushed, renamed over the target, the folder flushed). A plain rename,
// which leaves the data to the system's writeback, is printed beside as information. Each round
// writes a new container as the library leaves it (written, not flushed), the two sides taking
// turns to go first, over an existing file and to a new name.
//
//   bench_container_save [MiB (1024)] [rounds (5)] [folder ($TMPDIR or /tmp)]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "client/compose/save_container.h"
#include "platform/folder.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kChunk = size_t{4} << 20;

// A container as the library leaves it: written whole, its data left to the system's writeback.
bool writeContainer(const std::string& path, int64_t bytes, const std::vector<char>& chunk) {
    rt::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    for (int64_t done = 0; done < bytes; done += int64_t(chunk.size()))
        if (!rt::writeAll(fd.get(), chunk.data(), chunk.size())) return false;
    return true;
}

bool flushFile(const std::string& path, bool dataOnly) {
    rt::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && (dataOnly ? ::fdatasync(fd.get()) : ::fsync(fd.get())) == 0;
}

// The soundest rename: data on disk before the name goes over the target, the folder after.
bool flushedRename(const std::string& from, const std::string& to) {
    return flushFile(from, true) && std::rename(from.c_str(), to.c_str()) == 0 &&
           flushFile(rt::folderOf(to), false);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp");
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_container_save [MiB] [rounds] [folder]\n");
        return 1;
    }
    const std::string folder = rt::makeUniqueFolder(parent, "bench-save-");
    if (folder.empty()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", parent.c_str());
        return 1;
    }
    std::vector<char> chunk(kChunk);
    rt::randomBytes(chunk.data(), chunk.size());
    const int64_t bytes = mib << 20;
    const std::string container = folder + "/kessvo_17_18.kvc";
    const std::string target = folder + "/Bericht.kvc";
    std::vector<double> overRatios, newRatios, plainSeconds;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        for (const bool over : {true, false}) {
            double writer = 0, renamed = 0;
            for (const bool writerFirst : {round % 2 == 0, round % 2 != 0}) {
                ::unlink(target.c_str());
                if (over)
                    ok = ok && writeContainer(target, 4096, chunk) && flushFile(target, false);
                ok = ok && writeContainer(container, bytes, chunk);
                const auto start = kvbench::Clock::now();
                ok = ok && (writerFirst ? kv::client::moveContainer(container, target)
                                        : flushedRename(container, target));
                (writerFirst ? writer : renamed) = kvbench::secondsSince(start);
            }
            if (!ok) break;
            std::printf("round %d %s: writer %.3f s, flushed rename %.3f s\n", round + 1,
                        over ? "over a file" : "new name", writer, renamed);
            (over ? overRatios : newRatios).push_back(writer / renamed);
        }
        // For information: a plain rename, whose data is not on disk when it returns.
        ::unlink(target.c_str());
        ok = ok && writeContainer(container, bytes, chunk);
        const auto start = kvbench::Clock::now();
        ok = ok && std::rename(container.c_str(), target.c_str()) == 0;
        plainSeconds.push_back(kvbench::secondsSince(start));
    }
    rt::deleteTree(folder);
    if (!ok) {
        std::fprintf(stderr, "a save failed in %s\n", folder.c_str());
        return 1;
    }
    const kvbench::Spread plain = kvbench::spreadOf(plainSeconds);
    std::printf("plain rename without a flush: median %.4f s\n", plain.median);
    const std::string size = std::to_string(mib) + " MiB";
    const bool overMet = kvbench::reportSpreadGoal(
        "save of " + size + " over a file through the writer", overRatios, kvbench::Goal::atMost,
        2.0, "flushed rename", kvbench::peakRssMiB());
    const bool newMet = kvbench::reportSpreadGoal(
        "save of " + size + " to a new name through the writer", newRatios, kvbench::Goal::atMost,
        2.0, "flushed rename", kvbench::peakRssMiB());
    return overMet && newMet ? 0 : 2;
}
