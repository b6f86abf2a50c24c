// Time and peak memory of signing an invoice PDF (signed copy, read back, registered with the
// local stand-in provider) and validating it (re-hash, "validatetarvel", provider checks), against
// `cp` plus `sha256sum` of the same file measured in the same run.
//
//   bench_invoice_sign [sizes in MiB, comma-separated; default 1,5,25,100] [rounds, 3]
//
// Prints per size the best time of each side, their ratio, the bytes signing appended and the
// time beyond the reference; the goal is a ratio under 2 at 25 MiB. Signing copies the file once
// and validation reads it once, so both grow with the size like the reference does; what signing
// adds on top (the update, the registration, the provider round trips) stays the same whatever
// the size. Run it in a Release build; the work files go to $TMPDIR (default /tmp).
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

#include "bench_report.h"
#include "bench_standin.h"
#include "bench_support.h"
#include "foundation/thread_state.h"
#include "invoice/invoice_signing.h"
#include "invoice/invoice_validation.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "platform/process.h"
#include "session/login.h"
#include "session/session.h"
#include "support/standin_provider.h"

namespace {

using kvbench::Clock;
using kvbench::peakRssKiB;
using kvbench::resetPeakRss;
using kvbench::secondsSince;
constexpr int64_t kMiB = 1 << 20;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_invoice_sign: %s (last error %lld)\n", text.c_str(),
                 static_cast<long long>(kv::lastError()));
    std::exit(1);
}

double run(const std::vector<std::string>& argv) {
    const double seconds = kvbench::timeProgram(argv);
    if (seconds < 0) fail("'" + argv[0] + "' failed");
    return seconds;
}

// An invoice of `size` bytes: catalog, AcroForm, one page whose content stream holds the bulk
// (random bytes, as a scanned invoice's image would), a classic cross-reference table.
void makePdf(const std::string& path, int64_t size) {
    std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(head.size());
        head += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
    object("<< /Fields [] >>");
    const int64_t bulk = std::max<int64_t>(size - 1024, 1024);
    offsets.push_back(head.size());
    head += "5 0 obj\n<< /Length " + std::to_string(bulk) + " >>\nstream\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string piece(static_cast<size_t>(kMiB), '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int64_t written = 0; written < bulk;) {
        for (size_t i = 0; i < piece.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&piece[i], &x, 8);
        }
        const int64_t take = std::min<int64_t>(kMiB, bulk - written);
        out.write(piece.data(), take);
        written += take;
    }
    const int64_t xref = static_cast<int64_t>(head.size()) + bulk + 18;
    std::string tail = "\nendstream\nendobj\nxref\n0 6\n0000000000 65535 f \n";
    char line[32];
    for (size_t off : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        tail += line;
    }
    tail += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!out.good()) fail("cannot write " + path);
}

struct Result {
    double reference = 1e300;
    double sign = 1e300;
    double validate = 1e300;
    int64_t appended = 0;
    int64_t peakKiB = 0;
};

class Bench {
  public:
    explicit Bench(std::string folder) : folder_(std::move(folder)) {}
    ~Bench() {
        if (signer_) kv::kessvoFreeSession(signer_);
        if (validator_) kv::kessvoFreeSession(validator_);
    }

    void start() {
        if (!standin_.start()) fail("the stand-in did not start: " + standin_.error());
        kvbench::useStandin(standin_);
        const kvtest::StandinAccount* alice = standin_.account("alice");
        if (!alice || alice->identities.empty()) fail("no account alice with an identity");
        identity_ = folder_ + "/alice.id";
        if (rt::saveFileAtomic(identity_, alice->identities[0].identityText) != 0)
            fail("cannot write the identity file");
        password_ = alice->password;
        validator_ = kv::kvNewSession(standin_.url(), standin_.providerData(), "", "", "");
        if (!validator_) fail("no validator session");
    }

    // Signing needs a logged-in session; validation resets the session it borrows, so the
    // signer logs in again before each round (outside the timing).
    void login() {
        if (signer_) kv::kessvoFreeSession(signer_);
        signer_ = kv::kvNewSession(standin_.url(), standin_.providerData(), "alice", password_,
                                   identity_);
        if (!signer_ || kv::kessvoLogin(signer_) != 1) fail("login failed");
    }

    Result measure(const std::string& source, int rounds) {
        Result r;
        const std::string signedPdf = folder_ + "/signed.pdf";
        rt::JsonDocumentPtr request = rt::jsonNewDocument();
        request->root().setMember(source)->setObject();
        for (int i = 0; i < rounds; ++i) {
            ::sync();
            r.reference = std::min(r.reference, run({"cp", source, folder_ + "/copy.pdf"}) +
                                                    run({"sha256sum", source}));
            rt::removeFile(folder_ + "/copy.pdf");
            login();
            ::sync();
            resetPeakRss();
            auto start = Clock::now();
            kv::OpObj* op = kv::createTarvelPDF(signer_, request.get(), signedPdf,
                                                "bob@example.com", "benchmark");
            r.sign = std::min(r.sign, secondsSince(start));
            if (!op) fail("signing failed");
            kv::kessvoCleanup(op);
            start = Clock::now();
            const std::string result = kv::kvValidateTarvelPDF(validator_, signedPdf, "");
            r.validate = std::min(r.validate, secondsSince(start));
            r.peakKiB = std::max(r.peakKiB, peakRssKiB());
            if (result.find("\"Result\":\"valid\"") == std::string::npos)
                fail("validation failed: " + result);
            r.appended = rt::fileSize(signedPdf) - rt::fileSize(source);
        }
        rt::removeFile(signedPdf);
        return r;
    }

  private:
    std::string folder_;
    std::string identity_;
    std::string password_;
    kvtest::StandinProvider standin_;
    kv::SdkSession* signer_ = nullptr;
    kv::SdkSession* validator_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int64_t> sizes = kvbench::parseSizes(argc > 1 ? argv[1] : "1,5,25,100");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string folder = kvbench::useWorkFolder("kvbench-");
    if (folder.empty()) fail("cannot create a work folder under TMPDIR or /tmp");
    kvbench::printLoadAverage();
    Bench bench(folder);
    bench.start();
    std::printf("%6s %12s %9s %11s %9s %7s %10s %10s %9s\n", "MiB", "cp+sha256 s", "sign s",
                "validate s", "total s", "ratio", "beyond ms", "appended", "peak MiB");
    double ratio25 = -1;
    double peak25 = 0;
    for (const int64_t mib : sizes) {
        const std::string source = folder + "/invoice.pdf";
        makePdf(source, mib * kMiB);
        const Result r = bench.measure(source, rounds);
        rt::removeFile(source);
        const double total = r.sign + r.validate;
        if (mib == 25) {
            ratio25 = total / r.reference;
            peak25 = static_cast<double>(r.peakKiB) / 1024.0;
        }
        std::printf("%6lld %12.3f %9.3f %11.3f %9.3f %7.2f %10.1f %10lld %9.1f\n",
                    static_cast<long long>(mib), r.reference, r.sign, r.validate, total,
                    total / r.reference, (total - r.reference) * 1000.0,
                    static_cast<long long>(r.appended), static_cast<double>(r.peakKiB) / 1024.0);
        std::fflush(stdout);
    }
    bool met = true;
    if (ratio25 >= 0)
        met = kvbench::reportGoal("sign and validate a 25 MiB invoice", ratio25,
                                  kvbench::Goal::atMost, 2.0, "cp + sha256sum", peak25);
    rt::deleteTree(folder);
    return met ? 0 : 2;
}
