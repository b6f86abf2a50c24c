// Cost of the export frame, measured through the real libkessvo2.so as a host calls it:
//  - a text getter that does no work (handle check, result copy and encoding) per call;
//  - cryptoHashOfString of a 4 MiB text (argument decoding and result encoding around SHA-256)
//    against OpenSSL's SHA-256 of the same UTF-8 bytes in this process.
// Both text encodings. Run by hand: bench_export_frame [path of libkessvo2.so]
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <string>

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
        constexpr int kRounds = 10;
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i) hash(algorithm, input);
        const double viaExport = secondsSince(start) / kRounds;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            SHA256(reinterpret_cast<const unsigned char*>(text8.data()), text8.size(), digest);
        const double direct = secondsSince(start) / kRounds;
        std::printf(
            "%s: text getter %.0f ns/call; SHA-256 of 8 MiB: export %.1f ms, OpenSSL %.1f ms, "
            "ratio %.2f\n",
            utf8 ? "UTF-8 " : "UTF-16", perCall, viaExport * 1e3, direct * 1e3, viaExport / direct);
        // Decoding the argument and encoding the result may cost at most as much again as the
        // hashing itself.
        allMet &= kvbench::reportGoal(
            std::string("export frame, SHA-256 of a large text, ") + (utf8 ? "UTF-8" : "UTF-16"),
            viaExport / direct, kvbench::Goal::atMost, 2.0, "OpenSSL's SHA-256 in process",
            kvbench::peakRssMiB());
    }
    return allMet ? 0 : 2;
}
