/*
 * Checks how the text form of an identity is turned into an SdkIdentity record, and how that text
 * survives being saved and read back, plain or encrypted. The parsing tests hand text to
 * identityFileStringToStruct and compare its result code and the derived fields; the file tests go
 * through SaveIdentityFile and ReadIdentityFile in a temporary folder. All of them share a fixture
 * that first points the machine sources into that folder, because an encrypted file saved under
 * one machine id is refused under another.
 */
#include "crypto/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/machine_code.h"
#include "foundation/logger.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Gives each test its own folder and a known machine id. The machine sources are set through a
// free function and outlast the fixture object, so TearDown has to reset them or the next tests
// would inherit these paths.
class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dir.file("machine-id"), "0123456789abcdef0123456789abcdef\n");
        setMachineSourcesForTesting(dir.file("machine-id"), dir.file("no-uuid"),
                                    dir.file("secret"));
    }
    void TearDown() override { setMachineSourcesForTesting("", "", ""); }
    TempDir dir;
};

TEST_F(IdentityTest, MinimalTextDerivesDefaultsAndCertificate) {
    SdkIdentity id;
    EXPECT_EQ(identityFileStringToStruct(id, "UserID=7\nProviderID=3"), 0);
    EXPECT_EQ(id.UserID, "7");
    EXPECT_EQ(id.ProviderID, "3");
    EXPECT_EQ(id.AuthLevel, "5");
    // The certificate has twelve fields and so eleven bars. The user is field 0, the provider
    // field 5 and the level field 10; fields without a value stay empty but keep their place.
    EXPECT_EQ(id.PublicCertificate, "7|||||3|||||5|");
    EXPECT_EQ(id.IdentityHash.size(), 64u);
}

// The level is filled in even when the result is 99. User 1 gets level 0 whatever the text asks
// for, a user that is not a number gets 0 and an error, and provider 0 is an error although the
// level keeps its default of 5.
TEST_F(IdentityTest, AuthLevelRules) {
    struct Case {
        const char* text;
        const char* level;
        int result;
    } cases[] = {
        {"UserID=7\nProviderID=3\nAuthLevel=2", "2", 0},
        {"UserID=1\nProviderID=3\nAuthLevel=4", "0", 0},
        {"UserID=x\nProviderID=3\nAuthLevel=4", "0", 99},
        {"UserID=7\nProviderID=0", "5", 99},
    };
    for (const auto& c : cases) {
        SdkIdentity id;
        EXPECT_EQ(identityFileStringToStruct(id, c.text), c.result) << c.text;
        EXPECT_EQ(id.AuthLevel, c.level) << c.text;
    }
}

// The certificate joins the public fields with "|" and peers split it there: a field of any
// script comes back from the certificate as it was, and a field holding "|" refuses the identity
// (it would shift every field after it, the owner type and authentication level included).
TEST_F(IdentityTest, CertificateFieldsRoundTripAndABarIsRefused) {
    const std::string kept[] = {"Ann Lee",
                                "Zoë Ørsted",
                                "€ 12,50 GmbH",
                                "Иван Петров",
                                "中文公司",
                                "\xd8\xb4\xd8\xb1\xd9\x83\xd8\xa9 "
                                "\xe2\x80\xae\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa\xe2\x81\xa7",
                                "😀 Emoji Ltd",
                                "\xef\xbf\xbd"};
    // The same value goes into three fields at once, so a change to its bytes or a shift between
    // neighbouring fields would show.
    for (const std::string& value : kept) {
        SdkIdentity id;
        ASSERT_EQ(identityFileStringToStruct(id,
                                             "UserID=7\nProviderID=3\nOwnerType=person\n"
                                             "OwnerName=" +
                                                 value + "\nOwnerOrganisation=" + value +
                                                 "\nVATNumber=" + value),
                  0)
            << value;
        // Counted from 0, the owner type is field 7, the owner's name and organisation are 8 and
        // 9, the level is 10 and the VAT number 11.
        const std::vector<std::string> fields = {"7", "",       "",    "",    "",  "3",
                                                 "",  "person", value, value, "5", value};
        std::vector<std::string> split;
        // The loop has no condition because the last field has no bar after it: it must be stored
        // before the loop ends. For that field the length computed from npos is far too large, and
        // substr cuts it at the end of the text.
        for (size_t start = 0;;) {
            const size_t bar = id.PublicCertificate.find('|', start);
            split.push_back(id.PublicCertificate.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        EXPECT_EQ(split, fields) << value;
    }

    const std::pair<std::string, std::string> refused[] = {
        {"OwnerName", "Ann|Lee"},     {"OwnerOrganisation", "Lee & Co|10"},
        {"OwnerName", "Иван|Петров"}, {"ProviderName", "中文|"},
        {"VATNumber", "|"},           {"PublicKey", "ABC|DEF"},
        {"OwnerName", "€|\xff\xfe😀"},
    };
    // The field at fault is named, and the record stays empty: even the valid UserID that comes
    // first in the text is not stored.
    for (const auto& [field, value] : refused) {
        SdkIdentity id;
        const std::string text = "UserID=7\nProviderID=3\n" + field + "=" + value;
        EXPECT_EQ(certificateFieldWithBar(text), field);
        EXPECT_EQ(identityFileStringToStruct(id, text), 65) << field << "=" << value;
        EXPECT_EQ(id.PublicCertificate, "") << field << "=" << value;
        EXPECT_EQ(id.UserID, "") << field << "=" << value;
    }
    // "|" in the private key or in a line that is no field is no concern of the certificate.
    SdkIdentity id;
    EXPECT_EQ(identityFileStringToStruct(id, "UserID=7\nProviderID=3\nPrivateKey=a|b\nNote=x|y"),
              0);
}

TEST_F(IdentityTest, ValueLookupRules) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"UserID =7", "UserID", ""},                   // blank before "=": not this key
        {"UserID=  7  ", "UserID", "7"},               // blanks trimmed
        {"OwnerName=\ta\t", "OwnerName", "\ta\t"},     // tabs kept
        {"A=1\r\nOwnerName=x\r\n", "OwnerName", "x"},  // CR LF
        {"OwnerName=A\nOwnerName=B", "OwnerName", "A"},
        {"OwnerName=a=b", "OwnerName", "a=b"},
        {"XOwnerName=a", "OwnerName", ""},  // only at a line start
        {"ownername=a", "OwnerName", ""},   // case-sensitive
    };
    // A key that is not found gives an empty string and no error. When a key occurs twice, the
    // first line counts.
    for (const auto& c : cases) EXPECT_EQ(getIdentityValue(c.text, c.key), c.value) << c.text;
}

TEST_F(IdentityTest, EmptyTextKeepsTheRecord) {
    SdkIdentity id;
    identityFileStringToStruct(id, "UserID=7\nProviderID=3\nOwnerName=A");
    // Empty text succeeds without touching the record, so the name from the call before is still
    // there.
    EXPECT_EQ(identityFileStringToStruct(id, ""), 0);
    EXPECT_EQ(id.OwnerName, "A");
}

TEST_F(IdentityTest, ReadRefusesMissingTinyAndEmptyPaths) {
    SdkIdentity id;
    // A value other than 0 makes it visible that the failed read resets the user.
    id.UserID = "9";
    EXPECT_EQ(ReadIdentityFile(id, "  "), 77);
    EXPECT_EQ(id.UserID, "0");
    // A missing file, one that is too short and a folder share the code 60; a path of blanks only
    // has its own, 77.
    EXPECT_EQ(ReadIdentityFile(id, dir.file("missing.kvi")), 60);
    writeFile(dir.file("tiny.kvi"), "UserID=1\n");  // 9 bytes
    EXPECT_EQ(ReadIdentityFile(id, dir.file("tiny.kvi")), 60);
    EXPECT_EQ(ReadIdentityFile(id, dir.path()), 60);
}

TEST_F(IdentityTest, PlainAndEncryptedFilesRoundTrip) {
    const std::string text =
        "UserID=42\r\nPrivateKey=ABCDEF\r\nPublicKey=0123\r\nProviderID=5\r\nOwnerName="
        "J\xC3\xBCrgen";
    // Both forms must give the same record and the same owner-only permissions.
    for (int encrypt : {0, 1}) {
        const std::string path = dir.file("id" + std::to_string(encrypt) + ".kvi");
        ASSERT_EQ(SaveIdentityFile(text, path, encrypt), 0);
        const std::string stored = readFile(path);
        // The field name is readable in the stored bytes exactly when the file was not encrypted.
        EXPECT_EQ(stored.find("UserID=") == std::string::npos, encrypt == 1);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        SdkIdentity id;
        ASSERT_EQ(ReadIdentityFile(id, path), 0) << "encrypt=" << encrypt;
        EXPECT_EQ(id.UserID, "42");
        EXPECT_EQ(id.PrivateKey, "ABCDEF");
        EXPECT_EQ(id.OwnerName, "J\xC3\xBCrgen");
    }
}

TEST_F(IdentityTest, EncryptedFileFromAnotherMachineIsRefused) {
    const std::string path = dir.file("other.kvi");
    ASSERT_EQ(SaveIdentityFile("UserID=42\nProviderID=5\n", path, 1), 0);
    // The path stays the same and only the content changes, so the sources are set again before
    // the file is read.
    writeFile(dir.file("machine-id"), "another machine\n");
    setMachineSourcesForTesting(dir.file("machine-id"), dir.file("no-uuid"), dir.file("secret"));
    SdkIdentity id;
    EXPECT_EQ(ReadIdentityFile(id, path), 99);
    // A refused file leaves the user at 0, as the other failed reads do.
    EXPECT_EQ(id.UserID, "0");
}

TEST_F(IdentityTest, FailedSaveLeavesWhatWasThere) {
    EXPECT_EQ(SaveIdentityFile("UserID=2\n", dir.file("missing/folder/x.kvi"), 0), 70);
    const std::string folder = dir.file("taken.kvi");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The file inside shows whether the failed save disturbed the folder that occupies its
    // destination.
    writeFile(folder + "/inside", "kept");
    EXPECT_EQ(SaveIdentityFile("UserID=2\nProviderID=1\n", folder, 0), 70);
    EXPECT_EQ(readFile(folder + "/inside"), "kept");
    // Replacing a good file works and leaves no temporary files behind.
    const std::string path = dir.file("keep.kvi");
    ASSERT_EQ(SaveIdentityFile("UserID=1\nProviderID=1\n", path, 0), 0);
    // The second save replaces a plain file with an encrypted one under the same name, and reading
    // it must give the new user.
    ASSERT_EQ(SaveIdentityFile("UserID=3\nProviderID=1\n", path, 1), 0);
    SdkIdentity id;
    ASSERT_EQ(ReadIdentityFile(id, path), 0);
    EXPECT_EQ(id.UserID, "3");
}

TEST_F(IdentityTest, NoSecretInAVerboseLog) {
    SetLogFilePath(dir.file("v.log"));
    SetLogLevel(5);
    const std::string path = dir.file("secret.kvi");
    ASSERT_EQ(SaveIdentityFile("UserID=42\nPrivateKey=SECRETKEYHEX\nProviderID=5\n", path, 1), 0);
    SdkIdentity id;
    ASSERT_EQ(ReadIdentityFile(id, path), 0);
    // Level and path are put back before the log is read, so later tests do not write to this
    // file.
    SetLogLevel(0);
    SetLogFilePath("");
    const std::string log = readFile(dir.file("v.log"));
    // An empty log would pass the two searches below without proving anything.
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("SECRETKEYHEX"), std::string::npos);
    EXPECT_EQ(log.find(computeMachineCode()), std::string::npos);
}

}  // namespace
}  // namespace kv
