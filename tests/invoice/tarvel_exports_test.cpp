// The three signed-invoice exports of the real libkessvo2.so against the stand-in provider:
// signing and registering an invoice, validating it (checked again by an independent script with
// python3-cryptography and by qpdf), tampered, unsigned and unreachable cases, and containers of
// signed invoices with the files each call leaves behind.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <utility>

#include "api/provider_fixture.h"
#include "foundation/base64_hex.h"
#include "pdf_test_support.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/process.h"
#include "support/without_proc.h"

namespace kvtest {
namespace {

// The members of a validation result in the order the text holds them.
const std::vector<std::string> kResultMembers = {"ValidationDate",
                                                 "Filename",
                                                 "SenderAuthName",
                                                 "SenderAuthDate",
                                                 "ValidationProvidername",
                                                 "DocumentHashcode",
                                                 "SenderAuthType",
                                                 "Recipient",
                                                 "Result",
                                                 "ValidationProviderURL",
                                                 "SenderAuthLevel",
                                                 "SenderAuthVATID",
                                                 "DocumentCreationDate",
                                                 "SenderAuthIssuer",
                                                 "SenderAuthOrganisation",
                                                 "DigestHashcode"};

// Every file below `folder`, recursively, as paths relative to it.
std::set<std::string> listTree(const std::string& folder, const std::string& prefix = "") {
    std::set<std::string> all;
    for (const std::string& name : listFolder(folder)) {
        all.insert(prefix + name);
        if (rt::isFolder(folder + "/" + name))
            for (const std::string& below : listTree(folder + "/" + name, prefix + name + "/"))
                all.insert(below);
    }
    return all;
}

// Files left below a temporary folder, and work folders of signing (the user's temporary folder
// itself may stay).
std::set<std::string> leftovers(const std::string& folder) {
    std::set<std::string> found;
    for (const std::string& path : listTree(folder))
        if (!rt::isFolder(folder + "/" + path) || path.find("tarvel-") != std::string::npos)
            found.insert(path);
    return found;
}

// The user's temporary folder below the test's TMPDIR, made now.
std::string userTemp(const std::string& tmp) {
    const std::string path = tmp + "/kessvo-" + std::to_string(::getuid());
    ::mkdir(path.c_str(), 0700);
    return path;
}

// A loopback port with nothing listening on it.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TarvelExports : public ProviderTest {
  protected:
    static void SetUpTestSuite() {
        ProviderTest::SetUpTestSuite();
        pdfs_ = new TempDir;
        ASSERT_TRUE(makePdfs(pdfs_->path()));
    }
    static void TearDownTestSuite() {
        delete pdfs_;
        pdfs_ = nullptr;
        ProviderTest::TearDownTestSuite();
    }

    // A copy of a generated PDF in the test's files folder.
    std::string pdf(const std::string& generated, const std::string& name) {
        return file(name, readFile(pdfs_->path() + "/" + generated));
    }

    static std::string request(const std::string& path, const std::string& entry = "{}") {
        rt::JsonDocumentPtr d = rt::jsonNewDocument();
        d->root().setMember(path)->swap(rt::jsonParse(entry)->root());
        return rt::jsonWrite(d->root());
    }

    // alice signs `input` into `output` for bob: the operation handle (0 on failure).
    int64_t sign(int64_t session, const std::string& input, const std::string& output,
                 const std::string& entry = R"({"upload":false})",
                 const std::string& recipient = "bob@example.com") {
        return lib().kessvoCreateTarvelPDF(session, T(request(input, entry)), T(output),
                                           T(recipient), T("Invoice 2024-117"));
    }

    std::string validate(int64_t session, const std::string& path, const std::string& url = "") {
        return R(lib().kessvoValidateTarvelPDF(session, T(path), T(url)));
    }

    // A session without an account, as a validator holds it.
    int64_t validator() { return newSession(standin().url(), standin().providerData()); }

    rt::JsonDocumentPtr transaction(const std::string& key) {
        return rt::jsonParse(adminGet("transactions/" + key));
    }

    static inline TempDir* pdfs_ = nullptr;
};

std::string member(const rt::JsonDocumentPtr& d, const std::string& key) {
    const rt::JsonValue* v = d ? d->root().member(key) : nullptr;
    return v && v->isString() ? v->stringValue() : "<missing>";
}

// Sign, register and validate: every member of the result, the registration at the provider, the
// file as qpdf and an independent script read it. In UTF-8 mode with a non-ASCII file name.
TEST_F(TarvelExports, SignedInvoiceValidatesWithEveryMember) {
    setUtf8(true);
    const std::string input = pdf("basic.pdf", "Rechnung M\xC3\xA4rz.pdf");
    const std::string output = dir_.file("out/Rechnung M\xC3\xA4rz_signed.pdf");
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string before = readFile(input);
    const int64_t op = sign(alice, input, output);
    ASSERT_NE(op, 0) << lastError();
    EXPECT_EQ(lastError(), 0);
    const std::string tids = R(lib().kessvoGetTransactionIds(op));
    ASSERT_FALSE(tids.empty());
    EXPECT_EQ(readFile(input), before);

    const rt::JsonDocumentPtr t = transaction(tids);
    ASSERT_TRUE(t);
    EXPECT_EQ(member(t, "protocol"), "B");
    EXPECT_EQ(member(t, "subject"), "Invoice 2024-117");
    const std::string key = member(t, "messageKey");
    ASSERT_EQ(key.size(), 64u);

    std::string report;
    EXPECT_EQ(runTool({"/usr/bin/qpdf", "--check", output}, &report), 0) << report;
    ASSERT_EQ(runTool({"/usr/bin/python3", "-B",
                       std::string(KV_SOURCE_DIR) + "/tests/invoice/check_tarvel.py", output, key},
                      &report),
              0)
        << report;
    rt::JsonDocumentPtr check = rt::jsonParse(report);
    ASSERT_TRUE(check) << report;
    EXPECT_TRUE(check->root().member("hash_matches")->boolValue()) << report;
    EXPECT_TRUE(check->root().member("object_ok")->boolValue()) << report;
    const rt::JsonValue* digest = check->root().member("digest");
    EXPECT_EQ(digest->member("Format")->stringValue(), "tarvel");
    EXPECT_EQ(digest->member("Version")->stringValue(), "2.0");
    EXPECT_EQ(digest->member("Cipher")->stringValue(), "ecb-aes-256|");
    EXPECT_EQ(digest->member("Recipient")->stringValue(), "bob@example.com");
    EXPECT_EQ(digest->member("ProviderURL")->stringValue(), standin().url());
    EXPECT_EQ(digest->member("SenderIdentity")->stringValue().substr(0, 5), "1001|");
    EXPECT_EQ(member(t, "containerHash"), check->root().member("digest_hash")->stringValue());

    // A validator with no account of its own.
    const int64_t v = validator();
    ASSERT_NE(v, 0);
    const std::string text = validate(v, output);
    EXPECT_EQ(lastError(), 0) << text;
    rt::JsonDocumentPtr result = rt::jsonParse(text);
    ASSERT_TRUE(result) << text;
    for (const rt::JsonMember* m : result->root().members())
        EXPECT_TRUE(m->value->isString()) << m->key;
    std::vector<std::string> order;
    const std::regex memberKey(R"re([{,]"([A-Za-z]+)":)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), memberKey);
         it != std::sregex_iterator(); ++it)
        order.push_back((*it)[1].str());
    EXPECT_EQ(order, kResultMembers) << text;
    EXPECT_EQ(member(result, "Result"), "valid");
    EXPECT_EQ(member(result, "Filename"), "Rechnung M\xC3\xA4rz_signed.pdf");
    EXPECT_EQ(member(result, "Recipient"), "bob@example.com");
    EXPECT_EQ(member(result, "ValidationProvidername"), "kessvo test provider");
    EXPECT_EQ(member(result, "ValidationProviderURL"), standin().url());
    EXPECT_EQ(member(result, "SenderAuthName"), "Alice Example");
    EXPECT_EQ(member(result, "SenderAuthLevel"), "3");
    EXPECT_FALSE(member(result, "SenderAuthIssuer").empty());
    EXPECT_FALSE(member(result, "SenderAuthDate").empty());
    EXPECT_FALSE(member(result, "SenderAuthType").empty());
    EXPECT_NE(member(result, "SenderAuthOrganisation"), "<missing>");
    EXPECT_NE(member(result, "SenderAuthVATID"), "<missing>");
    EXPECT_EQ(member(result, "DocumentHashcode"), check->root().member("hash")->stringValue());
    EXPECT_EQ(member(result, "DigestHashcode"), member(t, "containerHash"));
    EXPECT_EQ(member(result, "DocumentCreationDate"),
              digest->member("CreationDate")->stringValue());
    const std::regex date(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(member(result, "ValidationDate"), date));
    EXPECT_TRUE(std::regex_match(member(result, "DocumentCreationDate"), date));

    // The signer's own session validates too, and is then a session of the provider without user.
    EXPECT_EQ(member(rt::jsonParse(validate(alice, output)), "Result"), "valid");
    EXPECT_EQ(lastError(), 0);
}

// Every input form the reader takes signs, registers and validates.
TEST_F(TarvelExports, InputFormsSignAndValidate) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string base = pdfs_->path() + "/basic.pdf";
    ASSERT_EQ(runTool({"/usr/bin/qpdf", "--linearize", base, dir_.file("files/linearized.pdf")}),
              0);
    ASSERT_EQ(runTool({"/usr/bin/qpdf", "--object-streams=generate", base,
                       dir_.file("files/qpdf_objstm.pdf")}),
              0);
    const std::vector<std::string> inputs = {
        pdf("basic.pdf", "classic.pdf"),      pdf("objstm.pdf", "xref_stream.pdf"),
        pdf("chain3.pdf", "incremental.pdf"), pdf("objstm_prev_first.pdf", "stream_update.pdf"),
        dir_.file("files/linearized.pdf"),    dir_.file("files/qpdf_objstm.pdf")};
    const int64_t v = validator();
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string output = input + ".signed.pdf";
        ASSERT_NE(sign(alice, input, output), 0) << lastError();
        std::string report;
        EXPECT_EQ(runTool({"/usr/bin/qpdf", "--check", output}, &report), 0) << report;
        EXPECT_EQ(member(rt::jsonParse(validate(v, output)), "Result"), "valid");
        EXPECT_EQ(lastError(), 0);
    }
}

// A changed byte never validates: outside the digest the document hash differs (74), inside it
// the provider knows no such digest (its code), and a change that breaks the structure is an
// "ERROR".
TEST_F(TarvelExports, ChangedBytesNeverValidate) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string input = pdf("basic.pdf", "invoice.pdf");
    const std::string output = dir_.file("out/invoice.pdf");
    ASSERT_NE(sign(alice, input, output), 0) << lastError();
    const std::string good = readFile(output);
    const size_t original = readFile(input).size();
    const size_t digestAt = good.find("/Contents (") + 11;
    const int64_t v = validator();
    const std::string changed = dir_.file("out/changed.pdf");
    auto flip = [&](size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        writeFile(changed, bytes);
        return validate(v, changed);
    };
    // The header comment, a key of the page and the superseded end-of-file mark: the structure
    // holds.
    for (size_t at : {size_t{10}, good.find("/MediaBox") + 3, original - 4}) {
        SCOPED_TRACE(at);
        const std::string text = flip(at);
        EXPECT_EQ(member(rt::jsonParse(text), "Result"), "invalid") << text;
        EXPECT_EQ(lastError(), 74);
    }
    // One hex digit of PDFHash changed, the digest re-encoded to the same length: the file hashes
    // as before, but the provider knows no such digest.
    {
        const size_t end = good.find(')', digestAt);
        std::string json;
        ASSERT_TRUE(kv::base64Decode(good.substr(digestAt, end - digestAt), json));
        const size_t at = json.find("\"PDFHash\":\"") + 11;
        json[at] = json[at] == 'A' ? 'B' : 'A';
        const std::string digest = kv::base64Encode(json);
        ASSERT_EQ(digest.size(), end - digestAt);
        writeFile(changed, good.substr(0, digestAt) + digest + good.substr(end));
        const std::string text = validate(v, changed);
        EXPECT_EQ(member(rt::jsonParse(text), "Result"), "invalid") << text;
        EXPECT_EQ(lastError(), 20);
    }
    // Every 13th byte of the file.
    for (size_t at = 0; at < good.size(); at += 13) {
        SCOPED_TRACE(at);
        const std::string text = flip(at);
        if (text == "ERROR") {
            EXPECT_NE(lastError(), 0);
            continue;
        }
        EXPECT_EQ(member(rt::jsonParse(text), "Result"), "invalid") << text;
        EXPECT_NE(lastError(), 0);
    }
    writeFile(changed, good);
    EXPECT_EQ(member(rt::jsonParse(validate(v, changed)), "Result"), "valid");
}

// What cannot be examined is an "ERROR"; a bad handle the empty text.
TEST_F(TarvelExports, DocumentsThatCannotBeExamined) {
    const int64_t v = validator();
    ASSERT_NE(v, 0);
    struct Case {
        std::string path;
        int64_t code;
    };
    const std::vector<Case> cases = {{pdf("basic.pdf", "unsigned.pdf"), 74},
                                     {dir_.file("files/missing.pdf"), 60},
                                     {"", 64},
                                     {file("text.pdf", "no PDF here\n"), 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(validate(v, c.path), "ERROR");
        EXPECT_EQ(lastError(), c.code);
    }
    EXPECT_EQ(validate(0, cases[0].path), "");
    EXPECT_EQ(lastError(), 64);
    EXPECT_EQ(validate(v + 999, cases[0].path), "");
    EXPECT_EQ(lastError(), 77);
}

// Provider failures give a full result with Result "invalid" and the failure's code.
TEST_F(TarvelExports, ProviderFailuresAreInvalid) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string output = dir_.file("out/invoice.pdf");
    ASSERT_NE(sign(alice, pdf("basic.pdf", "invoice.pdf"), output), 0) << lastError();
    const int64_t v = validator();

    const std::string down = "https://127.0.0.1:" + std::to_string(closedPort());
    rt::JsonDocumentPtr r = rt::jsonParse(validate(v, output, down));
    ASSERT_TRUE(r);
    const int64_t unreachable = lastError();
    EXPECT_TRUE(unreachable == 58 || unreachable == 52) << unreachable;
    EXPECT_EQ(member(r, "Result"), "invalid");
    EXPECT_EQ(member(r, "ValidationProviderURL"), down);
    EXPECT_EQ(member(r, "ValidationProvidername"), "");
    EXPECT_EQ(member(r, "SenderAuthName"), "Alice Example");
    EXPECT_FALSE(member(r, "DocumentCreationDate").empty());

    ASSERT_TRUE(standin().addFault(R"({"op":"validatetarvel","kind":"bad_signature"})"));
    r = rt::jsonParse(validate(v, output));
    EXPECT_EQ(member(r, "Result"), "invalid");
    EXPECT_EQ(lastError(), 81);

    ASSERT_TRUE(standin().addFault(
        R"({"op":"validatetarvel","kind":"error","code":20,"desc":"unknown digest"})"));
    r = rt::jsonParse(validate(v, output));
    EXPECT_EQ(member(r, "Result"), "invalid");
    EXPECT_EQ(lastError(), 20);
    EXPECT_EQ(member(rt::jsonParse(validate(v, output)), "Result"), "valid");
}

// Refusals of the signing: codes in order, and the output path as it was before.
TEST_F(TarvelExports, SigningRefusalsKeepTheOutputAsItWas) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string input = pdf("basic.pdf", "invoice.pdf");
    const std::string signedPdf = dir_.file("out/signed.pdf");
    ASSERT_NE(sign(alice, input, signedPdf), 0) << lastError();
    const std::string output = dir_.file("out/existing.pdf");
    writeFile(output, "an older file");
    const std::set<std::string> before = listFolder(dir_.file("out"));
    const size_t registered = rt::jsonParse(adminGet("transactions"))->root().size();

    auto expectRefused = [&](int64_t op, int64_t code) {
        EXPECT_EQ(op, 0);
        EXPECT_EQ(lastError(), code);
        EXPECT_EQ(readFile(output), "an older file");
        EXPECT_EQ(listFolder(dir_.file("out")), before);
    };
    expectRefused(sign(alice, signedPdf, output), 78);
    expectRefused(sign(alice, dir_.file("files/missing.pdf"), output), 60);
    expectRefused(sign(alice, file("text.pdf", "not a PDF\n"), output), 99);
    expectRefused(sign(alice, input, output, "{}", "bob@example.com;carol@example.com"), 79);
    expectRefused(sign(alice, input, output, "{}", ""), 64);
    expectRefused(lib().kessvoCreateTarvelPDF(alice, T(""), T(output), T("b@x.de"), T("")), 64);
    expectRefused(lib().kessvoCreateTarvelPDF(alice, T("[1]"), T(output), T("b@x.de"), T("")), 77);
    const std::string two = R"({")" + input + R"(":{},"/x.pdf":{}})";
    expectRefused(lib().kessvoCreateTarvelPDF(alice, T(two), T(output), T("b@x.de"), T("")), 77);
    // The provider refuses the address (72): nothing is registered, nothing written.
    expectRefused(sign(alice, input, output, "{}", "not an address"), 72);
    EXPECT_EQ(rt::jsonParse(adminGet("transactions"))->root().size(), registered);
    // The connection breaks while registering.
    // (libcurl posts once more on a reused connection that closes without an answer.)
    ASSERT_TRUE(standin().addFault(R"({"op":"newTransaction","kind":"drop","count":4})"));
    EXPECT_EQ(sign(alice, input, output), 0);
    const int64_t dropped = lastError();
    EXPECT_TRUE(dropped == 58 || dropped == 59) << dropped;
    EXPECT_EQ(readFile(output), "an older file");
    EXPECT_EQ(listFolder(dir_.file("out")), before);
    ASSERT_TRUE(standin().clearFaults());

    const int64_t carol = loggedIn("carol", false);
    ASSERT_NE(carol, 0);
    expectRefused(sign(carol, input, output), 76);
    expectRefused(sign(account("alice"), input, output), 66);
    EXPECT_EQ(sign(0, input, output), 0);
    EXPECT_EQ(lastError(), 64);
}

// With "upload" the unsigned input travels as "f1-" + its name; the archive does not outlive
// the call.
TEST_F(TarvelExports, UploadCarriesTheUnsignedInput) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string input = pdf("basic.pdf", "upload me.pdf");
    const int64_t op = sign(alice, input, dir_.file("out/signed.pdf"),
                            R"({"upload":true,"meta":["order 17","net 30"]})");
    ASSERT_NE(op, 0) << lastError();
    const rt::JsonDocumentPtr t = transaction(R(lib().kessvoGetTransactionIds(op)));
    ASSERT_TRUE(t);
    const rt::JsonValue* upload = t->root().member("upload");
    ASSERT_TRUE(upload && upload->isObject());
    EXPECT_EQ(rt::jsonWrite(*upload->member("members")), R"(["f1-upload me.pdf"])");
    const rt::JsonValue* f1 = upload->member("files")->member("f1");
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->member("displayName")->stringValue(), "upload me.pdf");
    EXPECT_EQ(rt::jsonWrite(*f1->member("meta")), R"(["order 17","net 30"])");
    EXPECT_EQ(leftovers(dir_.file("tmp")), std::set<std::string>{});
    // "upload" other than true means no upload.
    const int64_t plain =
        sign(alice, input, dir_.file("out/signed2.pdf"), R"({"upload":1,"meta":["x"]})");
    ASSERT_NE(plain, 0);
    EXPECT_TRUE(
        transaction(R(lib().kessvoGetTransactionIds(plain)))->root().member("upload")->isNull());
}

// Two signed invoices and a plain PDF (of the same file name as one of them) make a container
// that bob opens: the signed ones as they were, the plain one signed; all three validate.
TEST_F(TarvelExports, ContainerOfSignedInvoicesComposesAndOpens) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    ASSERT_EQ(::mkdir(dir_.file("files/a").c_str(), 0700), 0);
    const std::string first = dir_.file("files/a/invoice.pdf");
    ASSERT_NE(sign(alice, pdf("basic.pdf", "in1.pdf"), first), 0) << lastError();
    const std::string second = dir_.file("files/second.PDF");
    ASSERT_NE(sign(alice, pdf("objstm.pdf", "in2.pdf"), second), 0) << lastError();
    const std::string plain = pdf("chain3.pdf", "invoice.pdf");
    const std::string firstBytes = readFile(first), plainBytes = readFile(plain);
    const std::string list = R"({")" + first + R"(":{},")" + second + R"(":{},")" + plain +
                             R"(":{"upload":false,"meta":["m"]}})";
    const std::string output = dir_.file("out/invoices.kvc");
    const int64_t op =
        lib().kessvoComposeTarvel(alice, T(output), T(list), T("Invoices"), T("bob@example.com"),
                                  T("March"), T("Alice"), T(""), 5);
    ASSERT_NE(op, 0) << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(member(transaction(R(lib().kessvoGetTransactionIds(op))), "protocol"), "A");
    EXPECT_EQ(readFile(first), firstBytes);
    EXPECT_EQ(readFile(plain), plainBytes);
    EXPECT_EQ(leftovers(dir_.file("tmp")), std::set<std::string>{}) << "the copies are gone";

    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    const int64_t opened = lib().kessvoDecryptContainer(bob, T(output));
    ASSERT_NE(opened, 0) << lastError();
    EXPECT_EQ(R(lib().kessvoParseHeader(opened, T("Type"))), "tarvel");
    const std::string files = R(lib().kessvoParseFileList(opened));
    std::vector<std::string> names;
    for (size_t start = 0; start < files.size();) {
        size_t end = files.find('|', start);
        if (end == std::string::npos) end = files.size();
        const std::string row = files.substr(start, end - start);
        start = end + 1;
        if (row.empty()) continue;
        const size_t tab = row.find('\t');
        const std::string name = row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1);
        names.push_back(name);
        const std::string target = dir_.file("out/x-" + name);
        ASSERT_EQ(lib().kessvoParseExtractFile(opened, std::stoll(row), T(target)), 1) << row;
        if (name == "invoice.pdf") {
            EXPECT_EQ(readFile(target), firstBytes);
        }
        if (name == "invoice_tarvel.pdf") {
            EXPECT_EQ(readFile(target).compare(0, plainBytes.size(), plainBytes), 0);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"invoice.pdf", "invoice_tarvel.pdf", "second.PDF"}))
        << files;
    const int64_t v = validator();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(member(rt::jsonParse(validate(v, dir_.file("out/x-" + name))), "Result"),
                  "valid");
    }
}

// Two PDFs of the same file name from different folders are both signed and both go in.
TEST_F(TarvelExports, SameFileNamesDoNotReplaceEachOther) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    ASSERT_EQ(::mkdir(dir_.file("files/x").c_str(), 0700), 0);
    const std::string one = pdf("basic.pdf", "invoice.pdf");
    const std::string two = file("x/invoice.pdf", readFile(pdfs_->path() + "/objstm.pdf"));
    const std::string list = R"({")" + one + R"(":{},")" + two + R"(":{}})";
    const std::string output = dir_.file("out/two.kvc");
    ASSERT_NE(lib().kessvoComposeTarvel(alice, T(output), T(list), T("b"), T("bob@example.com"),
                                        T("s"), T(""), T(""), 1),
              0)
        << lastError();
    const int64_t bob = loggedIn("bob");
    ASSERT_NE(bob, 0);
    const int64_t opened = lib().kessvoDecryptContainer(bob, T(output));
    ASSERT_NE(opened, 0) << lastError();
    const std::string files = R(lib().kessvoParseFileList(opened));
    size_t count = 0;
    for (size_t at = files.find("\tinvoice_tarvel.pdf\t"); at != std::string::npos;
         at = files.find("\tinvoice_tarvel.pdf\t", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << files;
}

// A file list of `paths`, each without options.
std::string fileList(const std::vector<std::string>& paths) {
    rt::JsonDocumentPtr d = rt::jsonNewDocument();
    for (const std::string& p : paths) d->root().setMember(p)->setObject();
    return rt::jsonWrite(d->root());
}

// The file names of a list's members in the order the library works through them: the order in
// which the JSON reader gives an object's members, not the order of the text.
std::vector<std::string> visitingOrder(const std::string& list) {
    const rt::JsonDocumentPtr d = rt::jsonParse(list);
    std::vector<std::string> names;
    if (d)
        for (const rt::JsonMember* m : std::as_const(*d).root().members())
            names.push_back(m->key.substr(m->key.rfind('/') + 1));
    return names;
}

// A name for a folder below `files` in which a.pdf, b.pdf and c.pdf are visited in `order`, ""
// when none turns up. The order depends on the whole path, so the folder is searched for: names
// of two characters tried in turn, which vary the paths enough for every order to appear.
std::string folderVisitedInOrder(const std::string& files, const std::vector<std::string>& order) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (char first : alphabet)
        for (char second : alphabet) {
            const std::string name = std::string("order-") + first + second;
            const std::string folder = files + "/" + name + "/";
            if (visitingOrder(fileList({folder + "a.pdf", folder + "b.pdf", folder + "c.pdf"})) ==
                order)
                return name;
        }
    return "";
}

// A failing member deletes only the copies this call made: the inputs, an earlier container at
// the output path and the files of other callers stay; the members signed before the failing one
// stay registered; a refused list registers nothing.
TEST_F(TarvelExports, ContainerFailuresDeleteOnlyTheCallsCopies) {
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    const std::string output = dir_.file("out/invoices.kvc");
    writeFile(output, "an older container");
    writeFile(userTemp(dir_.file("tmp")) + "/a_tarvel.pdf", "not ours");
    const std::set<std::string> tmpBefore = leftovers(dir_.file("tmp"));
    ASSERT_EQ(tmpBefore.size(), 1u);
    auto compose = [&](const std::vector<std::string>& paths) {
        return lib().kessvoComposeTarvel(alice, T(output), T(fileList(paths)), T("body"),
                                         T("bob@example.com"), T("s"), T(""), T(""), 1);
    };
    auto registrations = [&] { return rt::jsonParse(adminGet("transactions"))->root().size(); };

    // Two good invoices and a broken one, in each order the library can visit them: every
    // invoice visited before the broken one is signed and registered.
    struct Row {
        std::vector<std::string> order;
        size_t registered;
    };
    std::string a;
    for (const Row& row : {Row{{"a.pdf", "b.pdf", "c.pdf"}, 2}, Row{{"c.pdf", "a.pdf", "b.pdf"}, 0},
                           Row{{"b.pdf", "c.pdf", "a.pdf"}, 1}}) {
        const std::string folder = folderVisitedInOrder(dir_.file("files"), row.order);
        SCOPED_TRACE(row.order[0] + " " + row.order[1] + " " + row.order[2] + " in " + folder);
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(::mkdir(dir_.file("files/" + folder).c_str(), 0700), 0);
        a = pdf("basic.pdf", folder + "/a.pdf");
        const std::string b = pdf("objstm.pdf", folder + "/b.pdf");
        const std::string c = file(folder + "/c.pdf", "%PDF-1.4\nnot really\n");
        ASSERT_EQ(visitingOrder(fileList({a, b, c})), row.order);
        const std::set<std::string> filesBefore = listTree(dir_.file("files"));
        const size_t registeredBefore = registrations();

        EXPECT_EQ(compose({a, b, c}), 0);
        EXPECT_EQ(lastError(), 99);
        EXPECT_EQ(registrations() - registeredBefore, row.registered);
        EXPECT_EQ(listTree(dir_.file("files")), filesBefore);
        EXPECT_EQ(leftovers(dir_.file("tmp")), tmpBefore);
        EXPECT_EQ(readFile(output), "an older container");
    }
    const size_t registered = registrations();

    // A member that is no PDF by name stops the list before anything is signed.
    EXPECT_EQ(compose({a, file("notes.txt", "x")}), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(registrations(), registered);
    struct Case {
        std::string list;
        std::string recipients;
        int64_t code;
    };
    for (const Case& c : std::vector<Case>{{"", "bob@example.com", 77},
                                           {"[]", "bob@example.com", 77},
                                           {"{}", "bob@example.com", 77},
                                           {"{\"" + a + "\":{}}", "bob@example.com;x@y.de", 79},
                                           {"{\"" + a + "\":{}}", "", 64}}) {
        SCOPED_TRACE(c.list + " " + c.recipients);
        EXPECT_EQ(lib().kessvoComposeTarvel(alice, T(output), T(c.list), T("b"), T(c.recipients),
                                            T("s"), T(""), T(""), 1),
                  0);
        EXPECT_EQ(lastError(), c.code);
    }
    EXPECT_EQ(registrations(), registered);
    EXPECT_EQ(leftovers(dir_.file("tmp")), tmpBefore);
    EXPECT_EQ(readFile(output), "an older container");
    // The session handle is checked after the list.
    EXPECT_EQ(lib().kessvoComposeTarvel(0, T(output), T("{\"" + a + "\":{}}"), T("b"),
                                        T("bob@example.com"), T("s"), T(""), T(""), 1),
              0);
    EXPECT_EQ(lastError(), 64);
}

// Where /proc is not mounted, as root and as an unprivileged user: a PDF signed into a container
// (its signed copy, the body and the upload zip are work files without a name) that bob opens;
// the extracted copy validates and the upload carries the signed copy.
class TarvelWithoutProc : public TarvelExports, public ::testing::WithParamInterface<uid_t> {};

TEST_P(TarvelWithoutProc, SignedInvoiceContainerComposesAndOpens) {
    const uid_t user = GetParam();
    const std::string input = pdf("basic.pdf", "Rechnung März.pdf");
    const std::string inputBytes = readFile(input);
    const std::string output = dir_.file("out/invoices.kvc");
    writeFile(output, "an older container");
    const std::string ca = dir_.file("ca.pem");
    writeFile(ca, readFile(standin().caFile()));
    handOverTree(dir_.path(), user);
    const std::string signedName = "Rechnung März_tarvel.pdf";
    const std::string extracted = dir_.file("out/x-" + signedName);

    const ProcFreeRun run = runWithoutProc(user, [&]() -> std::string {
        lib().kessvoSetCACertFile(T(ca));
        const int64_t alice = loggedIn("alice");
        if (alice == 0) return "alice cannot log in: " + std::to_string(lastError());
        const int64_t op = lib().kessvoComposeTarvel(
            alice, T(output), T(request(input, R"({"upload":true,"meta":["m"]})")), T("Invoices"),
            T("bob@example.com"), T("März"), T("Alice"), T(""), 5);
        if (op == 0) return "composing failed with " + std::to_string(lastError());
        writeFile(dir_.file("out/tids"), R(lib().kessvoGetTransactionIds(op)));
        std::string failure;
        const int64_t opened = openedByBob(output, &failure);
        if (opened == 0) return failure;
        const std::string files = R(lib().kessvoParseFileList(opened));
        const size_t at = files.find("\t" + signedName + "\t");
        if (at == std::string::npos) return "no signed copy in " + files;
        const size_t start = files.rfind('|', at);
        const int64_t index = std::stoll(files.substr(start == std::string::npos ? 0 : start + 1));
        if (lib().kessvoParseExtractFile(opened, index, T(extracted)) != 1)
            return "extracting failed with " + std::to_string(lastError());
        return "";
    });
    if (run.skipped) GTEST_SKIP() << run.failure;
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(readFile(input), inputBytes);
    EXPECT_EQ(readFile(extracted).compare(0, inputBytes.size(), inputBytes), 0);
    EXPECT_EQ(member(rt::jsonParse(validate(validator(), extracted)), "Result"), "valid");
    const rt::JsonDocumentPtr t = transaction(readFile(dir_.file("out/tids")));
    ASSERT_TRUE(t);
    EXPECT_EQ(member(t, "protocol"), "A");
    const rt::JsonValue* upload = t->root().member("upload");
    ASSERT_TRUE(upload && upload->isObject());
    EXPECT_EQ(rt::jsonWrite(*upload->member("members")),
              rt::jsonWrite(rt::jsonParse("[\"f1-" + signedName + "\"]")->root()));
    EXPECT_EQ(leftovers(dir_.file("tmp")), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Users, TarvelWithoutProc, ::testing::Values(kStayRoot, kNobody),
                         [](const auto& info) { return info.param == 0 ? "Root" : "Nobody"; });

}  // namespace
}  // namespace kvtest
