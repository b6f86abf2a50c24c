// The text encryption exports (cryptoEncrypt, then cryptoDecrypt of its result) through the real
// libkessvo2.so as a host calls them, in both text encodings, against what the work needs at
// the least: OpenSSL's AES-256-CBC over the same UTF-8 bytes plus a hexadecimal encoding of the
// cipher text and its decoding, in this process. Rounds take turns at which side goes first; each
// figure is the median of the rounds, with their min and max:
//   - time: the two calls against the reference, large text (goal <= 4.0x: the exports also
//     convert between the encodings and hand their results over in the host's encoding). Both
//     sides run on this thread alone, so the goal holds their processor times, which a busy
//     machine stretches less than elapsed times; the elapsed ratio is printed beside;
//   - growth: processor seconds per byte outside the kernel (user time), large text against a
//     text a tenth of its size, for the calls and for the reference measured the same way in the
//     same round, each side allocating as it naturally does. The goal holds the calls' growth
//     against the reference's (<= 1.5x: the calls as linear as the floor). User time is the
//     algorithm's own work; the kernel's part is mostly first touches of memory new to the
//     process, whose cost per byte turns on the state the allocator and the machine leave freed
//     memory in (the per-processor lists of free pages, pages a virtual machine reports back to
//     its host) rather than on the calls, so each side's kernel time per byte and the growth on
//     user + kernel time are printed beside, not judged. Every measured side starts with the
//     processor's caches filled with other data: a small text would otherwise be served from the
//     cache where the large one comes from memory, and the figure would measure the cache's size;
//   - memory: what the process grows by during a call, beyond what it held before (the host's
//     text and its copy of the last result), against the size of the text as the host passes it
//     (its bytes in the host's encoding; goal <= 4.0x). The result the call hands over counts:
//     in UTF-16 mode the cipher text alone is twice the text's size.
// The host copies each result before its next call, as it must; that copy is the host's and not
// timed. Run by hand: bench_text_cipher [MiB, default 100] [path of libkessvo2.so] [rounds, 5,
// at least 5]
#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "kessvo.h"

namespace {

using kvbench::boundExport;
using kvbench::Clock;
using kvbench::secondsSince;

const char kKey[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const char kIv[] = "6465666768696A6B6C6D6E6F70717273";

std::vector<unsigned char> unhex(const char* hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Fills the processor's caches with other data, so that the next call finds none of its own.
void evictCaches() {
    static std::vector<unsigned char> other(size_t{128} << 20);
    for (size_t i = 0; i < other.size(); i += 64) ++other[i];
}

struct Times {
    double seconds = 0;
    double cpu = 0;     // user + kernel
    double kernel = 0;  // the kernel's part of `cpu`
};

// The calling thread's processor time spent in the kernel (page faults above all), in seconds.
double threadKernelSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

// AES-256-CBC of `text` to upper-case hex and back, as plain OpenSSL calls: the floor.
Times referenceTimes(const std::string& text) {
    const std::vector<unsigned char> key = unhex(kKey), iv = unhex(kIv);
    evictCaches();
    const auto start = Clock::now();
    const double cpuStart = kvbench::threadCpuSeconds();
    const double kernelStart = threadKernelSeconds();
    std::vector<unsigned char> cipher(text.size() + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, cipher.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + n, &tail);
    cipher.resize(static_cast<size_t>(n + tail));
    static const char digits[] = "0123456789ABCDEF";
    std::string hex(cipher.size() * 2, '\0');
    for (size_t i = 0; i < cipher.size(); ++i) {
        hex[2 * i] = digits[cipher[i] >> 4];
        hex[2 * i + 1] = digits[cipher[i] & 15];
    }
    std::vector<unsigned char> back(hex.size() / 2);
    for (size_t i = 0; i < back.size(); ++i) {
        const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        back[i] = static_cast<unsigned char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    }
    std::vector<unsigned char> plain(back.size() + 16);
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(ctx, plain.data(), &n, back.data(), static_cast<int>(back.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    const Times times{secondsSince(start), kvbench::threadCpuSeconds() - cpuStart,
                      threadKernelSeconds() - kernelStart};
    if (static_cast<size_t>(n + tail) != text.size()) std::fprintf(stderr, "reference broken\n");
    return times;
}

// A text of `bytes` ASCII characters, in both forms a host may hold it.
struct HostText {
    std::string utf8;
    std::u16string utf16;
};

HostText makeText(size_t bytes) {
    HostText text;
    text.utf8.assign(bytes, 'x');
    for (size_t i = 0; i < bytes; i += 61) text.utf8[i] = static_cast<char>('a' + i % 26);
    text.utf16.assign(text.utf8.begin(), text.utf8.end());
    return text;
}

// One encryption and decryption: the elapsed and processor seconds of the two calls (and the
// part of these spent in the kernel), and the most either call made the process grow by, in
// bytes.
struct RoundTrip {
    double seconds = 0;
    double cpu = 0;
    double kernel = 0;
    double grownBytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string path = argc > 2 ? argv[2] : std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so";
    // The growth goal is judged by the median of at least five rounds.
    const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 5;
    void* lib = kvbench::openAsHost(path);
    auto setSingleByte =
        boundExport<kessvoSetSingleByteEncoded_fn>(lib, "kessvoSetSingleByteEncoded");
    auto encrypt = boundExport<cryptoEncrypt_fn>(lib, "cryptoEncrypt");
    auto decrypt = boundExport<cryptoDecrypt_fn>(lib, "cryptoDecrypt");
    auto lastError = boundExport<kessvoLastError_fn>(lib, "kessvoLastError");

    if (kvbench::peakRssKiB() < 0 || kvbench::residentKiB() < 0) {
        std::fprintf(stderr, "the process's memory figures cannot be read\n");
        return 1;
    }

    // The process's own peak, kept across the resets that measure each call.
    int64_t processPeakKiB = 0;
    const auto resetPeak = [&] {
        processPeakKiB = std::max(processPeakKiB, kvbench::peakRssKiB());
        kvbench::resetPeakRss();
    };
    const auto processPeakMiB = [&] {
        return double(std::max(processPeakKiB, kvbench::peakRssKiB())) / 1024.0;
    };

    bool allMet = true;
    for (int utf8 = 0; utf8 <= 1; ++utf8) {
        setSingleByte(utf8);
        const auto arg = [&](const std::string& s8, const std::u16string& s16) {
            return utf8 ? reinterpret_cast<const kessvo_char*>(s8.c_str()) : s16.c_str();
        };
        const std::u16string alg16 = u"cbc-aes-256", key16(kKey, kKey + 64), iv16(kIv, kIv + 32);
        const std::string alg8 = "cbc-aes-256", key8 = kKey, iv8 = kIv;
        // Runs `call` and adds its seconds and growth to `trip`.
        const auto measured = [&](RoundTrip& trip, const auto& call) {
            evictCaches();
            resetPeak();
            const int64_t before = kvbench::residentKiB();
            const auto start = Clock::now();
            const double cpuStart = kvbench::threadCpuSeconds();
            const double kernelStart = threadKernelSeconds();
            const kessvo_char* result = call();
            trip.cpu += kvbench::threadCpuSeconds() - cpuStart;
            trip.kernel += threadKernelSeconds() - kernelStart;
            trip.seconds += secondsSince(start);
            trip.grownBytes =
                std::max(trip.grownBytes, double(kvbench::peakRssKiB() - before) * 1024.0);
            return result;
        };
        const auto roundTrip = [&](const HostText& text) {
            RoundTrip trip;
            // The library holds its last result until the thread's next call: an empty text
            // first, so that every run starts with nothing of the other size held, as the
            // reference's runs do, and the memory figure counts this call's blocks alone.
            encrypt(arg(alg8, alg16), arg("", u""), arg(key8, key16), arg(iv8, iv16));
            const kessvo_char* sealed = measured(trip, [&] {
                return encrypt(arg(alg8, alg16), arg(text.utf8, text.utf16), arg(key8, key16),
                               arg(iv8, iv16));
            });
            // The result buffer is the thread's; the host copies it before the next call.
            std::string sealed8;
            std::u16string sealed16;
            if (utf8)
                sealed8 = reinterpret_cast<const char*>(sealed);
            else
                sealed16 = sealed;
            const kessvo_char* opened = measured(trip, [&] {
                return decrypt(arg(alg8, alg16), arg(sealed8, sealed16), arg(key8, key16),
                               arg(iv8, iv16));
            });
            const bool same = utf8 ? std::string(reinterpret_cast<const char*>(opened)) == text.utf8
                                   : std::u16string(opened) == text.utf16;
            if (!same || lastError() != 0) {
                std::fprintf(stderr, "the round trip failed\n");
                std::exit(1);
            }
            return trip;
        };

        const size_t large = mib << 20, small = large / 10;
        const HostText largeText = makeText(large), smallText = makeText(small);
        const double textBytes = double(large) * (utf8 ? 1 : 2);
        // Per round: the ratios of the two sides, and each side's growth per byte from a tenth
        // to the large text, on all its processor time and on the time outside the kernel.
        std::vector<double> ratios, wallRatios, growth, userGrowth, memory;
        std::vector<double> exportGrowth, referenceGrowth, exportUserGrowth, referenceUserGrowth;
        std::vector<double> exportCpu, referenceCpu, largeKernel, smallKernel;
        std::vector<double> referenceLargeKernel, referenceSmallKernel;
        const auto perByteGrowth = [&](double largeSeconds, double smallSeconds) {
            return (largeSeconds / double(large)) / (smallSeconds / double(small));
        };
        for (int round = 0; round < rounds; ++round) {
            // Each size's pair of runs takes turns at which side goes first.
            const bool referenceFirst = round % 2 == 1;
            Times reference, smallReference;
            if (referenceFirst) reference = referenceTimes(largeText.utf8);
            const RoundTrip trip = roundTrip(largeText);
            if (!referenceFirst) reference = referenceTimes(largeText.utf8);
            if (!referenceFirst) smallReference = referenceTimes(smallText.utf8);
            const RoundTrip smallTrip = roundTrip(smallText);
            if (referenceFirst) smallReference = referenceTimes(smallText.utf8);
            ratios.push_back(trip.cpu / reference.cpu);
            wallRatios.push_back(trip.seconds / reference.seconds);
            exportGrowth.push_back(perByteGrowth(trip.cpu, smallTrip.cpu));
            referenceGrowth.push_back(perByteGrowth(reference.cpu, smallReference.cpu));
            growth.push_back(exportGrowth.back() / referenceGrowth.back());
            exportUserGrowth.push_back(
                perByteGrowth(trip.cpu - trip.kernel, smallTrip.cpu - smallTrip.kernel));
            referenceUserGrowth.push_back(perByteGrowth(
                reference.cpu - reference.kernel, smallReference.cpu - smallReference.kernel));
            userGrowth.push_back(exportUserGrowth.back() / referenceUserGrowth.back());
            memory.push_back(trip.grownBytes / textBytes);
            exportCpu.push_back(trip.cpu);
            largeKernel.push_back(trip.kernel / double(large));
            smallKernel.push_back(smallTrip.kernel / double(small));
            referenceCpu.push_back(reference.cpu);
            referenceLargeKernel.push_back(reference.kernel / double(large));
            referenceSmallKernel.push_back(smallReference.kernel / double(small));
        }
        const std::string encoding = utf8 ? "UTF-8" : "UTF-16";
        const kvbench::Spread ours = kvbench::spreadOf(exportCpu);
        const kvbench::Spread theirs = kvbench::spreadOf(referenceCpu);
        const kvbench::Spread wall = kvbench::spreadOf(wallRatios);
        std::printf(
            "%s: %zu MiB through cryptoEncrypt + cryptoDecrypt, processor time %.2f s (min %.2f, "
            "max %.2f; %.1f ns/byte), OpenSSL + hex %.2f s (min %.2f, max %.2f); elapsed ratio "
            "%.2f (min %.2f, max %.2f); the calls grew the process by up to %.0f MiB\n",
            encoding.c_str(), mib, ours.median, ours.min, ours.max,
            ours.median * 1e9 / double(large), theirs.median, theirs.min, theirs.max, wall.median,
            wall.min, wall.max, kvbench::spreadOf(memory).max * textBytes / double(1 << 20));
        // Where each side's time per byte goes in the kernel (first touches of memory new to
        // the process, above all), at both sizes.
        const auto printKernel = [&](const char* side, const std::vector<double>& largePart,
                                     const std::vector<double>& smallPart) {
            const kvbench::Spread l = kvbench::spreadOf(largePart);
            const kvbench::Spread s = kvbench::spreadOf(smallPart);
            std::printf(
                "%s: %s in the kernel, per byte: large text %.2f ns (min %.2f, max %.2f), a tenth "
                "%.2f ns (min %.2f, max %.2f)\n",
                encoding.c_str(), side, l.median * 1e9, l.min * 1e9, l.max * 1e9, s.median * 1e9,
                s.min * 1e9, s.max * 1e9);
        };
        printKernel("exports", largeKernel, smallKernel);
        printKernel("OpenSSL + hex", referenceLargeKernel, referenceSmallKernel);
        const auto printGrowth = [&](const char* time, const std::vector<double>& mine,
                                     const std::vector<double>& theirs) {
            const kvbench::Spread m = kvbench::spreadOf(mine);
            const kvbench::Spread t = kvbench::spreadOf(theirs);
            std::printf(
                "%s: growth per byte on %s, large against a tenth: exports %.2fx (min %.2f, max "
                "%.2f), OpenSSL + hex %.2fx (min %.2f, max %.2f)\n",
                encoding.c_str(), time, m.median, m.min, m.max, t.median, t.min, t.max);
        };
        printGrowth("user + kernel time", exportGrowth, referenceGrowth);
        printGrowth("user time", exportUserGrowth, referenceUserGrowth);
        const kvbench::Spread all = kvbench::spreadOf(growth);
        allMet &= kvbench::reportSpreadGoal("text cipher exports " + encoding, ratios,
                                            kvbench::Goal::atMost, 4.0,
                                            "of OpenSSL + hex (processor time)", processPeakMiB());
        char beside[160];
        std::snprintf(beside, sizeof beside,
                      "of OpenSSL + hex's growth per byte on user time, large against a tenth; "
                      "on user + kernel time %.2fx (min %.2f, max %.2f)",
                      all.median, all.min, all.max);
        allMet &= kvbench::reportSpreadGoal("text cipher growth " + encoding, userGrowth,
                                            kvbench::Goal::atMost, 1.5, beside, processPeakMiB());
        allMet &= kvbench::reportSpreadGoal("text cipher memory " + encoding, memory,
                                            kvbench::Goal::atMost, 4.0,
                                            "the text's size grown by a call", processPeakMiB());
    }
    return allMet ? 0 : 2;
}
