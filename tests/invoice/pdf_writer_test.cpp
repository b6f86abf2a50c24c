// The incremental update writer and the Tarvel object reader: every generated PDF is signed, the
// result is checked by an independent script and by qpdf, read back by the parser, and re-hashed
// around its digest.
#include <gtest/gtest.h>
#include <unistd.h>

#include "invoice/pdf_tarvel_reader.h"
#include "invoice/pdf_update_writer.h"
#include "pdf_test_support.h"
#include "platform/json.h"

namespace kv {
namespace {

using kvtest::FileDoc;

// The digest that sign() uses by default. Its size sets the length reserved in the output, and it
// holds no closing parenthesis, which TPPWriteTVD refuses (see DigestHoleAndRefusals).
const std::string kDigest =
    "eyJWZXJzaW9uIjoiMi4wIiwiRm9ybWF0IjoidGFydmVsIn0AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";

// What one signing run left behind. The statuses start at -1, so a step that was not reached can
// be told from one that returned 0 or an error. After a refused hash step, for example, hashStatus
// is 78 while writeStatus and commitStatus are still -1.
struct Signed {
    int hashStatus = -1;
    int writeStatus = -1;
    int commitStatus = -1;
    std::string documentHash;
    int64_t tarvelNumber = 0;
    int64_t size = 0;
};

// Runs the whole sequence on one file: parse, create the output, hash, write the digest, commit.
// It stops at the first step that fails. A hashStatus of -1 therefore means that the input did not
// parse or the output could not be created.
Signed sign(const std::string& input, const std::string& output,
            const std::string& digest = kDigest) {
    Signed result;
    FileDoc f(input);
    if (f.status != 0) return result;
    int64_t error = 0;
    kvtest::FilePtr out(tppCreateOutputFile(output, &error));
    if (!out) return result;
    f.doc.output = out.get();
    // The length must be known before TPPHash, which returns 99 when neither a length nor an
    // output is set. TPPWriteTVD later accepts only a digest that fits this length.
    f.doc.digestLength = static_cast<int64_t>(digest.size());
    result.size = f.doc.fileStream.size;
    result.hashStatus = TPPHash(&f.doc);
    // Copied before the early return below, because the document goes away with this function.
    result.documentHash = f.doc.documentHash;
    result.tarvelNumber = f.doc.tarvelNumber;
    if (result.hashStatus != 0) return result;
    result.writeStatus = TPPWriteTVD(&f.doc, digest);
    // Only a complete write is committed. On every other path the FilePtr closes the output
    // uncommitted.
    if (result.writeStatus == 0) result.commitStatus = tppCommitOutputFile(out.get());
    return result;
}

// Has the Python script examine the signed file against its original and returns its JSON report.
// The status starts at -1, so a run that leaves it untouched fails the expectation too. That
// expectation does not stop the caller, which has to test the returned pointer itself.
rt::JsonDocumentPtr independentCheck(const std::string& original, const std::string& signedFile,
                                     size_t digestLength) {
    std::string out;
    int status = -1;
    rt::runProcessCapture(
        {"/usr/bin/python3", "-B", std::string(KV_SOURCE_DIR) + "/tests/invoice/check_signed.py",
         original, signedFile, std::to_string(digestLength)},
        "", &out, &status);
    EXPECT_EQ(status, 0) << out;
    return rt::jsonParse(out);
}

// qpdf's own check of the structure: 0 no problem found.
int qpdfCheck(const std::string& path, std::string* out) {
    int status = -1;
    // -1 stands for "not checked", so a caller can pass over the result on a machine without qpdf.
    if (::access("/usr/bin/qpdf", X_OK) != 0) return -1;
    rt::runProcessCapture({"/usr/bin/qpdf", "--check", path}, "", out, &status);
    return status;
}

// One folder of generated PDFs and its manifest serve all tests of the suite. Signed files go into
// the same folder, and more than one test writes signed-basic.pdf, so each test signs what it
// needs and does not count on results left by another.
class PdfWriter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new kvtest::TempDir;
        // A failure here returns at once and leaves manifest_ null, which is why the corpus test
        // checks the pointer before it loops.
        ASSERT_TRUE(kvtest::makePdfs(dir_->path()));
        // release() hands the document to the raw static pointer; TearDownTestSuite deletes it.
        manifest_ = rt::jsonParse(kvtest::readFile(dir_->file("manifest.json"))).release();
    }
    static void TearDownTestSuite() {
        delete manifest_;
        delete dir_;
    }
    std::string in(const std::string& name) { return dir_->file(name); }
    std::string out(const std::string& name) { return dir_->file("signed-" + name); }
    static kvtest::TempDir* dir_;
    static rt::JsonDocument* manifest_;
};
kvtest::TempDir* PdfWriter::dir_ = nullptr;
rt::JsonDocument* PdfWriter::manifest_ = nullptr;

TEST_F(PdfWriter, EveryCorpusFileSignsAndReadsBack) {
    ASSERT_NE(manifest_, nullptr);
    // Each key of the manifest is the name of a PDF in the folder, and its value carries the marks
    // that change what is expected of that file.
    for (const rt::JsonMember* m : manifest_->root().members()) {
        const std::string& name = m->key;
        SCOPED_TRACE(name);
        const Signed s = sign(in(name), out(name));
        ASSERT_EQ(s.hashStatus, 0);
        ASSERT_EQ(s.writeStatus, 0);
        ASSERT_EQ(s.commitStatus, 0);
        // A SHA-1 value has 20 bytes, so 40 hex digits. It is compared below with the one the
        // script reports.
        ASSERT_EQ(s.documentHash.size(), 40u);

        rt::JsonDocumentPtr report = independentCheck(in(name), out(name), kDigest.size());
        ASSERT_TRUE(report);
        const rt::JsonValue& r = report->root();
        EXPECT_TRUE(r.member("prefix_kept")->boolValue());
        EXPECT_TRUE(r.member("lf_after")->boolValue());
        EXPECT_TRUE(r.member("close_paren")->boolValue());
        EXPECT_EQ(r.member("digest")->stringValue(), kDigest);
        EXPECT_EQ(r.member("sha1")->stringValue(), s.documentHash);
        // The presence of the member decides, not its value: marked files must get a
        // cross-reference stream, the others a classic table.
        const bool stream = m->value->member("stream") != nullptr;
        EXPECT_EQ(r.member("form")->stringValue(), stream ? "stream" : "table");
        const rt::JsonValue* objects = r.member("objects");
        ASSERT_NE(objects->member(std::to_string(s.tarvelNumber)), nullptr);
        for (const rt::JsonMember* o : objects->members())
            EXPECT_TRUE(o->value->element(2)->boolValue()) << "object " << o->key;
        const std::string trailer = r.member("trailer")->stringValue();
        // The line end is part of the searched text, so the whole entry has to match: for object 6
        // it is "/Tarvel 6 0 R" and then a newline.
        EXPECT_NE(trailer.find("/Tarvel " + std::to_string(s.tarvelNumber) + " 0 R\n"),
                  std::string::npos);
        EXPECT_EQ(trailer.find("XRefStm"), std::string::npos);
        EXPECT_EQ(trailer.find("/Filter"), std::string::npos);

        std::string qpdf;
        const int checked = qpdfCheck(out(name), &qpdf);
        // Skipped without qpdf, and for files the manifest marks as rejected by it.
        if (checked >= 0 && m->value->member("qpdf_rejects") == nullptr) {
            EXPECT_EQ(checked, 0) << qpdf;
        }

        // The signed file is parsed from scratch. The digest, hash and verified flag are compared
        // only after TPPParseTVD has run on the new document.
        FileDoc back(out(name));
        ASSERT_EQ(back.status, 0);
        EXPECT_EQ(back.doc.hasTarvel, 1);
        EXPECT_EQ(back.doc.tarvelNumber, s.tarvelNumber);
        EXPECT_EQ(back.doc.keepSigFlags, 1);
        // Only bit 2 is tested, because a file that already had bit 1 ends up with 3 and one
        // without it with 2.
        EXPECT_EQ(back.doc.sigFlags & 2, 2);
        EXPECT_EQ(TPPParseTVD(&back.doc), kTarvelValid);
        EXPECT_EQ(back.doc.status, 0);
        EXPECT_EQ(back.doc.digest, kDigest);
        EXPECT_EQ(back.doc.documentHash, s.documentHash);
        EXPECT_EQ(back.doc.verified, 1);
        // The input is parsed again so that catalog entries the update has no reason to touch can
        // be compared with the source.
        FileDoc original(in(name));
        EXPECT_EQ(back.doc.catalogDict.get("Pages"), original.doc.catalogDict.get("Pages"));
        EXPECT_EQ(back.doc.catalogDict.get("Lang"), original.doc.catalogDict.get("Lang"));
        // Signing again is refused.
        EXPECT_EQ(sign(out(name), out("again-" + name)).hashStatus, 78);
    }
}

// Files rewritten by qpdf (object streams, linearized, QDF, encrypted) are signed and checked
// by qpdf again; an encrypted one is refused.
TEST_F(PdfWriter, FilesRewrittenByQpdf) {
    if (::access("/usr/bin/qpdf", X_OK) != 0) GTEST_SKIP() << "qpdf is not installed";
    const std::vector<std::vector<std::string>> modes = {
        {"--object-streams=generate"},
        {"--linearize"},
        {"--qdf"},
        {"--object-streams=generate", "--linearize"},
        {"--object-streams=generate", "--newline-before-endstream"},
    };
    // Four files in five modes give twenty variants. The mode index is part of the file name, so
    // no variant overwrites another.
    for (const char* name : {"basic.pdf", "chain3.pdf", "objstm.pdf", "crlf.pdf"}) {
        for (size_t m = 0; m < modes.size(); ++m) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(m));
            const std::string variant = dir_->file("variant-" + std::to_string(m) + "-" + name);
            std::vector<std::string> argv{"/usr/bin/qpdf"};
            argv.insert(argv.end(), modes[m].begin(), modes[m].end());
            argv.push_back(in(name));
            argv.push_back(variant);
            std::string text;
            int status = -1;
            rt::runProcessCapture(argv, "", &text, &status);
            ASSERT_EQ(status, 0) << text;
            const std::string output = variant + ".signed";
            const Signed s = sign(variant, output);
            ASSERT_EQ(s.hashStatus, 0);
            ASSERT_EQ(s.writeStatus, 0);
            // Unlike the corpus test, this one makes no exceptions: qpdf wrote the variant itself,
            // so its check of the signed file must return 0.
            EXPECT_EQ(qpdfCheck(output, &text), 0) << text;
            FileDoc back(output);
            ASSERT_EQ(back.status, 0);
            EXPECT_EQ(TPPParseTVD(&back.doc), kTarvelValid);
            EXPECT_EQ(back.doc.documentHash, s.documentHash);
            EXPECT_EQ(back.doc.sigFlags & 2, 2);
        }
    }
    std::string text;
    int status = -1;
    const std::string encrypted = dir_->file("encrypted.pdf");
    rt::runProcessCapture(
        {"/usr/bin/qpdf", "--encrypt", "u", "o", "256", "--", in("basic.pdf"), encrypted}, "",
        &text, &status);
    ASSERT_EQ(status, 0) << text;
    // The refusal comes from the hash step. A parse failure would have left hashStatus at -1, so
    // this also shows that the encrypted file was parsed.
    EXPECT_EQ(sign(encrypted, encrypted + ".signed").hashStatus, kTppEncrypted);
}

TEST_F(PdfWriter, RewrittenObjectsFollowTheForm) {
    // SigFlags 1 in an AcroForm object of generation 0: a new AcroForm of generation 1 with 3.
    ASSERT_EQ(sign(in("basic.pdf"), out("basic.pdf")).hashStatus, 0);
    FileDoc basic(out("basic.pdf"));
    ASSERT_EQ(basic.status, 0);
    EXPECT_EQ(basic.doc.acroFormGeneration, 1);
    EXPECT_EQ(basic.doc.catalogGeneration, 1);
    EXPECT_EQ(basic.doc.acroFormDict.get("SigFlags"), "3");
    EXPECT_EQ(basic.doc.acroFormDict.get("DA"), "(/Helv 0 Tf 0 g)");
    // The catalog was rewritten with generation 1, so the trailer's reference has to name that
    // generation as well.
    EXPECT_EQ(basic.doc.trailerDict.get("Root"), "1 1 R");
    EXPECT_EQ(basic.doc.trailerDict.get("Info"), "5 0 R");
    EXPECT_EQ(basic.doc.trailerDict.get("Size"), "7");
    // The document's permanent identifier stays; the second one is new.
    const std::string id = basic.doc.trailerDict.get("ID");
    // The first 38 characters are "[ <", 32 hex digits and "> <". The next 32 are the second
    // identifier, and three closing characters bring the length to 73.
    EXPECT_EQ(id.substr(0, 38), "[ <00112233445566778899AABBCCDDEEFF> <");
    EXPECT_EQ(id.size(), 73u);
    EXPECT_NE(id.substr(38, 32), "00112233445566778899AABBCCDDEEFF");

    // SigFlags 3 already: only the Tarvel object and the section; the root stays.
    const Signed s3 = sign(in("sig3.pdf"), out("sig3.pdf"));
    rt::JsonDocumentPtr r3 = independentCheck(in("sig3.pdf"), out("sig3.pdf"), kDigest.size());
    EXPECT_EQ(r3->root().member("objects")->size(), 1u);
    FileDoc sig3(out("sig3.pdf"));
    EXPECT_EQ(sig3.doc.trailerDict.get("Root"), "1 0 R");
    EXPECT_EQ(sig3.doc.sigFlags, 3);
    EXPECT_EQ(s3.tarvelNumber, 6);

    // No AcroForm: the catalog gets one inline.
    sign(in("noform.pdf"), out("noform.pdf"));
    FileDoc noform(out("noform.pdf"));
    // With no earlier flags to keep, the value is 2 and not 3.
    EXPECT_EQ(noform.doc.catalogDict.get("AcroForm"), "<</Fields []/SigFlags 2>>");
    EXPECT_EQ(noform.doc.sigFlags, 2);

    // A direct AcroForm stays inline, with SigFlags 2 among its entries.
    sign(in("directform.pdf"), out("directform.pdf"));
    FileDoc direct(out("directform.pdf"));
    // Number 0 marks a form that is not an object of its own.
    EXPECT_EQ(direct.doc.acroFormNumber, 0);
    EXPECT_EQ(direct.doc.acroFormDict.get("SigFlags"), "2");
    EXPECT_EQ(direct.doc.acroFormDict.get("DA"), "(x)");

    // Names with escapes and string bytes above 0x7F are copied byte for byte.
    sign(in("rawbytes.pdf"), out("rawbytes.pdf"));
    const std::string raw = kvtest::readFile(out("rawbytes.pdf"));
    // The escape in the name must stay as the characters #20 and not turn into a space.
    EXPECT_NE(raw.find("\n/A#20B (x)\n"), std::string::npos);
    EXPECT_NE(raw.find("/Lang (\xfe\xff\x00"
                       "d\x00"
                       "e)\n"),
              std::string::npos);
    FileDoc rawBack(out("rawbytes.pdf"));
    FileDoc rawIn(in("rawbytes.pdf"));
    EXPECT_EQ(rawBack.doc.catalogDict.get("Lang"), rawIn.doc.catalogDict.get("Lang"));

    // Stream form: widths hold the offsets; the stream takes no filter.
    for (const auto& [name, width] :
         {std::pair<std::string, int64_t>{"objstm_60000.pdf", 2}, {"objstm_70000.pdf", 3}}) {
        // The first file is expected to need two bytes per offset and the second three; two bytes
        // reach 65535. The digest of 1000 characters makes the update itself longer.
        const Signed s = sign(in(name), out(name), std::string(1000, 'A'));
        ASSERT_EQ(s.hashStatus, 0) << name;
        FileDoc back(out(name));
        ASSERT_EQ(back.status, 0) << name;
        EXPECT_EQ(back.doc.xrefWidth2, width) << name;
        // Four entries, each with one type byte, the offset and one last byte: 4 * (1 + 2 + 1) =
        // 16 for width 2 and 4 * (1 + 3 + 1) = 20 for width 3.
        EXPECT_EQ(back.doc.xrefStreamDict.get("Length"), std::to_string(4 * (1 + width + 1)))
            << name;
        // The cross-reference stream takes the number after the Tarvel object, so Size, one above
        // the highest number, is two above the Tarvel number.
        EXPECT_EQ(back.doc.xrefStreamDict.get("Size"), std::to_string(s.tarvelNumber + 2));
        // Four runs of one object each: 1, 4, the Tarvel object and the cross-reference stream.
        // They match the four entries counted in Length.
        EXPECT_EQ(back.doc.xrefStreamDict.get("Index"),
                  "[1 1 4 1 " + std::to_string(s.tarvelNumber) + " 1 " +
                      std::to_string(s.tarvelNumber + 1) + " 1 ]");
    }
}

TEST_F(PdfWriter, DigestHoleAndRefusals) {
    FileDoc f(in("basic.pdf"));
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(TPPHash(&f.doc), 99);  // no digest length, no output
    int64_t error = 0;
    kvtest::FilePtr output(tppCreateOutputFile(out("hole.pdf"), &error));
    f.doc.output = output.get();
    // An output alone is not enough: without a hash step that succeeded there is no place to put
    // the digest.
    EXPECT_EQ(TPPWriteTVD(&f.doc, kDigest), 99);
    f.doc.digestLength = 8;
    ASSERT_EQ(TPPHash(&f.doc), 0);
    // Nine characters do not fit the eight reserved. The next digest has the right length, but its
    // parenthesis would end the PDF string early. Neither refusal spoils the document, as the
    // third call succeeds.
    EXPECT_EQ(TPPWriteTVD(&f.doc, "ABCDEFGHI"), 77);
    EXPECT_EQ(TPPWriteTVD(&f.doc, "ABC)EFGH"), 77);
    ASSERT_EQ(TPPWriteTVD(&f.doc, "ABCDEFGH"), 0);
    ASSERT_EQ(tppCommitOutputFile(output.get()), 0);
    FileDoc back(out("hole.pdf"));
    EXPECT_EQ(TPPParseTVD(&back.doc), kTarvelValid);
    EXPECT_EQ(back.doc.digest, "ABCDEFGH");
    EXPECT_EQ(back.doc.documentHash, f.doc.documentHash);

    // One changed byte outside the digest: still read, with another hash.
    std::string bytes = kvtest::readFile(out("hole.pdf"));
    // Flips the lowest bit of one byte near the start, which leaves a file that still parses.
    // kTarvelValid thus says that the object could be read, not that the content is unchanged;
    // only the hash shows the difference.
    bytes[20] ^= 1;
    std::FILE* w = std::fopen(out("tampered.pdf").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), w);
    std::fclose(w);
    FileDoc tampered(out("tampered.pdf"));
    ASSERT_EQ(tampered.status, 0);
    EXPECT_EQ(TPPParseTVD(&tampered.doc), kTarvelValid);
    EXPECT_NE(tampered.doc.documentHash, f.doc.documentHash);

    // Not parsed: status 99 and 20.
    TPPDocument empty;
    EXPECT_EQ(TPPParseTVD(&empty), kTarvelNone);
    EXPECT_EQ(empty.status, 99);
    FileDoc plain(in("basic.pdf"));
    // An unsigned file gives the same result as an unparsed document. The status tells them apart:
    // 0 here, 99 above.
    EXPECT_EQ(TPPParseTVD(&plain.doc), kTarvelNone);
    EXPECT_EQ(plain.doc.status, 0);
    EXPECT_EQ(tpp_statusWord(0), "invalid Tarvel document code");
}

TEST_F(PdfWriter, DamagedTarvelObjects) {
    const std::string cat = "<< /Type /Catalog >>";
    // Type is required, and a name that merely begins with Tarvel passes. Contents must be a
    // string in parentheses, which may be empty; the hex form counts as corrupt.
    struct Case {
        std::string object;
        int result;
    } cases[] = {
        {"<< /Contents (QUJD) >>", kTarvelCorrupt},
        {"<< /Type /Other /Contents (QUJD) >>", kTarvelCorrupt},
        {"<< /Type /Tarvelx /Contents (QUJD) >>", kTarvelValid},
        {"<< /Type /Tarvel /Contents () >>", kTarvelValid},
        {"<< /Type /Tarvel >>", kTarvelCorrupt},
        {"<< /Type /Tarvel /Contents <41> >>", kTarvelCorrupt},
        {"<< /Type /Tarvel /Contents (QUJD) \n>>", kTarvelValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        // The catalog becomes object 1 and the case's object number 2, which the trailer names.
        // Parsing succeeds in every case, so damage shows only once TPPParseTVD reads the object.
        kvtest::ParsedDoc p(kvtest::classicPdf({cat, c.object}, "/Root 1 0 R /Tarvel 2 0 R"));
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(TPPParseTVD(&p.doc), c.result);
    }
}

TEST_F(PdfWriter, OutputFailures) {
    int64_t error = 0;
    EXPECT_EQ(tppCreateOutputFile(dir_->file("no/such/folder/x.pdf"), &error), nullptr);
    EXPECT_EQ(error, 70);
    // An output that takes fewer bytes than given fails the hash step with 70.
    kvtest::ParsedDoc p(kvtest::classicPdf({"<< /Type /Catalog >>"}, "/Root 1 0 R"));
    ASSERT_EQ(p.status, 0);
    std::string room(100, '\0');
    // The output must be of the kind the context's method table works on: a MemoryStream here, a
    // TPPFile for a FileDoc. The cursor has to be set to the start of the buffer before use.
    MemoryStream small{reinterpret_cast<unsigned char*>(room.data()), 100, nullptr};
    small.cursor = small.base;
    p.doc.output = &small;
    p.doc.digestLength = 4;
    EXPECT_EQ(TPPHash(&p.doc), 70);
    EXPECT_EQ(p.doc.writeFailed, 1);
    // An encrypted input takes no unencrypted update.
    kvtest::ParsedDoc enc(kvtest::classicPdf({"<< /Type /Catalog >>", "<< /Filter /Standard >>"},
                                             "/Root 1 0 R /Encrypt 2 0 R"));
    ASSERT_EQ(enc.status, 0);
    enc.doc.output = &small;
    enc.doc.digestLength = 4;
    // The same small sink is used again, yet the result is the encryption status and not 70.
    EXPECT_EQ(TPPHash(&enc.doc), kTppEncrypted);
    // A commit after a failed write leaves the target as it was.
    const std::string target = dir_->file("kept.pdf");
    std::FILE* w = std::fopen(target.c_str(), "wb");
    std::fputs("old", w);
    std::fclose(w);
    kvtest::FilePtr output(tppCreateOutputFile(target, &error));
    ASSERT_TRUE(output);
    EXPECT_EQ(tpp_fileWrite(output.get(), "new", 3), 3);
    // Nothing was committed, so closing the output must leave the old content in place although
    // the three bytes were accepted.
    output.reset();
    EXPECT_EQ(kvtest::readFile(target), "old");
}

TEST_F(PdfWriter, ObjectNumbers) {
    // Size 10 and highest object 14: the new object is 15; Size 20: it is 20.
    const std::string cat = "<< /Type /Catalog /AcroForm << /SigFlags 2 >> >>";
    std::vector<std::string> objects{cat};
    // Together with the catalog this makes 14 objects, so the generated trailer says /Size 15, the
    // text replaced below.
    for (int i = 2; i <= 14; ++i) objects.push_back("<< /N " + std::to_string(i) + " >>");
    for (const auto& [size, expected] : {std::pair<int, int64_t>{10, 15}, {20, 20}}) {
        std::string pdf = kvtest::classicPdf(objects, "/Root 1 0 R");
        const size_t at = pdf.find("/Size 15");
        // Old and new text are both eight characters long, so no byte offset in the file moves.
        pdf.replace(at, 8, "/Size " + std::to_string(size));
        kvtest::ParsedDoc p(pdf);
        ASSERT_EQ(p.status, 0);
        std::string room(4096, '\0');
        MemoryStream sink{reinterpret_cast<unsigned char*>(room.data()), 4096, nullptr};
        sink.cursor = sink.base;
        p.doc.output = &sink;
        p.doc.digestLength = 4;
        ASSERT_EQ(TPPHash(&p.doc), 0);
        // The new number is the larger of Size and highest object plus one: max(10, 15) = 15 and
        // max(20, 15) = 20.
        EXPECT_EQ(p.doc.tarvelNumber, expected);
        // The hash step alone already updates the trailer, to 16 and 21; no digest has been
        // written yet.
        EXPECT_EQ(p.doc.trailerDict.get("Size"), std::to_string(expected + 1));
    }
}

}  // namespace
}  // namespace kv
