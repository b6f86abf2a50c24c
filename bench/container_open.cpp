// Time, bytes written and peak memory of opening a container and extracting its one large
// attachment, against the command-line tools doing the same work on the same data in the same run.
//
//   bench_container_open [size in MiB, default 1024] [rounds, default 6]
//                        [kinds, default stored,incompressible,text] [new|over]
//
// "over" extracts every timed attachment over the file the round before extracted (an untimed
// extraction makes the first), as a host that extracts to the same name again does: the new file
// is then on disk before it replaces the old one (fdatasync, rename, fsync of the folder), which
// a new name is not. The references write new files either way, so the GOAL lines show what the
// flush costs.
//
// An opening must hash the whole container with SHA-256 before the provider releases the key, and
// only then can the extraction decipher: two passes over the data, in that order. The reference
// does the same with the command-line tools: `openssl dgst -sha256` of the container, followed by
// the deciphering of each kind:
// - "stored": random bytes named .mp4, stored encrypted without zip; `openssl enc -d` of the
//   stored part (the reference decrypts exactly the bytes the extraction decrypts);
// - "zipped incompressible": random bytes named .bin, zipped (the zip holds them in stored
//   blocks) and encrypted; `openssl enc -d` of the same bytes stored;
// - "zipped text": log lines and prose, zipped and encrypted; `openssl enc -d` of the same text
//   gzipped (level 6) and encrypted, followed by `gzip -d` of it.
// Each kind is measured at the size given and at a tenth of it.
//
// The containers are composed once against the local stand-in provider (sender alice, recipient
// bob). Each round then runs the reference and our side, in turns which goes first:
// kessvoDecryptContainer (read once, hash, fingerprint, key request over loopback) plus
// kessvoParseExtractFile, and the release of the object. Prints each side's min/median/max, the
// opening split by its own account (the hash pass and the time its thread spent in SHA-256, the
// key request, the rest) beside `openssl dgst -sha256` alone, the ratio to the deciphering alone,
// and the GOAL lines, each naming its kind, held by the median of the rounds (min and max beside
// it): the ratio to the hash plus the deciphering (1.0 or less with 4 or more usable cores, 1.3
// with fewer; zipped text 1.0 on any number), the bytes our side hands to write() against the
// extracted file's size (no more than it, give or take 1%), the peak resident memory during open
// plus extract (reset before every round; under 64 MiB), and the growth from a tenth of the size
// to the whole (11x or less: linear, whatever the size). Beside them: the extraction's time per
// MiB of "stored" against "zipped incompressible" (the same bytes, one without the zip: no
// slower), the threads started by an opening and by an extraction, and the peak memory of open
// plus extract with the process set to 2, 4 and all of the machine's cores (under 64 MiB on each,
// whatever the pinning). With "text", the zipped text extracted to a FIFO against to a file (a
// stream costs what a file costs: 1.05x at most), and the FIFO's first byte; and as -E writes an
// attachment (a file without a name in the folder, written through /proc/self/fd/N and linked to
// a name at the end) against to a file (1.05x at most). Then 100 files of 4
// KiB: open plus the extraction of every one, against `openssl enc -d` plus `tar -xzf` of the same
// files (goal: 2x or less). Run it in a Release build, pinned as you want it measured (`taskset -c
// 0-3`, `taskset -c 0,1`); the files go to $TMPDIR (default /tmp) and need about four times the
// size.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_standin.h"
#include "bench_support.h"
#include "container/body_and_files.h"
#include "container/composer.h"
#include "container/container_format.h"
#include "container/container_opener.h"
#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "crypto/hashes.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"
#include "session/login.h"
#include "session/session.h"
#include "support/standin_provider.h"

namespace {

using kvbench::Clock;
using kvbench::peakRssKiB;
using kvbench::resetPeakRss;
using kvbench::secondsSince;
constexpr int64_t kMiB = 1 << 20;

// The run's work folder: a failed run removes it too, since it holds some GiB of files.
std::string workFolder;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_container_open: %s (last error %lld)\n", text.c_str(),
                 static_cast<long long>(kv::lastError()));
    if (!workFolder.empty()) rt::deleteTree(workFolder);
    std::exit(1);
}

// `size` bytes of xorshift noise, or of text: log lines and prose, as most documents are.
void makeFile(const std::string& path, int64_t size, bool text) {
    static const char* const kWords[] = {
        "the",    "message", "provider", "arrived", "before", "evening", "and",   "a",
        "letter", "was",     "read",     "twice",   "while",  "winter",  "light", "fell",
        "across", "quiet",   "streets",  "of",      "town",   "where",   "every", "window",
        "kept",   "its",     "own",      "small",   "secret", "for",     "those", "who"};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string piece(static_cast<size_t>(kMiB), '\0');
    uint64_t x = 0x2545F4914F6CDD1Dull;
    const auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    uint64_t line = 0;
    for (int64_t written = 0; written < size; written += kMiB) {
        if (text) {
            piece.clear();
            while (piece.size() < static_cast<size_t>(kMiB)) {
                if (++line % 3 != 0) {
                    piece += "2026-12-14 08:" + std::to_string(10 + line / 60000 % 50) + ":" +
                             std::to_string(10 + line / 1000 % 50) + "." +
                             std::to_string(line % 1000) + " INFO [worker-" +
                             std::to_string(next() % 16) + "] request " + std::to_string(line) +
                             " served in " + std::to_string(next() % 900) + " ms\n";
                } else {
                    for (int w = 0; w < 14; ++w) piece += std::string(kWords[next() % 32]) + " ";
                    piece += "end.\n";
                }
            }
            piece.resize(static_cast<size_t>(kMiB));
        } else {
            for (size_t i = 0; i < piece.size(); i += 8) {
                const uint64_t v = next();
                std::memcpy(&piece[i], &v, 8);
            }
        }
        out.write(piece.data(), std::min<int64_t>(kMiB, size - written));
    }
    if (!out.good()) fail("cannot write " + path);
}

// Processor seconds (user and system) this process, or its waited-for children, used so far.
double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes this process has handed to write() so far (/proc/self/io "wchar").
int64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line)) {
        if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

std::string sha256(const std::string& path) {
    int64_t error = 0;
    return kv::HashOfFile(path, "sha-256", &error, kv::kFormatHex);
}

class Bench {
  public:
    explicit Bench(std::string folder) : folder_(std::move(folder)) {}
    // Every extraction of ours() goes over the file the one before extracted.
    void extractOverExisting(bool over) { over_ = over; }
    ~Bench() {
        for (kv::SdkSession* s : {alice_, bob_})
            if (s) kv::kessvoFreeSession(s);
    }

    void start() {
        if (!standin_.start()) fail("the stand-in did not start: " + standin_.error());
        kvbench::useStandin(standin_);
        alice_ = login("alice");
        bob_ = login("bob");
    }

    // Composes the container and cuts its one attachment's stored part out for the reference;
    // for text, the reference's own input: the source gzipped and encrypted.
    void compose(const std::string& source, bool gzipReference) {
        container_ = folder_ + "/bench.kvc";
        const std::string list = "{\"" + source + "\":{}}";
        kv::OpObj* op = kv::kvComposeContainer(alice_, container_, list, "Benchmark",
                                               "bob@example.com", "benchmark", "", "", "", 1, "");
        if (!op) fail("composition failed");
        key_ = op->messageKey;
        iv_ = op->iv;
        kv::kessvoCleanup(op);
        kv::ContainerHeader header;
        int64_t dataOffset = 0;
        if (kv::readContainerFileLayout(container_, &header, &dataOffset) != 0 ||
            header.entries.size() != 2)
            fail("unexpected container layout");
        const kv::ContainerFileEntry& e = header.entries[1];
        flags_ = e.flags;
        storedPart_ = folder_ + "/part.enc";
        std::ifstream in(container_, std::ios::binary);
        std::ofstream out(storedPart_, std::ios::binary | std::ios::trunc);
        in.seekg(dataOffset + e.offset);
        std::vector<char> buffer(static_cast<size_t>(kMiB));
        for (int64_t left = e.length; left > 0;) {
            const auto take = static_cast<std::streamsize>(std::min<int64_t>(left, kMiB));
            in.read(buffer.data(), take);
            out.write(buffer.data(), take);
            left -= take;
        }
        if (!in.good() || !out.good()) fail("cannot cut the stored part");
        if (!gzipReference) return;
        gzipped_ = folder_ + "/reference.gz.enc";
        int status = -1;
        if (rt::runProcess({"gzip", "-6", "-k", "-f", source}, "", nullptr, &status) != 0 ||
            status != 0 ||
            rt::runProcess({"openssl", "enc", "-aes-256-cbc", "-K", key_, "-iv", iv_, "-in",
                            source + ".gz", "-out", gzipped_},
                           "", nullptr, &status) != 0 ||
            status != 0)
            fail("cannot make the gzipped reference");
        rt::removeFile(source + ".gz");
    }

    // What the protocol asks of an opening and an extraction, by the command-line tools: the
    // SHA-256 of the whole container (`openssl dgst -sha256`, the hash that must reach the
    // provider before the key is released), then `openssl enc -d` of the stored part, or of the
    // gzipped text and `gzip -d` of that. `hashing` receives the first alone, the result is the
    // second alone; `processor` the processor time of both.
    double reference(double* hashing, double* processor) {
        const std::string out = folder_ + "/reference.out";
        const double processorBefore = processorSeconds(RUSAGE_CHILDREN);
        *hashing = kvbench::timeProgram(
            {"openssl", "dgst", "-sha256", "-out", folder_ + "/reference.sha256", container_});
        if (*hashing < 0) fail("openssl dgst -sha256 failed");
        const auto start = Clock::now();
        const std::string gz = out + ".gz";
        const std::string input = gzipped_.empty() ? storedPart_ : gzipped_;
        int status = -1;
        if (rt::runProcess({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key_, "-iv", iv_, "-in",
                            input, "-out", gzipped_.empty() ? out : gz},
                           "", nullptr, &status) != 0 ||
            status != 0)
            fail("openssl enc -d failed");
        if (!gzipped_.empty() &&
            (rt::runProcess({"gzip", "-d", "-f", gz}, "", nullptr, &status) != 0 || status != 0))
            fail("gzip -d failed");
        const double seconds = secondsSince(start);
        *processor = processorSeconds(RUSAGE_CHILDREN) - processorBefore;
        rt::removeFile(out);
        rt::removeFile(folder_ + "/reference.sha256");
        return seconds;
    }

    // Removes the container and the reference's inputs.
    void clear() {
        for (const std::string& path : {container_, storedPart_, gzipped_, folder_ + "/extracted"})
            if (!path.empty()) rt::removeFile(path);
        gzipped_.clear();
    }

    // Moves the container composed last to `name` in the work folder, out of clear()'s reach.
    std::string keepContainer(const std::string& name) {
        const std::string kept = folder_ + "/" + name;
        if (::rename(container_.c_str(), kept.c_str()) != 0) fail("cannot keep " + name);
        return kept;
    }

    // The extraction alone of the attachment of the container at `path` (opened untimed), to a
    // new name or over the file an extraction of the same part left (made untimed when missing).
    double extractionOf(const std::string& path, bool overExisting = false) {
        const std::string target = folder_ + (overExisting ? "/extracted-over" : "/extracted");
        kv::OpObj* op = kv::kessvoDecryptContainer(bob_, path);
        if (!op) fail("opening failed");
        if (overExisting && rt::fileSize(target) < 0 &&
            kv::kessvoParseExtractFile(op, 2, target) != 1)
            fail("extraction failed");
        ::sync();
        const auto start = Clock::now();
        if (kv::kessvoParseExtractFile(op, 2, target) != 1) fail("extraction failed");
        const double seconds = secondsSince(start);
        kv::kessvoCleanup(op);
        if (!overExisting) rt::removeFile(target);
        return seconds;
    }

    // The extraction alone of the attachment of the container at `path` (opened untimed) as -E
    // writes an attachment: into a file without a name in the work folder, through its
    // descriptor's name (/proc/self/fd/N), linked to a name at the end.
    double extractionToUnnamed(const std::string& path) {
        const std::string target = folder_ + "/extracted-unnamed";
        kv::OpObj* op = kv::kessvoDecryptContainer(bob_, path);
        if (!op) fail("opening failed");
        ::sync();
        const auto start = Clock::now();
        rt::UniqueFd file = rt::openUnnamedFile(folder_);
        if (!file.valid()) fail("cannot make a file without a name");
        if (kv::kessvoParseExtractFile(op, 2, rt::descriptorPath(file.get())) != 1)
            fail("extraction to a file without a name failed");
        if (!rt::linkUnnamedFile(file.get(), target)) fail("cannot name the extracted file");
        file.reset();
        const double seconds = secondsSince(start);
        kv::kessvoCleanup(op);
        rt::removeFile(target);
        return seconds;
    }

    // The extraction alone of the attachment of the container at `path` (opened untimed) to a
    // FIFO whose reader takes every byte as it comes, as `kessvo ... | sha256sum` does; the time
    // until the reader's first byte in `*firstByte`. Checks that every byte arrived once.
    double extractionToFifo(const std::string& path, int64_t size, double* firstByte) {
        const std::string fifo = folder_ + "/fifo";
        rt::removeFile(fifo);
        if (::mkfifo(fifo.c_str(), 0600) != 0) fail("cannot make a FIFO");
        kv::OpObj* op = kv::kessvoDecryptContainer(bob_, path);
        if (!op) fail("opening failed");
        ::sync();
        std::atomic<int64_t> got{0};
        std::atomic<bool> ready{false};
        std::atomic<bool> done{false};
        Clock::time_point first{};
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) fail("cannot open the FIFO");
            ready = true;
            ::fcntl(fd, F_SETFL, 0);
            std::vector<char> buffer(1 << 20);
            // Until a writer came, an end of input only says that none is there yet.
            for (bool came = false;;) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 && !came && !done) {
                    std::this_thread::yield();
                    continue;
                }
                if (n <= 0) break;
                if (!came) first = Clock::now();
                came = true;
                got += n;
            }
            ::close(fd);
        });
        while (!ready) std::this_thread::yield();
        const auto start = Clock::now();
        const bool extracted = kv::kessvoParseExtractFile(op, 2, fifo) == 1;
        done = true;
        reader.join();
        if (!extracted) fail("extraction to a FIFO failed");
        const double seconds = secondsSince(start);
        *firstByte = std::chrono::duration<double>(first - start).count();
        kv::kessvoCleanup(op);
        rt::removeFile(fifo);
        if (got != size) fail("the FIFO's reader got another number of bytes");
        return seconds;
    }

    // Open plus extract, and the opening alone; the release of the object is timed apart.
    // `starts` (when given) receives the threads the opening and the extraction started.
    // `phases` (when given) receives the opening's own account of its time.
    double ours(int64_t* peakKiB, double* opening, double* release, int64_t* written,
                double* processor, const std::string& expectedHash, size_t starts[2] = nullptr,
                kv::OpeningTimes* phases = nullptr) {
        const std::string target = folder_ + "/extracted";
        if (over_ && rt::fileSize(target) < 0) {
            kv::OpObj* first = kv::kessvoDecryptContainer(bob_, container_);
            if (!first || kv::kessvoParseExtractFile(first, 2, target) != 1)
                fail("extraction failed");
            kv::kessvoCleanup(first);
            ::sync();
        }
        // What the composition's threads freed stays resident in their heaps until trimmed; the
        // peak is to show what opening and extracting take.
        ::malloc_trim(0);
        resetPeakRss();
        const int64_t writtenBefore = bytesWritten();
        const double processorBefore = processorSeconds(RUSAGE_SELF);
        const size_t startsBefore = rt::threadsStarted();
        const auto start = Clock::now();
        kv::OpObj* op = kv::kessvoDecryptContainer(bob_, container_);
        if (!op) fail("opening failed");
        *opening = secondsSince(start);
        const size_t startsOpened = rt::threadsStarted();
        if (phases) *phases = kv::openedContainerOf(op)->times;
        if (kv::kessvoParseExtractFile(op, 2, target) != 1) fail("extraction failed");
        const double seconds = secondsSince(start);
        if (starts) {
            starts[0] = startsOpened - startsBefore;
            starts[1] = rt::threadsStarted() - startsOpened;
        }
        *written = bytesWritten() - writtenBefore;
        *processor = processorSeconds(RUSAGE_SELF) - processorBefore;
        *peakKiB = peakRssKiB();
        const auto released = Clock::now();
        kv::kessvoCleanup(op);
        *release = secondsSince(released);
        if (!expectedHash.empty() && sha256(target) != expectedHash) fail("extracted bytes differ");
        if (!over_) rt::removeFile(target);
        return seconds;
    }

    // 100 files of 4 KiB composed into one container, and the same files as `tar -czf` (gzip's
    // level 6) + `openssl enc` for the reference.
    void composeSmall() {
        const std::string files = folder_ + "/small";
        kvbench::SmallFiles small;
        if (!kvbench::writeSmallFiles(files, kSmallFiles, &small))
            fail("cannot write the small files");
        smallContainer_ = folder_ + "/small.kvc";
        kv::OpObj* op = kv::kvComposeContainer(alice_, smallContainer_, small.list, "Benchmark",
                                               "bob@example.com", "benchmark", "", "", "", 1, "");
        if (!op) fail("composition of the small files failed");
        kv::kessvoCleanup(op);
        std::vector<std::string> tar = {"tar", "-czf", folder_ + "/small.tar.gz", "-C", files};
        tar.insert(tar.end(), small.names.begin(), small.names.end());
        if (kvbench::timeProgram(tar) < 0 ||
            kvbench::timeProgram({"openssl", "enc", "-aes-256-cbc", "-K", key_, "-iv", iv_, "-in",
                                  folder_ + "/small.tar.gz", "-out", folder_ + "/small.enc"}) < 0)
            fail("cannot make the reference archive");
        rt::deleteTree(files);
    }

    // `openssl enc -d` of the archive, then `tar -xzf` of its files.
    double smallReference() {
        const std::string out = folder_ + "/small_reference";
        ::mkdir(out.c_str(), 0700);
        const double decrypt =
            kvbench::timeProgram({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key_, "-iv", iv_,
                                  "-in", folder_ + "/small.enc", "-out", out + ".tar.gz"});
        const double unpack = kvbench::timeProgram({"tar", "-xzf", out + ".tar.gz", "-C", out});
        if (decrypt < 0 || unpack < 0) fail("the small reference failed");
        rt::removeFile(out + ".tar.gz");
        rt::deleteTree(out);
        return decrypt + unpack;
    }

    // Open plus the extraction of every file; each extracted file is checked to be whole.
    // `starts` receives the threads the opening and all the extractions started.
    double smallOurs(int64_t* peakKiB, size_t starts[2]) {
        const std::string out = folder_ + "/small_ours";
        ::mkdir(out.c_str(), 0700);
        resetPeakRss();
        const size_t startsBefore = rt::threadsStarted();
        const auto start = Clock::now();
        kv::OpObj* op = kv::kessvoDecryptContainer(bob_, smallContainer_);
        if (!op) fail("opening the small files failed");
        const size_t startsOpened = rt::threadsStarted();
        for (int i = 0; i < kSmallFiles; ++i) {
            if (kv::kessvoParseExtractFile(op, i + 2, out + "/" + std::to_string(i)) != 1)
                fail("extracting a small file failed");
        }
        const double seconds = secondsSince(start);
        starts[0] = startsOpened - startsBefore;
        starts[1] = rt::threadsStarted() - startsOpened;
        *peakKiB = peakRssKiB();
        kv::kessvoCleanup(op);
        for (int i = 0; i < kSmallFiles; ++i) {
            if (rt::fileSize(out + "/" + std::to_string(i)) != 4096)
                fail("an extracted small file is not whole");
        }
        rt::deleteTree(out);
        return seconds;
    }

    static constexpr int kSmallFiles = 100;

    const std::string& flags() const { return flags_; }
    int64_t containerSize() const { return rt::fileSize(container_); }
    int64_t extractedSize() const { return extractedSize_; }
    void noteExtractedSize(int64_t size) { extractedSize_ = size; }

  private:
    kv::SdkSession* login(const char* user) {
        const kvtest::StandinAccount* a = standin_.account(user);
        if (!a) fail(std::string("no account ") + user);
        std::string identity;
        if (!a->identities.empty()) {
            identity = folder_ + "/" + user + ".id";
            if (rt::saveFileAtomic(identity, a->identities[0].identityText) != 0)
                fail("cannot write the identity file");
        }
        kv::SdkSession* s =
            kv::kvNewSession(standin_.url(), standin_.providerData(), user, a->password, identity);
        if (!s || kv::kessvoLogin(s) != 1) fail(std::string("login failed for ") + user);
        return s;
    }

    std::string folder_;
    kvtest::StandinProvider standin_;
    kv::SdkSession* alice_ = nullptr;
    kv::SdkSession* bob_ = nullptr;
    std::string container_;
    std::string storedPart_;
    std::string gzipped_;  // the text gzipped and encrypted, for the reference
    std::string key_;
    std::string iv_;
    std::string flags_;
    std::string smallContainer_;
    int64_t extractedSize_ = 0;
    bool over_ = false;
};

void printSpread(const char* what, const std::vector<double>& seconds, const char* note) {
    const kvbench::Spread s = kvbench::spreadOf(seconds);
    std::printf("  %-26s %7.3f s median (min %.3f, max %.3f)%s\n", what, s.median, s.min, s.max,
                note);
}

struct Kind {
    const char* option;     // as the command line names it
    const char* name;       // as the GOAL lines name it
    const char* file;       // the attachment's name: its extension decides whether it is zipped
    const char* reference;  // what the reference does
    bool text;
};

constexpr Kind kKinds[] = {
    {"stored", "stored", "attachment.mp4", "openssl enc -d", false},
    {"incompressible", "zipped incompressible", "attachment.bin", "openssl enc -d", false},
    {"text", "zipped text", "attachment.txt", "openssl enc -d + gzip -d", true},
};

// The figures of one kind at one size, a round each.
struct Rounds {
    // Against the reference of the goal (the hash, then the deciphering) and against the
    // deciphering alone.
    std::vector<double> ratios, ratiosToDecipher;
    std::vector<double> hashings, references, totals, openings, extractions, releases;
    // The opening's own account: the hash pass, its time in SHA-256, the key request, the rest.
    std::vector<double> hashPasses, inSha256, keyRequests, otherOpening;
    std::vector<double> openingStarts, extractionStarts;
    // The peak of open plus extract with the process on 2, 4 and all of the machine's cores.
    std::vector<std::pair<unsigned, int64_t>> peakKiBOnCores;
    int64_t peakKiB = 0;
    int64_t mostWritten = 0;
    int64_t extracted = 0;
    int64_t container = 0;
    std::string flags;
};

// The numbers of cores the memory is shown on: 2, 4 and all the machine has (those it has).
std::vector<unsigned> coreCountsForMemory() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned all =
        online > 0 ? static_cast<unsigned>(std::min<long>(online, CPU_SETSIZE)) : 1;
    std::vector<unsigned> counts;
    for (const unsigned n : {2u, 4u, all})
        if (n <= all && (counts.empty() || counts.back() < n)) counts.push_back(n);
    return counts;
}

// While it lives, the calling thread (and the threads it starts) may run on the first `cores` of
// the machine's processors, whatever it was pinned to; the threads' count follows from that mask.
class CoresOfThisThread {
  public:
    explicit CoresOfThisThread(unsigned cores) {
        if (::sched_getaffinity(0, sizeof before_, &before_) != 0) fail("cannot read the affinity");
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned i = 0; i < cores; ++i) CPU_SET(i, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) fail("cannot set the affinity");
    }
    ~CoresOfThisThread() { ::sched_setaffinity(0, sizeof before_, &before_); }
    CoresOfThisThread(const CoresOfThisThread&) = delete;
    CoresOfThisThread& operator=(const CoresOfThisThread&) = delete;

  private:
    cpu_set_t before_;
};

Rounds measure(Bench& bench, const std::string& folder, const Kind& kind, int64_t bytes, int rounds,
               bool peaksOnCores) {
    const std::string source = folder + "/" + kind.file;
    makeFile(source, bytes, kind.text);
    bench.compose(source, kind.text);
    const std::string expected = sha256(source);
    Rounds r;
    r.extracted = rt::fileSize(source);
    r.container = bench.containerSize();
    r.flags = bench.flags();
    rt::removeFile(source);
    for (int i = 0; i < rounds; ++i) {
        // Each side starts with no dirty pages of the one before waiting for the disk, and the
        // sides take turns going first.
        double hashing = 0, reference = 0, both = 0, opening = 0, release = 0;
        double ourProcessor = 0, referenceProcessor = 0;
        int64_t roundPeak = 0, written = 0;
        kv::OpeningTimes phases;
        const auto runOurs = [&] {
            ::sync();
            size_t starts[2] = {};
            both = bench.ours(&roundPeak, &opening, &release, &written, &ourProcessor,
                              i == 0 ? expected : "", starts, &phases);
            r.openingStarts.push_back(static_cast<double>(starts[0]));
            r.extractionStarts.push_back(static_cast<double>(starts[1]));
        };
        const auto runReference = [&] {
            ::sync();
            reference = bench.reference(&hashing, &referenceProcessor);
        };
        if (i % 2 == 0) {
            runReference();
            runOurs();
        } else {
            runOurs();
            runReference();
        }
        r.ratios.push_back(both / (hashing + reference));
        r.ratiosToDecipher.push_back(both / reference);
        r.hashings.push_back(hashing);
        r.references.push_back(reference);
        r.totals.push_back(both);
        r.openings.push_back(opening);
        r.hashPasses.push_back(phases.hashPass);
        r.inSha256.push_back(phases.inSha256);
        r.keyRequests.push_back(phases.keyRequest);
        r.otherOpening.push_back(opening - phases.hashPass - phases.keyRequest);
        r.extractions.push_back(both - opening);
        r.releases.push_back(release);
        r.peakKiB = std::max(r.peakKiB, roundPeak);
        r.mostWritten = std::max(r.mostWritten, written);
        std::printf(
            "%s %.1f MiB round %d: openssl dgst -sha256 %.3f s + %s %.3f s (processor %.3f s), "
            "open + extract %.3f s (open %.3f s: hash pass %.3f s, key request %.3f s; "
            "processor %.3f s), ratio %.2f (%.2f to %s alone)\n",
            kind.name, static_cast<double>(bytes) / kMiB, i + 1, hashing, kind.reference, reference,
            referenceProcessor, both, opening, phases.hashPass, phases.keyRequest, ourProcessor,
            both / (hashing + reference), both / reference, kind.reference);
        std::fflush(stdout);
    }
    if (peaksOnCores) {
        for (const unsigned cores : coreCountsForMemory()) {
            double opening = 0, release = 0, processor = 0;
            int64_t peak = 0, written = 0;
            const CoresOfThisThread narrowed(cores);
            bench.ours(&peak, &opening, &release, &written, &processor, "");
            r.peakKiBOnCores.emplace_back(rt::usableProcessors(), peak);
        }
    }
    bench.clear();
    return r;
}

// Round by round, each figure over the reference's of the same round.
std::vector<double> ratiosOf(const std::vector<double>& figures,
                             const std::vector<double>& references) {
    std::vector<double> ratios;
    for (size_t i = 0; i < figures.size() && i < references.size(); ++i)
        ratios.push_back(figures[i] / references[i]);
    return ratios;
}

void printRounds(const Kind& kind, const Rounds& r, int rounds) {
    const double extractedMiB = static_cast<double>(r.extracted) / kMiB;
    std::printf("%s: attachment %.1f MiB (flags %s), container %.1f MiB, %d rounds\n", kind.name,
                extractedMiB, r.flags.c_str(), static_cast<double>(r.container) / kMiB, rounds);
    printSpread("open + extract", r.totals, "");
    printSpread("  open alone", r.openings, " (read, hash, fingerprint, key request)");
    printSpread("    hash pass", r.hashPasses, " (read once, SHA-256, fingerprints)");
    printSpread("      in SHA-256", r.inSha256, " (the hashing thread's time in it)");
    printSpread("    key request", r.keyRequests, " (proof, round trip, unwrap)");
    printSpread("    other", r.otherOpening, " (object, work folder)");
    std::printf("  %-26s %6.2fx openssl dgst -sha256 (median; hash pass %.2fx)\n", "  open alone",
                kvbench::spreadOf(ratiosOf(r.openings, r.hashings)).median,
                kvbench::spreadOf(ratiosOf(r.hashPasses, r.hashings)).median);
    printSpread("  extract alone", r.extractions,
                std::string(kind.option) != "stored" ? " (check, decrypt, inflate, write)"
                                                     : " (check, decrypt, write)");
    std::printf("  %-26s %7.3f ms per MiB extracted (median)\n", "",
                kvbench::spreadOf(r.extractions).median * 1000 / extractedMiB);
    printSpread("release", r.releases, "");
    printSpread("openssl dgst -sha256", r.hashings, " (the container)");
    printSpread(kind.reference, r.references, "");
    const kvbench::Spread toDecipher = kvbench::spreadOf(r.ratiosToDecipher);
    std::printf("  open + extract against %s alone: %.2fx median (min %.2f, max %.2f)\n",
                kind.reference, toDecipher.median, toDecipher.min, toDecipher.max);
    std::printf("  written by open + extract  %.1f MiB (most of a round) for %.1f MiB extracted\n",
                static_cast<double>(r.mostWritten) / kMiB, extractedMiB);
    std::printf("  peak RSS                   %.1f MiB\n", static_cast<double>(r.peakKiB) / 1024);
    std::printf("  threads started            %.0f per opening, %.0f per extraction (median)\n",
                kvbench::spreadOf(r.openingStarts).median,
                kvbench::spreadOf(r.extractionStarts).median);
}

// Puts the file at `path` in the page cache anew, as a read brings it there. Written files keep
// the pages their writing made, and those differ from one file to the next (the first of two
// containers composed in a row was read back with twice the kernel's work of the second, whatever
// its kind): the comparison below would measure the order of composing.
void recache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        fail("cannot put " + path + " in the page cache anew");
    std::vector<char> buffer(size_t{1} << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// The same random bytes as a stored part and as a zipped one (the zip holds them in stored
// blocks), extracted in turns, which goes first alternating: the stored road's time per MiB
// against the zipped one's, round by round, so that a spell of load or of dirty pages falls on
// both.
bool compareStoredAndZipped(Bench& bench, const std::string& folder, int64_t bytes, int rounds) {
    std::string containers[2];
    const char* names[2] = {"attachment.mp4", "attachment.bin"};
    for (int i = 0; i < 2; ++i) {
        const std::string source = folder + "/" + names[i];
        makeFile(source, bytes, false);
        bench.compose(source, false);
        rt::removeFile(source);
        containers[i] = bench.keepContainer(std::string("kept") + std::to_string(i) + ".kvc");
        bench.clear();  // the reference's input; the container is kept
    }
    for (const std::string& path : containers) recache(path);
    const double mib = static_cast<double>(bytes) / kMiB;
    std::vector<double> stored, zipped, ratios;
    for (int round = 0; round < rounds; ++round) {
        double seconds[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            seconds[which] = bench.extractionOf(containers[which]);
        }
        stored.push_back(seconds[0] * 1000 / mib);
        zipped.push_back(seconds[1] * 1000 / mib);
        ratios.push_back(seconds[0] / seconds[1]);
    }
    for (const std::string& path : containers) rt::removeFile(path);
    std::printf(
        "extraction of %.0f MiB in turns, %d rounds: stored %.3f ms per MiB (min %.3f), "
        "zipped incompressible %.3f ms per MiB (min %.3f)\n",
        mib, rounds, kvbench::spreadOf(stored).median, kvbench::spreadOf(stored).min,
        kvbench::spreadOf(zipped).median, kvbench::spreadOf(zipped).min);
    return kvbench::reportSpreadGoal("extract " + std::to_string(bytes / kMiB) +
                                         " MiB stored per MiB, against zipped incompressible",
                                     ratios, kvbench::Goal::atMost, 1.0,
                                     "the zipped part's time per MiB", kvbench::peakRssMiB());
}

// The zipped text extracted to a file, to a FIFO and as -E writes it (a file without a name in
// the folder, named at the end), in turns: a stream costs what a file costs, and so does the file
// without a name (goal for each: no more than the file's time, give or take 5%); the FIFO's reader
// gets the first byte once the archive's end was read, long before the member's last.
bool compareFileAndFifo(Bench& bench, const std::string& folder, int64_t bytes, int rounds) {
    const std::string source = folder + "/attachment.txt";
    makeFile(source, bytes, true);
    const int64_t size = rt::fileSize(source);
    bench.compose(source, true);
    rt::removeFile(source);
    const std::string container = bench.keepContainer("kept-fifo.kvc");
    bench.clear();
    recache(container);
    const double mib = static_cast<double>(bytes) / kMiB;
    std::vector<double> toFile, toFifo, toUnnamed, firstBytes, ratios, unnamedRatios;
    for (int round = 0; round < rounds; ++round) {
        double seconds[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (round + turn) % 3;
            double firstByte = 0;
            seconds[which] = which == 0   ? bench.extractionOf(container)
                             : which == 1 ? bench.extractionToFifo(container, size, &firstByte)
                                          : bench.extractionToUnnamed(container);
            if (which == 1) firstBytes.push_back(firstByte);
        }
        toFile.push_back(seconds[0]);
        toFifo.push_back(seconds[1]);
        toUnnamed.push_back(seconds[2]);
        ratios.push_back(seconds[1] / seconds[0]);
        unnamedRatios.push_back(seconds[2] / seconds[0]);
    }
    rt::removeFile(container);
    std::printf(
        "extraction of %.0f MiB zipped text in turns, %d rounds: to a file %.3f s (min %.3f), to a "
        "FIFO %.3f s (min %.3f), the FIFO's first byte after %.3f s (max %.3f), to a file without "
        "a name named at the end %.3f s (min %.3f)\n",
        mib, rounds, kvbench::spreadOf(toFile).median, kvbench::spreadOf(toFile).min,
        kvbench::spreadOf(toFifo).median, kvbench::spreadOf(toFifo).min,
        kvbench::spreadOf(firstBytes).median, kvbench::spreadOf(firstBytes).max,
        kvbench::spreadOf(toUnnamed).median, kvbench::spreadOf(toUnnamed).min);
    const std::string what = "extract " + std::to_string(bytes / kMiB) + " MiB zipped text";
    const bool fifo = kvbench::reportSpreadGoal(
        what + " to a FIFO, against to a file", ratios, kvbench::Goal::atMost, 1.05,
        "the extraction to a new file", kvbench::peakRssMiB());
    const bool unnamed = kvbench::reportSpreadGoal(
        what + " to a file without a name named at the end (as -E), against to a file",
        unnamedRatios, kvbench::Goal::atMost, 1.05, "the extraction to a new file",
        kvbench::peakRssMiB());
    return fifo && unnamed;
}

// The extraction of one stored part to a new name and over the file an extraction left, in
// turns, which goes first alternating: what flushing the data before the rename and the folder
// after it costs beside the extraction, round by round.
void compareNewAndOver(Bench& bench, const std::string& folder, int64_t bytes, int rounds) {
    const std::string source = folder + "/attachment.mp4";
    makeFile(source, bytes, false);
    bench.compose(source, false);
    rt::removeFile(source);
    const std::string container = bench.keepContainer("kept-over.kvc");
    bench.clear();
    recache(container);
    const double mib = static_cast<double>(bytes) / kMiB;
    std::vector<double> fresh, over, ratios;
    for (int round = 0; round < rounds; ++round) {
        double seconds[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            seconds[which] = bench.extractionOf(container, which == 1);
        }
        fresh.push_back(seconds[0]);
        over.push_back(seconds[1]);
        ratios.push_back(seconds[1] / seconds[0]);
    }
    rt::removeFile(container);
    rt::removeFile(folder + "/extracted-over");
    const kvbench::Spread r = kvbench::spreadOf(ratios);
    std::printf(
        "extraction of %.0f MiB stored in turns, %d rounds: to a new name %.3f s (min %.3f), over "
        "an existing file (flushed) %.3f s (min %.3f); over / new %.2fx median (min %.2f, max "
        "%.2f)\n",
        mib, rounds, kvbench::spreadOf(fresh).median, kvbench::spreadOf(fresh).min,
        kvbench::spreadOf(over).median, kvbench::spreadOf(over).min, r.median, r.min, r.max);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const std::string chosen = argc > 3 ? argv[3] : "stored,incompressible,text";
    const bool over = argc > 4 && std::string(argv[4]) == "over";
    if (mib < 10) fail("the size must be at least 10 MiB (a tenth of it is measured too)");
    const std::string folder = kvbench::useWorkFolder("bench-open-");
    workFolder = folder;
    if (folder.empty()) fail("cannot create a folder under TMPDIR or /tmp");
    kvbench::printLoadAverage();
    const unsigned cores = rt::usableProcessors();
    std::printf("%u usable cores\n", cores);
    constexpr double kPeakGoalMiB = 64;
    constexpr double kGrowthGoal = 11;
    bool allMet = true;
    const std::string chosenKinds = "," + chosen + ",";
    {
        Bench bench(folder);
        bench.extractOverExisting(over);
        std::printf("every timed attachment extracted %s\n",
                    over ? "over an existing file (flushed before the rename)" : "to a new name");
        bench.start();
        for (const Kind& kind : kKinds) {
            if (chosenKinds.find("," + std::string(kind.option) + ",") == std::string::npos)
                continue;
            const Rounds whole = measure(bench, folder, kind, mib * kMiB, rounds, true);
            const Rounds tenth = measure(bench, folder, kind, mib * kMiB / 10, rounds, false);
            printRounds(kind, whole, rounds);
            printRounds(kind, tenth, rounds);
            std::vector<double> growth;
            for (size_t i = 0; i < whole.totals.size(); ++i)
                growth.push_back(whole.totals[i] / tenth.totals[i]);
            const double peakMiB =
                static_cast<double>(std::max(whole.peakKiB, tenth.peakKiB)) / 1024;
            const double written = std::max(
                static_cast<double>(whole.mostWritten) / static_cast<double>(whole.extracted),
                static_cast<double>(tenth.mostWritten) / static_cast<double>(tenth.extracted));
            const std::string what = "open + extract " + std::to_string(mib) + " MiB " + kind.name;
            const double goal = kind.text ? 1.0 : cores >= 4 ? 1.0 : 1.3;
            allMet &= kvbench::reportSpreadGoal(
                what + " on " + std::to_string(cores) + " cores", whole.ratios,
                kvbench::Goal::atMost, goal,
                "openssl dgst -sha256 + " + std::string(kind.reference), peakMiB);
            allMet &= kvbench::reportGoal(what + " bytes written", written, kvbench::Goal::atMost,
                                          1.01, "the extracted file", peakMiB);
            allMet &=
                kvbench::reportLimit(what + " peak memory", peakMiB, "MiB", kPeakGoalMiB, peakMiB);
            allMet &= kvbench::reportSpreadGoal(
                "open + extract " + std::string(kind.name) + " growth from " +
                    std::to_string(mib / 10) + "." + std::to_string(mib % 10) + " to " +
                    std::to_string(mib) + " MiB",
                growth, kvbench::Goal::atMost, kGrowthGoal, "the time of a tenth", peakMiB);
            for (const auto& [onCores, kib] : whole.peakKiBOnCores)
                allMet &= kvbench::reportLimit(
                    what + " peak memory on " + std::to_string(onCores) + " cores",
                    static_cast<double>(kib) / 1024, "MiB", kPeakGoalMiB,
                    static_cast<double>(kib) / 1024);
        }
        if (chosenKinds.find(",stored,") != std::string::npos &&
            chosenKinds.find(",incompressible,") != std::string::npos)
            allMet &= compareStoredAndZipped(bench, folder, mib * kMiB, rounds * 2);
        if (chosenKinds.find(",stored,") != std::string::npos)
            compareNewAndOver(bench, folder, mib * kMiB, rounds * 2);
        if (chosenKinds.find(",text,") != std::string::npos)
            allMet &= compareFileAndFifo(bench, folder, mib * kMiB, rounds * 2);

        bench.composeSmall();
        std::vector<double> smallRatios;
        std::vector<double> smallOurs;
        std::vector<double> smallReferences;
        int64_t smallPeak = 0;
        std::vector<double> smallOpeningStarts, smallExtractionStarts;
        for (int i = 0; i < rounds * 3; ++i) {
            double reference = 0;
            double both = 0;
            int64_t roundPeak = 0;
            size_t starts[2] = {};
            if (i % 2 == 0) reference = bench.smallReference();
            both = bench.smallOurs(&roundPeak, starts);
            smallOpeningStarts.push_back(static_cast<double>(starts[0]));
            smallExtractionStarts.push_back(static_cast<double>(starts[1]) / Bench::kSmallFiles);
            if (i % 2 == 1) reference = bench.smallReference();
            smallRatios.push_back(both / reference);
            smallOurs.push_back(both);
            smallReferences.push_back(reference);
            smallPeak = std::max(smallPeak, roundPeak);
        }
        std::printf("100 x 4 KiB files, %d rounds\n", rounds * 3);
        printSpread("open + extract", smallOurs, "");
        printSpread("openssl enc -d + tar -xzf", smallReferences, "");
        std::printf("  threads started            %.2f per opening, %.2f per extraction (median)\n",
                    kvbench::spreadOf(smallOpeningStarts).median,
                    kvbench::spreadOf(smallExtractionStarts).median);
        allMet &= kvbench::reportSpreadGoal("open + extract 100 x 4 KiB files", smallRatios,
                                            kvbench::Goal::atMost, 2.0, "openssl enc -d + tar -xzf",
                                            static_cast<double>(smallPeak) / 1024);
    }
    rt::deleteTree(folder);
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("load average at the end: %s\n", load.c_str());
    return allMet ? 0 : 2;
}
