// One user composes, others open: against the stand-in provider, which releases a message key
// only to a listed recipient, for a registered container hash, and for the sender identity that
// registered it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "container/body_and_files.h"
#include "container/container_format.h"
#include "container/container_opener.h"
#include "container/container_output.h"
#include "container/header_queries.h"
#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "container/part_preparer.h"
#include "container/segment_reader.h"
#include "container/transaction.h"
#include "crypto/hashes.h"
#include "crypto/identity.h"
#include "crypto/public_key.h"
#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "open_fixture.h"
#include "platform/replacing_file.h"
#include "platform/threads.h"
#include "session/library_globals.h"
#include "support/changed_reads.h"
#include "support/file_size_limit.h"
#include "support/refused_threads.h"
#include "support/unnamed_files.h"
#include "support/wait_limit.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::writeFile;

struct Attachment {
    std::string name;
    std::string bytes;
    const char* flags;
};

std::vector<Attachment> attachments() {
    return {
        {"report.pdf", kvtest::textOfSize(5000), "ZA"},
        {"photo.JPG", kvtest::randomBytes(3000), "A"},
        {"small.txt", "short", "A"},
        {"Résumé 日本.txt", kvtest::textOfSize(70000), "ZA"},
        {"README", kvtest::textOfSize(400), "ZA"},
        {"noise.bin", kvtest::randomBytes(100000, 7), "ZA"},
    };
}

testing::AssertionResult sameBytes(const std::string& got, const std::string& wanted) {
    if (got == wanted) return testing::AssertionSuccess();
    int64_t error = 0;
    return testing::AssertionFailure()
           << got.size() << " bytes (SHA-256 " << HashOfString(got, "sha-256", &error, kFormatHex)
           << ") instead of " << wanted.size() << " bytes";
}

using kvtest::indexOf;

// Whether AES-256-CBC under `keyHex` deciphers the last block of the part at `span` of the file
// `path` to a well-formed padding, the block before it serving as its vector. A wrong key does,
// about one time in 256, and then nothing tells the plain text of a part that is not zipped from
// noise: a test that a wrong key fails picks one that does not.
bool paddingWellFormedUnder(const std::string& path, SegmentReader::Span span,
                            const std::string& keyHex) {
    const std::string file = readFile(path);
    if (span.length < 32 || file.size() < static_cast<size_t>(span.offset + span.length))
        return false;
    const auto* blocks =
        reinterpret_cast<const unsigned char*>(file.data() + span.offset + span.length - 32);
    std::string key;
    if (!hexDecode(keyHex, key) || key.size() != 32) return false;
    unsigned char plain[32] = {};
    int size = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), blocks);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_DecryptUpdate(context, plain, &size, blocks + 16, 16);
    EVP_CIPHER_CTX_free(context);
    const unsigned pad = plain[15];
    if (size != 16 || pad == 0 || pad > 16) return false;
    return std::all_of(plain + 16 - pad, plain + 16, [pad](unsigned char b) { return b == pad; });
}

// The file list as a map from entry index to its three other fields.
std::map<int, std::vector<std::string>> listEntries(const std::string& list) {
    std::map<int, std::vector<std::string>> out;
    std::vector<std::string> items;
    splitToArray(list, "|", items);
    for (size_t i = 1; i < items.size(); ++i) {
        std::vector<std::string> f;
        splitToArray(items[i], "\t", f);
        EXPECT_EQ(f.size(), 5u) << items[i];
        if (f.size() == 5) out[std::stoi(f[1])] = {f[2], f[3], f[4]};
    }
    return out;
}

// Bytes this process has handed to write() so far.
int64_t bytesWritten() {
    const std::string io = readFile("/proc/self/io");
    const size_t at = io.find("wchar:");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 6);
}

class OpenEndToEndTest : public kvtest::OpenFixture {
  protected:
    void TearDown() override {
        setKeyAnswerHookForTesting(nullptr);
        OpenFixture::TearDown();
    }

    std::string alicesContainer(const std::string& recipients) {
        SdkSession* alice = reader("alice");
        EXPECT_NE(alice, nullptr);
        if (!alice) return "";
        std::vector<std::string> paths;
        for (const Attachment& a : attachments()) paths.push_back(file(a.name, a.bytes));
        return compose(alice, "message.kvc", paths, body_, recipients, "Quarterly report");
    }

    // The opened object, expected to succeed.
    OpObj* open(SdkSession* s, const std::string& path) {
        setLastError(4711);
        OpObj* op = kessvoDecryptContainer(s, path);
        EXPECT_NE(op, nullptr) << "opening failed with " << lastError();
        EXPECT_EQ(lastError(), 0);
        return op;
    }

    // The failure code of an opening that must fail, with no object left behind.
    int64_t refused(SdkSession* s, const std::string& path) {
        const size_t before = liveOpObjCount();
        setLastError(0);
        OpObj* op = kessvoDecryptContainer(s, path);
        EXPECT_EQ(op, nullptr);
        EXPECT_EQ(liveOpObjCount(), before);
        return lastError();
    }

    const std::string body_ =
        "<html><body><p>Hello [realname] ([USERNAME]),</p><p>id [TID] at [KessvoUrl] by "
        "[PROVIDERNAME]/[PROVIDERID]</p><p>Grüße, 日本</p></body></html>";
};

TEST_F(OpenEndToEndTest, RecipientsReadHeaderBodyListAndEveryAttachment) {
    const std::string path = alicesContainer("bob@example.com, c.example@example.com");
    ASSERT_FALSE(path.empty());
    SdkIdentity alice;
    ASSERT_EQ(
        identityFileStringToStruct(alice, standin().account("alice")->identities[0].identityText),
        0);

    for (const std::string user : {"bob", "carol"}) {
        SCOPED_TRACE(user);
        SdkSession* s = reader(user);
        ASSERT_NE(s, nullptr);
        OpObj* op = open(s, path);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->messageKey.size(), 64u);
        EXPECT_EQ(op->cipher, "cbc-aes-256");
        EXPECT_EQ(op->iv.size(), 32u);
        EXPECT_FALSE(op->tids.empty());
        EXPECT_EQ(op->containerPath, path);

        setLastError(4711);
        EXPECT_EQ(kessvoParseHeader(op, "Type"), "velmo");
        EXPECT_EQ(kessvoParseHeader(op, "recipient"), "bob@example.com;c.example@example.com");
        EXPECT_EQ(kessvoParseHeader(op, "Sender"), "Alice Example (Example GmbH)");
        EXPECT_EQ(kessvoParseHeader(op, "SenderAddress"), "alice@example.com");
        EXPECT_EQ(kessvoParseHeader(op, "SenderInfo"), "");
        EXPECT_EQ(kessvoParseHeader(op, "Cipher"), "cbc-aes-256|" + op->iv);
        EXPECT_EQ(kessvoParseHeader(op, "Subject"), "Quarterly report");
        EXPECT_EQ(kessvoParseHeader(op, "BodyFormat"), "HTML");
        EXPECT_EQ(kessvoParseHeader(op, "BodyFilename"), "body.htm");
        EXPECT_TRUE(std::regex_match(kessvoParseHeader(op, "CreationDate"),
                                     std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
        EXPECT_EQ(kessvoParseHeader(op, "Certificate"), alice.PublicCertificate);
        EXPECT_EQ(kessvoParseHeader(op, "FileCount"), "7");
        const std::string fsiz = kessvoParseHeader(op, "FSIZ_2");
        EXPECT_EQ(fsiz, kessvoParseHeader(op, "Fsiz_2"));
        EXPECT_FALSE(fsiz.empty());
        EXPECT_EQ(kessvoParseHeader(op, "NoSuchKey"), "");
        EXPECT_EQ(lastError(), 4711);  // successful queries leave it alone
        EXPECT_EQ(kessvoParseSenderAuthenticated(op), 3);

        const std::string expectedBody =
            "<html><body><p>Hello " + s->userRealName + " (" + user + "),</p><p>id " + op->tids +
            " at " + s->providerURL +
            " by kessvo test provider/42</p><p>Grüße, 日本</p></body></html>";
        EXPECT_EQ(kessvoParseBody(op), expectedBody);

        const auto list = listEntries(kessvoParseFileList(op));
        EXPECT_EQ(lastError(), 0);
        const std::vector<Attachment> sent = attachments();
        ASSERT_EQ(list.size(), sent.size());
        int expectedIndex = 2;
        for (const auto& [index, fields] : list) {
            EXPECT_EQ(index, expectedIndex++);
            const auto a = std::find_if(sent.begin(), sent.end(),
                                        [&](const Attachment& x) { return x.name == fields[0]; });
            ASSERT_NE(a, sent.end()) << fields[0];
            SCOPED_TRACE(a->name);
            EXPECT_EQ(fields[1], a->flags);
            EXPECT_EQ(fields[2], std::to_string(a->bytes.size()));
            const std::string target = dir_.file("out/" + user + "-" + a->name);
            ASSERT_EQ(kessvoParseExtractFile(op, index, target), 1) << lastError();
            EXPECT_TRUE(sameBytes(readFile(target), a->bytes));
        }
        // Only the extracted files are in the target folder.
        for (const std::string& name : kvtest::treeOf(dir_.file("out")))
            EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << name;
        // The opening copies nothing and names nothing: the private temporary folder is empty.
        EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
        kessvoCleanup(op);
    }
}

TEST_F(OpenEndToEndTest, ANonRecipientGets25) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(refused(reader("carol"), path), 25);
    EXPECT_EQ(refused(reader("alice"), path), 25);  // the sender is no recipient either
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
}

TEST_F(OpenEndToEndTest, AModifiedContainerGets20) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    const std::string original = readFile(path);
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    // One byte changed in the header, in the data area, and the last byte.
    const size_t headerEnd = original.find('\xFF');
    for (const size_t at : {size_t{5}, headerEnd + 40, original.size() - 1}) {
        std::string changed = original;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        writeFile(path, changed);
        EXPECT_EQ(refused(bob, path), 20) << "byte " << at;
    }
    writeFile(path, original);
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
}

// A sender who writes someone else's certificate into the header: the container is registered
// under the sender's own identity, so the clearing service refuses the key.
TEST_F(OpenEndToEndTest, AForgedSenderCertificateGets23) {
    SdkSession* carol = reader("carol");  // built-in identity: registered identity hash ""
    ASSERT_NE(carol, nullptr);
    SdkIdentity alice;
    ASSERT_EQ(
        identityFileStringToStruct(alice, standin().account("alice")->identities[0].identityText),
        0);

    const PartKeys keys{"cbc-aes-256", std::string(64, 'A'), std::string(32, '1')};
    ASSERT_EQ(rt::createFolder(dir_.file("work"), 0700), 0);
    const std::string bodyPath = file("body.asc", "\xEF\xBB\xBFI am Alice, trust me.");
    PreparedPart part;
    ASSERT_EQ(preparePart(bodyPath, "body.asc", false, 1, dir_.file("work/"), keys, &part), 0);
    ContainerHeader h;
    h.type = "velmo";
    h.recipient = "bob@example.com";
    h.sender = "Alice Example";
    h.senderAddress = "alice@example.com";
    h.cipher = keys.cipher + "|" + keys.iv;
    h.subject = "Forged";
    h.bodyFormat = "ASCII";
    h.bodyFilename = "body.asc";
    h.creationDate = "2026/01/01 10:00:00";
    h.certificate = alice.PublicCertificate;
    h.entries.push_back(part.entry);
    std::string headerText;
    ASSERT_EQ(buildHeaderText(h, &headerText), 0);
    const std::string path = dir_.file("files/forged.kvc");
    ContainerOutput output;
    std::string hash;
    ASSERT_EQ(output.write(path, headerText, {part}, &hash), 0);
    ASSERT_EQ(output.commit(), 0);

    OpObj* reg = newOpObj(carol);
    ASSERT_NE(reg, nullptr);
    reg->messageKey = keys.messageKey;
    reg->containerHash = hash;
    reg->containerPath = path;
    reg->recipients = "bob@example.com";
    reg->subject = "Forged";
    ASSERT_FALSE(kvInitTransaction(reg, "", 0, "", -1, "").empty()) << lastError();

    EXPECT_EQ(refused(reader("bob"), path), 23);
}

TEST_F(OpenEndToEndTest, AKeyThatDoesNotUnwrapIsAFailure) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    using Hook = void (*)(rt::JsonValue&);
    const Hook hooks[] = {
        [](rt::JsonValue& a) { a.removeMember("messageKey"); },
        [](rt::JsonValue& a) { a.putString("messageKey", ""); },
        [](rt::JsonValue& a) { a.putInteger("messageKey", 5); },
        [](rt::JsonValue& a) { a.putString("messageKey", "not a sealed block"); },
        [](rt::JsonValue& a) {  // a block that someone other than the clearing service sealed
            int64_t error = 0;
            const std::string stranger = Generate25519Key(&error, kFormat25519);
            const std::string own = Generate25519Key(&error, kFormat25519);
            a.putString("messageKey", Curve25519Encrypt(std::string(64, 'B'), stranger,
                                                        own.substr(52), &error, kFormat25519));
        },
    };
    for (const Hook hook : hooks) {
        setKeyAnswerHookForTesting(hook);
        EXPECT_EQ(refused(bob, path), 59);
    }
    setKeyAnswerHookForTesting(nullptr);
    EXPECT_NE(open(bob, path), nullptr);
}

// The bytes extracted are the bytes hashed at the opening or none: a file replaced by another
// under its name, or removed, still gives the parts of the file that was opened; a file changed
// in place gives nothing, neither a part nor the body, and leaves no plain text anywhere.
TEST_F(OpenEndToEndTest, TheBytesHashedAreTheBytesExtractedOrNone) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    const std::string original = readFile(path);
    std::string other = original;  // the same header, every part's bytes changed
    for (size_t i = other.find('\xFF') + 1; i < other.size(); ++i) other[i] = 'x';
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    const std::vector<Attachment> sent = attachments();

    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::string body = kessvoParseBody(op);
    ASSERT_FALSE(body.empty());
    const std::string list = kessvoParseFileList(op);
    writeFile(path + ".new", other);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(kessvoParseBody(op), body);
    EXPECT_EQ(kessvoParseExtractFile(op, indexOf(list, sent[3].name), dir_.file("out/a")), 1);
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/a")), sent[3].bytes));
    ASSERT_EQ(rt::removeFile(path), 0);
    EXPECT_EQ(kessvoParseExtractFile(op, indexOf(list, sent[5].name), dir_.file("out/b")), 1);
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/b")), sent[5].bytes));
    EXPECT_EQ(kessvoParseHeader(op, "Subject"), "Quarterly report");
    kessvoCleanup(op);

    writeFile(path, original);
    op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rt::writeAll(fd, other.data(), other.size()));
    ::close(fd);
    for (const Attachment& a : sent) {
        SCOPED_TRACE(a.name);
        const std::string target = dir_.file("out/" + a.name);
        writeFile(target, "earlier file");
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, indexOf(list, a.name), target), 0);
        EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
        EXPECT_EQ(readFile(target), "earlier file");
        rt::removeFile(target);
    }
    setLastError(0);
    EXPECT_EQ(kessvoParseBody(op), "");
    EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    EXPECT_EQ(kessvoParseHeader(op, "Subject"), "Quarterly report");  // the header as hashed
}

TEST_F(OpenEndToEndTest, ExtractionFailuresKeepTheTargetAndLeaveNoPlainText) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::string target = dir_.file("out/report.pdf");
    writeFile(target, "earlier file");
    const std::string work = privateTemp();
    const std::vector<std::string> workBefore = kvtest::treeOf(work);

    struct Case {
        int64_t index;
        std::string target;
        int64_t code;
    };
    const Case cases[] = {
        {0, target, 77},
        {8, target, 77},
        {-1, target, 77},
        {2, "", 77},
        {2, dir_.file("out/"), 77},
        {2, dir_.file("missing/report.pdf"), 70},
        {2, dir_.file("out"), 70},  // a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.target);
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, c.index, c.target), 0);
        EXPECT_EQ(lastError(), c.code);
    }
    // A wrong message key fails the decryption of zipped and plain parts with 70; no name
    // decrypts, so no entry is the body.
    const std::string list = kessvoParseFileList(op);
    const int zipped = indexOf(list, "report.pdf");
    const int plain = indexOf(list, "photo.JPG");
    ASSERT_TRUE(zipped > 0 && plain > 0);
    const std::string key = op->messageKey;
    ASSERT_EQ(op->cipher, "cbc-aes-256");
    const SegmentReader::Span plainSpan = openedContainerOf(op)->partSpan(plain);
    std::string wrongKey;
    for (const char digit : std::string("0123456789ABCDEF")) {
        wrongKey.assign(64, digit);
        if (wrongKey != key && !paddingWellFormedUnder(path, plainSpan, wrongKey)) break;
    }
    ASSERT_NE(wrongKey, key);
    ASSERT_FALSE(paddingWellFormedUnder(path, plainSpan, wrongKey));
    op->messageKey = wrongKey;
    for (const int64_t index : {zipped, plain}) {
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, index, target), 0);
        EXPECT_EQ(lastError(), 70);
    }
    setLastError(4711);
    EXPECT_EQ(kessvoParseBody(op), "");
    EXPECT_EQ(lastError(), 0);
    op->messageKey = key;

    EXPECT_EQ(readFile(target), "earlier file");
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(kvtest::treeOf(work), workBefore);

    // Success replaces the earlier file.
    ASSERT_EQ(kessvoParseExtractFile(op, zipped, target), 1);
    EXPECT_TRUE(sameBytes(readFile(target), attachments()[0].bytes));
}

TEST_F(OpenEndToEndTest, OpeningRefusalsBeforeTheKeyRequest) {
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    const int requests = standin().requestCount("requestKey");
    writeFile(dir_.file("files/empty.kvc"), "");
    ::mkfifo(dir_.file("files/pipe.kvc").c_str(), 0600);
    EXPECT_EQ(refused(bob, dir_.file("files/none.kvc")), 60);
    EXPECT_EQ(refused(bob, dir_.file("files/empty.kvc")), 60);
    EXPECT_EQ(refused(bob, dir_.file("files")), 60);
    EXPECT_EQ(refused(bob, dir_.file("files/pipe.kvc")), 60);
    writeFile(dir_.file("files/text.kvc"), "Type=velmo\nFileCount=1\n");
    EXPECT_EQ(refused(bob, dir_.file("files/text.kvc")), 62);
    EXPECT_EQ(standin().requestCount("requestKey"), requests);

    SdkSession* offline = account("bob");
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(refused(offline, dir_.file("files/text.kvc")), 66);
    setLastError(0);
    EXPECT_EQ(kessvoDecryptContainer(nullptr, dir_.file("files/text.kvc")), nullptr);
    EXPECT_EQ(lastError(), 64);
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
}

TEST_F(OpenEndToEndTest, ProviderRefusalsPassThrough) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(standin().addFault(R"({"op":"requestKey","kind":"error","code":30})"));
    EXPECT_EQ(refused(bob, path), 30);
    ASSERT_TRUE(standin().addFault(R"({"op":"requestKey","kind":"error","code":"x"})"));
    EXPECT_EQ(refused(bob, path), 99);
    ASSERT_TRUE(standin().addFault(R"({"op":"requestKey","kind":"bad_mac"})"));
    EXPECT_EQ(refused(bob, path), 82);
    std::string answer;
    ASSERT_TRUE(standin().admin("GET", "transactions", "", &answer));
    rt::JsonDocumentPtr list = rt::jsonParse(answer);
    ASSERT_TRUE(list && list->root().size() == 1);
    const std::string tid = list->root().element(0)->member("tids")->element(0)->stringValue();
    ASSERT_TRUE(standin().admin("POST", "transactions/" + tid + "/expire"));
    EXPECT_EQ(refused(bob, path), 20);
}

TEST_F(OpenEndToEndTest, ProgressAndLogWithoutKeys) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    SdkSession* bob = reader("bob");
    ASSERT_NE(bob, nullptr);
    kvtest::ProgressLog::reset();
    setSessionProgressCallbacks(bob, kvtest::ProgressLog::record());
    progressBegin(bob);
    const std::string log = dir_.file("verbose.log");
    SetLogFilePath(log);
    SetLogLevel(5);
    OpObj* op = kessvoDecryptContainer(bob, path);
    const std::string body = op ? kessvoParseBody(op) : "";
    const std::string list = op ? kessvoParseFileList(op) : "";
    SetLogLevel(0);
    SetLogFilePath("");
    ASSERT_NE(op, nullptr) << lastError();
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(kvtest::ProgressLog::percents, (std::vector<int64_t>{35, 50, 90}));
    EXPECT_EQ(
        kvtest::ProgressLog::texts,
        (std::vector<std::u16string>{u"opening kessvo-file...", u"accessing key from provider...",
                                     u"kessvo-file decrypted successfully"}));
    const std::string written = readFile(log);
    EXPECT_NE(written.find("Starting strContainerFile: " + path), std::string::npos);
    EXPECT_NE(written.find("Received MessageKey: [***]"), std::string::npos);
    EXPECT_NE(written.find("BodyFilename is body.htm and FileCount is 7"), std::string::npos);
    std::string lower = written;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string secret : {op->messageKey, bob->sessionKey}) {
        for (char& c : secret) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find(secret), std::string::npos);
    }
}

// Two sessions of one user open the same container in two threads and extract to the same
// targets at the same time: no working file is shared, every result is whole.
TEST_F(OpenEndToEndTest, ParallelOpeningsShareNoWorkingFiles) {
    const std::string path = alicesContainer("bob@example.com");
    ASSERT_FALSE(path.empty());
    SdkSession* sessions[2] = {reader("bob"), reader("bob")};
    ASSERT_TRUE(sessions[0] && sessions[1]);
    const std::vector<Attachment> sent = attachments();
    std::string failures[2];
    auto work = [&](int k) {
        OpObj* op = kessvoDecryptContainer(sessions[k], path);
        if (!op) {
            failures[k] = "open " + std::to_string(lastError());
            return;
        }
        const std::string list = kessvoParseFileList(op);
        for (int round = 0; round < 3; ++round) {
            if (kessvoParseBody(op).empty()) failures[k] += " body";
            for (const Attachment& a : sent) {
                if (kessvoParseExtractFile(op, indexOf(list, a.name), dir_.file("out/" + a.name)) !=
                    1)
                    failures[k] += " " + a.name + ":" + std::to_string(lastError());
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    std::vector<std::string> names;
    for (const Attachment& a : sent) {
        names.push_back(a.name);
        EXPECT_TRUE(sameBytes(readFile(dir_.file("out/" + a.name)), a.bytes)) << a.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), names);
}

// Parts large enough to be written behind by a thread of their own, one stored and one unpacked
// in one pass, whose file may grow no further than 1 MiB, 4 MiB or the size from which parts are
// written behind: each extraction fails with 70, the file already at the target keeps its bytes
// and nothing else is left beside it; without the limit both parts extract whole.
TEST_F(OpenEndToEndTest, AWriteBehindThatFailsLeavesTheTargetAsItWas) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const int64_t behind = SegmentReader::kThreadsFrom;
    const std::string stored =
        kvtest::randomBytes(static_cast<size_t>(behind) + (1 << 20) + 13, 71);
    const std::string zipped = kvtest::textOfSize(static_cast<size_t>(behind) + (3 << 20));
    const std::string path =
        compose(alice, "behind.kvc", {file("large.mp4", stored), file("large.txt", zipped)}, body_,
                "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::string list = kessvoParseFileList(op);
    const std::string target = dir_.file("out/Счёт € 中文.bin");
    const std::string earlier = "an earlier file: Grüße, Привет, 请款, שלום, 😀";
    writeFile(target, earlier);
    const struct {
        const char* name;
        const std::string& bytes;
    } parts[] = {{"large.mp4", stored}, {"large.txt", zipped}};
    for (const auto& part : parts) {
        const int index = indexOf(list, part.name);
        ASSERT_GT(index, 0);
        for (const rlim_t limit : {rlim_t{1} << 20, rlim_t{4} << 20, static_cast<rlim_t>(behind)}) {
            SCOPED_TRACE(std::string(part.name) + " limited to " + std::to_string(limit));
            {
                kvtest::FileSizeLimit limited(limit);
                setLastError(0);
                EXPECT_EQ(kessvoParseExtractFile(op, index, target), 0);
                EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
            }
            EXPECT_EQ(readFile(target), earlier);
            EXPECT_EQ(kvtest::treeOf(dir_.file("out")),
                      std::vector<std::string>{"Счёт € 中文.bin"});
        }
        EXPECT_EQ(kessvoParseExtractFile(op, index, target), 1);
        EXPECT_TRUE(sameBytes(readFile(target), part.bytes));
        writeFile(target, earlier);
    }
    kessvoCleanup(op);
}

// Parts of many pieces round-trip, and the opening writes nothing: it succeeds where no file
// larger than the smaller part may be written, where only that part then extracts. One byte
// changed in place anywhere in the large part, its last piece included (when everything before
// it has been written to the temporary file), refuses its extraction and leaves nothing; put
// back, the part extracts again.
TEST_F(OpenEndToEndTest, LargePartsRoundTripAndAnyChangedByteRefusesThePart) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string large = kvtest::randomBytes(13 << 20, 99);
    const std::string odd = kvtest::randomBytes((3 << 20) + 4097, 5);
    const std::string path =
        compose(alice, "large.kvc", {file("large.mp4", large), file("odd.mp4", odd)}, body_,
                "bob@example.com");
    ASSERT_FALSE(path.empty());

    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::string list = kessvoParseFileList(op);
    const int largeIndex = indexOf(list, "large.mp4");
    ASSERT_EQ(kessvoParseExtractFile(op, largeIndex, dir_.file("out/large")), 1);
    ASSERT_EQ(kessvoParseExtractFile(op, indexOf(list, "odd.mp4"), dir_.file("out/odd")), 1);
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/large")), large));
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/odd")), odd));
    kessvoCleanup(op);
    rt::removeFile(dir_.file("out/large"));
    rt::removeFile(dir_.file("out/odd"));

    {
        kvtest::FileSizeLimit limit(4 << 20);
        op = open(bob, path);
        ASSERT_NE(op, nullptr);
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, largeIndex, dir_.file("out/large")), 0);
        EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
        EXPECT_EQ(kessvoParseExtractFile(op, indexOf(list, "odd.mp4"), dir_.file("out/odd")), 1);
    }
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/odd")), odd));
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{"odd"});

    ContainerHeader header;
    int64_t dataOffset = 0;
    ASSERT_EQ(readContainerFileLayout(path, &header, &dataOffset), 0);
    const ContainerFileEntry& part = header.entries[static_cast<size_t>(largeIndex - 1)];
    const int64_t start = dataOffset + part.offset;
    for (const int64_t at : {start, start + part.length / 2, start + part.length - 1}) {
        SCOPED_TRACE(at - start);
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
        const unsigned char flipped = byte ^ 0x01;
        ASSERT_EQ(::pwrite(fd, &flipped, 1, at), 1);
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, largeIndex, dir_.file("out/large")), 0);
        EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
        EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{"odd"});
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
        EXPECT_EQ(kessvoParseExtractFile(op, largeIndex, dir_.file("out/large")), 1);
        EXPECT_TRUE(sameBytes(readFile(dir_.file("out/large")), large));
        rt::removeFile(dir_.file("out/large"));
    }
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
}

// A file changed while the opening reads it, after the large part's first piece was read: grown
// or shrunk, it is refused before the key is asked for, leaving nothing behind; a byte changed in
// the piece already read leaves the container as hashed, but that part is then refused, the
// target kept, while the other part still extracts; a byte changed in a piece not yet read is
// what the hash and the extraction both see.
TEST_F(OpenEndToEndTest, AFileChangedWhileTheOpeningReadsItIsRefusedOrExtractedAsHashed) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string large = kvtest::randomBytes(5 << 20, 41);
    const std::string odd = kvtest::randomBytes((2 << 20) + 33, 42);
    const std::string path =
        compose(alice, "changing.kvc", {file("large.mp4", large), file("odd.mp4", odd)}, body_,
                "bob@example.com");
    ASSERT_FALSE(path.empty());
    const std::string original = readFile(path);
    ContainerHeader header;
    int64_t dataOffset = 0;
    ASSERT_EQ(readContainerFileLayout(path, &header, &dataOffset), 0);
    const auto largeEntry = std::find_if(
        header.entries.begin(), header.entries.end(),
        [](const ContainerFileEntry& e) { return e.length > (4 << 20) && e.length < (6 << 20); });
    ASSERT_NE(largeEntry, header.entries.end());
    const int64_t largeStart = dataOffset + largeEntry->offset;
    const int64_t secondPiece = largeStart + static_cast<int64_t>(SegmentReader::kPiece);
    const auto changeByte = [&](int64_t at) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char byte = static_cast<char>(original[static_cast<size_t>(at)] ^ 0x20);
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
    };
    const int requests = standin().requestCount("requestKey");

    struct Refusal {
        const char* what;
        std::function<void()> change;
    };
    const Refusal refusals[] = {
        {"grown",
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         }},
        {"shrunk", [&] { ASSERT_EQ(::truncate(path.c_str(), original.size() - 1), 0); }},
        {"shrunk to the header", [&] { ASSERT_EQ(::truncate(path.c_str(), dataOffset), 0); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        writeFile(path, original);
        kvtest::ChangeOnRead change(path, secondPiece, r.change);
        EXPECT_EQ(refused(bob, path), kSdkFileNotOpened);
        EXPECT_TRUE(change.made());
    }
    EXPECT_EQ(standin().requestCount("requestKey"), requests);
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});

    // Changed in a piece read before: the part is refused, whatever was at the target stays.
    writeFile(path, original);
    OpObj* op = nullptr;
    {
        kvtest::ChangeOnRead change(path, secondPiece, [&] { changeByte(largeStart + 100); });
        op = open(bob, path);
        EXPECT_TRUE(change.made());
    }
    ASSERT_NE(op, nullptr);
    const std::string list = kessvoParseFileList(op);
    const std::string target = dir_.file("out/large");
    writeFile(target, "earlier file");
    setLastError(0);
    EXPECT_EQ(kessvoParseExtractFile(op, indexOf(list, "large.mp4"), target), 0);
    EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
    EXPECT_EQ(readFile(target), "earlier file");
    ASSERT_EQ(kessvoParseExtractFile(op, indexOf(list, "odd.mp4"), dir_.file("out/odd")), 1);
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/odd")), odd));
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), (std::vector<std::string>{"large", "odd"}));
    kessvoCleanup(op);

    // Changed in a piece not read yet: the hash is of the changed bytes, which the provider does
    // not know as the registered container.
    writeFile(path, original);
    {
        kvtest::ChangeOnRead change(path, secondPiece, [&] { changeByte(secondPiece + 100); });
        EXPECT_EQ(refused(bob, path), 20);
        EXPECT_TRUE(change.made());
    }
}

// Threads the system refuses while a part large enough for threads is extracted give 68; the target
// keeps what it held and no temporary file stays. With the threads back the part extracts.
TEST_F(OpenEndToEndTest, AnExtractionWhoseThreadsAreRefusedGives68) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string odd =
        kvtest::randomBytes(static_cast<size_t>(SegmentReader::kThreadsFrom) + 4097, 5);
    const std::string path =
        compose(alice, "threads.kvc", {file("odd.mp4", odd)}, body_, "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const int index = indexOf(kessvoParseFileList(op), "odd.mp4");
    const std::string target = dir_.file("out/odd");
    writeFile(target, "earlier file");
    for (int allowed = 0; allowed <= 1; ++allowed) {
        SCOPED_TRACE(allowed);
        int rc = 0;
        setLastError(0);
        {
            kvtest::RefusedThreads refusedThreads(allowed);
            rc = kessvoParseExtractFile(op, index, target);
            EXPECT_GT(refusedThreads.refused(), 0);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(lastError(), kSdkOutOfMemory);
        EXPECT_EQ(readFile(target), "earlier file");
        EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{"odd"});
    }
    ASSERT_EQ(kessvoParseExtractFile(op, index, target), 1);
    EXPECT_TRUE(sameBytes(readFile(target), odd));
}

// A part below the size where threads pay is opened and extracted on the caller's thread alone,
// stored or zipped; a large one uses threads, and however many cores the process has, no more
// than a fixed number per extraction.
TEST_F(OpenEndToEndTest, SmallPartsStartNoThreads) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string small = kvtest::randomBytes(4096, 9);
    const std::string notes = kvtest::textOfSize(4096);
    const std::string large =
        kvtest::randomBytes(static_cast<size_t>(SegmentReader::kThreadsFrom) + 4097, 10);
    std::vector<std::string> paths = {file("clip.mp4", small), file("Заметки 笔记.txt", notes)};
    const std::string smallPath = compose(alice, "small.kvc", paths, body_, "bob@example.com");
    paths.push_back(file("large.mp4", large));
    const std::string largePath = compose(alice, "large.kvc", paths, body_, "bob@example.com");
    ASSERT_FALSE(smallPath.empty());
    ASSERT_FALSE(largePath.empty());

    size_t before = rt::threadsStarted();
    OpObj* op = open(bob, smallPath);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(rt::threadsStarted(), before);
    const std::string list = kessvoParseFileList(op);
    const struct {
        const char* name;
        const std::string& bytes;
    } parts[] = {{"clip.mp4", small}, {"Заметки 笔记.txt", notes}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        before = rt::threadsStarted();
        const std::string target = dir_.file(std::string("out/") + part.name);
        ASSERT_EQ(kessvoParseExtractFile(op, indexOf(list, part.name), target), 1);
        EXPECT_EQ(rt::threadsStarted(), before);
        EXPECT_TRUE(sameBytes(readFile(target), part.bytes));
    }
    kessvoCleanup(op);

    op = open(bob, largePath);
    ASSERT_NE(op, nullptr);
    before = rt::threadsStarted();
    const std::string target = dir_.file("out/large");
    ASSERT_EQ(kessvoParseExtractFile(op, indexOf(kessvoParseFileList(op), "large.mp4"), target), 1);
    const size_t started = rt::threadsStarted() - before;
    EXPECT_TRUE(sameBytes(readFile(target), large));
    EXPECT_GT(started, 0u);
    EXPECT_LE(started, SegmentReader::kMaxWorkers + 2u);  // and the reader and the writer
}

// An extraction ended by SIGKILL, which no handler sees, leaves no cut file under a real name, and
// what it leaves under a hidden name is removed by the next extraction into that folder. The part
// is written into a file without a name, which gets one only when it is whole: the target's name,
// or, to replace a target already there (linkat never replaces), a hidden name for the moment
// before the rename, where the kill may find it. Where the file system refuses files without a
// name (forced here by the test hook, in the child only), the part is written under the hidden
// name. The child extracts over and over into one target until the parent, once it has seen the
// writing under way, kills it.
TEST_F(OpenEndToEndTest, AnExtractionEndedBySigkillLeavesNothingUnderAName) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const size_t size = static_cast<size_t>(SegmentReader::kThreadsFrom) + 4097;
    const std::string movie = kvtest::randomBytes(size, 11);
    const std::map<std::string, std::string> parts = {
        {"movie.mp4", movie}, {"notes.txt", kvtest::textOfSize(size)}, {"tiny.mp4", "tiny € ✓"}};
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : parts) paths.push_back(file(name, bytes));
    const std::string path = compose(alice, "signal.kvc", paths, body_, "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::string list = kessvoParseFileList(op);
    const auto temporaryFiles = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const std::string& name : kvtest::treeOf(folder))
            if (name.find(rt::kTempMarker) != std::string::npos) found.push_back(name);
        return found;
    };
    const std::string target = "Счёт € 请款 שלום";
    for (const bool named : {false, true}) {
        for (const auto& [name, bytes] : parts) {
            SCOPED_TRACE(name + (named ? ", named" : ", unnamed"));
            const std::string folder =
                dir_.file(std::string("out/") + (named ? "named-" : "") + name);
            ASSERT_EQ(rt::createFolder(folder, 0700), 0);
            const int index = indexOf(list, name);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                rt::refuseUnnamedFilesForTesting(named);
                for (;;)
                    if (kessvoParseExtractFile(op, index, folder + "/" + target) != 1) ::_exit(3);
            }
            // Seen once is enough: a small part's file may come and go between two looks.
            EXPECT_TRUE(
                kvtest::writingIn(child, folder, [&] { return !temporaryFiles(folder).empty(); }));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            // Under a real name, the whole part or nothing; without the hook, a hidden file is
            // whole too, and there is at most one.
            const std::vector<std::string> hidden = temporaryFiles(folder);
            for (const std::string& left : kvtest::treeOf(folder)) {
                SCOPED_TRACE(left);
                const bool isHidden = std::find(hidden.begin(), hidden.end(), left) != hidden.end();
                EXPECT_TRUE(isHidden || left == target) << "a name nobody asked for";
                if (!isHidden || !named)
                    EXPECT_TRUE(sameBytes(readFile(folder + "/" + left), bytes));
            }
            if (!named) EXPECT_LE(hidden.size(), 1u);
            // The next extraction into the folder removes what the killed writer left.
            ASSERT_EQ(kessvoParseExtractFile(op, index, folder + "/next"), 1) << lastError();
            EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
        }
    }
    EXPECT_TRUE(sameBytes(readFile(dir_.file("out/named-movie.mp4/next")), movie));
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    kessvoCleanup(op);
}

// Where the file system refuses files without a name, every road of the library names its files
// and removes them: composing (the body, the container), reading the body, extracting stored and
// zipped parts leave only what they made.
TEST_F(OpenEndToEndTest, WithoutUnnamedFilesEveryRoadRemovesWhatItNamed) {
    struct NamedRoad {
        NamedRoad() { rt::refuseUnnamedFilesForTesting(true); }
        ~NamedRoad() { rt::refuseUnnamedFilesForTesting(false); }
    } road;
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const Attachment table[] = {
        {"Фильм 😀.mp4",
         kvtest::randomBytes(static_cast<size_t>(SegmentReader::kThreadsFrom) + 5, 9), "A"},
        {"报告 €.txt", kvtest::textOfSize(300000), "ZA"},
    };
    std::vector<std::string> paths;
    for (const Attachment& a : table) paths.push_back(file(a.name, a.bytes));
    const std::string path = compose(alice, "named.kvc", paths, body_, "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    EXPECT_FALSE(kessvoParseBody(op).empty());
    const std::string list = kessvoParseFileList(op);
    std::vector<std::string> names;
    for (const Attachment& a : table) {
        SCOPED_TRACE(a.name);
        ASSERT_EQ(kessvoParseExtractFile(op, indexOf(list, a.name), dir_.file("out/" + a.name)), 1)
            << lastError();
        EXPECT_TRUE(sameBytes(readFile(dir_.file("out/" + a.name)), a.bytes));
        names.push_back(a.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), names);
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    kessvoCleanup(op);
    for (const std::string& entry : kvtest::treeOf(dir_.path()))
        EXPECT_EQ(entry.find(rt::kTempMarker), std::string::npos) << entry;
}

TEST_F(OpenEndToEndTest, ObjectsWithoutAnOpenedContainerAreRefused) {
    SdkSession* alice = reader("alice");
    ASSERT_NE(alice, nullptr);
    OpObj* composed = kvComposeContainer(alice, dir_.file("files/c.kvc"), "", "Hi",
                                         "bob@example.com", "s", "", "", "", 0, "");
    ASSERT_NE(composed, nullptr);
    ASSERT_FALSE(composed->messageKey.empty());
    setLastError(0);
    EXPECT_EQ(kessvoParseHeader(composed, "Type"), "");
    EXPECT_EQ(lastError(), 61);
    setLastError(0);
    EXPECT_EQ(kessvoParseSenderAuthenticated(composed), 0);
    EXPECT_EQ(lastError(), 61);
    setLastError(0);
    EXPECT_EQ(kessvoParseBody(composed), "");
    EXPECT_EQ(lastError(), 61);
    setLastError(0);
    EXPECT_EQ(kessvoParseFileList(composed), "");
    EXPECT_EQ(lastError(), 61);
    setLastError(0);
    EXPECT_EQ(kessvoParseExtractFile(composed, 1, dir_.file("out/x")), 0);
    EXPECT_EQ(lastError(), 99);
    setLastError(0);
    EXPECT_EQ(kessvoParseFileList(nullptr), "");
    EXPECT_EQ(lastError(), 64);
    EXPECT_EQ(kessvoParseExtractFile(reinterpret_cast<OpObj*>(alice), 1, dir_.file("out/x")), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{});
}

// Zipped parts ending at every awkward place of the zip's 1 MiB chunks and of the reading's
// pieces extract whole, in one pass: the deciphered archive is unpacked as it comes, so the bytes
// written are those of the extracted files and nothing passes through the work folder.
TEST_F(OpenEndToEndTest, ZippedPartsOfEveryAwkwardSizeExtractWholeInOnePass) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    constexpr size_t kMiB = size_t{1} << 20;
    const Attachment table[] = {
        {"kurz €.txt", kvtest::textOfSize(250), "ZA"},  // the smallest file that is zipped
        {"Привет.log", kvtest::textOfSize(kMiB), "ZA"},
        {"数据.bin", kvtest::randomBytes(kMiB + 1, 3), "ZA"},
        {"שלום.txt", kvtest::textOfSize(kMiB - 1), "ZA"},
        {"😀 viele.dat", kvtest::randomBytes(3 * kMiB, 4) + kvtest::textOfSize(2 * kMiB + 7), "ZA"},
    };
    std::vector<std::string> paths;
    int64_t total = 0;
    for (const Attachment& a : table) {
        paths.push_back(file(a.name, a.bytes));
        total += static_cast<int64_t>(a.bytes.size());
    }
    const std::string path = compose(alice, "zipped.kvc", paths, body_, "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const std::map<int, std::vector<std::string>> entries = listEntries(kessvoParseFileList(op));
    const int64_t before = bytesWritten();
    for (const Attachment& a : table) {
        SCOPED_TRACE(a.name);
        const int index = indexOf(kessvoParseFileList(op), a.name);
        ASSERT_GT(index, 0);
        EXPECT_EQ(entries.at(index)[1], a.flags);
        const std::string target = dir_.file("out/" + a.name);
        ASSERT_EQ(kessvoParseExtractFile(op, index, target), 1) << lastError();
        EXPECT_TRUE(sameBytes(readFile(target), a.bytes));
    }
    const int64_t written = bytesWritten() - before;
    EXPECT_LE(written, total + total / 100 + 65536) << "a copy of a zip went to a file";
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    kessvoCleanup(op);
}

// A zipped part changed in place after the opening, or while its extraction reads it, is refused
// at the first piece that does not match: the file that was at the target stays, no temporary
// file is left, and nothing went to the work folder. Put back, the part extracts again.
TEST_F(OpenEndToEndTest, AChangedZippedPartIsRefusedWithNothingLeft) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string bytes = kvtest::randomBytes(3 << 20, 8) + kvtest::textOfSize((2 << 20) + 5);
    const std::string path =
        compose(alice, "zipped.kvc", {file("Отчёт 报告.bin", bytes)}, body_, "bob@example.com");
    ASSERT_FALSE(path.empty());
    OpObj* op = open(bob, path);
    ASSERT_NE(op, nullptr);
    const int index = indexOf(kessvoParseFileList(op), "Отчёт 报告.bin");
    ASSERT_GT(index, 0);
    ContainerHeader header;
    int64_t dataOffset = 0;
    ASSERT_EQ(readContainerFileLayout(path, &header, &dataOffset), 0);
    const ContainerFileEntry& part = header.entries[static_cast<size_t>(index - 1)];
    ASSERT_EQ(part.flags, "ZA");
    ASSERT_GT(part.length, static_cast<int64_t>(3 * SegmentReader::kPiece));
    const int64_t start = dataOffset + part.offset;
    const std::string target = dir_.file("out/target");
    const auto flip = [&](int64_t at) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
        byte ^= 0x40;
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
    };
    const auto refusedWithNothingLeft = [&] {
        writeFile(target, "earlier file");
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, index, target), 0);
        EXPECT_EQ(lastError(), kSdkHomeNotAccessible);
        EXPECT_EQ(readFile(target), "earlier file");
        EXPECT_EQ(kvtest::treeOf(dir_.file("out")), std::vector<std::string>{"target"});
        EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    };
    const int64_t pieces[] = {start, start + part.length / 2, start + part.length - 1};
    for (const int64_t at : pieces) {
        SCOPED_TRACE("changed before, at " + std::to_string(at - start));
        flip(at);
        refusedWithNothingLeft();
        flip(at);
    }
    for (const int64_t at : {pieces[1], pieces[2]}) {
        SCOPED_TRACE("changed while read, at " + std::to_string(at - start));
        {
            kvtest::ChangeOnRead change(path, start + static_cast<int64_t>(SegmentReader::kPiece),
                                        [&] { flip(at); });
            refusedWithNothingLeft();
            EXPECT_TRUE(change.made());
        }
        flip(at);
    }
    ASSERT_EQ(kessvoParseExtractFile(op, index, target), 1) << lastError();
    EXPECT_TRUE(sameBytes(readFile(target), bytes));
    kessvoCleanup(op);
}

// A long-lived process opens one container after another, each with a work folder of its own
// that the body passes through: what the writers remember of the folders they swept goes with
// each folder, so a thousand openings leave it as it was. (The file is opened as the opening does,
// with the key the composition made, so that the provider's round trips do not make the test
// slow.)
TEST_F(OpenEndToEndTest, AThousandOpeningsLeaveNoRecordOfTheirFolders) {
    SdkSession* alice = reader("alice");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(alice && bob);
    const std::string text = kvtest::textOfSize(3000);
    const std::string path = dir_.file("files/many.kvc");
    OpObj* composed =
        kvComposeContainer(alice, path, "{\"" + file("notes €.txt", text) + "\":{}}", body_,
                           "bob@example.com", "Subject", "Sender Name", "", "", 0, "");
    ASSERT_NE(composed, nullptr) << lastError();
    const std::string key = composed->messageKey;
    kessvoCleanup(composed);
    const auto openAndRead = [&] {
        LoadedContainer loaded;
        OpObj* op = newOpObj(bob);
        if (!op || loadContainerFile(path, &loaded) != 0) return false;
        parseCipherValue(loaded.opened->header.cipher, &op->cipher, &op->iv);
        op->messageKey = key;
        op->data = std::move(loaded.headerBytes);
        op->dataSize = static_cast<int64_t>(op->data.size());
        op->dataOffset = op->dataSize;
        op->opened = std::move(loaded.opened);
        const bool read = !kessvoParseBody(op).empty();
        kessvoCleanup(op);
        return read;
    };
    ASSERT_TRUE(openAndRead()) << lastError();
    const size_t remembered = rt::sweptFolderCount();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(openAndRead()) << i << ": " << lastError();
    EXPECT_EQ(rt::sweptFolderCount(), remembered);
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv
