// Signing a PDF into a signed copy, without the provider: every input of the generated corpus,
// of qpdf's own writing (linearized, object streams, incremental update, encrypted) and of the
// hostile set either gives a copy that our reader reads back as a signed invoice and qpdf
// accepts, or a clear code with nothing written beside the target.
#include "invoice/invoice_signing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "foundation/thread_state.h"
#include "invoice/invoice_validation.h"
#include "invoice/pdf_tarvel_reader.h"
#include "invoice/tarvel_document.h"
#include "pdf_test_support.h"
#include "platform/file.h"
#include "platform/json.h"
#include "session/session.h"

namespace kv {
namespace {

SdkIdentity signer() {
    SdkIdentity id;
    id.UserID = "1001";
    id.PublicCertificate = "1001|30820122|2048|RSA|2024/01/02|1|Test Provider|1|Alice|ACME|3|DE1";
    return id;
}

// The signed file as a validator reads it: 23 and the hashes that signing reported.
struct ReadBack {
    int parse = -1;
    int tvd = -1;
    std::string documentHash;
    std::string digestHash;
};

ReadBack readSigned(const std::string& path) {
    ReadBack r;
    int64_t error = 0;
    TPPFilePtr input(tppOpenInputFile(path, &error));
    if (!input) return r;
    TVWork work;
    TVSetIOMethods(&work.context, pdfFileMethods());
    if (TVInit(&work.context) != 0) return r;
    r.parse = TVInitDoc(&work.document, &work.context, input.get());
    if (r.parse != 0) return r;
    r.tvd = TVParseDoc(&work.document);
    r.documentHash = work.document.documentHash;
    r.digestHash = work.document.digestHash;
    return r;
}

class InvoiceSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(dir_.file("in").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir_.file("out").c_str(), 0700), 0);
        setLastError(0);
    }
    std::string in(const std::string& name) const { return dir_.file("in/" + name); }
    std::string out(const std::string& name) const { return dir_.file("out/" + name); }

    // Signs `input` to out/<name>: the code, and with 0 the committed file checked by our reader.
    int signTo(const std::string& input, const std::string& name, ReadBack* back = nullptr) {
        SignedCopy copy;
        const int rc = writeSignedCopy(input, out(name), identity_, "https://127.0.0.1:1",
                                       "bob@example.com", &copy);
        if (rc != 0) return rc;
        EXPECT_EQ(copy.key().size(), 64u);
        EXPECT_EQ(copy.commit(), 0);
        const ReadBack r = readSigned(out(name));
        EXPECT_EQ(r.tvd, kTarvelValid) << name;
        EXPECT_EQ(r.documentHash, copy.documentHash());
        EXPECT_EQ(r.digestHash, copy.digestHash());
        if (back) *back = r;
        return rc;
    }

    SdkIdentity identity_ = signer();
    kvtest::TempDir dir_;
};

TEST(TarvelFileName, NamesTheCopyAfterTheInput) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/Invoice 2024.PDF", "/tmp/Invoice 2024_tarvel.PDF"},
        {"/tmp/a.b.pdf", "/tmp/a.b_tarvel.pdf"},
        {"inv.pdf", "inv_tarvel.pdf"},
        {"/x.y/name", "/x.y/name_tarvel."},
        {"/tmp/.pdf", "/tmp/_tarvel.pdf"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(getTarvelFileName(path), expected) << path;
    EXPECT_EQ(pathFileName("/a/b/inv.pdf"), "inv.pdf");
    EXPECT_EQ(pathFileName("inv.pdf"), "inv.pdf");
    EXPECT_EQ(pathFileName("/a/"), "");
}

// Every generated file and qpdf's rewritings of one: signed, read back, accepted by qpdf.
TEST_F(InvoiceSigning, EveryReadablePdfSignsIntoACopyThatReadsBack) {
    ASSERT_TRUE(kvtest::makePdfs(dir_.path() + "/in"));
    rt::JsonDocumentPtr manifest = rt::jsonParse(kvtest::readFile(in("manifest.json")));
    ASSERT_TRUE(manifest);
    struct Variant {
        const char* name;
        std::vector<std::string> qpdfArgs;
    };
    const std::vector<Variant> variants = {
        {"q_linearized.pdf", {"--linearize"}},
        {"q_objstm.pdf", {"--object-streams=generate"}},
        {"q_classic.pdf", {"--object-streams=disable"}},
        {"q_qdf.pdf", {"--qdf"}},
    };
    for (const Variant& v : variants) {
        std::vector<std::string> argv = {"/usr/bin/qpdf"};
        argv.insert(argv.end(), v.qpdfArgs.begin(), v.qpdfArgs.end());
        argv.push_back(in("basic.pdf"));
        argv.push_back(in(v.name));
        ASSERT_EQ(kvtest::runTool(argv), 0) << v.name;
    }
    // An incremental update appended by qpdf to a linearized file.
    ASSERT_EQ(kvtest::runTool({"/usr/bin/qpdf", in("q_linearized.pdf"), "--pages", ".", "1", "--",
                               "--preserve-unreferenced", in("q_pages.pdf")}),
              0);
    std::vector<std::string> names;
    for (const rt::JsonMember* m : manifest->root().members()) names.push_back(m->key);
    for (const Variant& v : variants) names.push_back(v.name);
    names.push_back("q_pages.pdf");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const rt::JsonValue* facts = manifest->root().member(name);
        const bool qpdfRejects = facts != nullptr && facts->member("qpdf_rejects") != nullptr;
        const std::string before = kvtest::readFile(in(name));
        ASSERT_EQ(signTo(in(name), name), 0) << lastError();
        const std::string after = kvtest::readFile(out(name));
        EXPECT_EQ(after.compare(0, before.size(), before), 0)
            << "the input bytes stay as they were";
        EXPECT_EQ(kvtest::readFile(in(name)), before);
        if (qpdfRejects) continue;
        std::string report;
        EXPECT_EQ(kvtest::runTool({"/usr/bin/qpdf", "--check", out(name)}, &report), 0) << report;
    }
}

// Codes of inputs that cannot be signed, and the files around them.
TEST_F(InvoiceSigning, RefusedInputsLeaveTheTargetFolderAsItWas) {
    ASSERT_TRUE(kvtest::makePdfs(dir_.path() + "/in"));
    ASSERT_EQ(signTo(in("basic.pdf"), "signed.pdf"), 0);
    ASSERT_EQ(kvtest::runTool({"/usr/bin/qpdf", "--encrypt", "u", "o", "256", "--", in("basic.pdf"),
                               in("encrypted.pdf")}),
              0);
    kvtest::writeFile(in("text.pdf"), "this is not a PDF at all\n");
    kvtest::writeFile(out("existing.pdf"), "keep me");
    const std::set<std::string> before = kvtest::listFolder(dir_.file("out"));
    struct Case {
        std::string input;
        int code;
    };
    const std::vector<Case> cases = {
        {in("missing.pdf"), 60}, {dir_.file("in"), 60},  // a folder is no input
        {out("signed.pdf"), 78}, {in("encrypted.pdf"), 80}, {in("text.pdf"), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        setLastError(0);
        SignedCopy copy;
        EXPECT_EQ(
            writeSignedCopy(c.input, out("existing.pdf"), identity_, "https://h", "b@x.de", &copy),
            c.code);
        EXPECT_EQ(lastError(), c.code);
        EXPECT_EQ(kvtest::readFile(out("existing.pdf")), "keep me");
        EXPECT_EQ(kvtest::listFolder(dir_.file("out")), before);
    }
    // A copy that is never committed leaves nothing behind, and the target keeps its bytes; it
    // had no name while it waited.
    {
        SignedCopy copy;
        ASSERT_EQ(writeSignedCopy(in("basic.pdf"), out("existing.pdf"), identity_, "https://h",
                                  "b@x.de", &copy),
                  0);
        EXPECT_EQ(kvtest::listFolder(dir_.file("out")), before);
    }
    EXPECT_EQ(kvtest::listFolder(dir_.file("out")), before);
    EXPECT_EQ(kvtest::readFile(out("existing.pdf")), "keep me");
    // A folder in the way of the output.
    ASSERT_EQ(::mkdir(out("folder.pdf").c_str(), 0700), 0);
    SignedCopy copy;
    EXPECT_EQ(writeSignedCopy(in("basic.pdf"), out("folder.pdf"), identity_, "https://h", "b@x.de",
                              &copy),
              69);
    EXPECT_TRUE(rt::isFolder(out("folder.pdf")));
    // A target folder that does not exist.
    EXPECT_EQ(writeSignedCopy(in("basic.pdf"), out("none/x.pdf"), identity_, "https://h", "b@x.de",
                              &copy),
              69);
}

// Signing only ever hands out a file that reads back: over the reader's hostile set each input
// gives a readable signed copy or a clear code, and nothing else appears in the target folder.
TEST_F(InvoiceSigning, HostileInputsGiveAReadableCopyOrAClearCode) {
    std::string text;
    ASSERT_EQ(kvtest::runTool({"/usr/bin/python3", "-B",
                               std::string(KV_SOURCE_DIR) + "/tests/invoice/make_hostile_pdfs.py",
                               dir_.path() + "/in"},
                              &text),
              0)
        << text;
    rt::JsonDocumentPtr manifest = rt::jsonParse(kvtest::readFile(in("manifest.json")));
    ASSERT_TRUE(manifest);
    // 68: a stream would inflate beyond the reader's bound.
    const std::set<int> clear = {60, 68, 78, 80, 99};
    std::set<std::string> written;
    int signedCount = 0;
    for (const rt::JsonMember* m : manifest->root().members()) {
        SCOPED_TRACE(m->key);
        setLastError(0);
        const int rc = signTo(in(m->key), m->key);
        if (rc == 0) {
            ++signedCount;
            written.insert(m->key);
            EXPECT_EQ(lastError(), 0);
        } else {
            EXPECT_TRUE(clear.count(rc)) << rc;
            EXPECT_EQ(lastError(), rc);
        }
        // A catalog value that its reader took but that would not read back once rewritten:
        // the writer leaves that entry out and the copy reads back.
        if (m->key == "trailer_value_copied.pdf") {
            EXPECT_EQ(rc, 0);
        }
        EXPECT_EQ(kvtest::listFolder(dir_.file("out")), written);
    }
    EXPECT_GT(signedCount, 2);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The provider address in a digest comes from the document: one that is not https is never asked.
TEST_F(InvoiceSigning, DigestProviderMustBeHttps) {
    ASSERT_TRUE(kvtest::makePdfs(dir_.path() + "/in"));
    SdkSession* session = kvNewSession("", "", "", "", "");
    ASSERT_NE(session, nullptr);
    for (const char* url : {"http://127.0.0.1:1", "file:///etc/passwd", "ftp://h"}) {
        SCOPED_TRACE(url);
        SignedCopy copy;
        ASSERT_EQ(
            writeSignedCopy(in("basic.pdf"), out("plain.pdf"), identity_, url, "b@x.de", &copy), 0);
        ASSERT_EQ(copy.commit(), 0);
        setLastError(0);
        EXPECT_EQ(kvValidateTarvelPDF(session, out("plain.pdf"), ""), "ERROR");
        EXPECT_EQ(lastError(), 74);
    }
    kessvoFreeSession(session);
}

}  // namespace
}  // namespace kv
