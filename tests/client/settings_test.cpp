// The settings file: defaults, fix-ups, the written form, encrypted secrets and damaged files.
#include "client/app/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/customisation.h"
#include "client/app/ini_file.h"
#include "client_test_support.h"
#include "platform/folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Exercises LoadSettings, SaveSettings and SaveUpdateCheckDate on a settings file in a temporary
// home folder. Each test starts with default settings, an empty customisation and a 64-character
// client key in the shared program() object, changes fields there, then saves or writes a file by
// hand, loads and compares. The key has to be in place before a save or load that involves
// secrets, because it encrypts and decrypts them. The written file is examined as raw text or
// through a reader set to one group.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::bindLibrary());
        ASSERT_EQ(rt::createFolder(dir_.file("home"), 0700), 0);
        // HOME must point to the temporary folder before the settings path is used, or a test
        // would work on the real user's settings.
        home_ = std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home"));
        program().version = "4.4.4-4252.x86_64";
        // program() outlives the single test, so what an earlier test put into it is reset here.
        program().customisation = CustomisationPreferences{};
        program().clientKey = getMachineCode();
        ASSERT_EQ(program().clientKey.size(), 64u);
        program().settings = ClientSettings{};
    }
    void TearDown() override { program().clientKey.clear(); }

    void writeFile(const std::string& text) {
        // The unnamed stream is closed at the end of the statement, so the text is complete on
        // disk before a following LoadSettings. Binary mode keeps the bytes as given.
        std::ofstream(settingsFilePath(), std::ios::binary) << text;
    }
    std::string fileText() { return kvtest::readFile(settingsFilePath()); }
    IniReader group(const char* name) {
        IniReader ini = IniReader::fromBytes(fileText());
        ini.selectGroup(name);
        return ini;
    }

    kvtest::TempDir dir_;
    // Declared after dir_ and so destroyed before it: HOME is restored before its folder goes
    // away.
    std::unique_ptr<kvtest::ScopedEnv> home_;
};

TEST_F(Settings, DefaultsWithoutAFileComeFromTheCustomisation) {
    program().customisation.ProviderURL = "https://provider.example";
    program().customisation.SMTPServer = "smtp.example";
    program().customisation.SMTPPort = 587;
    LoadSettings();
    const ClientSettings& s = program().settings;
    EXPECT_EQ(s.kessvoServer, "https://provider.example");
    EXPECT_EQ(s.smtpServer, "smtp.example");
    EXPECT_EQ(s.smtpPort, 587);
    EXPECT_EQ(s.useSystemMailer, 0);
    EXPECT_EQ(s.readerWidth, 700);
    EXPECT_EQ(s.composeWidth, 750);
    EXPECT_EQ(s.citateCharacter, ">");
    EXPECT_EQ(s.clientVersion, program().version);
    EXPECT_FALSE(s.language.empty());
    // A size of -1 stands for a file that does not exist.
    EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);  // loading writes nothing
    // The settings still hold the values of the first load. Port 587 must return to 25 and the
    // mailer choice must flip to 1, so defaults are worked out anew on each load.
    program().customisation = CustomisationPreferences{};
    LoadSettings();
    EXPECT_EQ(program().settings.useSystemMailer, 1);
    EXPECT_EQ(program().settings.smtpPort, 25);
}

TEST_F(Settings, RoundTripKeepsEveryValueAndEncryptsTheSecrets) {
    ClientSettings& s = program().settings;
    s.kessvoUsername = "alice";
    s.kessvoPassword = "alice-secret äö";
    s.kessvoServer = "https://p.example";
    s.kessvoSenderName = "Alice Ärger";
    s.proxy = {1, "proxy.example:3128", "", "puser", "proxy pw"};
    s.language = "de";
    s.debugLevel = 2;
    s.readerLeft = -5;
    s.smtpPassword = "smtp pw";
    // Line breaks end an entry in the file, so the signature must be stored in a form that brings
    // back CR LF, LF and the quotes exactly.
    s.signature = "<p>Grüße\r\nvon 𝄞 \"Alice\"</p>\n";
    s.secKey = "ABC";
    s.usePass = 1;
    s.useSecDrive = "/media/stick/";
    // Saving ignores this value and writes the version of the running program, as the GUI group
    // shows below.
    s.clientVersion = "something else";
    ASSERT_EQ(SaveSettings(), 0);
    EXPECT_EQ(kvtest::modeOf(settingsFilePath()) & 0777, 0600);
    const std::string text = fileText();
    // rfind with position 0 can match only at the start. The file opens with the UTF-8 byte order
    // mark and an empty line before the first group.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF\n[USER]\nkessvoUsername = alice\nkessvoPassword = ", 0), 0u);
    for (const char* secret : {"alice-secret", "proxy pw", "smtp pw", "Check phrase"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("\n\n[PROXY]\nproxySelection = 1\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[OTHER]\ncryptoValidate = "), std::string::npos);
    EXPECT_EQ(group("GUI").readText("clientVersion", ""), "4.4.4-4252.x86_64");
    // A block has 16 bytes and thus 32 hex digits, so the length must be a multiple of 32.
    EXPECT_EQ(group("SMTP").readText("password", "").size() % 32, 0u);  // hex of AES blocks

    // Emptied first, so that the values compared below can come only from the file.
    program().settings = ClientSettings{};
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoPassword, "alice-secret äö");
    EXPECT_EQ(program().settings.proxy.password, "proxy pw");
    EXPECT_EQ(program().settings.smtpPassword, "smtp pw");
    EXPECT_EQ(program().settings.signature, "<p>Grüße\r\nvon 𝄞 \"Alice\"</p>\n");
    // The check phrase is stored encrypted too. Getting it back intact is the sign that the key
    // fits the file.
    EXPECT_EQ(program().settings.cryptoValidate, kCryptoCheckPhrase);
    EXPECT_EQ(program().settings.kessvoSenderName, "Alice Ärger");
    EXPECT_EQ(program().settings.readerLeft, -5);
    EXPECT_EQ(program().settings.usePass, 1);
    EXPECT_EQ(program().settings.useSecDrive, "/media/stick/");
    EXPECT_EQ(program().settings.proxy.username, "puser");
}

// An empty secret is not encrypted, so its entry has nothing after the equals sign and the blank.
TEST_F(Settings, EmptySecretsAreWrittenEmpty) {
    program().settings.kessvoUsername = "bob";
    ASSERT_EQ(SaveSettings(), 0);
    EXPECT_NE(fileText().find("\nkessvoPassword = \n"), std::string::npos);
    EXPECT_NE(fileText().find("\npassword = \n"), std::string::npos);
    EXPECT_NE(fileText().find("\nproxyPassword = \n"), std::string::npos);
}

TEST_F(Settings, AnotherKeyDecryptsNothing) {
    program().settings.kessvoPassword = "secret";
    ASSERT_EQ(SaveSettings(), 0);
    // The length stays at 64, so only the content of the key differs. Loading still runs through
    // and yields other text; the check phrase is what reveals the mismatch.
    program().clientKey = std::string(64, 'A');
    LoadSettings();
    EXPECT_NE(program().settings.kessvoPassword, "secret");
    EXPECT_NE(program().settings.cryptoValidate, kCryptoCheckPhrase);
    EXPECT_FALSE(program().settings.cryptoValidate.empty());
    // Before the key is known nothing is decrypted: the stored form stays, the check fails.
    program().clientKey.clear();
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoPassword, group("USER").readText("kessvoPassword", ""));
    EXPECT_EQ(program().settings.cryptoValidate, "invalid!");
}

// The save is dropped as a whole: even the user name, which is no secret, stays "first" in the
// file.
TEST_F(Settings, NoKeyMeansNoSaveRatherThanSecretsInClear) {
    program().settings.kessvoUsername = "first";
    ASSERT_EQ(SaveSettings(), 0);
    const std::string before = fileText();
    program().clientKey.clear();
    program().settings.kessvoUsername = "second";
    program().settings.kessvoPassword = "secret";
    SaveSettings();
    EXPECT_EQ(fileText(), before);
}

// A stored -1 becomes 1 if there is a server and 0 if not. A server starting with "PAC:" in any
// letter case overrides the stored selection: "pAc:  /etc/proxy.pac " gives selection 2, the path
// without blanks in pacFile and an empty server.
TEST_F(Settings, FixUpsOfTheProxyChoice) {
    struct Case {
        const char* selection;
        const char* server;
        int64_t expected;
        const char* pacFile;
        const char* serverAfter;
    };
    const Case cases[] = {{"-1", "proxy:8080", 1, "", "proxy:8080"},
                          {"-1", "", 0, "", ""},
                          {"0", "pAc:  /etc/proxy.pac ", 2, "/etc/proxy.pac", ""},
                          {"1", "PAC:http://wpad/wpad.dat", 2, "http://wpad/wpad.dat", ""}};
    for (const Case& c : cases) {
        writeFile(std::string("[PROXY]\nproxySelection = ") + c.selection +
                  "\nproxyServer = " + c.server + "\n");
        LoadSettings();
        EXPECT_EQ(program().settings.proxy.selection, c.expected) << c.server;
        EXPECT_EQ(program().settings.proxy.pacFile, c.pacFile) << c.server;
        EXPECT_EQ(program().settings.proxy.server, c.serverAfter) << c.server;
    }
}

// Group and entry names match in any letter case, and "12px" reads as 12. The single byte FC is
// not valid UTF-8 and is taken as the letter ü, which becomes C3 BC. The 32 hex digits make one
// block that decrypts to something other than the check phrase.
TEST_F(Settings, HandWrittenAndDamagedFiles) {
    writeFile(
        "[user]\nKESSVOUSERNAME = M\xFCller\n[gui]\nreaderTop = 12px\n[OTHER]\ncryptoValidate = "
        "00112233445566778899AABBCCDDEEFF\n");
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoUsername, "M\xC3\xBCller");
    EXPECT_EQ(program().settings.readerTop, 12);
    EXPECT_NE(program().settings.cryptoValidate, kCryptoCheckPhrase);
    EXPECT_FALSE(program().settings.cryptoValidate.empty());

    std::string garbage;
    // The factor 131 is odd, so each run of 256 steps yields every byte value once, starting 7,
    // 138, 13. The garbage contains zero bytes and line breaks and is the same in each run.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 131 + 7) % 256);
    writeFile(garbage);
    LoadSettings();
    EXPECT_EQ(program().settings.readerHeight, 500);
    EXPECT_EQ(program().settings.kessvoPassword, "");
}

TEST_F(Settings, UpdateCheckDateIsSaved) {
    program().settings.lastUpdateCheck = 5;
    // No SaveSettings follows, so the entry found in the file must have been written by this call.
    SaveUpdateCheckDate(1);
    EXPECT_GT(program().settings.lastUpdateCheck, 1700000000);
    EXPECT_EQ(group("GUI").readInt("lastUpdateCheck", 0), program().settings.lastUpdateCheck);
}

}  // namespace
}  // namespace kv::client
