// The reading side without a provider: the proof's ingredients, the key unwrap, header queries
// and the sender's level on objects that hold a container, safe names, placeholders and the
// capped unzip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container/body_and_files.h"
#include "container/container_opener.h"
#include "container/header_queries.h"
#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "container/zip_packer.h"
#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/utf16.h"
#include "session/library_globals.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// The first four hex digits of the text's SHA-256, the form in which recipientHashes gives each
// address.
std::string sha4(const std::string& text) {
    int64_t error = 0;
    return HashOfString(text, "sha-256", &error, kFormatHex).substr(0, 4);
}

TEST(OpenReaderTest, ProtocolLetterOfTheType) {
    // The match is exact: an upper-case first letter or a leading space already gives no letter.
    // An empty result does not mean an unknown type, since velmo gives one too.
    const std::pair<const char*, const char*> cases[] = {
        {"velmo", ""},  {"dunrix", "P"}, {"tarvel", "A"}, {"quillo", "C"}, {"ombrel", "X"},
        {"Dunrix", ""}, {"", ""},        {"other", ""},   {" quillo", ""},
    };
    for (const auto& [type, letter] : cases)
        EXPECT_EQ(protocolOfContainerType(type), letter) << type;
}

TEST(OpenReaderTest, RecipientHashesSplitTrimAndLowerCase) {
    // Both the comma and the semicolon separate addresses, and the space after the comma must not
    // get into the hash.
    EXPECT_EQ(recipientHashes("Bob@Example.com, carol@example.com"),
              (std::vector<std::string>{sha4("bob@example.com"), sha4("carol@example.com")}));
    // An empty entry between two separators is kept and hashed as empty text, so three hashes come
    // back here, and even an empty list gives one.
    EXPECT_EQ(recipientHashes("a@x.de;;b@x.de"),
              (std::vector<std::string>{sha4("a@x.de"), sha4(""), sha4("b@x.de")}));
    EXPECT_EQ(recipientHashes(""), std::vector<std::string>{sha4("")});
    // Lower-casing goes beyond ASCII: Ä must become ä before hashing, or the two spellings of one
    // address would give different hashes.
    EXPECT_EQ(recipientHashes("ÄNNE@x.de"), std::vector<std::string>{sha4("änne@x.de")});
}

TEST(OpenReaderTest, SenderIdentityHashCoversKeyAndOwner) {
    EXPECT_EQ(senderIdentityHash(""), "");
    // A certificate whose first field is 1 has no identity hash, even with all other fields filled
    // in; the same text starting with 2 has one.
    EXPECT_EQ(senderIdentityHash("1|KEY|1024|RSA|2020|42|P|person|Name|Org|3|VAT"), "");
    std::string hashed;
    const std::string hash =
        senderIdentityHash("2|KEY|1024|RSA|2020|42|P|person|Name|Org|3|VAT", &hashed);
    // The fields are joined without separators and not in certificate order: person stands before
    // Name and Org in the certificate but after them here. 1024, RSA, 42 and P are left out.
    // Another order would give another hash.
    EXPECT_EQ(hashed, "KEY2020NameOrgperson3VAT");
    int64_t error = 0;
    EXPECT_EQ(hash, HashOfString("KEY2020NameOrgperson3VAT", "sha-256", &error, kFormatHex));
    // Missing fields count as empty; a $-hex UserID is read as a number.
    EXPECT_EQ(senderIdentityHash("$10|KEY"), HashOfString("KEY", "sha-256", &error, kFormatHex));
}

TEST(OpenReaderTest, MessageKeyUnwrapsOnlyFromTheClearingKey) {
    int64_t error = 0;
    const std::string own = Generate25519Key(&error, kFormat25519);
    const std::string clearing = Generate25519Key(&error, kFormat25519);
    const std::string stranger = Generate25519Key(&error, kFormat25519);
    // A generated pair is 104 characters of text, two halves of 52; the tests below take the
    // second half as the public key and pass the whole as the private side.
    ASSERT_EQ(own.size(), 104u);
    const std::string clearingPublic = clearing.substr(52);
    const std::string ownPublic = own.substr(52);
    // 64 hex digits, half upper case and half lower case, so both cases must be accepted and come
    // back unchanged.
    const std::string key = std::string(32, 'A') + std::string(32, 'f');
    const auto seal = [&](const std::string& text, const std::string& from) {
        return Curve25519Encrypt(text, from, ownPublic, &error, kFormat25519);
    };
    std::string out;
    ASSERT_EQ(unwrapMessageKey(seal(key, clearing), own, clearingPublic, &out), 0);
    EXPECT_EQ(out, key);

    // In turn: nothing, text that is no sealed block, a good key sealed by the wrong sender, a key
    // that is too short, and one of the right length whose G is no hex digit. All share code 59,
    // so the caller cannot tell them apart.
    const std::string refused[] = {"", "garbage", seal(key, stranger), seal("short", clearing),
                                   seal(std::string(64, 'G'), clearing)};
    for (const std::string& block : refused) {
        // The output is written only on success; a refused block must leave the caller's earlier
        // value alone.
        std::string none = "unchanged";
        EXPECT_EQ(unwrapMessageKey(block, own, clearingPublic, &none), 59);
        EXPECT_EQ(none, "unchanged");
    }
    // Sealed for another key pair: does not open with ours.
    const std::string other = Generate25519Key(&error, kFormat25519);
    EXPECT_EQ(unwrapMessageKey(seal(key, clearing), other, clearingPublic, &out), 59);
}

TEST(OpenReaderTest, SafeAttachmentNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"a\tb|c\nd\x7f.txt", "a_b_c_d_.txt"},
        {"..", "part_2"},
        {".", "part_2"},
        {"", "part_2"},
        {"dir/", "part_2"},
        {".hidden", ".hidden"},
        {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
        {"Résumé 日本.txt", "Résumé 日本.txt"},
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    // The entry index is 3 and the fallback name is part_2, one less than the index. It is used
    // when nothing usable is left after the last slash, as with "dir/", or when only dots remain.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(safeAttachmentName(cases[i].first, 3), cases[i].second) << cases[i].first;
    // A cut never splits a UTF-8 sequence.
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "ü";
    const std::string cut = safeAttachmentName(umlauts, 1);
    // Each ü takes two bytes, so the 255-byte limit falls inside the 128th one; the cut goes back
    // to 127 whole letters, 254 bytes.
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_TRUE(rt::isValidUtf8(cut));
}

TEST(OpenReaderTest, PlaceholdersInAnyLetterCase) {
    // The unclosed "[Tid " is no placeholder and stays as it is; the search goes on and still
    // finds the whole one inside it.
    EXPECT_EQ(replaceAllNoCase("[tid] [TID] [Tid [TiD]]", "[TID]", "7"), "7 7 [Tid 7]");
    // Inserted text is not searched again; otherwise a value that contains the placeholder would
    // be replaced without end.
    EXPECT_EQ(replaceAllNoCase("[TID]", "[TID]", "[TID]"), "[TID]");
    EXPECT_EQ(replaceAllNoCase("Ärger [tid]", "[TID]", "ü"), "Ärger ü");
    // An empty placeholder leaves the text as it is, although it would match at every position.
    EXPECT_EQ(replaceAllNoCase("none", "", "x"), "none");
}

// An object holding a container header as an opening leaves it, without a provider.
class HeaderObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setLibraryGlobalsForTesting("6", 1, 0);
        session_ = kvNewSession("", "", "", "", "");
        ASSERT_NE(session_, nullptr);
        op_ = newOpObj(session_);
        ASSERT_NE(op_, nullptr);
        // Header queries need a message key and header data in the object; without either they
        // answer with 61, as tested below.
        op_->messageKey = std::string(64, 'A');
        op_->opened = std::make_shared<OpenedContainer>();
    }
    void TearDown() override { kessvoFreeSession(session_); }

    // Fills the object's data byte by byte, so Latin-1 text stays as given. The header ends with a
    // 0xFF byte, which dataSize counts too; with endMark false the queries find no end and report
    // 99.
    void setHeader(const std::string& text, bool endMark = true) {
        op_->data.assign(text.begin(), text.end());
        if (endMark) op_->data.push_back(0xFF);
        op_->dataSize = static_cast<int64_t>(op_->data.size());
    }
    void setCertificate(const std::string& certificate) {
        setHeader("Type=velmo\nCertificate=" + certificate + "\nFileCount=1\n");
    }

    SdkSession* session_ = nullptr;
    OpObj* op_ = nullptr;
};

TEST_F(HeaderObjectTest, HeaderValuesByWholeKeyInAnyCase) {
    // The subject contains "filecount=3" and "Type=x" to show that a key counts only at the start
    // of a line: filecount must still give 1 and TYPE velmo.
    setHeader("Type=velmo\nSubject=  hi filecount=3 Type=x  \nFileCount=1\nFsiz_1=42\n");
    // An arbitrary value that shows whether a query touches the last error. Neither a found key
    // nor a missing one does, so an empty result alone is not an error.
    setLastError(4711);
    EXPECT_EQ(kessvoParseHeader(op_, "TYPE"), "velmo");
    EXPECT_EQ(kessvoParseHeader(op_, "subject"), "hi filecount=3 Type=x");
    EXPECT_EQ(kessvoParseHeader(op_, "filecount"), "1");
    EXPECT_EQ(kessvoParseHeader(op_, "FSiz_1"), "42");
    // The start of a key is not enough: Fsiz_ does not find Fsiz_1.
    EXPECT_EQ(kessvoParseHeader(op_, "Fsiz_"), "");
    EXPECT_EQ(kessvoParseHeader(op_, "Missing"), "");
    EXPECT_EQ(lastError(), 4711);

    // The literal is split because the e would otherwise be read as a further digit of the \xDF
    // escape.
    setHeader(
        "Subject=Gr\xFC\xDF"
        "e\nFileCount=1\n");  // Latin-1
    EXPECT_EQ(kessvoParseHeader(op_, "Subject"), "Grüße");

    setHeader("Type=velmo\n", false);  // no end mark in the data
    EXPECT_EQ(kessvoParseHeader(op_, "Type"), "");
    EXPECT_EQ(lastError(), 99);
    setLastError(0);
    EXPECT_EQ(kessvoParseSenderAuthenticated(op_), 0);
    EXPECT_EQ(lastError(), 99);

    setHeader("Type=velmo\n");
    op_->messageKey.clear();
    EXPECT_EQ(kessvoParseHeader(op_, "Type"), "");
    EXPECT_EQ(lastError(), 61);
    // With a non-empty key back in place, an empty data buffer gives the same 61.
    op_->messageKey = "K";
    op_->data.clear();
    EXPECT_EQ(kessvoParseHeader(op_, "Type"), "");
    EXPECT_EQ(lastError(), 61);
}

TEST_F(HeaderObjectTest, SenderLevelFromTheCertificate) {
    struct Case {
        const char* certificate;
        int64_t level;
        int64_t lastError;  // 4711: left unchanged
    };
    // Three outcomes: no certificate or a first field below 2 gives level 0 and clears the error;
    // a readable one gives its level and leaves the error alone; a level outside 0 to 10, an
    // unknown kind of owner or too few fields give 0 with 23. An empty or non-numeric level counts
    // as 0, and $A is hex for 10.
    const Case cases[] = {
        {"", 0, 0},
        {"1|KEY|1024|RSA|2020|42|P|person|N|O|5|", 0, 0},
        {"0", 0, 0},
        {"2|KEY|1024|RSA|2020|42|P|person|N|O|3|", 3, 4711},
        {"2|KEY|1024|RSA|2020|42|P|PERSON|N|O|10|", 10, 4711},
        {"2|KEY|1024|RSA|2020|42|P|Organisation|N|O|0|", 0, 4711},
        {"2|KEY|1024|RSA|2020|42|P|organisation|N|O|$A|", 10, 4711},
        {"$2|KEY|1024|RSA|2020|42|P|person|N|O|1|", 1, 4711},
        {"2|KEY|1024|RSA|2020|42|P|person|N|O||", 0, 4711},
        {"2|KEY|1024|RSA|2020|42|P|person|N|O|abc|", 0, 4711},
        {"2|KEY|1024|RSA|2020|42|P|person|N|O|11|", 0, 23},
        {"2|KEY|1024|RSA|2020|42|P|person|N|O|-1|", 0, 23},
        {"2|KEY|1024|RSA|2020|42|P|robot|N|O|3|", 0, 23},
        {"2|KEY|1024|RSA", 0, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        setCertificate(c.certificate);
        // Set again for each row, since a row that expects 4711 would otherwise see the code left
        // by the row before.
        setLastError(4711);
        EXPECT_EQ(kessvoParseSenderAuthenticated(op_), c.level);
        EXPECT_EQ(lastError(), c.lastError);
    }
}

TEST(OpenReaderTest, UnzipTakesTheFirstMemberWhateverSizeIsStated) {
    kvtest::TempDir dir;
    const std::string content(5000, 'z');
    kvtest::writeFile(dir.file("a.txt"), content);
    kvtest::writeFile(dir.file("b.txt"), "second");
    {
        ZipPacker zip;
        ASSERT_EQ(zip.create(dir.file("a.zip")), 0);
        // The stored name climbs out of the folder, but the member must still land in the target
        // the caller names.
        ASSERT_EQ(zip.addFile(dir.file("a.txt"), "../../a.txt"), 0);
        ASSERT_EQ(zip.addFile(dir.file("b.txt"), "b.txt"), 0);
        ASSERT_EQ(zip.close(), 0);
    }
    ASSERT_EQ(rt::createFolder(dir.file("out"), 0700), 0);
    const std::string target = dir.file("out/x");
    // An earlier file at the target shows that a failed unzip neither empties nor replaces it.
    kvtest::writeFile(target, "earlier");
    EXPECT_EQ(unzipFirstMember(dir.file("none.zip"), target, 5000), 70);
    EXPECT_EQ(unzipFirstMember(dir.file("a.txt"), target, 5000), 70);  // not an archive
    EXPECT_EQ(unzipFirstMember(dir.file("a.zip"), dir.file("missing/x"), 5000), 70);
    EXPECT_EQ(kvtest::readFile(target), "earlier");
    // The listing shows that the failed attempts left no partial file beside the target.
    std::vector<std::string> names;
    rt::listFolder(dir.file("out"), &names);
    EXPECT_EQ(names, std::vector<std::string>{"x"});

    // The stated size is a hint: the member is its archive's.
    EXPECT_EQ(unzipFirstMember(dir.file("a.zip"), target, 4999), 0);
    // All 5000 bytes arrive although 4999 were stated, they replace the earlier text, and nothing
    // of the second member follows them.
    EXPECT_EQ(kvtest::readFile(target), content);
    EXPECT_EQ(kvtest::modeOf(target), 0600);
}

}  // namespace
}  // namespace kv
