// Builds a mail message with one large file attachment and streams it through mimeWrite in 64 KB
// chunks (the size libcurl's upload asks for), and compares the time with the system's "base64"
// program encoding the same file in the same run. Also prints how much the process grew.
//
// Usage: bench_mime_stream_bench [megabytes=100] [folder=/tmp]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "mime/mime_message.h"
#include "mime/mime_stream.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long maxRssKb() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

bool writeRandomFile(const std::string& path, size_t bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 16);
    for (size_t done = 0; done < bytes;) {
        for (auto& v : block) v = rng();
        const size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
        if (std::fwrite(block.data(), 1, n, f) != n) return std::fclose(f), false;
        done += n;
    }
    return std::fclose(f) == 0;
}

// Seconds for one build and stream; `checksum` keeps the copies from being optimised away.
double buildAndStream(const std::string& path, int64_t* streamed, uint64_t* checksum) {
    const auto start = Clock::now();
    kv::MailMessage m;
    m.fromAddress = "bench@example.org";
    m.to = "sink@example.org";
    m.subject = "benchmark";
    m.body = "large attachment";
    m.files = path;
    auto mime = kv::mimeCreate(m);
    if (!mime) return -1;
    int progress = 0;
    mime->progressCallback = [&](int p) { progress = p; };
    std::vector<char> chunk(65536);
    int64_t total = 0;
    for (int64_t n; (n = kv::mimeWrite(chunk.data(), 65536, mime.get())) > 0;) {
        total += n;
        *checksum += static_cast<unsigned char>(chunk[n - 1]);
    }
    *streamed = total;
    return progress == 100 ? seconds(start) : -1;
}

double base64Program(const std::string& path) {
    const auto start = Clock::now();
    int status = -1;
    if (rt::runProcess({"base64", path}, "", nullptr, &status) != 0 || status != 0) return -1;
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string path = folder + "/mime_bench_" + std::to_string(getpid()) + ".bin";
    if (!writeRandomFile(path, megabytes << 20)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    double best = 1e9, bestReference = 1e9;
    int64_t streamed = 0;
    uint64_t checksum = 0;
    const long rssBefore = maxRssKb();
    for (int round = 0; round < 3; ++round) {
        const double t = buildAndStream(path, &streamed, &checksum);
        const double r = base64Program(path);
        if (t < 0 || r < 0) {
            std::fprintf(stderr, "run failed (build %.3f, base64 %.3f)\n", t, r);
            unlink(path.c_str());
            return 1;
        }
        best = std::min(best, t);
        bestReference = std::min(bestReference, r);
    }
    const long grownKb = maxRssKb() - rssBefore;
    unlink(path.c_str());
    const double mb = static_cast<double>(megabytes);
    std::printf("attachment            %zu MB, message %.1f MB (checksum %llu)\n", megabytes,
                static_cast<double>(streamed) / (1 << 20),
                static_cast<unsigned long long>(checksum));
    std::printf("mimeCreate+mimeWrite  %.3f s  (%.0f MB/s of attachment)\n", best, mb / best);
    std::printf("base64 program        %.3f s  (%.0f MB/s)\n", bestReference, mb / bestReference);
    std::printf("ratio                 %.2f (build and stream time / base64 time)\n",
                best / bestReference);
    std::printf("peak memory growth    %.1f MB (%.3f of the attachment size)\n", grownKb / 1024.0,
                grownKb / 1024.0 / mb);
    // Streaming keeps the message out of memory: the process grows by a few buffers, not by the
    // attachment.
    const double peak = kvbench::peakRssMiB();
    const bool fast =
        kvbench::reportGoal("MIME streaming", best / bestReference, kvbench::Goal::atMost, 2.0,
                            "the time of the base64 program", peak);
    const bool flat =
        kvbench::reportLimit("MIME streaming memory growth", grownKb / 1024.0, "MiB", 64.0, peak);
    return fast && flat ? 0 : 2;
}
