// Cost of the export frame, measured through the real libkessvo2.so as a host calls it:
//  - a text getter that does no work (handle check, result copy and encoding) per call;
//  - cryptoHashOfString of a text of 4 Mi characters ("ä", 8 MiB as UTF-8: argument decoding and
//    result encoding around SHA-256) against OpenSSL's SHA-256 of the same UTF-8 bytes in this
//    process; rounds take turns at which side goes first, and the median of their ratios of
//    processor time is held to the goal (min and max printed, and the elapsed ratios beside).
// Both text encodings. Run by hand: bench_export_frame [path of libkessvo2.so] [rounds, 7]
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "kessvo.h"

namespace {

using kvbench::boundExport;
using kvbench::Clock;
using kvbench::secondsSince;

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    void* lib = kvbench::openAsHost(path);
    auto setSingleByte =
        boundExport<kessvoSetSingleByteEncoded_fn>(lib, "kessvoSetSingleByteEncoded");
    auto newSession = boundExport<kessvoNewSession_fn>(lib, "kessvoNewSession");
    auto checksum = boundExport<kessvoGetConfigCheckSum_fn>(lib, "kessvoGetConfigCheckSum");
    auto hash = boundExport<cryptoHashOfString_fn>(lib, "cryptoHashOfString");
    auto freeSession = boundExport<kessvoFreeSession_fn>(lib, "kessvoFreeSession");

    const std::u16string text16(4 << 20, u'\u00E4');  // 4 Mi characters, 8 MiB as UTF-8
    std::string text8;
    for (size_t i = 0; i < text16.size(); ++i) text8 += "\xC3\xA4";

    bool allMet = true;
    for (int utf8 = 0; utf8 <= 1; ++utf8) {
        setSingleByte(utf8);
        const kessvo_char* empty = utf8 ? reinterpret_cast<const kessvo_char*>("") : u"";
        const int64_t s = newSession(empty, empty, empty, empty, empty);
        constexpr int kCalls = 1000000;
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) checksum(s);
        const double perCall = secondsSince(start) / kCalls * 1e9;
        freeSession(s);

        const kessvo_char* algorithm =
            utf8 ? reinterpret_cast<const kessvo_char*>("sha-256") : u"sha-256";
        const kessvo_char* input =
            utf8 ? reinterpret_cast<const kessvo_char*>(text8.c_str()) : text16.c_str();
        constexpr int kHashCalls = 10;
        // Elapsed and processor time of `calls` runs of `work`, per run.
        const auto timed = [&](const auto& work) {
            const auto begin = Clock::now();
            const double cpuBegin = kvbench::threadCpuSeconds();
            for (int i = 0; i < kHashCalls; ++i) work();
            return std::pair(secondsSince(begin) / kHashCalls,
                             (kvbench::threadCpuSeconds() - cpuBegin) / kHashCalls);
        };
        const auto viaExport = [&] { return timed([&] { hash(algorithm, input); }); };
        const auto direct = [&] {
            return timed([&] {
                unsigned char digest[SHA256_DIGEST_LENGTH];
                SHA256(reinterpret_cast<const unsigned char*>(text8.data()), text8.size(), digest);
            });
        };
        std::vector<double> cpuRatios, wallRatios, exportTimes, opensslTimes;
        for (int round = 0; round < rounds; ++round) {
            std::pair<double, double> ours, theirs;
            if (round % 2 == 1) theirs = direct();
            ours = viaExport();
            if (round % 2 == 0) theirs = direct();
            wallRatios.push_back(ours.first / theirs.first);
            cpuRatios.push_back(ours.second / theirs.second);
            exportTimes.push_back(ours.second);
            opensslTimes.push_back(theirs.second);
        }
        const kvbench::Spread ours = kvbench::spreadOf(exportTimes);
        const kvbench::Spread theirs = kvbench::spreadOf(opensslTimes);
        const kvbench::Spread wall = kvbench::spreadOf(wallRatios);
        std::printf(
            "%s: text getter %.0f ns/call; SHA-256 of 8 MiB, processor time: export %.1f ms "
            "(min %.1f, max %.1f), OpenSSL %.1f ms (min %.1f, max %.1f); elapsed ratio %.2f "
            "(min %.2f, max %.2f)\n",
            utf8 ? "UTF-8 " : "UTF-16", perCall, ours.median * 1e3, ours.min * 1e3, ours.max * 1e3,
            theirs.median * 1e3, theirs.min * 1e3, theirs.max * 1e3, wall.median, wall.min,
            wall.max);
        // Decoding the argument and encoding the result may cost at most as much again as the
        // hashing itself. Both sides run on this thread alone: their processor times are what
        // they cost, which a busy machine stretches less than their elapsed times.
        allMet &= kvbench::reportSpreadGoal(
            std::string("export frame, SHA-256 of a large text, ") + (utf8 ? "UTF-8" : "UTF-16"),
            cpuRatios, kvbench::Goal::atMost, 2.0, "OpenSSL's SHA-256 in process (processor time)",
            kvbench::peakRssMiB());
    }
    return allMet ? 0 : 2;
}
