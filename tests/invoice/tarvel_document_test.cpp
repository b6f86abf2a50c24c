// The signed-invoice document layer over the real crypto library: sign a PDF, read the digest
// back, verify its document hash with the key, and refuse wrong keys, changed bytes and digests
// that name a cipher the format does not know.
#include "invoice/tarvel_document.h"

#include <gtest/gtest.h>

#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/base64_hex.h"
#include "foundation/thread_state.h"
#include "pdf_test_support.h"
#include "platform/json.h"

namespace kv {
namespace {

SdkIdentity identity() {
    SdkIdentity id;
    id.UserID = "42";
    id.OwnerName = "Zoë Åström 𝄞";
    id.PublicCertificate = "42|PUB|2048|RSA|2024/01/01|7|Provider|1|Zoë Åström 𝄞|Org|2|CHE-1";
    return id;
}

class TarvelDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ensureCryptoLoaded(), 0);
        ASSERT_EQ(TVSetIOMethods(&context_, pdfFileMethods()), 0);
        ASSERT_EQ(TVInit(&context_), 0);
        input_ = dir_.file("invoice.pdf");
        const std::string pdf = kvtest::classicPdf(
            {"<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>",
             "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Fields [] /SigFlags 1 >>"},
            "/Root 1 0 R");
        std::FILE* f = std::fopen(input_.c_str(), "wb");
        std::fwrite(pdf.data(), 1, pdf.size(), f);
        std::fclose(f);
    }
    void TearDown() override { TVFree(&context_); }

    // Signs the input into `output`; returns TVCreateDoc's code and the key and digest hash.
    int sign(const std::string& output, std::string* key, std::string* digestHash,
             const std::string& source = "") {
        int64_t error = 0;
        kvtest::FilePtr in(tppOpenInputFile(source.empty() ? input_ : source, &error));
        kvtest::FilePtr out(tppCreateOutputFile(output, &error));
        TVDocument doc;
        if (int rc = TVInitDoc(&doc, &context_, in.get())) return rc;
        EXPECT_EQ(TVIsTarvelDoc(&doc), !source.empty());
        const SdkIdentity id = identity();
        TVSetSenderIdentity(&doc, &id);
        TVSetProviderURL(&doc, "https://provider.example");
        TVSetRecipient(&doc, "buyer@example.com");
        const int rc = TVCreateDoc(&doc, out.get());
        *key = doc.key;
        *digestHash = doc.digestHash;
        if (rc == 0) {
            EXPECT_EQ(tppCommitOutputFile(out.get()), 0);
        }
        TVFreeDoc(&doc);
        return rc;
    }

    kvtest::TempDir dir_;
    TVContext context_;
    std::string input_;
};

TEST_F(TarvelDocumentTest, SignThenValidate) {
    std::string key, digestHash;
    ASSERT_EQ(sign(dir_.file("signed.pdf"), &key, &digestHash), 0);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(digestHash.size(), 64u);

    int64_t error = 0;
    kvtest::FilePtr in(tppOpenInputFile(dir_.file("signed.pdf"), &error));
    TVDocument doc;
    ASSERT_EQ(TVInitDoc(&doc, &context_, in.get()), 0);
    EXPECT_TRUE(TVIsTarvelDoc(&doc));
    EXPECT_EQ(TVGetField(&doc, "Version"), "");  // nothing read yet
    ASSERT_EQ(TVParseDoc(&doc), kTarvelValid);
    EXPECT_EQ(TVGetStatus(&doc), 0);
    EXPECT_EQ(TVGetDigestHash(&doc), digestHash);
    EXPECT_EQ(TVGetField(&doc, "Version"), "2.0");
    EXPECT_EQ(TVGetField(&doc, "Format"), "tarvel");
    EXPECT_EQ(TVGetField(&doc, "Cipher"), "ecb-aes-256|");
    EXPECT_EQ(TVGetField(&doc, "Recipient"), "buyer@example.com");
    EXPECT_EQ(TVGetField(&doc, "ProviderURL"), "https://provider.example");
    EXPECT_EQ(TVGetField(&doc, "SenderIdentity"), identity().PublicCertificate);
    EXPECT_EQ(TVGetField(&doc, "CreationDate").size(), 19u);
    EXPECT_EQ(TVGetField(&doc, "DocumentHashcode").size(), 64u);
    EXPECT_EQ(TVGetField(&doc, "documenthashcode"), "");
    // The members come in the writer's order.
    const std::string& json = doc.digest;
    const char* order[] = {"\"Version\"", "\"Recipient\"",    "\"ProviderURL\"",    "\"PDFHash\"",
                           "\"Cipher\"",  "\"CreationDate\"", "\"SenderIdentity\"", "\"Format\""};
    size_t last = 0;
    for (const char* member : order) {
        const size_t at = json.find(member);
        ASSERT_NE(at, std::string::npos) << member;
        EXPECT_GE(at, last) << member;
        last = at;
    }
    // The digest carries one zero byte exactly when the JSON has an odd number of bytes.
    std::string raw;
    ASSERT_TRUE(base64Decode(doc.pdf->digest, raw));
    EXPECT_EQ(raw.size() % 2, 0u);
    EXPECT_EQ(raw.size() - json.size(), json.size() % 2);

    EXPECT_EQ(TVVerifyDoc(&doc, std::string(64, '0')), kTarvelInvalid);
    EXPECT_EQ(TVVerifyDoc(&doc, key), kTarvelValid);
    TVFreeDoc(&doc);
}

TEST_F(TarvelDocumentTest, ChangedBytesAndRepeatedSigning) {
    std::string key1, hash1, key2, hash2;
    ASSERT_EQ(sign(dir_.file("a.pdf"), &key1, &hash1), 0);
    ASSERT_EQ(sign(dir_.file("b.pdf"), &key2, &hash2), 0);
    EXPECT_NE(key1, key2);
    EXPECT_NE(hash1, hash2);
    const std::string a = kvtest::readFile(dir_.file("a.pdf"));
    EXPECT_EQ(a.size(), kvtest::readFile(dir_.file("b.pdf")).size());

    std::string changed = a;
    changed[30] = changed[30] == 'x' ? 'y' : 'x';
    std::FILE* f = std::fopen(dir_.file("changed.pdf").c_str(), "wb");
    std::fwrite(changed.data(), 1, changed.size(), f);
    std::fclose(f);
    int64_t error = 0;
    kvtest::FilePtr in(tppOpenInputFile(dir_.file("changed.pdf"), &error));
    TVDocument doc;
    ASSERT_EQ(TVInitDoc(&doc, &context_, in.get()), 0);
    ASSERT_EQ(TVParseDoc(&doc), kTarvelValid);
    EXPECT_EQ(TVVerifyDoc(&doc, key1), kTarvelInvalid);
    TVFreeDoc(&doc);

    // A signed file is refused as input of another signing.
    std::string k, h;
    EXPECT_EQ(sign(dir_.file("c.pdf"), &k, &h, dir_.file("a.pdf")), kTppAlreadySigned);
}

// Reads a PDF whose Tarvel object carries `json` as its digest.
int parseDigest(TVContext* context, const std::string& json, TVDocument* doc,
                kvtest::TempDir& dir) {
    const std::string pdf = kvtest::classicPdf(
        {"<< /Type /Catalog >>", "<</Type /Tarvel\n/Contents (" + tvEncodeDigest(json) + ")\n>>"},
        "/Root 1 0 R /Tarvel 2 0 R");
    const std::string path = dir.file("digest.pdf");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
    int64_t error = 0;
    static kvtest::FilePtr in;
    in.reset(tppOpenInputFile(path, &error));
    if (TVInitDoc(doc, context, in.get()) != 0) return -1;
    return TVParseDoc(doc);
}

// A cipher name passes the digest's check when it is part of the list of the format's ciphers;
// only a name the crypto library knows then decrypts the document hash, so a name that is merely
// part of the list never verifies a document, whatever its PDFHash holds.
TEST_F(TarvelDocumentTest, DigestCiphers) {
    const std::string iv = "000102030405060708090A0B0C0D0E0F";
    struct Case {
        std::string json;
        int result;
        int64_t lastError;
        std::string cipher;
        std::string iv;
        bool verifies;  // with a PDFHash made by the format's cipher of that name
    } cases[] = {
        {R"({"Cipher":"ecb-aes-256|"})", kTarvelValid, 0, "ecb-aes-256", "", true},
        {R"({"Cipher":"cbc-aes-256|)" + iv + R"("})", kTarvelValid, 0, "cbc-aes-256", iv, true},
        {R"({"Version":"2.0"})", kTarvelValid, 0, "ecb-aes-256", "", true},
        {"not json", kTarvelValid, 0, "ecb-aes-256", "", true},
        // Part of the list, not a cipher.
        {R"({"Cipher":"aes|"})", kTarvelValid, 0, "aes", "", false},
        {R"({"Cipher":"256 cbc-aes|)" + iv + R"("})", kTarvelValid, 0, "256 cbc-aes", iv, false},
        {R"({"Cipher":"ecb-aes-256 cbc-aes-256|"})", kTarvelValid, 0, "ecb-aes-256 cbc-aes-256", "",
         false},
        // Not part of it: another length, letter case or script, or nothing.
        {R"({"Cipher":"ecb-aes-128|"})", kTarvelInvalid, 80, "ecb-aes-128", "", false},
        {R"({"Cipher":"ECB-AES-256|"})", kTarvelInvalid, 80, "ECB-AES-256", "", false},
        {R"({"Cipher":"ecb-аes-256|"})", kTarvelInvalid, 80, "ecb-аes-256", "", false},
        {R"({"Cipher":"cbc-aes-256 €|"})", kTarvelInvalid, 80, "cbc-aes-256 €", "", false},
        {R"({"Cipher":"|00"})", kTarvelInvalid, 80, "", "00", false},
    };
    const std::string key(64, 'A');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        setLastError(0);
        TVDocument doc;
        EXPECT_EQ(parseDigest(&context_, c.json, &doc, dir_), c.result);
        EXPECT_EQ(lastError(), c.lastError);
        EXPECT_EQ(doc.cipher, c.cipher);
        EXPECT_EQ(doc.iv, c.iv);
        // Without a PDFHash nothing verifies, not even against an empty hash.
        EXPECT_EQ(TVVerifyDoc(&doc, key), kTarvelInvalid);
        if (c.result == kTarvelValid) {
            ASSERT_EQ(doc.documentHash.size(), 64u);
            int64_t error = 0;
            const std::string cipher =
                c.verifies ? doc.cipher : (c.iv.empty() ? "ecb-aes-256" : "cbc-aes-256");
            doc.fields["PDFHash"] = EncryptBytes(cipher, doc.documentHash, key, &error, c.iv);
            ASSERT_EQ(error, 0);
            EXPECT_EQ(TVVerifyDoc(&doc, key), c.verifies ? kTarvelValid : kTarvelInvalid);
        }
        TVFreeDoc(&doc);
    }
    setLastError(0);
    TVDocument plain;
    int64_t error = 0;
    kvtest::FilePtr in(tppOpenInputFile(input_, &error));
    ASSERT_EQ(TVInitDoc(&plain, &context_, in.get()), 0);
    EXPECT_EQ(TVParseDoc(&plain), kTarvelNone);
    EXPECT_EQ(lastError(), 74);
    EXPECT_EQ(TVGetField(&plain, "Version"), "");
    TVFreeDoc(&plain);
}

TEST_F(TarvelDocumentTest, LifecycleAndTexts) {
    TVDocument doc;
    EXPECT_EQ(TVInitDoc(nullptr, &context_, nullptr), 64);
    EXPECT_EQ(TVInit(nullptr), 64);
    TVContext released;
    TVSetIOMethods(&released, pdfFileMethods());
    ASSERT_EQ(TVInit(&released), 0);
    TVFree(&released);
    EXPECT_EQ(TVInitDoc(&doc, &released, nullptr), 99);
    TVContext noMethods;
    setLastError(0);
    EXPECT_EQ(TVInit(&noMethods), 77);
    EXPECT_EQ(lastError(), 99);
    EXPECT_EQ(noMethods.initialised, 0);
    EXPECT_EQ(TVStatusText(0), "An unkwown Tarvel document status was returned.");
    EXPECT_EQ(TVStatusText(20), "Not a Tarvel document");
    EXPECT_EQ(TVStatusText(21), "Corrupted Tarvel document");
    EXPECT_EQ(TVStatusText(22), "Invalid Tarvel document");
    EXPECT_EQ(TVStatusText(23), "Valid Tarvel document");
    // The digest hash of a Tarvel context is SHA-256 through the crypto library.
    const int64_t h = TVHashInit(-1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(HashUpdate(h, "abc", 3), 0);
    EXPECT_EQ(TVHashFinish(h), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(tvEncodeDigest("{}x"), "e314AA==");
    EXPECT_EQ(tvEncodeDigest("{}"), "e30=");
}

}  // namespace
}  // namespace kv
