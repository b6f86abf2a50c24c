// The rules of the settings dialog without its window: the values its fields open with, the
// checks of Save, the local protection that Save settles (and what the password gate asks at the
// next start), a save that cannot be written, the reduced dialogue and the test mail's rules.
#include <gtest/gtest.h>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/compose/compose_logic.h"
#include "client/config/settings_dialog_values.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/scaled_dialog.h"
#include "client/toolkit/text_utils.h"
#include "foundation/logger.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/file_size_limit.h"

namespace kv::client {
namespace {

std::string digest(const std::string& text) {
    return cryptoHashOfStringStr("sha-256", text);
}

std::string typedProgramPassword;
std::string typeProgramPassword() {
    return typedProgramPassword;
}

class SettingsValues : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::bindLibrary());
        LoadMainLanguage("en");
        ASSERT_EQ(rt::createFolder(dir_.file("home"), 0700), 0);
        home_ = std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home"));
        initProcessValues(kvtest::clientFolder() + "kessvo_client");
        machine_ = getMachineCode();
        program().clientKey = machine_;
        program().settings = ClientSettings{};
        program().settings.kessvoUsername = "alice";
        program().settings.kessvoPassword = "account-pw";
        program().settings.kessvoServer = "https://provider.example";
        program().settings.secKey = digest(machine_ + "account-pw");
        ASSERT_EQ(SaveSettings(), 0);
        setProgramPasswordPrompt(typeProgramPassword);
    }
    void TearDown() override { setProgramPasswordPrompt(nullptr); }

    // The settings and client key as the next start finds them.
    static void restart() {
        program().settings = ClientSettings{};
        program().clientKey = machine_;
        LoadSettings();
        program().clientKey = GetClientCryptoCode();
        program().settings = ClientSettings{};
        LoadSettings();
    }
    // What the gate answers at the next start when the user types `typed`.
    static int gateAfterRestart(const std::string& typed) {
        restart();
        typedProgramPassword = typed;
        return CheckProgramPassword();
    }

    // Key-file mode with its key file in `folder` and a stored secret: what a user has who keeps
    // the device key on a stick.
    static void protectWithKeyFileIn(const std::string& folder) {
        ASSERT_EQ(rt::createFolder(folder, 0700), 0);
        program().settings.useSecDrive = folder + "/";
        ASSERT_EQ(SaveClientCryptoCode(folder + "/"), 1);
        program().clientKey = GetClientCryptoCode();
        program().settings.secKey = digest(program().clientKey + "account-pw");
        program().settings.smtpPassword = "smtp-secret";
        ASSERT_EQ(SaveSettings(), 0);
    }

    // The signature's line of the settings file, as written.
    static std::string storedSignatureLine() {
        const std::string file = kvtest::readFile(settingsFilePath());
        const size_t start = file.find("\nsignature = ");
        return start == std::string::npos ? ""
                                          : file.substr(start, file.find('\n', start + 1) - start);
    }

    // Save of the dialog as it opens writes the signature's line as it was.
    static void expectUnchangedSaveKeepsSignature() {
        const std::string line = storedSignatureLine();
        ASSERT_EQ(saveSettingsDialog(settingsDialogValues(program().settings), true).result,
                  SettingsSaveResult::Saved);
        EXPECT_EQ(storedSignatureLine(), line) << "an unchanged Save changed it";
    }

    kvtest::TempDir dir_;
    std::unique_ptr<kvtest::ScopedEnv> home_;
    static inline std::string machine_;
};

TEST_F(SettingsValues, FieldsOpenWithTheStoredValuesAndTheProtectionChoice) {
    struct Case {
        int64_t usePass;
        std::string useSecDrive;
        ProtectionChoice choice;
        std::string localText;
    };
    const Case cases[] = {
        {1, "", ProtectionChoice::Password, kLocalPasswordPlaceholder},
        {0, "", ProtectionChoice::None, ""},
        {2, "", ProtectionChoice::None, ""},  // only exactly 1 counts
        {1, "/media/stick/", ProtectionChoice::KeyFile, kLocalPasswordPlaceholder},
        {0, "/media/stick/", ProtectionChoice::KeyFile, ""},
    };
    for (const Case& c : cases) {
        ClientSettings s;
        s.usePass = c.usePass;
        s.useSecDrive = c.useSecDrive;
        const SettingsDialogValues v = settingsDialogValues(s);
        EXPECT_EQ(v.protection, c.choice) << c.usePass << c.useSecDrive;
        EXPECT_EQ(v.localPassword, c.localText);
        EXPECT_EQ(v.localPasswordRepeat, c.localText);
        EXPECT_EQ(v.keyFileFolder, c.useSecDrive);
    }
    EXPECT_EQ(std::string(kLocalPasswordPlaceholder), "-=/exlstdi\\=-");
    for (const auto& [port, textShown] :
         std::vector<std::pair<int64_t, std::string>>{{0, ""}, {-3, ""}, {587, "587"}}) {
        ClientSettings s;
        s.smtpPort = port;
        EXPECT_EQ(settingsDialogValues(s).smtpPort, textShown);
    }
}

TEST_F(SettingsValues, PortFieldsSignaturesAndTestMailServers) {
    const std::pair<const char*, int64_t> ports[] = {{"", 0},           {"587", 587}, {" 465", 465},
                                                     {"abc", 0},        {"25x", 25},  {"-5", 0},
                                                     {"99999999999", 0}};
    for (const auto& [text, value] : ports) EXPECT_EQ(portFieldValue(text), value) << text;

    const std::pair<std::string, bool> signatures[] = {
        {"<b>Best</b>", true},     {"Closing </P> only", true},
        {"<BR>Upper case", false}, {"a < b and c > d", false},
        {"plain\ntext", false},    {"<a", false},
        {"x <p>", true},
    };
    for (const auto& [text, kept] : signatures)
        EXPECT_EQ(signatureForSaving(text), kept ? text : textToHtml(text)) << text;

    EXPECT_EQ(testMailServer("smtp.example.org", ""), "smtp.example.org");
    EXPECT_EQ(testMailServer("smtp.example.org", "0"), "smtp.example.org");
    EXPECT_EQ(testMailServer("smtp.example.org", "none"), "smtp.example.org");
    EXPECT_EQ(testMailServer("smtp.example.org", "587"), "smtp.example.org:587");
    // The port as a number, whatever blanks were typed around it; none beyond 65535.
    const std::pair<const char*, const char*> typed[] = {
        {" 587", "smtp.example.org:587"},    {"\t587 ", "smtp.example.org:587"},
        {"65535", "smtp.example.org:65535"}, {"65536", "smtp.example.org"},
        {"70000", "smtp.example.org"},       {"0587", "smtp.example.org:587"},
    };
    for (const auto& [port, server] : typed)
        EXPECT_EQ(testMailServer("smtp.example.org", port), server) << port;
    const std::pair<const char*, bool> fields[] = {
        {"", true},
        {"  ", true},
        {"587", true},
        {" 587\t", true},
        {"1", true},
        {"65535", true},
        {"0", false},
        {"65536", false},
        {"99999999999", false},
        {"25x", false},
        {"-5", false},
        {"5 87", false},
        {"\xef\xbc\x95\xef\xbc\x98\xef\xbc\x97", false},  // full-width digits
        {"\xd9\xa5\xd9\xa8\xd9\xa7", false},              // Arabic-Indic digits
        {"\xe2\x82\xac", false},
        {"\xff", false},
    };
    for (const auto& [field, valid] : fields) EXPECT_EQ(portFieldValid(field), valid) << field;

    EXPECT_EQ(classifySendFailure("  SSL peer certificate or SSH remote key was not OK Details(x)"),
              SendFailure::Certificate);
    EXPECT_EQ(classifySendFailure(
                  "Peer certificate cannot be authenticated with given CA certificates Details()"),
              SendFailure::Certificate);
    EXPECT_EQ(classifySendFailure("Requested SSL level failed Details(STARTTLS not supported.)"),
              SendFailure::NoTls);
    EXPECT_EQ(classifySendFailure("Failure when receiving data from the peer Details()"),
              SendFailure::NoTls);
    EXPECT_EQ(classifySendFailure("Login denied Details(535)"), SendFailure::Other);
    EXPECT_EQ(classifySendFailure(""), SendFailure::Other);
}

// The signature field shows what the user typed, after any number of Saves and restarts, while
// the file keeps the HTML that new messages take; HTML the user wrote is shown and kept as written.
TEST_F(SettingsValues, SignatureReopensAsTyped) {
    const struct {
        std::string typed;
        std::string stored;
        std::string shown = typed;
    } cases[] = {
        {"Mit freundlichen Gr\xc3\xbc\xc3\x9f"
         "en\nAlice",
         "Mit freundlichen Gr&uuml;&szlig;en<br>\nAlice"},
        {"\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 \xc2\xb7 \xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d "
         "\xc2\xb7 "
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
         "\xf0\x9f\x8c\x8d",
         "\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 &middot; \xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d "
         "&middot; "
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
         "\xf0\x9f\x8c\x8d"},
        {"  1 < 2 & \xe2\x82\xac"
         "5\tend",
         "&nbsp;&nbsp;1 &lt; 2 &amp; \xe2\x82\xac"
         "5<span style='white-space:pre'>\t</span>end"},
        {"<b>Alice</b>\n<alice@example.com>", "<b>Alice</b>\n<alice@example.com>"},
        // References and quotes typed as such stay as typed.
        {"x &lt;b&gt; y \"q\" 'a' &copy;",
         "x &amp;lt;b&amp;gt; y &quot;q&quot; &#39;a&#39; &amp;copy;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SettingsDialogValues v = settingsDialogValues(program().settings);
        v.signature = c.typed;
        ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
        restart();
        EXPECT_EQ(program().settings.signature, c.stored);
        EXPECT_EQ(settingsDialogValues(program().settings).signature, c.shown);
        expectUnchangedSaveKeepsSignature();
    }
}

// A signature that an earlier version stored (its conversion left "&" and quotes as typed) shows
// as it was typed, an unchanged Save keeps it as it is, and a new message takes it as typed.
TEST_F(SettingsValues, SignatureStoredByEarlierVersionsReadsBackAsTyped) {
    const struct {
        std::string stored;
        std::string typed;
    } cases[] = {
        {"Tom & Jerry<br>\nBob", "Tom & Jerry\nBob"},
        {"&nbsp;&nbsp;Tel. 1 &lt; 2 & 3, \xe2\x82\xac"
         "5",
         "  Tel. 1 < 2 & 3, \xe2\x82\xac"
         "5"},
        {"AT&T \"Sales\" 'Ost'", "AT&T \"Sales\" 'Ost'"},
        {"Gr&uuml;&szlig;e & &lt;3",
         "Gr\xc3\xbc\xc3\x9f"
         "e & <3"},
        {"\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 & \xe7\x88\xb1\xe4\xb8\xbd<br>\n"
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8c\x8d",
         "\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 & \xe7\x88\xb1\xe4\xb8\xbd\n"
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8c\x8d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        program().settings.signature = c.stored;
        ASSERT_EQ(SaveSettings(), 0);
        restart();
        ASSERT_EQ(program().settings.signature, c.stored);
        EXPECT_EQ(settingsDialogValues(program().settings).signature, c.typed);
        expectUnchangedSaveKeepsSignature();
        EXPECT_EQ(editorContent("", program().settings.signature), "<br>" + textToHtml(c.typed));
    }
}

TEST_F(SettingsValues, ChecksShowEveryFailingMessageInOrderAndChangeNothing) {
    SettingsDialogValues v = settingsDialogValues(program().settings);
    v.protection = ProtectionChoice::Password;
    v.localPassword = "one";
    v.localPasswordRepeat = kLocalPasswordPlaceholder;
    v.commAddress = "not an address";
    v.smtpPort = " 465";
    const std::string file = kvtest::readFile(settingsFilePath());
    const SettingsSaveOutcome outcome = saveSettingsDialog(v, true);
    EXPECT_EQ(outcome.result, SettingsSaveResult::Invalid);
    EXPECT_EQ(outcome.messages,
              (std::vector<MainText>{MainText::PasswordsDiffer, MainText::EmailAddressInvalid,
                                     MainText::Port465Outdated}));
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    EXPECT_EQ(program().settings.kessvoCommAddress, "");

    // With the e-mail settings switched off the hidden port does not block Save.
    EXPECT_EQ(settingsSaveProblems(v, false),
              (std::vector<MainText>{MainText::PasswordsDiffer, MainText::EmailAddressInvalid}));
    // The None option ignores what the password fields hold; an address with blanks around it
    // passes; blanks count as a user name.
    v.protection = ProtectionChoice::None;
    v.commAddress = " notify@example.org ";
    v.username = "   ";
    v.smtpPort = "587";
    EXPECT_TRUE(settingsSaveProblems(v, true).empty());
    v.smtpPort = "70000";
    EXPECT_EQ(settingsSaveProblems(v, true), (std::vector<MainText>{kTextNoPortNumber}));
    EXPECT_EQ(GetMainText(kTextNoPortNumber).rfind("The port field holds no port number.", 0), 0u);
    v.smtpPort = " 587 ";
    EXPECT_TRUE(settingsSaveProblems(v, true).empty());
    v.password = "";
    EXPECT_EQ(settingsSaveProblems(v, true),
              (std::vector<MainText>{MainText::NeedsUsernameAndPassword}));
    // A key-file folder that cannot be written to.
    v = settingsDialogValues(program().settings);
    v.protection = ProtectionChoice::KeyFile;
    v.keyFileFolder = dir_.file("no-such-folder");
    EXPECT_EQ(settingsSaveProblems(v, true),
              (std::vector<MainText>{MainText::KeyFileLocationNotWritable}));
}

TEST_F(SettingsValues, ProgramPasswordSetChangedAndRemovedAsTheNextStartSees) {
    SettingsDialogValues v = settingsDialogValues(program().settings);
    EXPECT_EQ(gateAfterRestart(""), 1);  // no protection: no question

    // Set.
    v.protection = ProtectionChoice::Password;
    v.localPassword = v.localPasswordRepeat = "open sesame";
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.usePass, 1);
    EXPECT_EQ(program().settings.secKey, digest(machine_ + "open sesame" + "account-pw"));
    EXPECT_EQ(gateAfterRestart("open sesame"), 1);
    EXPECT_EQ(gateAfterRestart("open sesamE"), 0);
    EXPECT_EQ(gateAfterRestart(""), 0);

    // Opened again: the fields hold the placeholder; saved unchanged, the password stays.
    v = settingsDialogValues(program().settings);
    ASSERT_EQ(v.localPassword, kLocalPasswordPlaceholder);
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(gateAfterRestart("open sesame"), 1);

    // Changed.
    v.localPassword = v.localPasswordRepeat = "new secret";
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(gateAfterRestart("open sesame"), 0);
    EXPECT_EQ(gateAfterRestart("new secret"), 1);

    // A new program password with a new account password: the check value covers both.
    v = settingsDialogValues(program().settings);
    v.password = "account-pw-2";
    v.localPassword = v.localPasswordRepeat = "third";
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.secKey, digest(machine_ + "third" + "account-pw-2"));
    EXPECT_EQ(gateAfterRestart("third"), 1);

    // The account password changed under the kept program password: it is switched off, and
    // the user is told.
    v = settingsDialogValues(program().settings);
    v.password = "account-pw-3";
    const SettingsSaveOutcome dropped = saveSettingsDialog(v, true);
    ASSERT_EQ(dropped.result, SettingsSaveResult::Saved);
    EXPECT_TRUE(dropped.programPasswordDropped);
    EXPECT_EQ(dropped.messages, (std::vector<MainText>{MainText::LocalPasswordInvalidAfterChange}));
    EXPECT_EQ(program().settings.usePass, 0);
    EXPECT_EQ(gateAfterRestart(""), 1);

    // Set once more, then removed with the first option (texts left in the fields ignored).
    v = settingsDialogValues(program().settings);
    v.protection = ProtectionChoice::Password;
    v.localPassword = v.localPasswordRepeat = "again";
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    v = settingsDialogValues(program().settings);
    v.protection = ProtectionChoice::None;
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.usePass, 0);
    EXPECT_EQ(program().settings.secKey, digest(machine_ + "account-pw-3"));
    EXPECT_EQ(gateAfterRestart(""), 1);

    // The password option with both fields emptied is no protection either.
    v.protection = ProtectionChoice::Password;
    v.localPassword = v.localPasswordRepeat = "";
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.usePass, 0);
    // Typing the placeholder into both fields does not switch a password on.
    v.localPassword = v.localPasswordRepeat = kLocalPasswordPlaceholder;
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.usePass, 0);
    EXPECT_EQ(gateAfterRestart(""), 1);
}

TEST_F(SettingsValues, KeyFileProtectionIsRenewedAndEndedByTheVisibleOptions) {
    const std::string stick = dir_.file("stick");
    ASSERT_NO_FATAL_FAILURE(protectWithKeyFileIn(stick));

    SettingsDialogValues v = settingsDialogValues(program().settings);
    ASSERT_EQ(v.protection, ProtectionChoice::KeyFile);
    v.keyFileFolder = stick;  // stored without its slash: probed and stored with it
    const std::string oldKey = program().clientKey;
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.useSecDrive, stick + "/");
    EXPECT_NE(program().clientKey, oldKey);  // a new device key
    EXPECT_EQ(program().settings.secKey, digest(program().clientKey + "account-pw"));
    restart();
    EXPECT_EQ(program().settings.smtpPassword, "smtp-secret");  // readable with the new key
    EXPECT_EQ(CheckProgramPassword(), 1);

    // The stick is gone (its path now names a file): nothing changes.
    const std::string file = kvtest::readFile(settingsFilePath());
    v = settingsDialogValues(program().settings);
    v.keyFileFolder = settingsFilePath() + "/";
    v.smtpServer = "typed.example";
    const SettingsSaveOutcome refused = saveSettingsDialog(v, true);
    EXPECT_EQ(refused.result, SettingsSaveResult::Invalid);
    EXPECT_EQ(refused.messages, (std::vector<MainText>{MainText::KeyFileLocationNotWritable}));
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    EXPECT_EQ(program().settings.smtpServer, "");

    // The first option ends the key-file mode: back to the machine code.
    v = settingsDialogValues(program().settings);
    v.protection = ProtectionChoice::None;
    ASSERT_EQ(saveSettingsDialog(v, true).result, SettingsSaveResult::Saved);
    EXPECT_EQ(program().settings.useSecDrive, "");
    EXPECT_EQ(program().clientKey, machine_);
    restart();
    EXPECT_EQ(program().settings.smtpPassword, "smtp-secret");
    EXPECT_EQ(CheckProgramPassword(), 1);
}

// The disk is full (a file-size limit): the new file cannot be written.
TEST_F(SettingsValues, ASaveThatCannotBeWrittenKeepsTheFileAndTheSettings) {
    const std::string file = kvtest::readFile(settingsFilePath());
    const ClientSettings before = program().settings;
    SettingsDialogValues v = settingsDialogValues(program().settings);
    v.password = "changed";
    v.protection = ProtectionChoice::Password;
    v.localPassword = v.localPasswordRepeat = "open sesame";
    SettingsSaveOutcome outcome;
    {
        kvtest::FileSizeLimit full(16);
        outcome = saveSettingsDialog(v, true);
    }
    EXPECT_EQ(outcome.result, SettingsSaveResult::NotWritten);
    EXPECT_NE(outcome.saveCode, 0);
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    EXPECT_EQ(program().settings.kessvoPassword, before.kessvoPassword);
    EXPECT_EQ(program().settings.usePass, 0);
    EXPECT_EQ(program().settings.secKey, before.secKey);
    EXPECT_EQ(gateAfterRestart(""), 1);
}

// In key-file mode a save renews the device key before it writes the settings. When the settings
// cannot be written, the old key file comes back: the secrets on disk stay readable.
TEST_F(SettingsValues, AKeyFileSaveThatCannotBeWrittenKeepsTheOldKeyFile) {
    const std::string stick = dir_.file("stick");
    ASSERT_NO_FATAL_FAILURE(protectWithKeyFileIn(stick));
    const std::string keyFile = deviceKeyFilePath(stick + "/");
    const std::string oldKeyFile = kvtest::readFile(keyFile);
    const std::string oldSettings = kvtest::readFile(settingsFilePath());
    // A limit that lets a key file through but not the settings.
    ASSERT_LT(oldKeyFile.size(), oldSettings.size());

    struct Case {
        const char* what;
        std::string folder;
        std::string file;  // the key file a save writes
    };
    const std::string other = dir_.file("other");
    ASSERT_EQ(rt::createFolder(other, 0700), 0);
    const Case cases[] = {{"the same folder", stick, keyFile},
                          {"a new folder", other, deviceKeyFilePath(other + "/")}};
    for (const Case& c : cases) {
        SettingsDialogValues v = settingsDialogValues(program().settings);
        v.keyFileFolder = c.folder;
        v.smtpServer = "typed.example";
        SettingsSaveOutcome outcome;
        {
            kvtest::FileSizeLimit full(static_cast<int64_t>(oldKeyFile.size()));
            outcome = saveSettingsDialog(v, true);
        }
        EXPECT_EQ(outcome.result, SettingsSaveResult::NotWritten) << c.what;
        EXPECT_EQ(kvtest::readFile(settingsFilePath()), oldSettings) << c.what;
        EXPECT_EQ(kvtest::readFile(keyFile), oldKeyFile) << c.what;
        if (c.file != keyFile) EXPECT_EQ(rt::fileSize(c.file), -1) << c.what;
        EXPECT_EQ(program().settings.useSecDrive, stick + "/") << c.what;
        restart();
        EXPECT_EQ(program().settings.smtpPassword, "smtp-secret") << c.what;
        EXPECT_EQ(program().settings.smtpServer, "") << c.what;
        EXPECT_EQ(CheckProgramPassword(), 1) << c.what;
    }
}

TEST_F(SettingsValues, ReducedDialogueReasonsAreLogged) {
    const std::string log = dir_.file("client.log");
    SetLogFilePath(log);
    SetLogLevel(5);
    struct Case {
        std::string option, second;
        int8_t disableSmtp;
        bool reduced;
    };
    const Case cases[] = {{"1", "", 0, false},       {"", "", 0, false}, {"mail", "", 0, true},
                          {"", "Mail.app", 0, true}, {"1", "", 1, true}, {"2", "x", 1, true}};
    for (const Case& c : cases) {
        CommandLineMap map;
        map.set("C", c.option);
        map.set("-2", c.second);
        CustomisationPreferences prefs;
        prefs.DisableSMTP = c.disableSmtp;
        EXPECT_EQ(settingsDialogReduced(map, prefs, false), c.reduced) << c.option << c.second;
    }
    CommandLineMap plain;
    plain.set("C", "1");
    EXPECT_TRUE(settingsDialogReduced(plain, CustomisationPreferences{}, true));
    SetLogLevel(0);
    const std::string written = kvtest::readFile(log);
    EXPECT_NE(written.find("kessvoConfig(dlgConfig:66): Use reduced settings dialogue because we "
                           "are called from e-mail client (2x)"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("kessvoConfig(dlgConfig:71): Use reduced settings dialogue because "
                           "admin disabled SMTP."),
              std::string::npos);
}

// The dialog's definition reads, and every text it names by key is a text of the main table in
// each language, the same the code gets by the key's name.
void textKeysOf(const rt::DialogNode& node, std::vector<std::string>& keys) {
    const std::string text = node.text("text");
    if (text.size() > 1 && text[0] == '@') keys.push_back(text.substr(1));
    for (const rt::DialogNode& child : node.children) textKeysOf(child, keys);
}

TEST(SettingsDefinition, EveryTextKeyIsAMainText) {
    const rt::DialogNode* definition = ScaledDialogDefinition("settings");
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(ScaledDialogDefinition("no such dialog"), nullptr);
    std::vector<std::string> keys;
    textKeysOf(*definition, keys);
    EXPECT_GE(keys.size(), 40u);
    for (const char* language : {"en", "de", "fr", "cn"}) {
        SCOPED_TRACE(language);
        LoadMainLanguage(language);
        for (const std::string& key : keys) EXPECT_NE(MainTextByKey(key), "") << key;
        EXPECT_EQ(MainTextByKey("Save"), GetMainText(MainText::Save));
        EXPECT_EQ(MainTextByKey("LocalPasswordInvalidAfterChange"),
                  GetMainText(MainText::LocalPasswordInvalidAfterChange));
    }
    LoadMainLanguage("cn");
    EXPECT_EQ(MainTextByKey("ConfigurationTitle"), GetMainText(MainText::ConfigurationTitle));
    for (const char* unknown : {"", "save", "NoSuchKey", "Сохранить", "保存", "\xff", "84", "en"})
        EXPECT_EQ(MainTextByKey(unknown), "") << unknown;
    LoadMainLanguage("en");
}

}  // namespace
}  // namespace kv::client
