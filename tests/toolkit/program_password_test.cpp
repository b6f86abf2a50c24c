// The program password: the acceptance test, the gate with and without a password set, and the
// command-line operations -M and -E asking for it (answered on standard input) against the
// stand-in provider, with nothing of the password in the log.
#include "client/toolkit/program_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/test_hooks.h"
#include "support/scoped_env.h"
#include "support/standin_provider.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Check values in these tests are built with this, so what they pin down is which parts are joined
// and in what order, not the hash itself.
std::string digest(const std::string& text) {
    return cryptoHashOfStringStr("sha-256", text);
}

// The cast is needed because std::tolower is undefined for negative values other than EOF, and a
// plain char can be negative for bytes above 127.
std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The prompt answers what the test put here.
std::string scriptedAnswer;
// Tells a check that asked the user from one that decided silently. SetUp sets it back to 0.
int promptCalls = 0;
// Answer and count live at namespace scope because the prompt is handed over as a plain function.
// SetUp does not reset scriptedAnswer, so a test that expects a prompt must set it first.
std::string scriptedPrompt() {
    ++promptCalls;
    return scriptedAnswer;
}

class ProgramPasswordGate : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_TRUE(kvtest::bindLibrary());
        // The tests compare box texts word for word, so the language must be fixed.
        LoadMainLanguage("en");
        // A fixed key makes the check values reproducible, since their digests start with it.
        program().clientKey = "C1E4A7";
        // The settings are program-wide; without this a test would start with the usePass and
        // secKey of the one before.
        program().settings = ClientSettings{};
        promptCalls = 0;
        setProgramPasswordPrompt(scriptedPrompt);
        rt::rtTestClearShown();
    }
    // The prompt is program-wide and outlives the fixture object, so it has to be taken out here.
    void TearDown() override { setProgramPasswordPrompt(nullptr); }

    // The texts of the boxes shown since SetUp.
    static std::vector<std::string> boxes() {
        std::vector<std::string> texts;
        for (const rt::ShownRequester& shown : rt::rtTestShownRequesters())
            texts.push_back(shown.text);
        return texts;
    }
};

TEST_F(ProgramPasswordGate, AcceptanceTable) {
    // The adjacent literals join to "C1E4A7progaccount": client key, program password, account
    // password, with no separator.
    const std::string full = digest(
        "C1E4A7"
        "prog"
        "account");
    // The form that counts when there is no account password: the typed text alone, without the
    // client key.
    const std::string alone = digest("prog");
    struct Case {
        const char* typed;
        std::string expected;
        const char* account;
        bool accepted;
    } cases[] = {
        {"prog", full, "account", true},
        {"prog", lower(full), "account", true},  // digits in either case
        {"Prog", full, "account", false},
        {"", full, "account", false},
        {"prog", full, "", false},  // without an account password only the text alone counts
        {"prog", alone, "", true},
        {"prog", alone, "account", false},
        {"prog", "", "account", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramPasswordMatches(c.typed, c.expected, c.account), c.accepted)
            << c.typed << " / " << c.account << " / " << c.expected;
}

TEST_F(ProgramPasswordGate, WithAPasswordSetTheUserIsAskedEveryTime) {
    program().settings.usePass = 1;
    program().settings.kessvoPassword = "account";
    program().settings.secKey =
        lower(digest("C1E4A7"
                     "prog"
                     "account"));
    scriptedAnswer = "prog";
    // Two calls in a row give two prompts: an accepted password is not remembered.
    EXPECT_EQ(CheckProgramPassword(), 1);
    EXPECT_EQ(CheckProgramPassword(), 1);
    EXPECT_EQ(promptCalls, 2);
    EXPECT_TRUE(boxes().empty());

    // A trailing blank is not trimmed away, nothing typed is refused, and the account password
    // does not stand in for the program password.
    for (const char* wrong : {"prog ", "", "account"}) {
        scriptedAnswer = wrong;
        EXPECT_EQ(CheckProgramPassword(), 0) << wrong;
    }
    // One box for each of the three refusals, and none from the accepted calls before them.
    EXPECT_EQ(boxes(), std::vector<std::string>(3, "The password entered is invalid."));
}

TEST_F(ProgramPasswordGate, WithoutAPasswordTheCheckValueIsTestedSilently) {
    program().settings.kessvoPassword = "account";
    // With no program password the digest covers only the client key and the account password, as
    // if the middle part were empty.
    program().settings.secKey = digest(
        "C1E4A7"
        "account");
    // Asking is tied to usePass 1; both 0 and 2 count as switched off.
    for (int usePass : {0, 2}) {
        program().settings.usePass = usePass;
        EXPECT_EQ(CheckProgramPassword(), 1) << usePass;
    }
    EXPECT_EQ(promptCalls, 0);
    EXPECT_TRUE(boxes().empty());

    // A switch turned off by hand (the check value holds the program password), a check value
    // changed or removed: refused with the alert.
    for (const std::string& key : {digest("C1E4A7"
                                          "prog"
                                          "account"),
                                   std::string(""),
                                   lower(digest("C1E4A7"
                                                "account"))}) {
        // usePass is still 2 from the loop above, so these refusals also come without a prompt.
        program().settings.secKey = key;
        EXPECT_EQ(CheckProgramPassword(), 0) << key;
    }
    // The suffix sets this apart from the box after a mistyped password.
    EXPECT_EQ(boxes(),
              std::vector<std::string>(3, "The password entered is invalid. [security alert]"));
    EXPECT_EQ(promptCalls, 0);
}

// -M and -E of the client program with a program password set.
class ProgramPasswordCommandLine : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        // Each test gets a folder of its own, so the logs and containers of one cannot satisfy the
        // checks of another.
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
    }

    std::string work(const std::string& name) const { return work_ + "/" + name; }

    // Settings of `user` with the program password `password`, as the settings dialog stores them.
    void configure(const std::string& user, const std::string& password) {
        // An ASSERT in this helper only leaves the helper; the calling test goes on with its next
        // line.
        const kvtest::StandinAccount* account = standin_->account(user);
        ASSERT_NE(account, nullptr);
        // Must come before secKey is computed below, as the digest starts with this key.
        program().clientKey = getMachineCode();
        ClientSettings s;
        s.kessvoUsername = user;
        s.kessvoPassword = account->password;
        s.kessvoServer = standin_->url();
        s.kessvoProviderData = standin_->providerData();
        s.language = "en";
        s.usePass = 1;
        s.secKey = digest(program().clientKey + password + s.kessvoPassword);
        program().settings = s;
        // The client runs work from the stored settings, so filling program().settings alone is
        // not enough.
        ASSERT_EQ(SaveSettings(), 0);
        // std::ofstream creates no folders, so .kessvo must exist by now. The temporary closes the
        // file at the end of the statement.
        std::ofstream(dir_->file("home") + "/.kessvo/kessvo_default_message.htm")
            << "<html><body>@SENDERNAME@</body></html>";
    }

    // `answer` is given to the run as its standard input. The message goes to bob, which is why
    // the test extracts it as bob.
    kvtest::RunResult create(const std::string& target, const std::string& answer) {
        kvtest::writeFile(work("body.html"), "<html><body>Hello</body></html>");
        return kvtest::runClient(
            {"-M", "-l", work("client.log"), "-v", "-o", target, "-i", work("body.html"), "-s",
             "Offer", "-r", "bob@example.com", "-d", "3"},
            work_, answer);
    }

    std::string work_;
};

TEST_F(ProgramPasswordCommandLine, CreateAndExtractAskForIt) {
    // Holds a two-byte UTF-8 character, so non-ASCII input is covered too. The name hides the
    // function program() within this test.
    const std::string program = "Schl\xC3\xBCssel-Qz7";
    configure("alice", program);

    kvtest::RunResult r = create(work("refused.kvc"), "wrong-Qz8\n");
    EXPECT_EQ(r.status, 77);
    EXPECT_NE(r.errors.find("The password entered is invalid."), std::string::npos) << r.errors;
    // A size of -1 means there is no file: the refusal comes before any output is written.
    EXPECT_EQ(rt::fileSize(work("refused.kvc")), -1);
    r = create(work("none.kvc"), "");  // end of input: nothing typed
    EXPECT_EQ(r.status, 77);

    // The line end is not part of the password: CR LF is dropped here, a lone LF in the extraction
    // below.
    r = create(work("made.kvc"), program + "\r\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_GT(rt::fileSize(work("made.kvc")), 0);
    const std::string createLog = kvtest::readFile(work("client.log"));
    EXPECT_NE(createLog.find("AskPassword(dlgAskPassword:22): ask user about his password"),
              std::string::npos);

    // Switches the stored settings to the recipient, under the same program password.
    configure("bob", program);
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    r = kvtest::runClient(
        {"-E", "-i", work("made.kvc"), "-o", work("out"), "-l", work("extract.log"), "-v"}, work_,
        "not it\n");
    EXPECT_EQ(r.status, 77);
    EXPECT_EQ(rt::fileSize(work("out/_r_Body.html")), -1);
    r = kvtest::runClient(
        {"-E", "-i", work("made.kvc"), "-o", work("out"), "-l", work("extract.log"), "-v"}, work_,
        program + "\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_GT(rt::fileSize(work("out/_r_Body.html")), 0);

    // The ASCII pieces on either side of the two-byte character are searched for, so a log that
    // wrote that character differently would still be caught. "Qz8" comes from the refused answer.
    for (const std::string& log : {createLog, kvtest::readFile(work("extract.log"))}) {
        EXPECT_EQ(log.find("Schl"), std::string::npos);
        EXPECT_EQ(log.find("Qz7"), std::string::npos);
        EXPECT_EQ(log.find("Qz8"), std::string::npos);
    }
}

TEST_F(ProgramPasswordCommandLine, FirstStartLeavesAPrivateContactsDatabase) {
    kvtest::TempDir home;
    // Declared after `home`, so it is destroyed first and HOME is restored before the folder
    // object goes.
    kvtest::ScopedEnv privateHome("HOME", home.path());
    const kvtest::RunResult r = kvtest::runClient({"-R", "-i", "KV1", "-o", work("s.json")}, work_);
    EXPECT_NE(r.status, 0);  // unconfigured
    const std::string db = home.path() + "/.kessvo/kessvo_db.dat";
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0) << r.errors;
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The table name in the raw bytes shows that the schema was written, not just an empty file
    // created.
    EXPECT_NE(kvtest::readFile(db).find("tblmailaddresses"), std::string::npos);
}

}  // namespace
}  // namespace kv::client
