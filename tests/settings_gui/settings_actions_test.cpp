// The buttons of the settings dialog that act at once, against the stand-in provider: the
// identity file requested with its unlock code, shown and deleted; the login check with the typed
// account; the program password set through the dialog; the configuration reset that restarts the
// program.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/app/client_globals.h"
#include "client/app/client_reset.h"
#include "client/app/library_binding.h"
#include "client/reader/unlock_code_dialog.h"
#include "platform/dynlib.h"
#include "settings_gui/settings_dialog_fixture.h"
#include "transport/servers_support.h"

namespace kv::client {
namespace {

using kvtest::frameBoxes;
using kvtest::screenshot;

// Filled by the displayIdentity peer, one entry for each identity shown, in the order shown. SetUp
// empties it, since it outlives the single test.
std::vector<std::string> shownIdentities;

// Adds two of the dialog's peers to the base fixture: the unlock code prompt and a recorder for
// shown identities. A test that needs another peer copies the current set first, so that these two
// stay.
class SettingsActions : public kvtest::SettingsDialogTest {
  protected:
    void SetUp() override {
        SettingsDialogTest::SetUp();
        // The return in the base SetUp leaves only the base, so a skipped test has to be left here
        // as well before anything touches the environment.
        if (IsSkipped()) return;
        shownIdentities.clear();
        // The unlock prompt is the client's own function and not a recorder, so the steps have to
        // type into its strEnter field. The identity display only records its text and opens
        // nothing that a step would have to close.
        SettingsDialogPeers peers{};
        peers.askUnlockCode = askUnlockCode;
        peers.displayIdentity = [](const std::string& json, int64_t) {
            shownIdentities.push_back(json);
            return 0;
        };
        setSettingsDialogPeers(peers);
    }
    // The provider's own record of the account that the base SetUp configures, so the expected
    // passwords and codes come from the provider and are not repeated here.
    static const kvtest::StandinAccount& alice() { return *standin().account("alice"); }
};

// Two runs of the dialog: the first takes the identity from absent to stored, the second deletes
// the file that the first one left.
TEST_F(SettingsActions, IdentityFileRequestedWithItsUnlockCodeShownAndDeleted) {
    const std::string unlock = alice().identities.at(0).unlockCode;
    // Show without a file: the library's built-in identity.
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnShowIdentity")); },
            // Request: a wrong code first, then Escape, then the right code.
            [] { EXPECT_TRUE(rt::rtTestClick("btnRequestIdentity")); },
            {shownWith("strEnter"),
             [] {
                 // The code is accepted as input and only the library refuses it, so this attempt
                 // ends in a box and the dialog is free for the next step.
                 EXPECT_TRUE(rt::rtTestType("strEnter", "WRONG-CODE"));
                 EXPECT_TRUE(rt::rtTestClick("btnOk"));
             }},
            [] { EXPECT_TRUE(rt::rtTestClick("btnRequestIdentity")); },
            {shownWith("strEnter"),
             [] { EXPECT_TRUE(rt::rtTestKey(rt::rtGadgetWindow(gadget("strEnter")), 27)); }},
            [] { EXPECT_TRUE(rt::rtTestClick("btnRequestIdentity")); },
            {shownWith("strEnter"),
             [unlock] {
                 // The code is captured by value because the stored steps live longer than the
                 // local string.
                 EXPECT_TRUE(rt::rtTestType("strEnter", unlock));
                 EXPECT_TRUE(rt::rtTestClick("btnOk"));
             }},
            [] { EXPECT_TRUE(rt::rtTestClick("btnShowIdentity")); },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    // The dialog's loop runs inside this call and returns once it is closed. The script therefore
    // has to be set up before it, and the results are looked at after it.
    EXPECT_EQ(kessvoConfig(-1), 0);
    // Three requests but two boxes: the wrong code and the success each give one, and Escape ends
    // its request without a message.
    ASSERT_EQ(frameBoxes.size(), 2u);
    EXPECT_EQ(frameBoxes[0].substr(0, 5), "code ");  // the wrong code, from the library
    EXPECT_EQ(frameBoxes[1], "Info: The identity file is now stored and activated.");
    // A stored identity has a size above 0. The same call gives 0 for an empty file and -1 for
    // none, which the later checks tell apart.
    EXPECT_GT(rt::fileSize(program().identityFile), 0);
    ASSERT_EQ(shownIdentities.size(), 2u);
    EXPECT_NE(shownIdentities[0], shownIdentities[1]);  // the default one, then alice's
    EXPECT_NE(shownIdentities[1].find('{'), std::string::npos);

    // Delete: No keeps it, Yes removes it, a second delete finds none.
    frameBoxes.clear();
    // Answers are used up in the order queued. Two are enough for the three delete clicks, because
    // the third finds no file and asks nothing.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    // Starts as false so that a step that never ran fails the check below.
    bool keptAfterNo = false;
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnDeleteIdentity")); },
            [&] {
                // This step waits until the dialog is idle again, so the first question has been
                // answered with No by the time the file is measured.
                keptAfterNo = rt::fileSize(program().identityFile) > 0;
                EXPECT_TRUE(rt::rtTestClick("btnDeleteIdentity"));
            },
            [] { EXPECT_TRUE(rt::rtTestClick("btnDeleteIdentity")); },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_TRUE(keptAfterNo);
    EXPECT_EQ(rt::fileSize(program().identityFile), -1);
    const std::vector<rt::ShownRequester> asked = rt::rtTestShownRequesters();
    // Exactly two questions for three clicks: the existence of the file is tested before the user
    // is asked.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Are you sure?");
    EXPECT_EQ(asked[0].text, "Are you sure that you want to delete the current identity file?");
    // Comparing the whole list also shows that the successful deletion gave no box of its own.
    EXPECT_EQ(frameBoxes,
              (std::vector<std::string>{"There is no personal identity file installed."}));
}

TEST_F(SettingsActions, CheckLogsInWithTheTypedAccountWithoutSaving) {
    // The steps are only stored here. The settings changed below are in place before kessvoConfig
    // opens the dialog, so it opens with the wrong stored password.
    script({[] {
                EXPECT_TRUE(rt::rtTestType("strAccountPassword", "not-the-password"));
                EXPECT_TRUE(rt::rtTestClick("btnCheckAccount"));
            },
            [] {
                EXPECT_TRUE(rt::rtTestType("strAccountPassword", alice().password));
                EXPECT_TRUE(rt::rtTestClick("btnCheckAccount"));
            },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    // The stored password is wrong; the typed one decides.
    program().settings.kessvoPassword = "stored-but-wrong";
    // secKey is the hash of clientKey followed by the password, the same relation that Save leaves
    // in the file, so it has to change along with the password.
    program().settings.secKey =
        cryptoHashOfStringStr("sha-256", program().clientKey + "stored-but-wrong");
    // The wrong password exists only in memory. These bytes are the reference for the check that
    // neither the login check nor Cancel writes the file.
    const std::string file = kvtest::readFile(settingsFilePath());
    EXPECT_EQ(kessvoConfig(-1), 0);
    ASSERT_EQ(frameBoxes.size(), 2u);
    // Only the prefix is compared, since the number after it is the library's. The first box
    // belongs to the first typed password, the second to the correct one.
    EXPECT_EQ(frameBoxes[0].substr(0, 5), "code ");
    EXPECT_EQ(frameBoxes[1],
              "Info: The connection and login settings have been validated successfully.");
    EXPECT_EQ(program().settings.kessvoUsername, "alice");
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    // The check logs in for the test alone and leaves no session behind in the program's state.
    EXPECT_EQ(program().session, 0);
}

TEST_F(SettingsActions, ProgramPasswordThroughTheDialogIsAskedAtTheNextStart) {
    // Different texts in the two fields: the message, and the dialog stays open.
    script({[] {
                // Panel items count from 0, so 2 is the third tab, which holds the protection
                // options.
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 2));
                EXPECT_TRUE(rt::rtTestClick("cboProtection2"));
            },
            [] {
                // The password field can be typed into only after the second option is chosen, so
                // the click and the typing are separate steps.
                EXPECT_FALSE(rt::rtGadgetIsDisabled(gadget("strLocalPassword")));
                EXPECT_TRUE(rt::rtTestType("strLocalPassword", "open sesame"));
                // Differs from the first field in the case of the last letter alone, so the
                // comparison has to be exact.
                EXPECT_TRUE(rt::rtTestType("strLocalPasswordRepeat", "open sesamE"));
                EXPECT_TRUE(rt::rtTestClick(kSettingsSave));
            },
            [] {
                EXPECT_NE(gadget(kSettingsSave), 0);  // still open
                EXPECT_TRUE(rt::rtTestType("strLocalPasswordRepeat", "open sesame"));
                screenshot(dialogWindow(), "settings_program_password");
                EXPECT_TRUE(rt::rtTestClick(kSettingsSave));
            }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    // One message in all: the first Save was refused and the second went through silently.
    EXPECT_EQ(frameBoxes, (std::vector<std::string>{
                              "The two entered passwords are not identically. Please repeat "
                              "your input!"}));

    // The next start: the settings file asks for the password.
    program().settings = ClientSettings{};
    // The settings in memory were emptied just before, so usePass can only come from the file.
    LoadSettings();
    EXPECT_EQ(program().settings.usePass, 1);
    // Static because the prompt captures nothing and stays installed until TearDown, when a local
    // would be gone. The checks below change the answer by assigning to it.
    static std::string typed;
    setProgramPasswordPrompt([] { return typed; });
    typed = "open sesame";
    EXPECT_EQ(CheckProgramPassword(), 1);
    // A wrong password shows a box before the check returns 0, so its answer has to be queued
    // first. The right password above needed none.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    typed = "wrong";
    EXPECT_EQ(CheckProgramPassword(), 0);

    // The dialog itself is behind the gate: refused, no window.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    bool opened = false;
    {
        // A watcher of its own, because here the step is expected not to run. If the dialog did
        // open, the step would cancel it and the test would fail instead of waiting in the
        // dialog's loop.
        kvtest::Steps watch;
        watch.when([] { return gadget(kSettingsSave) != 0; },
                   [&] {
                       opened = true;
                       EXPECT_TRUE(rt::rtTestClick(kSettingsCancel));
                   });
        watch.start();
        // The typed text is still the wrong one from above. The refused call returns 0 just like a
        // cancelled dialog, so only the watcher and the missing gadget show the difference.
        EXPECT_EQ(kessvoConfig(-1), 0);
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(gadget(kSettingsSave), 0);

    // Accepted: the fields hold the placeholder; the first option removes the password.
    typed = "open sesame";
    std::string placeholder;
    script({[&] {
                // Read before the first option is chosen, while the field still shows what the
                // dialog put there on opening.
                placeholder = text("strLocalPassword");
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 2));
                EXPECT_TRUE(rt::rtTestClick("cboProtection1"));
            },
            [] {
                EXPECT_TRUE(rt::rtGadgetIsDisabled(gadget("strLocalPassword")));
                EXPECT_TRUE(rt::rtTestClick(kSettingsSave));
            }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    // The field shows a fixed text in place of the stored "open sesame", so the password cannot be
    // read from the dialog.
    EXPECT_EQ(placeholder, "-=/exlstdi\\=-");
    program().settings = ClientSettings{};
    LoadSettings();
    EXPECT_EQ(program().settings.usePass, 0);
    // With usePass 0 the gate lets the start through even when the prompt would give an empty
    // text.
    typed = "";
    EXPECT_EQ(CheckProgramPassword(), 1);
}

// The restarted program is a script that records its arguments.
class ResetRestart : public SettingsActions {
  protected:
    void SetUp() override {
        SettingsActions::SetUp();
        if (IsSkipped()) return;
        savedName_ = program().executableName;
        // The process id keeps test runs that share the program's folder from overwriting each
        // other's script.
        program().executableName = "kvtest_restart_" + std::to_string(getpid()) + ".sh";
        // The reset starts executableName from the program's own folder, so the script has to lie
        // there and not in the test's private folder.
        fake_ = rt::executableFolder() + program().executableName;
        // A restart of the test before wrote its record into the same folder.
        rt::removeFile(record());
        // The script writes the number of its arguments, a colon and the arguments. The temporary
        // stream is closed at the end of the statement, so the file is complete before anything
        // can run it.
        std::ofstream(fake_) << "#!/bin/sh\necho \"$#:$*\" > \"" << record() << "\"\n";
        ASSERT_EQ(chmod(fake_.c_str(), 0755), 0);
        // Takes the place of the step that would end the program after a reset, so the test
        // process lives on and can look at the result.
        setResetEnd([] { resetEnded = true; });
        resetEnded = false;
    }
    void TearDown() override {
        // After a skipped SetUp savedName_ is empty, and putting it back would wipe the program's
        // name.
        if (!IsSkipped()) {
            program().executableName = savedName_;
            setResetEnd(nullptr);
            unlink(fake_.c_str());
        }
        SettingsActions::TearDown();
    }
    // Static so that the captureless condition waiting for the file can call it.
    static std::string record() { return setting_->dir.file("restart.txt"); }
    // Restarts begun by this process: its children running the script, ended or not (nothing
    // here reaps them). The start is synchronous, so a restart shows here as soon as it is made.
    static int restartsBegun() {
        // Linux keeps at most 15 characters of a process name. For kvtest_restart_4711.sh that
        // leaves "kvtest_restart_", without the process id, so the parent has to be compared too
        // to leave out the children of other runs.
        const std::string comm = "(" + program().executableName.substr(0, 15) + ")";
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // Entries of /proc that are no process have no such file, and a process may end during
            // the walk. Both are passed over.
            if (!std::getline(stat, line)) continue;
            // The name may itself contain brackets or blanks, so its end is searched from the
            // back. The fields after it can then be split at blanks.
            const size_t close = line.rfind(')');
            const size_t open = line.find(" (");
            if (close == std::string::npos || open == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            // Stays 0 if the line cannot be read that far, which never equals this process.
            pid_t parent = 0;
            rest >> state >> parent;
            // For "4711 (sh) S 4700" open is 4 and close is 8, so the text from 5 with length 4 is
            // "(sh)", brackets included, as in comm.
            if (parent == getpid() && line.substr(open + 1, close - open) == comm) ++count;
        }
        return count;
    }

    static inline bool resetEnded = false;
    std::string savedName_, fake_;
};

TEST_F(ResetRestart, ResetClearsTheAccountKeepsTheRestAndStartsTheProgramAgain) {
    program().settings.smtpServer = "smtp.example.org";
    program().settings.kessvoCommAddress = "notify@example.org";
    program().settings.proxy = ProxySettings{1, "proxy.example:3128", "", "", ""};
    // Saved before the reset so that the values found after reloading have passed through the
    // file.
    ASSERT_EQ(SaveSettings(), 0);
    kvtest::writeFile(program().identityFile, "an identity file");
    // Gives this run an argument, so that the empty argument list in the record means something.
    commandLineMap().set("C", "1");

    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    bool stillOpen = false;
    // Ended children stay in the count, so the number from before is needed to see one more.
    const int restartsBefore = restartsBegun();
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnResetConfiguration")); },
            [&] {
                stillOpen = gadget(kSettingsSave) != 0;
                EXPECT_TRUE(rt::rtTestClick("btnResetConfiguration"));
            }});
    // No step presses Cancel or Save: the confirmed reset closes the dialog itself.
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(resetEnded);
    EXPECT_EQ(restartsBegun(), restartsBefore + 1);
    const std::vector<rt::ShownRequester> asked = rt::rtTestShownRequesters();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].title, "Are you sure?");
    EXPECT_EQ(asked[1].text.substr(0, 45), "This function deletes all your local settings");

    EXPECT_EQ(rt::fileSize(program().identityFile), -1);
    program().settings = ClientSettings{};
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoUsername, "");
    EXPECT_EQ(program().settings.kessvoPassword, "");
    EXPECT_EQ(program().settings.kessvoServer, "");
    EXPECT_EQ(program().settings.kessvoProviderData, "");
    EXPECT_EQ(program().settings.smtpServer, "smtp.example.org");
    EXPECT_EQ(program().settings.kessvoCommAddress, "notify@example.org");
    EXPECT_EQ(program().settings.proxy.server, "proxy.example:3128");
    // Started anew, detached, without the arguments of this run.
    ASSERT_TRUE(settleUntil([] { return rt::fileSize(record()) > 0; }));
    // Zero arguments, the colon, nothing after it and the newline of echo: the -C set above was
    // not handed on.
    EXPECT_EQ(kvtest::readFile(record()), "0:\n");
}

TEST_F(ResetRestart, AnIdentityFileTheLibraryRefusesStopsTheResetAndClosesTheDialog) {
    kvtest::writeFile(program().identityFile, "");  // empty: the library will not remove it
    const std::string file = kvtest::readFile(settingsFilePath());
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    const int restartsBefore = restartsBegun();
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnResetConfiguration")); }});
    EXPECT_EQ(kessvoConfig(-1), 0);  // closed as by Cancel
    EXPECT_FALSE(resetEnded);
    // The confirmation is a requester and is not counted here, so the single box is the library's
    // refusal.
    ASSERT_EQ(frameBoxes.size(), 1u);
    EXPECT_EQ(frameBoxes[0].substr(0, 5), "code ");
    // 0 means the empty file is still there; after a removal it would be -1.
    EXPECT_EQ(rt::fileSize(program().identityFile), 0);
    // The identity is removed before the account is cleared, so a failure there leaves the
    // settings complete on disk and in memory.
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    EXPECT_EQ(program().settings.kessvoUsername, "alice");
    EXPECT_EQ(restartsBegun(), restartsBefore);  // not started again
    EXPECT_EQ(rt::fileSize(record()), -1);
}

std::vector<std::string> opened;

TEST_F(SettingsActions, StartAuthenticationOpensThePortalPageInTheBrowser) {
    opened.clear();
    // A copy of the current services, so the recording boxes keep working and only the browser
    // call is replaced. TearDown puts the original set back.
    FrameServices services = frameServices();
    services.openWithSystem = [](const std::string& target) { opened.push_back(target); };
    installFrameServices(services);
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnStartAuthentication")); },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    // If the page did not open, the first recorded box is printed as the likely reason.
    ASSERT_EQ(opened.size(), 1u) << (frameBoxes.empty() ? "" : frameBoxes[0]);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(opened[0].rfind(standin().url(), 0), 0u) << opened[0];
    EXPECT_NE(opened[0].find("phpAuthForm.php"), std::string::npos) << opened[0];
}

// Outside the test because the captureless peer reads it and the port is known only once the proxy
// runs.
std::string proxyAddress;

TEST_F(SettingsActions, CheckGoesThroughTheProxyChosenBeforeItIsSaved) {
    kvtest::ServerProcess proxy;
    ASSERT_TRUE(proxy.start("proxy_server.py", setting_->dir.file("proxy"),
                            {"--user", "proxy-user", "--password", "proxy-pass"}))
        << proxy.error();
    proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    // Copied from the peers already set, so that the ones from SetUp are kept.
    SettingsDialogPeers peers = settingsDialogPeers();
    peers.proxyDialog = [](ProxySettings& choice, int64_t) {
        choice = ProxySettings{1, proxyAddress, "", "proxy-user", "proxy-pass"};
    };
    setSettingsDialogPeers(peers);
    const std::string file = kvtest::readFile(settingsFilePath());
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnProxySettings")); },
            [] { EXPECT_TRUE(rt::rtTestClick("btnCheckAccount")); },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(frameBoxes, (std::vector<std::string>{"Info: The connection and login settings "
                                                    "have been validated successfully."}));
    // A direct connection would validate the login just as well. Only the proxy's own log, with
    // the tunnel request and the credentials on one line, proves the way taken.
    bool tunnelled = false;
    for (const std::string& line : kvtest::readLines(proxy.folder() + "/requests.jsonl"))
        if (line.find("CONNECT") != std::string::npos &&
            line.find("proxy-user:proxy-pass") != std::string::npos)
            tunnelled = true;
    EXPECT_TRUE(tunnelled);
    // Cancelled: the stored choice is still a direct connection.
    EXPECT_EQ(program().settings.proxy.selection, 0);
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
}

TEST_F(SettingsActions, CheckTakesTheUserNameTheProviderReturns) {
    program().settings.kessvoUsername = alice().email;  // logged in by address
    // The address is written to the file first, so that the unchanged file below still holds it
    // although memory has moved on.
    ASSERT_EQ(SaveSettings(), 0);
    const std::string file = kvtest::readFile(settingsFilePath());
    std::string shown;
    script({[] { EXPECT_TRUE(rt::rtTestClick("btnCheckAccount")); },
            [&] {
                shown = text("strAccountUsername");
                EXPECT_TRUE(rt::rtTestClick(kSettingsCancel));
            }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(shown, "alice");
    // In memory at once, even after Cancel; the file only with the next save.
    EXPECT_EQ(program().settings.kessvoUsername, "alice");
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
}

}  // namespace
}  // namespace kv::client
