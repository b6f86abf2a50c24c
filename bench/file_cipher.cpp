// Throughput of libcryptoc's file cipher (ccEncryptFile / ccDecryptFile) against
// `openssl enc -aes-256-cbc` on the same file in the same run.
//
//   bench_file_cipher [size in MiB, default 256] [folder, default $TMPDIR or /tmp] [rounds, 3]
//
// Prints the best time of each side per direction and the ratio ours / openssl (goal: <= 1.1).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "cryptoc.h"

// Times file encryption and decryption through the library's calls and through a spawned openssl
// process, on one generated input with one random key and IV. Each round encrypts before it
// decrypts, because a decryption reads the file its own side has just written. The fastest time
// per side and direction is kept, and the ratios of those times are held to the goal. Before the
// temporary folder is removed, digests of the last round's files show whether both sides produced
// the same bytes and restored the input.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns two hex digits per random byte and ends the program if the generator fails. The buffer
// has one place more for the terminating zero, at which the conversion to a string stops: 32 bytes
// need 64 digits and a buffer of 65.
std::string randomHex(size_t bytes) {
    std::vector<char> out(2 * bytes + 1);
    int64_t len = static_cast<int64_t>(out.size());
    if (ccGenerateRandom(static_cast<int64_t>(bytes), CC_FORMAT_HEX, out.data(), &len) != 0) {
        std::fprintf(stderr, "ccGenerateRandom: %s\n", ccGetError());
        std::exit(1);
    }
    return out.data();
}

// The fixed seed gives the same content on every run, so figures from different runs rest on equal
// input.
void writeInput(const std::string& path, size_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (size_t i = 0; i < mib; ++i) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
    // A failed write leaves the stream in its failed state, so one check after the loop covers
    // every block.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Runs a program found through PATH and waits for it to end. Returns its exit code, or -1 if it
// could not be started or was ended by a signal.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the call; the list must end with a
    // null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename F>
double timed(const std::string& output, F&& run) {
    // The previous round's output is removed before the clock starts, so each run creates its file
    // anew and the removal is not counted.
    std::filesystem::remove(output);
    auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "run for %s failed: %s\n", output.c_str(), ccGetError());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits and a terminating zero in the buffer.
std::string fileDigest(const std::string& path) {
    char out[65];
    int64_t len = sizeof out;
    if (ccFileHash(path.c_str(), "sha-256", CC_FORMAT_HEX, out, &len) != 0) return "?";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string pattern = base + "/bench_file_cipher-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string plain = dir + "/plain", ours = dir + "/ours.enc", ref = dir + "/ref.enc";
    const std::string oursBack = dir + "/ours.dec", refBack = dir + "/ref.dec";
    // AES-256 takes a key of 32 bytes and CBC an IV of one 16-byte block. Both sides get the same
    // hex text.
    const std::string key = randomHex(32), iv = randomHex(16);
    writeInput(plain, mib);

    auto ccEnc = [&] {
        return ccEncryptFile("cbc-aes-256", plain.c_str(), key.c_str(), ours.c_str(), 2,
                             iv.c_str()) == 0;
    };
    auto ccDec = [&] {
        return ccDecryptFile("cbc-aes-256", ours.c_str(), key.c_str(), oursBack.c_str(), 2,
                             iv.c_str()) == 0;
    };
    // The time of this side includes starting the process and waiting for its end.
    auto sslEnc = [&] {
        return runProgram({"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", plain,
                           "-out", ref}) == 0;
    };
    auto sslDec = [&] {
        return runProgram({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", ref,
                           "-out", refBack}) == 0;
    };

    double bestCcEnc = 1e9, bestSslEnc = 1e9, bestCcDec = 1e9, bestSslDec = 1e9;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first, so neither always meets a warmer cache.
        if (r % 2 == 0) {
            bestCcEnc = std::min(bestCcEnc, timed(ours, ccEnc));
            bestSslEnc = std::min(bestSslEnc, timed(ref, sslEnc));
            bestCcDec = std::min(bestCcDec, timed(oursBack, ccDec));
            bestSslDec = std::min(bestSslDec, timed(refBack, sslDec));
        } else {
            bestSslEnc = std::min(bestSslEnc, timed(ref, sslEnc));
            bestCcEnc = std::min(bestCcEnc, timed(ours, ccEnc));
            bestSslDec = std::min(bestSslDec, timed(refBack, sslDec));
            bestCcDec = std::min(bestCcDec, timed(oursBack, ccDec));
        }
    }

    const std::string digest = fileDigest(plain);
    // CBC with equal key, IV and padding is deterministic, so the two encrypted files must match
    // byte for byte, and both decrypted files must match the input.
    const bool same = fileDigest(ours) == fileDigest(ref) && fileDigest(oursBack) == digest &&
                      fileDigest(refBack) == digest;
    std::filesystem::remove_all(dir);

    std::printf("file cipher, %zu MiB, best of %d rounds\n", mib, rounds);
    std::printf(
        "  encrypt: ccEncryptFile %.3f s (%.0f MiB/s), openssl enc %.3f s (%.0f MiB/s), "
        "ratio %.3f\n",
        bestCcEnc, mib / bestCcEnc, bestSslEnc, mib / bestSslEnc, bestCcEnc / bestSslEnc);
    std::printf(
        "  decrypt: ccDecryptFile %.3f s (%.0f MiB/s), openssl enc -d %.3f s (%.0f MiB/s), "
        "ratio %.3f\n",
        bestCcDec, mib / bestCcDec, bestSslDec, mib / bestSslDec, bestCcDec / bestSslDec);
    std::printf("  outputs identical to openssl's and round trips exact: %s\n",
                same ? "yes" : "NO");
    const double peak = kvbench::peakRssMiB();
    // A ratio above 1 means the library was slower: 0.54 s against 0.50 s gives 1.08, within the
    // limit.
    const bool encryptMet =
        kvbench::reportGoal("file cipher encrypt", bestCcEnc / bestSslEnc, kvbench::Goal::atMost,
                            1.1, "the time of openssl enc", peak);
    const bool decryptMet =
        kvbench::reportGoal("file cipher decrypt", bestCcDec / bestSslDec, kvbench::Goal::atMost,
                            1.1, "the time of openssl enc -d", peak);
    if (!same) return 1;  // a fault, not a figure
    return encryptMet && decryptMet ? 0 : 2;
}
