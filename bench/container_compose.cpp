// Time and peak memory of composing a container with one large attachment, against tools
// measured on the same file in the same run:
//   - an attachment whose extension is in the no-compression list (stored unzipped), against
//     `openssl enc -aes-256-cbc` plus `sha256sum` of the file;
//   - compressible text (zipped at level 6), against `gzip -6`.
// Composition runs against the local stand-in provider (login once before the runs; every
// composition still asks for the enforced documents and registers its transaction).
//
//   bench_container_compose [sizes in MiB, comma-separated; default 16,512,1024] [rounds, 3]
//
// Prints per size and kind the best time of each side, their ratio, and the peak resident
// memory of the composition (reset before every run). Each run starts after a sync, so no run
// pays for the disk writes of the one before. Goals at 1 GiB: ratio 1.3 or less, peak
// RSS under 64 MiB, and a peak that does not grow with the size. Run it in a Release build; the
// work files go to $TMPDIR (default /tmp), about four times the largest size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "container/composer.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "session/library_globals.h"
#include "session/login.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "support/standin_provider.h"
#include "transport/curl_binding.h"

namespace {

using kvbench::Clock;
using kvbench::peakRssKiB;
using kvbench::resetPeakRss;
using kvbench::secondsSince;
constexpr int64_t kMiB = 1 << 20;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_container_compose: %s (last error %lld)\n", text.c_str(),
                 static_cast<long long>(kv::lastError()));
    std::exit(1);
}

double run(const std::vector<std::string>& argv) {
    const double seconds = kvbench::timeProgram(argv);
    if (seconds < 0) fail("'" + argv[0] + "' failed");
    return seconds;
}

// Writes `size` bytes in pieces of 1 MiB: random bytes, or log-like text.
void makeFile(const std::string& path, int64_t size, bool text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string piece;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    uint64_t line = 0;
    const char* levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    const char* users[] = {"alice", "bob", "carol", "dave", "erin"};
    for (int64_t written = 0; written < size;) {
        piece.clear();
        if (text) {
            char buffer[200];
            while (piece.size() < static_cast<size_t>(kMiB)) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                const int n = std::snprintf(
                    buffer, sizeof buffer,
                    "2024-03-%02d %02d:%02d:%02d %s request id=%llu user=%s "
                    "path=/api/v1/items/%llu status=%d bytes=%llu\n",
                    static_cast<int>(1 + line / 86400 % 28), static_cast<int>(line / 3600 % 24),
                    static_cast<int>(line / 60 % 60), static_cast<int>(line % 60), levels[x % 4],
                    static_cast<unsigned long long>(line), users[(x >> 8) % 5],
                    static_cast<unsigned long long>((x >> 16) % 100000), (x >> 40) % 10 ? 200 : 404,
                    static_cast<unsigned long long>((x >> 24) % 65536));
                piece.append(buffer, static_cast<size_t>(n));
                ++line;
            }
        } else {
            piece.resize(static_cast<size_t>(kMiB));
            for (size_t i = 0; i < piece.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(&piece[i], &x, 8);
            }
        }
        const int64_t take = std::min<int64_t>(static_cast<int64_t>(piece.size()), size - written);
        out.write(piece.data(), take);
        written += take;
    }
    if (!out.good()) fail("cannot write " + path);
}

std::string jsonList(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "{\"" + escaped + "\":{}}";
}

struct Result {
    double reference = 1e300;
    double compose = 1e300;
    int64_t peakKiB = 0;
};

class Bench {
  public:
    explicit Bench(std::string folder) : folder_(std::move(folder)) {}

    void login() {
        if (!standin_.start()) fail("the stand-in did not start: " + standin_.error());
        kv::setCurlCaCertsFile(standin_.caFile());
        kv::setLibraryGlobalsForTesting("6", 1, 0);
        const kvtest::StandinAccount* carol = standin_.account("carol");
        if (!carol) fail("no account carol");
        session_ =
            kv::kvNewSession(standin_.url(), standin_.providerData(), "carol", carol->password, "");
        if (!session_ || kv::kessvoLogin(session_) != 1) fail("login failed");
    }

    ~Bench() {
        if (session_) kv::kessvoFreeSession(session_);
    }

    double composeOnce(const std::string& source, int64_t* peakKiB) {
        const std::string out = folder_ + "/out.kvc";
        resetPeakRss();
        const auto start = Clock::now();
        kv::OpObj* op = kv::kvComposeContainer(session_, out, jsonList(source), "Benchmark body",
                                               "bob@example.com", "benchmark", "", "", "", 1, "");
        const double seconds = secondsSince(start);
        *peakKiB = peakRssKiB();
        if (!op) fail("composition failed");
        kv::kessvoCleanup(op);
        rt::removeFile(out);
        return seconds;
    }

    double openssl(const std::string& source) {
        const std::string out = folder_ + "/openssl.enc";
        const double seconds = run({"openssl", "enc", "-aes-256-cbc", "-K", std::string(64, 'A'),
                                    "-iv", std::string(32, 'B'), "-in", source, "-out", out}) +
                               run({"sha256sum", source});
        rt::removeFile(out);
        return seconds;
    }

    double gzip(const std::string& source) {
        const double seconds = run({"gzip", "-6", "-k", "-f", source});
        rt::removeFile(source + ".gz");
        return seconds;
    }

    Result measure(const std::string& source, bool text, int rounds) {
        Result r;
        for (int i = 0; i < rounds; ++i) {
            // Every run starts with no dirty pages waiting for the disk (the source stays in
            // the page cache), so that no run pays for the writes of the one before.
            ::sync();
            r.reference = std::min(r.reference, text ? gzip(source) : openssl(source));
            int64_t peak = 0;
            ::sync();
            r.compose = std::min(r.compose, composeOnce(source, &peak));
            r.peakKiB = std::max(r.peakKiB, peak);
        }
        return r;
    }

    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    kvtest::StandinProvider standin_;
    kv::SdkSession* session_ = nullptr;
};

std::vector<int64_t> parseSizes(const char* text) {
    std::vector<int64_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (std::atoll(item.c_str()) > 0) sizes.push_back(std::atoll(item.c_str()));
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int64_t> sizes = parseSizes(argc > 1 ? argv[1] : "16,512,1024");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    const std::string folder = rt::makeUniqueFolder(base, "kvbench-");
    if (folder.empty()) fail("cannot create a work folder in " + base);
    // The composition's own working files and the enforced-document cache go there too.
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);

    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("load average at start: %s (other work on the machine makes the figures noisy)\n",
                load.c_str());
    Bench bench(folder);
    bench.login();
    std::printf("%-26s %8s %12s %12s %7s %14s\n", "case", "MiB", "reference s", "compose s",
                "ratio", "peak RSS MiB");
    for (const int64_t mib : sizes) {
        for (const bool text : {false, true}) {
            const std::string source = folder + (text ? "/log.txt" : "/movie.mp4");
            makeFile(source, mib * kMiB, text);
            const Result r = bench.measure(source, text, rounds);
            rt::removeFile(source);
            std::printf("%-26s %8lld %12.2f %12.2f %7.2f %14.1f\n",
                        text ? "text vs gzip -6" : "mp4 vs openssl+sha256sum",
                        static_cast<long long>(mib), r.reference, r.compose,
                        r.compose / r.reference, static_cast<double>(r.peakKiB) / 1024.0);
            std::fflush(stdout);
        }
    }
    rt::deleteTree(folder);
    return 0;
}
