// Time and peak memory of composing a container, against references measured in the same run:
//   - an attachment whose extension is in the no-compression list (stored unzipped), against
//     `openssl enc -aes-256-cbc` plus `sha256sum` of the file, and against the serial
//     AES-256-CBC speed of this machine (`openssl speed -evp aes-256-cbc`, measured before every
//     round): goal at least 85% of it, the pace the format sets, as a part is one CBC stream
//     whose blocks are enciphered one after the other; against `age` when it is installed, as
//     information only (age enciphers chunks side by side with another cipher, which the format
//     does not allow, so a slower composition is nothing to mend); and against `cp` of the
//     file, which shows what writing the bytes alone costs on this machine at the time;
//   - compressible text (zipped) of four kinds: log lines and JSON records the benchmark makes,
//     prose (Debian's changelogs and licences) and C source (the headers in /usr/include) taken
//     from files Debian ships; against `pigz -6` with as many threads as the benchmark has
//     processors (`pigz -p4 -6` when run on 4 of them): goal half its time or less, in
//     alternating rounds, the median ratio of the rounds, and a container at most 5% larger than
//     the `gzip -6` output of the same file (timed once, printed for reference), on at least
//     three of the kinds;
//   - one empty attachment: goal under 0.1 s;
//   - 100 files of 4 KiB, against `tar` + `gzip` + `openssl enc` of them: goal 2x or less.
// Composition runs against the local stand-in provider (login once before the runs; every
// composition still asks for the enforced documents and registers its transaction).
//
//   bench_container_compose [sizes in MiB, comma-separated; default 16,512,1024] [rounds, 5]
//                           [text|stored: one side alone] [kinds of text, comma-separated:
//                           log,json,prose,source (default all)] [new|over]
//
// "over" also composes the incompressible file over the container an earlier round left (made
// untimed first), in turns with the composition to a new name, as a host that composes to the
// same name again does: the new container is then on disk before it replaces the old one
// (fdatasync, rename, fsync of the folder), which a new name is not. Its GOAL line stands beside
// the one of the new name, against the same references.
//
// Prints per size and kind the best time of each side, their ratio, and the peak resident
// memory of the composition (reset before every run), then a GOAL line per goal for the largest
// size. Each run starts after a sync, so no run pays for the disk writes of the one before.
// Peak RSS should stay under 64 MiB and not grow with the size. Run it in a Release build with
// the tests (the stand-in provider); the work files go to $TMPDIR (default /tmp), about three
// times the largest size.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_standin.h"
#include "bench_support.h"
#include "container/composer.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/threads.h"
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

bool onPath(const std::string& program) {
    int status = -1;
    std::string out;
    return rt::runProcessCapture({"sh", "-c", "command -v " + program}, "", &out, &status) == 0 &&
           status == 0;
}

// Seconds the serial AES-256-CBC of `openssl speed` takes for `bytes`, measured now over about
// as long as a composition of 1 GiB takes.
double aesSeconds(int64_t bytes) {
    std::string out;
    int status = -1;
    // Wall-clock time, as the composition is timed: on a shared machine both see the same load.
    if (rt::runProcessCapture({"openssl", "speed", "-elapsed", "-seconds", "1", "-bytes", "16384",
                               "-evp", "aes-256-cbc"},
                              "", &out, &status) != 0 ||
        status != 0)
        fail("openssl speed failed");
    // The last line: "AES-256-CBC  <kilobytes per second>k".
    const size_t line = out.rfind("AES-256-CBC");
    if (line == std::string::npos) fail("no AES-256-CBC figure from openssl speed");
    const double kbPerSecond = std::atof(out.c_str() + out.find_first_of("0123456789", line + 11));
    if (kbPerSecond <= 0) fail("no AES-256-CBC figure from openssl speed");
    return static_cast<double>(bytes) / (kbPerSecond * 1000.0);
}

enum class Kind { random, log, json, prose, source };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::random:
            return "mp4";
        case Kind::log:
            return "log lines";
        case Kind::json:
            return "JSON records";
        case Kind::prose:
            return "prose";
        case Kind::source:
            return "C source";
    }
    return "";
}

// Files Debian ships, in a fixed order: changelogs and licences for prose, the C headers for
// source code. Compressed files are read through zlib's gzread, which reads others as they are.
std::vector<std::string> corpusFiles(Kind kind) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    if (kind == Kind::prose) {
        for (const char* folder : {"/usr/share/doc", "/usr/share/common-licenses"}) {
            for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (it->is_regular_file(ec) &&
                    (name.rfind("changelog", 0) == 0 || name == "copyright" ||
                     it->path().parent_path() == "/usr/share/common-licenses"))
                    files.push_back(it->path().string());
            }
        }
    } else {
        for (fs::recursive_directory_iterator it("/usr/include", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == ".h")
                files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Appends the next pieces of text of `kind` to `piece` until it holds at least 1 MiB.
class TextMaker {
  public:
    explicit TextMaker(Kind kind) : kind_(kind) {
        if (kind == Kind::prose || kind == Kind::source) {
            files_ = corpusFiles(kind);
            if (files_.empty()) fail(std::string("no files for ") + kindName(kind));
        }
    }

    void fill(std::string& piece) {
        while (piece.size() < static_cast<size_t>(kMiB)) {
            switch (kind_) {
                case Kind::log:
                    logLine(piece);
                    break;
                case Kind::json:
                    jsonRecord(piece);
                    break;
                default:
                    nextFile(piece);
                    break;
            }
        }
    }

  private:
    uint64_t next() {
        x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
        return x_;
    }

    void logLine(std::string& piece) {
        static const char* levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
        static const char* users[] = {"alice", "bob", "carol", "dave", "erin"};
        const uint64_t x = next();
        char buffer[200];
        const int n = std::snprintf(
            buffer, sizeof buffer,
            "2024-03-%02d %02d:%02d:%02d %s request id=%llu user=%s "
            "path=/api/v1/items/%llu status=%d bytes=%llu\n",
            static_cast<int>(1 + line_ / 86400 % 28), static_cast<int>(line_ / 3600 % 24),
            static_cast<int>(line_ / 60 % 60), static_cast<int>(line_ % 60), levels[x % 4],
            static_cast<unsigned long long>(line_), users[(x >> 8) % 5],
            static_cast<unsigned long long>((x >> 16) % 100000), (x >> 40) % 10 ? 200 : 404,
            static_cast<unsigned long long>((x >> 24) % 65536));
        piece.append(buffer, static_cast<size_t>(n));
        ++line_;
    }

    void jsonRecord(std::string& piece) {
        static const char* names[] = {"Ann", "Bob", "Chloé", "Dmitri", "Eun-ji", "Farah"};
        static const char* cities[] = {"Berlin", "Paris", "Oslo", "Kyiv", "Tokyo", "Lagos"};
        static const char* tags[] = {"new", "sale", "gift", "eco", "bulk", "rare"};
        const uint64_t x = next();
        char buffer[400];
        const int n = std::snprintf(
            buffer, sizeof buffer,
            "{\"id\": %llu, \"name\": \"%s %llu\", \"active\": %s, \"score\": %llu.%02llu, "
            "\"tags\": [\"%s\", \"%s\"], \"address\": {\"city\": \"%s\", \"zip\": \"%05llu\"}, "
            "\"created\": \"2024-%02llu-%02lluT%02llu:%02llu:00Z\"},\n",
            static_cast<unsigned long long>(line_), names[x % 6],
            static_cast<unsigned long long>((x >> 8) % 1000), (x >> 20) & 1 ? "true" : "false",
            static_cast<unsigned long long>((x >> 21) % 100),
            static_cast<unsigned long long>((x >> 28) % 100), tags[(x >> 35) % 6],
            tags[(x >> 38) % 6], cities[(x >> 41) % 6],
            static_cast<unsigned long long>((x >> 44) % 100000),
            static_cast<unsigned long long>(1 + line_ / 40000 % 12),
            static_cast<unsigned long long>(1 + line_ / 1500 % 28),
            static_cast<unsigned long long>(line_ / 60 % 24),
            static_cast<unsigned long long>(line_ % 60));
        piece.append(buffer, static_cast<size_t>(n));
        ++line_;
    }

    // The whole next file of the corpus, from the first again after the last.
    void nextFile(std::string& piece) {
        const std::string& path = files_[file_++ % files_.size()];
        gzFile in = gzopen(path.c_str(), "rb");
        if (!in) return;
        char buffer[1 << 16];
        for (int got; (got = gzread(in, buffer, sizeof buffer)) > 0;)
            piece.append(buffer, static_cast<size_t>(got));
        gzclose(in);
    }

    Kind kind_;
    uint64_t x_ = 0x9E3779B97F4A7C15ull;
    uint64_t line_ = 0;
    std::vector<std::string> files_;
    size_t file_ = 0;
};

// Writes `size` bytes of `kind` in pieces of about 1 MiB.
void makeFile(const std::string& path, int64_t size, Kind kind) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string piece;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    TextMaker text(kind == Kind::random ? Kind::log : kind);
    for (int64_t written = 0; written < size;) {
        piece.clear();
        if (kind != Kind::random) {
            text.fill(piece);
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

struct TextResult {
    double gzip = 0;  // seconds of gzip -6
    int64_t gzipBytes = 0;
    int64_t containerBytes = 0;
    std::vector<double> pigz, compose, ratios;  // per round
    int64_t peakKiB = 0;
};

struct Result {
    double reference = 1e300;
    double compose = 1e300;
    double age = 1e300;          // stored kind, when age is installed
    double aes = 1e300;          // stored kind: serial AES-256-CBC of the same bytes
    double copy = 1e300;         // stored kind: cp of the file
    double composeOver = 1e300;  // stored kind, "over": over an existing container
    int64_t peakKiB = 0;
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) fail("cannot write " + path);
}

class Bench {
  public:
    explicit Bench(std::string folder) : folder_(std::move(folder)) {}

    void login() {
        if (!standin_.start()) fail("the stand-in did not start: " + standin_.error());
        kvbench::useStandin(standin_);
        const kvtest::StandinAccount* carol = standin_.account("carol");
        if (!carol) fail("no account carol");
        session_ =
            kv::kvNewSession(standin_.url(), standin_.providerData(), "carol", carol->password, "");
        if (!session_ || kv::kessvoLogin(session_) != 1) fail("login failed");
    }

    ~Bench() {
        if (session_) kv::kessvoFreeSession(session_);
    }

    // The incompressible file is also composed over an existing container.
    void composeOverExisting(bool over) { over_ = over; }

    // `bytes`, when not null, receives the container's size. `overExisting`: over the container
    // an earlier call left (made untimed when missing) instead of to a new name.
    double composeOnce(const std::string& list, int64_t* peakKiB, int64_t* bytes = nullptr,
                       bool overExisting = false) {
        const std::string out = folder_ + (overExisting ? "/over.kvc" : "/out.kvc");
        const auto compose = [&] {
            kv::OpObj* op =
                kv::kvComposeContainer(session_, out, list, "Benchmark body", "bob@example.com",
                                       "benchmark", "", "", "", 1, "");
            if (!op) fail("composition failed");
            kv::kessvoCleanup(op);
        };
        if (overExisting && rt::fileSize(out) < 0) {
            compose();
            ::sync();
        }
        resetPeakRss();
        const auto start = Clock::now();
        compose();
        const double seconds = secondsSince(start);
        *peakKiB = peakRssKiB();
        if (bytes) *bytes = rt::fileSize(out);
        if (!overExisting) rt::removeFile(out);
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

    // A plain copy: the floor the machine's reading and writing of the file sets.
    double copy(const std::string& source) {
        const std::string out = folder_ + "/copy.out";
        const double seconds = run({"cp", source, out});
        rt::removeFile(out);
        return seconds;
    }

    // `age` to a new X25519 recipient.
    double age(const std::string& source) {
        if (ageRecipient_.empty()) {
            std::string out;
            int status = -1;
            rt::runProcessCapture({"age-keygen"}, "", &out, &status);
            const size_t at = out.find("age1");
            if (status != 0 || at == std::string::npos) fail("age-keygen failed");
            ageRecipient_ = out.substr(at, out.find('\n', at) - at);
        }
        const std::string out = folder_ + "/age.out";
        const double seconds = run({"age", "-r", ageRecipient_, "-o", out, source});
        rt::removeFile(out);
        return seconds;
    }

    // `tar` of the files, `gzip -6` of the archive and `openssl enc` of the result.
    double tarGzipOpenssl(const std::vector<std::string>& names) {
        std::vector<std::string> tar = {"tar", "-cf", folder_ + "/small.tar", "-C",
                                        folder_ + "/small"};
        tar.insert(tar.end(), names.begin(), names.end());
        const double seconds = run(tar) + run({"gzip", "-6", "-f", folder_ + "/small.tar"}) +
                               run({"openssl", "enc", "-aes-256-cbc", "-K", std::string(64, 'A'),
                                    "-iv", std::string(32, 'B'), "-in", folder_ + "/small.tar.gz",
                                    "-out", folder_ + "/small.enc"});
        rt::removeFile(folder_ + "/small.tar.gz");
        rt::removeFile(folder_ + "/small.enc");
        return seconds;
    }

    // `gzip -6` of the file: its time, and the size of its output in `bytes`.
    double gzip(const std::string& source, int64_t* bytes) {
        const double seconds = run({"gzip", "-6", "-k", "-f", source});
        *bytes = rt::fileSize(source + ".gz");
        rt::removeFile(source + ".gz");
        return seconds;
    }

    // `pigz -6` with one thread per processor of this process.
    double pigz(const std::string& source) {
        const double seconds =
            run({"pigz", "-p", std::to_string(pigzThreads()), "-6", "-k", "-f", source});
        rt::removeFile(source + ".gz");
        return seconds;
    }
    static unsigned pigzThreads() { return std::max(1u, rt::usableProcessors()); }

    Result measure(const std::string& source, int rounds) {
        Result r;
        for (int i = 0; i < rounds; ++i) {
            // Every run starts with no dirty pages waiting for the disk (the source stays in
            // the page cache), so that no run pays for the writes of the one before.
            ::sync();
            r.reference = std::min(r.reference, openssl(source));
            ::sync();
            r.copy = std::min(r.copy, copy(source));
            if (hasAge_) {
                ::sync();
                r.age = std::min(r.age, age(source));
            }
            // The AES speed right before each composition, best of the rounds like every
            // other side: a spell of load on a shared machine then falls on both.
            r.aes = std::min(r.aes, aesSeconds(rt::fileSize(source)));
            int64_t peak = 0;
            // In turns with the composition over an existing container, when measured.
            for (int turn = 0; turn < (over_ ? 2 : 1); ++turn) {
                const bool overNow = over_ && (i + turn) % 2 == 1;
                ::sync();
                const double seconds = composeOnce(jsonList(source), &peak, nullptr, overNow);
                double& best = overNow ? r.composeOver : r.compose;
                best = std::min(best, seconds);
                r.peakKiB = std::max(r.peakKiB, peak);
            }
        }
        return r;
    }

    // Text: pigz and the composition in alternating rounds, each round's ratio kept; gzip -6
    // once for the size the container is held to.
    TextResult measureText(const std::string& source, int rounds) {
        TextResult r;
        r.gzip = gzip(source, &r.gzipBytes);
        for (int i = 0; i < rounds; ++i) {
            ::sync();
            const double reference = pigz(source);
            int64_t peak = 0;
            ::sync();
            const double compose = composeOnce(jsonList(source), &peak, &r.containerBytes);
            r.pigz.push_back(reference);
            r.compose.push_back(compose);
            r.ratios.push_back(compose / reference);
            r.peakKiB = std::max(r.peakKiB, peak);
        }
        return r;
    }

    // One empty attachment, and 100 files of 4 KiB against tar + gzip + openssl.
    // Whether both goals were met.
    bool smallCases(int rounds) {
        const std::string empty = folder_ + "/empty.txt";
        writeText(empty, "");
        double one = 1e300;
        int64_t peak = 0;
        int64_t peakOne = 0;
        for (int i = 0; i < rounds * 3; ++i) {
            one = std::min(one, composeOnce(jsonList(empty), &peak));
            peakOne = std::max(peakOne, peak);
        }
        rt::removeFile(empty);
        std::printf("%-26s %8s %12s %12.3f %7s %14.1f\n", "one empty attachment", "0", "-", one,
                    "-", static_cast<double>(peakOne) / 1024.0);
        bool met = kvbench::reportLimit("compose one empty attachment", one * 1000.0, "ms", 100.0,
                                        static_cast<double>(peakOne) / 1024.0);

        kvbench::SmallFiles small;
        if (!kvbench::writeSmallFiles(folder_ + "/small", 100, &small))
            fail("cannot write the small files");
        const std::vector<std::string>& names = small.names;
        const std::string& list = small.list;
        double reference = 1e300;
        double many = 1e300;
        int64_t peakMany = 0;
        for (int i = 0; i < rounds * 3; ++i) {
            reference = std::min(reference, tarGzipOpenssl(names));
            many = std::min(many, composeOnce(list, &peak));
            peakMany = std::max(peakMany, peak);
        }
        std::printf("%-26s %8s %12.3f %12.3f %7.2f %14.1f\n", "100 x 4 KiB vs tar+gz+enc", "0.4",
                    reference, many, many / reference, static_cast<double>(peakMany) / 1024.0);
        met &= kvbench::reportGoal("compose 100 x 4 KiB files", many / reference,
                                   kvbench::Goal::atMost, 2.0, "tar + gzip + openssl enc",
                                   static_cast<double>(peakMany) / 1024.0);
        return met;
    }

    void checkAge() { hasAge_ = onPath("age") && onPath("age-keygen"); }
    bool hasAge() const { return hasAge_; }

    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    std::string ageRecipient_;
    bool over_ = false;
    bool hasAge_ = false;
    kvtest::StandinProvider standin_;
    kv::SdkSession* session_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int64_t> sizes = kvbench::parseSizes(argc > 1 ? argv[1] : "16,512,1024");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";  // "text" or "stored": one side alone
    const bool stored = only != "text", text = only != "stored";
    const std::string kindList = argc > 4 ? argv[4] : "log,json,prose,source";
    const bool over = argc > 5 && std::string(argv[5]) == "over";
    const std::string folder = kvbench::useWorkFolder("kvbench-");
    if (folder.empty()) fail("cannot create a work folder under TMPDIR or /tmp");
    kvbench::printLoadAverage();
    Bench bench(folder);
    bench.composeOverExisting(over);
    bench.login();
    bench.checkAge();
    std::printf("%-26s %8s %12s %12s %7s %14s\n", "case", "MiB", "reference s", "compose s",
                "ratio", "peak RSS MiB");
    const Kind allKinds[] = {Kind::log, Kind::json, Kind::prose, Kind::source};
    const char* kindWords[] = {"log", "json", "prose", "source"};
    std::vector<Kind> kinds;
    for (size_t k = 0; k < 4; ++k)
        if (("," + kindList + ",").find(std::string(",") + kindWords[k] + ",") != std::string::npos)
            kinds.push_back(allKinds[k]);
    if (text && kinds.empty()) fail("no known kind of text in '" + kindList + "'");
    Result mp4;
    std::vector<TextResult> largest(kinds.size());
    for (const int64_t mib : sizes) {
        if (stored) {
            const std::string source = folder + "/movie.mp4";
            makeFile(source, mib * kMiB, Kind::random);
            const Result r = bench.measure(source, rounds);
            rt::removeFile(source);
            std::printf("%-26s %8lld %12.2f %12.2f %7.2f %14.1f\n", "mp4 vs openssl+sha256sum",
                        static_cast<long long>(mib), r.reference, r.compose,
                        r.compose / r.reference, static_cast<double>(r.peakKiB) / 1024.0);
            std::printf("%-26s %8lld %12.2f %12.2f %7.2f\n", "mp4 vs serial AES-256-CBC",
                        static_cast<long long>(mib), r.aes, r.compose, r.compose / r.aes);
            std::printf("%-26s %8lld %12.2f %12.2f %7.2f\n", "mp4 vs cp (write floor)",
                        static_cast<long long>(mib), r.copy, r.compose, r.compose / r.copy);
            if (bench.hasAge())
                std::printf("%-26s %8lld %12.2f %12.2f %7.2f\n", "mp4 vs age",
                            static_cast<long long>(mib), r.age, r.compose, r.compose / r.age);
            if (over)
                std::printf("%-26s %8lld %12.2f %12.2f %7.2f\n", "mp4 over existing vs new",
                            static_cast<long long>(mib), r.compose, r.composeOver,
                            r.composeOver / r.compose);
            std::fflush(stdout);
            mp4 = r;
        }
        for (size_t k = 0; text && k < kinds.size(); ++k) {
            const std::string source = folder + "/text.txt";
            makeFile(source, mib * kMiB, kinds[k]);
            const TextResult r = bench.measureText(source, rounds);
            rt::removeFile(source);
            const kvbench::Spread ratio = kvbench::spreadOf(r.ratios);
            const kvbench::Spread pigz = kvbench::spreadOf(r.pigz);
            const kvbench::Spread compose = kvbench::spreadOf(r.compose);
            const std::string name = std::string(kindName(kinds[k])) + " vs pigz -p" +
                                     std::to_string(Bench::pigzThreads());
            std::printf(
                "%-26s %8lld %12.2f %12.2f %7.2f %14.1f   ratio min %.2f max %.2f; "
                "gzip -6 %.2f s; size %.3f of gzip -6 (%lld / %lld bytes)\n",
                name.c_str(), static_cast<long long>(mib), pigz.median, compose.median,
                ratio.median, static_cast<double>(r.peakKiB) / 1024.0, ratio.min, ratio.max, r.gzip,
                static_cast<double>(r.containerBytes) / static_cast<double>(r.gzipBytes),
                static_cast<long long>(r.containerBytes), static_cast<long long>(r.gzipBytes));
            std::fflush(stdout);
            largest[k] = r;
        }
    }
    const std::string at = std::to_string(sizes.back()) + " MiB";
    bool met = true;
    if (stored) {
        met &= kvbench::reportGoal("compose " + at + " incompressible", mp4.aes / mp4.compose,
                                   kvbench::Goal::atLeast, 0.85, "of serial AES-256-CBC speed",
                                   static_cast<double>(mp4.peakKiB) / 1024.0);
        if (over)
            met &= kvbench::reportGoal(
                "compose " + at + " incompressible over an existing container",
                mp4.aes / mp4.composeOver, kvbench::Goal::atLeast, 0.85,
                "of serial AES-256-CBC speed", static_cast<double>(mp4.peakKiB) / 1024.0);
        // Beside the goal, no goal itself: age is not bound to one CBC stream per part.
        if (bench.hasAge()) {
            std::printf(
                "INFO compose %s incompressible vs age: %.2f s against %.2f s, %.2fx the "
                "time of age (parallel chunks of another cipher; no goal)\n",
                at.c_str(), mp4.compose, mp4.age, mp4.compose / mp4.age);
        } else {
            std::printf(
                "INFO compose %s incompressible vs age: not measured, age is not "
                "installed\n",
                at.c_str());
        }
        std::fflush(stdout);
    }
    // The text goal holds for at least three kinds (all of them when fewer are run): each kind's
    // median ratio and its size are printed with their verdicts, then the one goal line.
    size_t kindsMet = 0;
    for (size_t k = 0; text && k < kinds.size(); ++k) {
        const TextResult& r = largest[k];
        const kvbench::Spread s = kvbench::spreadOf(r.ratios);
        const double size =
            static_cast<double>(r.containerBytes) / static_cast<double>(r.gzipBytes);
        const bool fast = s.median <= 0.5, small = size <= 1.05;
        kindsMet += fast && small;
        std::printf(
            "kind %s, %s: %.2fx the time of pigz -p%u -6 (min %.2f, max %.2f of %zu rounds; "
            "goal <= 0.50x), %.3fx the size of gzip -6 output (goal <= 1.05x): %s, peak RSS "
            "%.1f MiB\n",
            kindName(kinds[k]), at.c_str(), s.median, Bench::pigzThreads(), s.min, s.max,
            r.ratios.size(), size, fast && small ? "met" : "not met",
            static_cast<double>(r.peakKiB) / 1024.0);
    }
    if (text) {
        const size_t needed = std::min<size_t>(3, kinds.size());
        const bool textMet = kindsMet >= needed;
        std::printf(
            "GOAL compose %s of text: %zu of %zu kinds in half the time of pigz -p%u -6 and "
            "within 5%% of the size of gzip -6 output (goal >= %zu): %s\n",
            at.c_str(), kindsMet, kinds.size(), Bench::pigzThreads(), needed,
            textMet ? "met" : "not met");
        std::fflush(stdout);
        met &= textMet;
    }
    if (stored) met &= bench.smallCases(rounds);
    rt::deleteTree(folder);
    return met ? 0 : 2;
}
