// Composing containers against the stand-in provider. Every container is read back by the
// stand-in's independent strict reader (tests/provider/kvc.py) with the message key the
// stand-in recovered from keyAndHash; failures must leave no output and no working files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container/composer.h"
#include "container/container_format.h"
#include "container/enforced_documents.h"
#include "container/payment_request.h"
#include "foundation/json_access.h"
#include "foundation/room_report.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "session/standin_fixture.h"
#include "support/attachment_shapes.h"
#include "support/file_size_limit.h"
#include "support/header_one_more.h"
#include "support/sample_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::writeFile;

using kvtest::randomBytes;
using kvtest::textOfSize;

// Writes a text as a quoted JSON string, so that paths and documents with quotes, backslashes or
// line feeds can be joined into the hand-built JSON of the tests without breaking it.
std::string jsonText(const std::string& text) {
    rt::JsonValue value;
    value.setString(text);
    return rt::jsonWrite(value);
}

// Each test gets its own folder with three parts: "home" for the cache of enforced documents,
// "tmp" for working files, and "files" for sources and outputs. Keeping them apart lets
// expectNoWorkingFiles and expectOnly each look at one part without seeing the others. The guards
// of the environment are declared after dir_, so they are destroyed before the folder they point
// into.
class ComposeTest : public kvtest::StandinSessionTest {
  protected:
    // The base class comes first because standin() is used below. The empty list of enforced
    // documents means that a container holds just the body and the test's own attachments until a
    // test posts documents itself; the entry counts rely on that.
    void SetUp() override {
        StandinSessionTest::SetUp();
        home_ = std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home"));
        tmp_ = std::make_unique<kvtest::ScopedEnv>("TMPDIR", dir_.file("tmp"));
        ASSERT_EQ(rt::createFolder(dir_.file("home"), 0700), 0);
        ASSERT_EQ(rt::createFolder(dir_.file("tmp"), 0700), 0);
        ASSERT_EQ(rt::createFolder(dir_.file("files"), 0700), 0);
        ASSERT_TRUE(standin().admin("POST", "enforced", "[]"));
    }
    // The sessions are taken down while HOME and TMPDIR still point into the test's folder. The
    // two variables are released only afterwards, in the reverse of the order in which they were
    // set.
    void TearDown() override {
        StandinSessionTest::TearDown();
        tmp_.reset();
        home_.reset();
    }

    // A logged-in session with the account's own identity (empty `user` identity: built-in).
    SdkSession* withIdentity(const std::string& user) {
        // Null stands for an unknown account, an account without identities or a failed login, so
        // callers check for null before they go on. The identity file is put beside "files", not
        // in it, where expectOnly would count it.
        const kvtest::StandinAccount* a = standin().account(user);
        if (!a || a->identities.empty()) return nullptr;
        const std::string path = dir_.file(user + ".id");
        writeFile(path, a->identities[0].identityText);
        SdkSession* s = userSession(user, a->password, path);
        return s && kessvoLogin(s) == 1 ? s : nullptr;
    }

    // The name may hold subfolders, but they have to exist already: only "files" itself is made by
    // SetUp.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file("files/" + name);
        writeFile(path, bytes);
        return path;
    }

    // The strict reader's report of a container, with the parts extracted into `extractTo`.
    rt::JsonDocumentPtr readBack(const std::string& path, const std::string& extractTo = "") {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         "-B",
                                         kvtest::standinFolder() + "/kvc.py",
                                         path,
                                         "--run-file",
                                         standin().folder() + "/standin-run.json"};
        if (!extractTo.empty()) argv.insert(argv.end(), {"--extract", extractTo});
        std::string out;
        // Starts at a value that is no success, so a process that never ran is not taken for one
        // that ended well. The checks here are EXPECT because a function with a return value
        // cannot use ASSERT; callers test the pointer before they use the report.
        int status = -1;
        EXPECT_EQ(rt::runProcessCapture(argv, "", &out, &status), 0);
        EXPECT_EQ(status, 0) << out;
        rt::JsonDocumentPtr report = rt::jsonParse(out);
        EXPECT_TRUE(report) << out;
        return report;
    }

    rt::JsonDocumentPtr transaction(const std::string& key) {
        std::string answer;
        EXPECT_TRUE(standin().admin("GET", "transactions/" + key, "", &answer)) << answer;
        return rt::jsonParse(answer);
    }

    // Nothing of a composition is left in the temporary folder.
    void expectNoWorkingFiles() {
        // A folder of its own may stay behind in the temporary folder, but it has to be empty.
        // That is why the listing goes one level down and counts what is inside each name.
        const std::string temp = dir_.file("tmp");
        std::vector<std::string> names;
        rt::listFolder(temp, &names);
        for (const std::string& name : names) {
            std::vector<std::string> inside;
            rt::listFolder(temp + "/" + name, &inside);
            EXPECT_TRUE(inside.empty()) << name << " holds " << inside.size() << " entries";
        }
    }

    // Only the files a test put there stay in its folder of sources and outputs.
    void expectOnly(const std::vector<std::string>& wanted) {
        // Both lists are sorted, since a folder is listed in no promised order. The comparison is
        // exact: a missing file fails it just as a leftover one does.
        std::vector<std::string> names;
        rt::listFolder(dir_.file("files"), &names);
        std::sort(names.begin(), names.end());
        std::vector<std::string> sorted = wanted;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted);
    }

    kvtest::TempDir dir_;
    std::unique_ptr<kvtest::ScopedEnv> home_;
    std::unique_ptr<kvtest::ScopedEnv> tmp_;
};

// The strict reader extracts entry `index` (1-based) as "<index>_<safe name>".
std::string extractedFile(const std::string& folder, size_t index) {
    // The underscore belongs to the prefix: without it, entry 1 would also match "10_name". If
    // nothing matches, the returned path names the missing entry, so the failed comparison in the
    // test says which one it was.
    std::vector<std::string> names;
    rt::listFolder(folder, &names);
    const std::string prefix = std::to_string(index) + "_";
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) return folder + "/" + name;
    }
    return folder + "/<entry " + prefix + " missing>";
}

// The "?" keeps a missing field apart from an empty one. A test that expects SenderInfo to be ""
// therefore fails if the line is not there at all.
std::string header(const rt::JsonDocumentPtr& report, const char* key) {
    return jsonGetString(jsonGetMember(&report->root(), "header", rt::kJsonObject), key, "?");
}

// The result refers into the report, which has to outlive it. A report without a list gives an
// empty static value instead, so size() is 0 and the count check fails before an element is asked
// for.
const rt::JsonValue& entries(const rt::JsonDocumentPtr& report) {
    static const rt::JsonValue none;
    const rt::JsonValue* list = jsonGetMember(&report->root(), "entries", rt::kJsonArray);
    return list ? *list : none;
}

TEST_F(ComposeTest, BodyOnlyContainerIsRegisteredAndReadsBack) {
    SdkSession* s = loggedIn("carol");  // built-in default identity
    ASSERT_NE(s, nullptr);
    const std::string out = dir_.file("files/body-only.kvc");
    const std::string body = "Hello Bob,\nplain text with ümlauts and 日本語.\n";
    // The recipient is handed over with a space on each side and has to come back trimmed, both in
    // the operation object and in the header.
    OpObj* op =
        kvComposeContainer(s, out, "", body, " bob@example.com ", "Greetings", "", "", "", 7, "");
    ASSERT_NE(op, nullptr) << lastError();
    EXPECT_EQ(op->containerPath, out);
    EXPECT_EQ(op->recipients, "bob@example.com");
    EXPECT_EQ(op->subject, "Greetings");
    EXPECT_EQ(op->cipher, "cbc-aes-256");
    // Key and vector are held as hex text: 32 bytes of an AES-256 key make 64 digits, and the 16
    // bytes of a block make 32.
    EXPECT_EQ(op->messageKey.size(), 64u);
    EXPECT_EQ(op->iv.size(), 32u);
    EXPECT_FALSE(op->tids.empty());

    rt::JsonDocumentPtr report = readBack(out);
    ASSERT_TRUE(report);
    EXPECT_EQ(jsonGetString(&report->root(), "containerHash", ""), op->containerHash);
    EXPECT_EQ(jsonGetString(&report->root(), "body", ""), body);
    EXPECT_EQ(header(report, "Type"), "velmo");
    EXPECT_EQ(header(report, "Recipient"), "bob@example.com");
    EXPECT_EQ(header(report, "Sender"), "Carol Example");  // the account holder's name
    EXPECT_EQ(header(report, "SenderAddress"), "carol@example.com");
    EXPECT_EQ(header(report, "SenderInfo"), "");
    EXPECT_EQ(header(report, "Cipher"), "cbc-aes-256|" + op->iv);
    EXPECT_EQ(header(report, "BodyFormat"), "ASCII");
    EXPECT_EQ(header(report, "FileCount"), "1");
    EXPECT_EQ(header(report, "Certificate"), s->identity.PublicCertificate);
    ASSERT_EQ(entries(report).size(), 1u);
    const rt::JsonValue* e = entries(report).element(0);
    EXPECT_EQ(jsonGetString(e, "storedName", ""), "part_0.asc");
    EXPECT_EQ(jsonGetString(e, "name", ""), "body.asc");
    EXPECT_EQ(jsonGetInteger(e, "offset", -1), 0);
    // The stored entry is three bytes longer than the text the reader gives back as the body. The
    // size is counted in bytes, so the umlaut and the Japanese characters count with their UTF-8
    // length.
    EXPECT_EQ(jsonGetInteger(e, "size", -1), static_cast<int64_t>(body.size()) + 3);

    rt::JsonDocumentPtr t = transaction(op->containerHash);
    ASSERT_TRUE(t);
    EXPECT_EQ(jsonGetString(&t->root(), "messageKey", ""), op->messageKey);
    EXPECT_EQ(jsonGetInteger(&t->root(), "days", -1), 7);
    EXPECT_EQ(jsonGetString(&t->root(), "protocol", "?"), "");
    expectNoWorkingFiles();
    expectOnly({"body-only.kvc"});
}

// The flags are written down by hand, not worked out by the code under test. 249 bytes of text go
// without Z and 250 bytes with it; photo.jpg and movie.MP4 go without it although they are far
// larger, while the equally random data.bin has it. Capitals in an extension make no difference to
// this, and an empty file has to survive as well.
TEST_F(ComposeTest, ManyAttachmentsDecryptToTheirBytes) {
    SdkSession* s = withIdentity("alice");
    ASSERT_NE(s, nullptr);
    struct Attachment {
        std::string name;
        std::string bytes;
        const char* flags;
    } attachments[] = {
        {"report.TXT", textOfSize(1000), "ZA"},
        {"photo.jpg", randomBytes(5000), "A"},
        {"empty.txt", "", "A"},
        {"Grüße – 日本.txt", textOfSize(3000), "ZA"},
        {"small.csv", textOfSize(249), "A"},
        {"NOEXT", textOfSize(250), "ZA"},
        {"movie.MP4", randomBytes(70000), "A"},
        {"data.bin", randomBytes(40000), "ZA"},
    };
    std::string list = "{";
    for (const Attachment& a : attachments) {
        list += (list.size() > 1 ? "," : "") + jsonText(file(a.name, a.bytes)) + ":{}";
    }
    list += "}";
    const std::string body = "<HTML><body><p>Figures attached.</p></body></HTML>";
    const std::string out = dir_.file("files/many.kvc");
    OpObj* op = kvComposeContainer(
        s, out, list, body, "bob@example.com , carol@example.com;;bob@example.com;Bob@example.com",
        "Figures", "ignored for own identities", "", "alice@example.com", 30, "");
    ASSERT_NE(op, nullptr) << lastError();

    const std::string extracted = dir_.file("extracted");
    rt::JsonDocumentPtr report = readBack(out, extracted);
    ASSERT_TRUE(report);
    EXPECT_EQ(header(report, "Recipient"), "bob@example.com;carol@example.com;Bob@example.com");
    EXPECT_EQ(header(report, "Sender"), "Alice Example (Example GmbH)");
    EXPECT_EQ(header(report, "SenderAddress"), "alice@example.com");
    EXPECT_EQ(header(report, "BodyFormat"), "HTML");
    EXPECT_EQ(header(report, "BodyFilename"), "body.htm");
    EXPECT_EQ(jsonGetString(&report->root(), "body", ""), body);
    const size_t count = std::size(attachments);
    ASSERT_EQ(entries(report).size(), count + 1);
    EXPECT_EQ(header(report, "FileCount"), std::to_string(count + 1));

    // Members come in the JSON object's member order: match them by name.
    rt::JsonDocumentPtr parsed = rt::jsonParse(list);
    // The same list is parsed again to learn the order in which the members are walked, since that
    // need not be the order of the array above.
    const std::vector<rt::JsonMember*> order = parsed->root().members();
    for (size_t i = 0; i < count; ++i) {
        // Three numberings meet here. Element 0 is the body, so attachment i is element i + 1 and
        // is stored as part i + 1, while the reader counts its extracted files from 1, which makes
        // it i + 2. The first attachment is element 1, "part_1" and the file that starts with
        // "2_".
        const rt::JsonValue* e = entries(report).element(i + 1);
        const std::string name = jsonGetString(e, "name", "");
        EXPECT_EQ(dir_.file("files/" + name), order[i]->key);
        const Attachment* a = nullptr;
        for (const Attachment& candidate : attachments) {
            if (candidate.name == name) a = &candidate;
        }
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(jsonGetString(e, "flags", ""), a->flags) << name;
        EXPECT_EQ(jsonGetInteger(e, "size", -1), static_cast<int64_t>(a->bytes.size())) << name;
        EXPECT_EQ(jsonGetString(e, "storedName", ""),
                  "part_" + std::to_string(i + 1) + "." + fileExtension(name));
        const std::string copy = extractedFile(extracted, i + 2);
        // Compared inside EXPECT_TRUE, so that a difference prints the name and not up to 70000
        // random bytes.
        EXPECT_TRUE(readFile(copy) == a->bytes) << name << " extracted as " << copy;
    }
    rt::JsonDocumentPtr t = transaction(op->containerHash);
    ASSERT_TRUE(t);
    EXPECT_EQ(jsonGetString(&t->root(), "messageKey", ""), op->messageKey);
    // This session brought its own identity, so the registration has to carry a hash of it.
    EXPECT_NE(jsonGetString(&t->root(), "senderIdentityHash", ""), "");
    EXPECT_EQ(jsonGetString(&t->root(), "commAddress", "?"), "alice@example.com");
    expectNoWorkingFiles();
}

// Three entries ask for an upload, but the one that is also marked "tarvel" is left out, which
// makes two. Of the meta list only the texts are kept: ["offer",7,"2024"] becomes "offer" and
// "2024", and an entry without meta gives an empty list.
TEST_F(ComposeTest, UploadEntriesReachTheProviderEncrypted) {
    SdkSession* s = withIdentity("alice");
    ASSERT_NE(s, nullptr);
    const std::string a = file("offer.pdf", textOfSize(2000));
    const std::string b = file("terms.txt", textOfSize(100));
    const std::string invoice = file("invoice.pdf", textOfSize(800));
    const std::string list = "{" + jsonText(a) + R"(:{"upload":true,"meta":["offer",7,"2024"]},)" +
                             jsonText(b) + R"(:{"upload":true},)" + jsonText(invoice) +
                             R"(:{"upload":true,"tarvel":true}})";
    OpObj* op = kvComposeContainer(s, dir_.file("files/up.kvc"), list, "Body", "bob@example.com",
                                   "Offer", "", "C", "", 3, "token-1");
    ASSERT_NE(op, nullptr) << lastError();
    ASSERT_EQ(op->uploadFiles.size(), 2u);

    rt::JsonDocumentPtr t = transaction(op->containerHash);
    ASSERT_TRUE(t);
    EXPECT_EQ(jsonGetString(&t->root(), "protocol", ""), "C");
    EXPECT_EQ(jsonGetString(&t->root(), "token", ""), "token-1");
    const rt::JsonValue* upload = jsonGetMember(&t->root(), "upload", rt::kJsonObject);
    ASSERT_NE(upload, nullptr);
    const rt::JsonValue* members = jsonGetMember(upload, "members", rt::kJsonArray);
    ASSERT_NE(members, nullptr);
    std::vector<std::string> names;
    for (size_t i = 0; i < members->size(); ++i)
        names.push_back(members->element(i)->stringValue());
    // Upload order follows the entries; the signed invoice is never uploaded.
    std::vector<std::string> expected;
    // The expected names are built from the operation's own list, so the test does not depend on
    // the order of the JSON members. With offer.pdf first they are "f1-offer.pdf" and
    // "f2-terms.txt".
    for (const UploadEntry& u : op->uploadFiles) {
        expected.push_back("f" + std::to_string(expected.size() + 1) + "-" + u.uploadName);
    }
    EXPECT_EQ(names, expected);
    for (const UploadEntry& u : op->uploadFiles) {
        EXPECT_NE(u.uploadName, "invoice.pdf");
        if (u.uploadName == "offer.pdf")
            EXPECT_EQ(u.meta, (std::vector<std::string>{"offer", "2024"}));
        if (u.uploadName == "terms.txt") EXPECT_TRUE(u.meta.empty());
    }
    ASSERT_TRUE(readBack(dir_.file("files/up.kvc")));
    expectNoWorkingFiles();
}

// Each row breaks one rule and leaves the rest valid, so the code can be put down to that rule.
// The account's low level is what makes protocols A and P fail with 76; the other rows use no
// protocol that asks for a higher one, or fail before the level matters.
TEST_F(ComposeTest, RefusalsBeforeAnythingIsCreated) {
    SdkSession* bob = withIdentity("bob");  // authentication level 1
    ASSERT_NE(bob, nullptr);
    const std::string out = dir_.file("files/out.kvc");
    const std::string att = file("a.pdf", textOfSize(500));
    const std::string list = "{" + jsonText(att) + ":{}}";
    struct Case {
        std::string fileList;
        std::string recipients;
        std::string subject;
        std::string protocol;
        int64_t code;
        const char* what;
    } cases[] = {
        {list, "carol@example.com", "s", "X", 77, "unknown protocol"},
        {list, "carol@example.com", "s", "A", 76, "invoice below level 3"},
        {list, "carol@example.com", "s", "P", 76, "payment request below level 3"},
        {list, "carol@example.com;not an address", "s", "", 72, "bad recipient"},
        {list, "carol@@example.com", "s", "", 72, "bad recipient"},
        {"", "carol@example.com", "s", "C", 64, "chat without attachment"},
        {"{}", "carol@example.com", "s", "C", 64, "chat without attachment"},
        {"[1]", "carol@example.com", "s", "", 77, "file list not an object"},
        {"{not json", "carol@example.com", "s", "", 77, "file list not JSON"},
        {list, "carol@example.com", "two\nlines", "", 77, "line feed in the subject"},
        {list, "carol@example.com", "cr\rhere", "", 77, "carriage return in the subject"},
    };
    for (const Case& c : cases) {
        // The last error is kept between calls. Without the reset a row could pass on the code
        // that the row before it left behind.
        setLastError(0);
        EXPECT_EQ(kvComposeContainer(bob, out, c.fileList, "body", c.recipients, c.subject, "",
                                     c.protocol, "", 1, ""),
                  nullptr)
            << c.what;
        EXPECT_EQ(lastError(), c.code) << c.what;
        // A refused composition must not leave a half-filled operation object on the session.
        EXPECT_EQ(bob->opObjects.size(), 0u) << c.what;
    }
    EXPECT_EQ(standin().requestCount("newTransaction"), 0);
    expectNoWorkingFiles();
    expectOnly({"a.pdf"});

    setLastError(0);
    EXPECT_EQ(kvComposeContainer(nullptr, out, "", "b", "", "", "", "", "", 0, ""), nullptr);
    EXPECT_EQ(lastError(), 64);
    // This account is opened but not logged in, which has a code of its own, 66, next to 64 for no
    // session at all.
    SdkSession* offline = account("carol");
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(kvComposeContainer(offline, out, "", "b", "", "", "", "", "", 0, ""), nullptr);
    EXPECT_EQ(lastError(), 66);
}

// Two ways to an overlong header, with different answers. Too many recipients give the general
// code 77, as fewer files would not help; too many attachments give kSdkTooManyAttachments, which
// the sender can act on.
TEST_F(ComposeTest, HeaderBeyondTheReadersWindowIsRefused) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    std::string recipients;
    // The addresses are all different, so none is dropped as a duplicate. Together they make
    // 35,290 characters: 22 fixed ones and the number's digits for each of the 1400.
    for (int i = 0; i < 1400; ++i) recipients += "recipient" + std::to_string(i) + "@example.com;";
    const std::string big = file("big.txt", textOfSize(1 << 20));
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, dir_.file("files/wide.kvc"), "{" + jsonText(big) + ":{}}", "b",
                                 recipients, "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 77);
    expectNoWorkingFiles();
    expectOnly({"big.txt"});

    // Many attachments push the header past the window too: refused as too many, before
    // anything is made.
    std::string list = "{";
    for (int i = 0; i < 260; ++i) {
        list += (i ? "," : "") +
                jsonText(file("attachment-with-a-long-name-" + std::to_string(i) + ".txt", "x")) +
                ":{}";
    }
    list += "}";
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, dir_.file("files/many.kvc"), list, "b", "bob@example.com", "s",
                                 "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), kSdkTooManyAttachments);
    // The count covers the whole test, so it also shows that the refusal for the recipients came
    // before any registration.
    EXPECT_EQ(standin().requestCount("newTransaction"), 0);
    expectNoWorkingFiles();
}

// Whether a set goes is decided by the header its parts really give, before anything is
// registered. For each shape of names, more files than fit are refused (86) with the count that
// fits in the last progress status; that many go and one more does not, and the written header
// with one more such file, worked out from the format alone, is beyond the readers' window. The
// tree before the header was estimated composed exactly the sets whose real header fits: what it
// sent, this sends.
TEST_F(ComposeTest, AttachmentsGoWhileTheirRealHeaderFits) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    setSessionProgressCallbacks(s, kvtest::ProgressLog::record());
    // The progress texts are UTF-16 and the report is the last of them, so it has to be read
    // before the next composition clears the log. The check for an empty log comes first, since
    // back() must not be called on one; in that case the test fails and an empty report is
    // returned.
    const auto reported = [] {
        RoomReport room;
        const auto& texts = kvtest::ProgressLog::texts;
        EXPECT_TRUE(!texts.empty() && parseRoomReport(rt::utf16ToUtf8(texts.back()), &room));
        return room;
    };
    int shapeNumber = 0;
    for (const kvtest::AttachmentShape& shape : kvtest::attachmentShapes()) {
        SCOPED_TRACE(shape.what);
        constexpr size_t kChosen = 249;
        const std::string folder = "shape" + std::to_string(++shapeNumber);
        std::vector<std::string> paths;
        ASSERT_EQ(rt::createFolder(dir_.file("files/" + folder), 0700), 0);
        for (size_t i = 0; i < kChosen; ++i) {
            // Each file gets a numbered folder of its own, so files of a shape may share one name
            // without overwriting each other.
            const std::string sub = folder + "/" + std::to_string(i);
            ASSERT_EQ(rt::createFolder(dir_.file("files/" + sub), 0700), 0);
            paths.push_back(file(sub + "/" + shape.name(i), shape.content()));
        }
        const std::string out = dir_.file(folder + ".kvc");
        // The first `count` of the files; every file of a shape makes the same lines.
        const auto compose = [&](size_t count) {
            std::string list = "{";
            for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + jsonText(paths[i]) + ":{}";
            // Log and error code are cleared for every run, so the report and the code read
            // afterwards belong to this one.
            kvtest::ProgressLog::reset();
            setLastError(0);
            return kvComposeContainer(s, out, list + "}", "<html><body>Grüße</body></html>",
                                      "bob@example.com", "Angebot €", "", "", "", 1, "");
        };
        const int registered = standin().requestCount("newTransaction");
        OpObj* op = compose(kChosen);
        size_t fitting = kChosen;
        // A shape whose 249 files all fit skips this block and fitting stays at 249. Otherwise the
        // refusal supplies the count, and the second composition has to succeed with exactly that
        // many.
        if (!op) {
            ASSERT_EQ(lastError(), kSdkTooManyAttachments);
            EXPECT_EQ(standin().requestCount("newTransaction"), registered);
            expectNoWorkingFiles();
            const RoomReport room = reported();
            EXPECT_EQ(room.chosen, kChosen);
            fitting = room.fitting;
            // A reported count of 0 would let the next composition pass with the body alone and
            // prove nothing about the attachments.
            ASSERT_GT(fitting, 0u);
            RecordProperty(std::string("fitting_") + shape.what, std::to_string(fitting));
            op = compose(fitting);
        }
        ASSERT_NE(op, nullptr) << lastError();
        kessvoCleanup(op);
        EXPECT_EQ(standin().requestCount("newTransaction"), registered + 1);
        const std::string header = kvtest::containerHeaderText(out);
        EXPECT_LE(static_cast<int64_t>(header.size()), kMaxHeaderBytes);
        // The body counts as a file, so 100 attachments give FileCount=101. The line feeds on both
        // sides make the match exact: 10 is not found inside 101.
        EXPECT_NE(header.find("\nFileCount=" + std::to_string(fitting + 1) + "\n"),
                  std::string::npos);
        readBack(out);
        // With all files sent there is no further one to add, and compose(fitting + 1) would read
        // past the end of paths.
        if (fitting == kChosen) continue;
        // The limit is tested from above in two ways: by the size worked out from the written
        // header, which shows that the refusal is not too cautious, and by a real attempt, which
        // has to report the same count as before although fewer files were chosen.
        EXPECT_GT(kvtest::headerBytesWithOneMore(header), kMaxHeaderBytes);
        EXPECT_EQ(compose(fitting + 1), nullptr);
        EXPECT_EQ(lastError(), kSdkTooManyAttachments);
        const RoomReport again = reported();
        EXPECT_EQ(again.fitting, fitting);
        EXPECT_EQ(again.chosen, fitting + 1);
        EXPECT_EQ(standin().requestCount("newTransaction"), registered + 1);
    }
}

// Every failure runs on the same session and aims at the same output path, where an older file
// lies. Its unchanged text shows that the new container does not take its place until the
// composition has succeeded, and the success at the end shows that the failures left the session
// usable.
TEST_F(ComposeTest, FailuresLeaveNoOutputAndKeepAnEarlierFile) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    const std::string out = file("out.kvc", "an earlier container");
    const std::string present = file("present.txt", textOfSize(1000));

    // A missing attachment fails with the crypto library's code.
    setLastError(0);
    // One attachment exists and one does not, so the list itself is valid and the failure comes
    // from opening a file.
    const std::string missing =
        "{" + jsonText(present) + ":{}," + jsonText(dir_.file("files/missing.txt")) + ":{}}";
    EXPECT_EQ(kvComposeContainer(s, out, missing, "b", "bob@example.com", "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(readFile(out), "an earlier container");
    EXPECT_EQ(s->opObjects.size(), 0u);
    expectNoWorkingFiles();

    // The provider refuses the registration: its code, and still the earlier file.
    ASSERT_TRUE(standin().addFault(R"({"op":"newTransaction","kind":"error","code":44})"));
    setLastError(0);
    const std::string list = "{" + jsonText(present) + ":{}}";
    EXPECT_EQ(kvComposeContainer(s, out, list, "b", "bob@example.com", "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 44);
    EXPECT_EQ(readFile(out), "an earlier container");

    // An answer without ids.
    ASSERT_TRUE(standin().addFault(R"({"op":"newTransaction","kind":"error","status":"OK"})"));
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, out, list, "b", "bob@example.com", "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 59);
    EXPECT_EQ(readFile(out), "an earlier container");

    // The output folder does not exist: 70, nothing registered.
    const int before = standin().requestCount("newTransaction");
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, dir_.file("files/none/out.kvc"), list, "b", "bob@example.com",
                                 "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 70);
    EXPECT_EQ(standin().requestCount("newTransaction"), before);
    expectNoWorkingFiles();
    expectOnly({"out.kvc", "present.txt"});

    // Success replaces the earlier file.
    OpObj* op = kvComposeContainer(s, out, list, "b", "bob@example.com", "s", "", "", "", 1, "");
    ASSERT_NE(op, nullptr) << lastError();
    EXPECT_TRUE(readBack(out));
    expectOnly({"out.kvc", "present.txt"});
}

TEST_F(ComposeTest, AFullDiskLeavesNoContainerAndNoWorkingFiles) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    const std::string out = file("out.kvc", "an earlier container");
    // Both sources are 3 MiB and the limit is 256 KiB, so writing has to fail part of the way. The
    // two kinds differ as in ManyAttachmentsDecryptToTheirBytes: the text gets the flag Z and the
    // clip does not, and both have to end in 70.
    const std::vector<std::string> sources = {file("clip.mp4", randomBytes(3 << 20)),
                                              file("log.txt", textOfSize(3 << 20))};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const int before = standin().requestCount("newTransaction");
        setLastError(0);
        {
            // The block keeps the limit to the composition alone, so the checks after it run
            // without one.
            kvtest::FileSizeLimit limit(256 << 10);
            EXPECT_EQ(kvComposeContainer(s, out, "{" + jsonText(source) + ":{}}", "b",
                                         "bob@example.com", "s", "", "", "", 1, ""),
                      nullptr);
        }
        EXPECT_EQ(lastError(), 70);
        EXPECT_TRUE(readFile(out) == "an earlier container");
        EXPECT_EQ(standin().requestCount("newTransaction"), before);
        EXPECT_EQ(s->opObjects.size(), 0u);
        expectNoWorkingFiles();
    }
    expectOnly({"out.kvc", "clip.mp4", "log.txt"});
}

// Three documents join the body and one attachment, which makes five entries, with the provider's
// documents last and marked E. The third has a name that climbs out of its folder and an address
// of its own, that of logo.jpg, whose bytes are the same, so its hash still matches.
TEST_F(ComposeTest, EnforcedDocumentsAreCachedCheckedAndFlagged) {
    SdkSession* s = loggedIn("bob");  // memberInfo "private member"
    ASSERT_NE(s, nullptr);
    const std::string terms = "Terms and conditions " + textOfSize(600);
    ASSERT_TRUE(standin().admin("POST", "enforced",
                                R"([{"file":"terms.txt","text":)" + jsonText(terms) +
                                    R"(},{"file":"logo.jpg","text":"JPEG"},)"
                                    R"({"file":"../../escape.txt","text":"JPEG","url":")" +
                                    standin().url() + R"(/enforced/logo.jpg"}])"));
    const std::string att = file("note.txt", "short note");
    const std::string out = dir_.file("files/enforced.kvc");
    OpObj* op = kvComposeContainer(s, out, "{" + jsonText(att) + ":{}}", "body",
                                   "carol@example.com", "s", "", "", "", 1, "");
    ASSERT_NE(op, nullptr) << lastError();
    const std::string extracted = dir_.file("extracted");
    rt::JsonDocumentPtr report = readBack(out, extracted);
    ASSERT_TRUE(report);
    EXPECT_EQ(header(report, "SenderInfo"), "non-commercial");
    ASSERT_EQ(entries(report).size(), 5u);
    const char* names[] = {"body.asc", "note.txt", "terms.txt", "logo.jpg", "escape.txt"};
    const char* flags[] = {"A", "A", "EZA", "EA", "EA"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(jsonGetString(entries(report).element(i), "name", ""), names[i]);
        EXPECT_EQ(jsonGetString(entries(report).element(i), "flags", ""), flags[i]);
    }
    EXPECT_TRUE(readFile(extractedFile(extracted, 3)) == terms);
    const std::string cache = dir_.file("home") + "/.kessvo/kessvo_attachments/";
    EXPECT_EQ(cache, enforcedDocumentsFolder());
    EXPECT_EQ(readFile(cache + "terms.txt"), terms);
    EXPECT_EQ(readFile(cache + "escape.txt"), "JPEG");
    // Taken literally, "../../escape.txt" would lead from home/.kessvo/kessvo_attachments to
    // home/escape.txt. A size of -1 means that no file is there, nor one folder further up.
    EXPECT_EQ(rt::fileSize(dir_.file("home") + "/escape.txt"), -1);
    EXPECT_EQ(rt::fileSize(dir_.file("escape.txt")), -1);
    const int downloads = standin().requestCount("download");
    EXPECT_EQ(downloads, 3);

    // Cached copies are reused; a damaged copy is downloaded again.
    writeFile(cache + "logo.jpg", "damaged");
    ASSERT_NE(kvComposeContainer(s, dir_.file("files/again.kvc"), "", "body", "carol@example.com",
                                 "s", "", "", "", 1, ""),
              nullptr);
    // One more download, not three: the hash of each cached copy is checked, and just the damaged
    // one is fetched again.
    EXPECT_EQ(standin().requestCount("download"), downloads + 1);
    EXPECT_EQ(readFile(cache + "logo.jpg"), "JPEG");
}

// The address is the provider's to choose, plain http as well: what makes the document the
// provider's is its hash, which came in the provider's sealed answer.
TEST_F(ComposeTest, EnforcedDocumentsComeFromTheAddressTheProviderNames) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    const std::string terms = "Bedingungen € Условия 条款 שירות 📄 " + textOfSize(300);
    std::string named;
    ASSERT_TRUE(standin().admin(
        "POST", "enforced", R"([{"file":"AGB €.txt","plain":true,"text":)" + jsonText(terms) + "}]",
        &named));
    rt::JsonDocumentPtr list = rt::jsonParse(named);
    ASSERT_TRUE(list && list->root().isArray() && list->root().size() == 1u) << named;
    const std::string url = jsonGetString(list->root().element(0), "url", "");
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

    const int downloads = standin().requestCount("download");
    const std::string out = dir_.file("files/plain.kvc");
    OpObj* op = kvComposeContainer(s, out, "", "body", "bob@example.com", "s", "", "", "", 1, "");
    ASSERT_NE(op, nullptr) << lastError();
    EXPECT_EQ(standin().requestCount("download"), downloads + 1);
    const std::string extracted = dir_.file("extracted");
    rt::JsonDocumentPtr report = readBack(out, extracted);
    ASSERT_TRUE(report);
    ASSERT_EQ(entries(report).size(), 2u);
    EXPECT_EQ(jsonGetString(entries(report).element(1), "name", ""), "AGB €.txt");
    EXPECT_EQ(jsonGetString(entries(report).element(1), "flags", "").substr(0, 1), "E");
    EXPECT_TRUE(readFile(extractedFile(extracted, 2)) == terms);

    // Over plain http as over https, bytes that are not the provider's document are refused.
    ASSERT_TRUE(standin().admin("POST", "enforced",
                                R"([{"file":"AGB 2.txt","plain":true,"text":"changed","hash":")" +
                                    std::string(64, 'A') + R"("}])"));
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, dir_.file("files/refused.kvc"), "", "body", "bob@example.com",
                                 "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 99);
    EXPECT_EQ(rt::fileSize(dir_.file("files/refused.kvc")), -1);
    EXPECT_EQ(standin().requestCount("download"), downloads + 2);
}

// Two sessions compose at once and share one cache folder through HOME. A copy seen half-written
// by the other thread would fail its hash check and with it the composition, so both codes have to
// be 0 and the file has to be whole after every round.
TEST_F(ComposeTest, ConcurrentCompositionsShareTheDocumentCache) {
    const std::string terms = textOfSize(200000);
    ASSERT_TRUE(standin().admin("POST", "enforced",
                                R"([{"file":"terms.txt","text":)" + jsonText(terms) + "}]"));
    std::vector<SdkSession*> sessions = {loggedIn("carol"), loggedIn("bob")};
    ASSERT_NE(sessions[0], nullptr);
    ASSERT_NE(sessions[1], nullptr);
    for (int round = 0; round < 3; ++round) {
        // A stale copy makes both refresh the document at the same time.
        writeFile(enforcedDocumentsFolder() + "terms.txt", "stale");
        // A thread that never gets to its result leaves -1, which is not mistaken for success.
        // Each thread writes its own element, so no lock is needed.
        std::vector<int64_t> codes(2, -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the thread runs.
            // The error code is reset and read inside the thread that composes, so each result is
            // tied to its own call.
            threads.emplace_back([&, i] {
                setLastError(0);
                const std::string out = dir_.file("files/c" + std::to_string(i) + ".kvc");
                OpObj* op = kvComposeContainer(sessions[i], out, "", "body", "alice@example.com",
                                               "s", "", "", "", 1, "");
                codes[i] = op ? 0 : lastError();
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(codes, (std::vector<int64_t>{0, 0})) << "round " << round;
        EXPECT_TRUE(readFile(enforcedDocumentsFolder() + "terms.txt") == terms);
    }
    expectNoWorkingFiles();
}

// A document that the provider demands and that cannot be had stops the whole composition with 99,
// even if the one before it was fine, as in the first row. A container without it must not be made
// or registered.
TEST_F(ComposeTest, EnforcedDocumentFailuresFailTheComposition) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    const std::string out = dir_.file("files/out.kvc");
    const std::string good = R"({"file":"terms.txt","text":"T"})";
    // The rows with a local address state this same text, so the hash would match if the file were
    // read. Only the refusal of the address itself can make them fail.
    const std::string local = file("secret.txt", "Geheim € секрет");
    struct Case {
        std::string documents;
        const char* what;
    } cases[] = {
        {"[" + good + R"(,{"file":"bad.txt","text":"B","hash":")" + std::string(64, '0') + R"("}])",
         "hash mismatch"},
        {R"([{"file":"plain.txt","text":"P","url":"http://127.0.0.1:9/plain.txt"}])",
         "plain http download fails"},
        // The provider's hash is that of a file of this computer: a file address would put it
        // into the container, and a failure or not would tell the provider what the file holds.
        {R"([{"file":"local.txt","text":"Geheim € секрет","url":"file://)" + local + R"("}])",
         "file URL"},
        {R"([{"file":"local.txt","text":"Geheim € секрет","url":")" + local + R"("}])",
         "no scheme"},
        {R"([{"file":"..","text":"P"}])", "unsafe name"},
        {R"([{"file":"gone.txt","text":"P","url":"https://127.0.0.1:9/gone.txt"}])",
         "download fails"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().admin("POST", "enforced", c.documents)) << c.what;
        setLastError(0);
        EXPECT_EQ(kvComposeContainer(s, out, "", "body", "bob@example.com", "s", "", "", "", 1, ""),
                  nullptr)
            << c.what;
        EXPECT_EQ(lastError(), 99) << c.what;
        EXPECT_EQ(rt::fileSize(out), -1) << c.what;
    }
    EXPECT_EQ(standin().requestCount("newTransaction"), 0);
    expectNoWorkingFiles();

    // No answer to requestEnforced: 59.
    ASSERT_TRUE(standin().admin("POST", "enforced", "[]"));
    ASSERT_TRUE(standin().addFault(R"({"op":"requestEnforced","kind":"garbage"})"));
    setLastError(0);
    EXPECT_EQ(kvComposeContainer(s, out, "", "body", "bob@example.com", "s", "", "", "", 1, ""),
              nullptr);
    EXPECT_EQ(lastError(), 59);
}

// The function sets the protocol P by itself, and the container's type becomes "dunrix" where an
// ordinary one has "velmo". Alice's session passes the level check that refuses Bob's with 76.
TEST_F(ComposeTest, PaymentRequestNeedsOneRecipientAndLevelThree) {
    SdkSession* alice = withIdentity("alice");
    ASSERT_NE(alice, nullptr);
    const std::string pdf = file("request.pdf", textOfSize(1500));
    const std::string list = "{" + jsonText(pdf) + ":{}}";
    const std::string out = dir_.file("files/pay.kvc");
    OpObj* op = kvComposeDunrix(alice, out, list, "Please pay.", "bob@example.com", "Invoice 7", "",
                                "", 14);
    ASSERT_NE(op, nullptr) << lastError();
    rt::JsonDocumentPtr report = readBack(out);
    ASSERT_TRUE(report);
    EXPECT_EQ(header(report, "Type"), "dunrix");
    rt::JsonDocumentPtr t = transaction(op->containerHash);
    ASSERT_TRUE(t);
    EXPECT_EQ(jsonGetString(&t->root(), "protocol", ""), "P");
    EXPECT_EQ(jsonGetString(&t->root(), "token", "?"), "");

    setLastError(0);
    // There is only one address, but the semicolon after it already counts as a list, so the
    // answer is 79.
    EXPECT_EQ(kvComposeDunrix(alice, out, list, "b", "bob@example.com;", "s", "", "", 1), nullptr);
    EXPECT_EQ(lastError(), 79);
    setLastError(0);
    // A payment request needs an attachment: without one it ends in 64, although recipient and
    // level are in order.
    EXPECT_EQ(kvComposeDunrix(alice, out, "", "b", "bob@example.com", "s", "", "", 1), nullptr);
    EXPECT_EQ(lastError(), 64);
    SdkSession* bob = withIdentity("bob");
    ASSERT_NE(bob, nullptr);
    setLastError(0);
    EXPECT_EQ(kvComposeDunrix(bob, out, list, "b", "alice@example.com", "s", "", "", 1), nullptr);
    EXPECT_EQ(lastError(), 76);
}

TEST_F(ComposeTest, ProgressAndLogWithoutTheMessageKey) {
    SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    kvtest::ProgressLog::reset();
    setSessionProgressCallbacks(s, kvtest::ProgressLog::record());
    progressBegin(s);
    const std::string log = dir_.file("verbose.log");
    SetLogFilePath(log);
    SetLogLevel(5);
    OpObj* op = kvComposeContainer(s, dir_.file("files/p.kvc"), "", "body", "bob@example.com", "s",
                                   "", "", "", 1, "");
    // Logging is switched off before the first check that can leave the test, so a failure here
    // does not keep the log running for the tests after it.
    SetLogLevel(0);
    SetLogFilePath("");
    ASSERT_NE(op, nullptr) << lastError();
    const std::vector<int64_t> percents(kvtest::ProgressLog::percents.begin(),
                                        kvtest::ProgressLog::percents.end());
    // Percentages and texts are compared as whole lists, six of each, so an extra, missing or
    // swapped step fails the test.
    EXPECT_EQ(percents, (std::vector<int64_t>{25, 30, 35, 50, 55, 90}));
    const std::vector<std::u16string> texts = {u"check for obligatory attachments...",
                                               u"creating kessvo-file...",
                                               u"kessvo-file created",
                                               u"prepare transaction...",
                                               u"start transaction (connecting)",
                                               u"transaction sent successfully"};
    EXPECT_EQ(kvtest::ProgressLog::texts, texts);
    const std::string written = readFile(log);
    // This line proves that the log was written at all. Without it the next check would also pass
    // on an empty file and say nothing about the key.
    EXPECT_NE(written.find("Calc container file hashcode..."), std::string::npos);
    EXPECT_EQ(written.find(op->messageKey), std::string::npos);
}

}  // namespace
}  // namespace kv
