// The settings dialog opened on a configured client: every field shows the settings file's value
// and Save writes what was typed back to the file (private, secrets encrypted); Cancel and the
// close box keep the file and the settings as they were; the reduced dialogue for mail programs.
#include "client/config/settings_dialog.h"

#include <gtk/gtk.h>

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/config/settings_dialog_values.h"
#include "settings_gui/settings_dialog_fixture.h"
#include "support/file_size_limit.h"
#include "support/steps.h"

namespace kv::client {
namespace {

using kvtest::frameBoxes;
using kvtest::screenshot;

// Stores a recognisable value in nearly every setting before each test and keeps the resulting
// file as the reference for tests that expect nothing to be written.
class SettingsDialog : public kvtest::SettingsDialogTest {
  protected:
    void SetUp() override {
        SettingsDialogTest::SetUp();
        if (IsSkipped()) return;
        // A reference to the program's live settings, on top of the account that the base fixture
        // has configured.
        ClientSettings& s = program().settings;
        s.kessvoProviderName = "Stand-in Provider";
        s.kessvoCommAddress = "notify@example.org";
        s.proxy = ProxySettings{1, "proxy.example:3128", "", "proxy-user", "proxy-secret"};
        // Only the stored choice is French. The loaded texts stay English, which is why the tests
        // expect English labels beside "Français".
        s.language = "fr";
        s.useSystemMailer = 0;
        s.smtpServer = "smtp.example.org";
        s.smtpPort = 587;
        s.useTLS = 1;
        s.senderAddress = "alice@example.org";
        s.returnAddress = "reply@example.org";
        s.smtpUsername = "alice-smtp";
        s.smtpPassword = "smtp-secret";
        s.copyToSender = 0;
        s.signature = "<b>Regards</b>";
        ASSERT_EQ(SaveSettings(), 0);
        // The raw bytes and not the parsed values, so that any rewrite of the file that changes it
        // is noticed.
        stored_ = kvtest::readFile(settingsFilePath());
        // The proxy dialog stands in as an edit of the working copy.
        SettingsDialogPeers peers{};
        // Replaces every member, so after a Save the old server and its credentials must be gone,
        // and after Cancel they must still be there.
        peers.proxyDialog = [](ProxySettings& proxy, int64_t) {
            proxy = ProxySettings{2, "", "/etc/proxy.pac", "", ""};
        };
        setSettingsDialogPeers(peers);
    }

    std::string stored_;
};

TEST_F(SettingsDialog, EveryFieldShowsTheStoredValueAndSaveWritesTheTypedOnes) {
    // Collected while the dialog is open and compared after it has closed, so one failure prints
    // all the fields together.
    std::vector<std::string> shown;
    script({
        [&] {
            for (const char* name :
                 {"strAccountUsername", "strAccountPassword", "txtProviderName", "strCommAddress",
                  "cboLanguage", "strLocalPassword", "strSmtpServer", "strSmtpPort",
                  "strSenderAddress", "strReturnAddress", "strSmtpUsername", "strSmtpPassword",
                  "txtCopyTo", "edtSignature", "txtVersion"})
                shown.push_back(std::string(name) + "=" + text(name));
            // Boxes and options have a state instead of a text: 1 is ticked or chosen, 0 is not.
            for (const char* name : {"chkSmtpTLS", "chkCopyToSender", "chkSystemMailer",
                                     "cboProtection1", "cboProtection2", "cboProtection3"})
                shown.push_back(std::string(name) + "=" + std::to_string(state(name)));
            EXPECT_EQ(rt::rtGadgetItemCount(gadget(kSettingsPanel)), 5);
            EXPECT_EQ(rt::rtWindowGetTitle(dialogWindow()), "kessvo client configuration");
            // Layout units equal pixels at the plain display scale. The test at the end of the
            // file checks the same size at 1.5.
            EXPECT_EQ(rt::rtWindowInnerWidth(dialogWindow()), 454);
            EXPECT_EQ(rt::rtWindowInnerHeight(dialogWindow()), 352);
            // The protection options are written in the program's font like every other gadget.
            const std::string font = rt::rtTestGadgetFont("chkSmtpTLS");
            // The first check ties the tick box to the program's font, the second ties the three
            // options to the tick box.
            EXPECT_NE(font.find(rt::rtFontFamily(font_)), std::string::npos) << font;
            for (const char* option : {"cboProtection1", "cboProtection2", "cboProtection3"})
                EXPECT_EQ(rt::rtTestGadgetFont(option), font) << option;
            screenshot(dialogWindow(), "settings_account");
        },
        [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 1)); },
        [] { screenshot(dialogWindow(), "settings_identity"); },
        [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 2)); },
        [] { screenshot(dialogWindow(), "settings_program"); },
        [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3)); },
        [] { screenshot(dialogWindow(), "settings_email"); },
        [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 4)); },
        [] { screenshot(dialogWindow(), "settings_signature"); },
        [] {
            EXPECT_TRUE(rt::rtTestType("strAccountUsername", "alice"));
            EXPECT_TRUE(rt::rtTestType("strAccountPassword", "typed-password"));
            EXPECT_TRUE(rt::rtTestType("strCommAddress", "other@example.org"));
            // Entry 0 is stored as "de", as the reloaded language shows.
            EXPECT_TRUE(rt::rtTestChoose("cboLanguage", 0));
            EXPECT_TRUE(rt::rtTestType("strSmtpServer", "mail.example.net"));
            // An empty port is allowed and is stored as 0.
            EXPECT_TRUE(rt::rtTestType("strSmtpPort", ""));
            EXPECT_TRUE(rt::rtTestType("strSenderAddress", "a@example.net"));
            EXPECT_TRUE(rt::rtTestType("strReturnAddress", "b@example.net"));
            EXPECT_TRUE(rt::rtTestType("strSmtpUsername", "smtp-user"));
            EXPECT_TRUE(rt::rtTestType("strSmtpPassword", "new-smtp-secret"));
            // A click toggles: encryption goes from 1 to 0 here, and the copy to the sender from 0
            // to 1 on the next line.
            EXPECT_TRUE(rt::rtTestClick("chkSmtpTLS"));
            EXPECT_TRUE(rt::rtTestClick("chkCopyToSender"));
            // The line break is stored as "<br>" followed by the newline, since the signature is
            // kept as HTML.
            EXPECT_TRUE(rt::rtTestType("edtSignature", "Best wishes\nAlice"));
            // Runs the peer from SetUp, which changes the dialog's working copy. The choice
            // reaches the settings only through Save.
            EXPECT_TRUE(rt::rtTestClick("btnProxySettings"));
        },
        [] {
            // The copy line follows the sender address as it is typed.
            EXPECT_EQ(text("txtCopyTo"), "(Copy to a@example.net)");
            EXPECT_TRUE(rt::rtTestClick(kSettingsSave));
        },
    });
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(gadget(kSettingsSave), 0);  // closed
    // The list follows the order of the two loops above. strLocalPassword is empty because no
    // program password is set, which also makes cboProtection1 the chosen option.
    EXPECT_EQ(shown,
              (std::vector<std::string>{
                  "strAccountUsername=alice",
                  "strAccountPassword=alice-secret",
                  "txtProviderName=Stand-in Provider",
                  "strCommAddress=notify@example.org",
                  "cboLanguage=Français",
                  "strLocalPassword=",
                  "strSmtpServer=smtp.example.org",
                  "strSmtpPort=587",
                  "strSenderAddress=alice@example.org",
                  "strReturnAddress=reply@example.org",
                  "strSmtpUsername=alice-smtp",
                  "strSmtpPassword=smtp-secret",
                  "txtCopyTo=(Copy to alice@example.org)",
                  "edtSignature=<b>Regards</b>",
                  "txtVersion=Program version: 4.4.4-4252.x86_64\nkessvo Client SDK version: " +
                      kessvoVersionStr(),
                  "chkSmtpTLS=1",
                  "chkCopyToSender=0",
                  "chkSystemMailer=0",
                  "cboProtection1=1",
                  "cboProtection2=0",
                  "cboProtection3=0",
              }));
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(frameBoxes.empty()) << frameBoxes.front();

    const std::string file = settingsFilePath();
    // Readable and writable by the owner alone, because the file holds passwords.
    EXPECT_EQ(kvtest::modeOf(file), 0600);
    const std::string raw = kvtest::readFile(file);
    // The replaced password is searched for too, so neither the new secrets nor the old one may
    // stand in the file in clear.
    for (const char* secret : {"typed-password", "new-smtp-secret", "alice-secret"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " in clear";
    // Read from the file into fresh settings, so the values below are what was written and not
    // what the dialog left in memory.
    const ClientSettings r = reloaded();
    EXPECT_EQ(r.kessvoUsername, "alice");
    EXPECT_EQ(r.kessvoPassword, "typed-password");
    EXPECT_EQ(r.kessvoCommAddress, "other@example.org");
    EXPECT_EQ(r.language, "de");
    EXPECT_EQ(r.proxy.selection, 2);
    EXPECT_EQ(r.proxy.pacFile, "/etc/proxy.pac");
    // The switch to the PAC file also cleared the server, so Save stores the proxy choice as a
    // whole and does not mix it with the old one.
    EXPECT_EQ(r.proxy.server, "");
    EXPECT_EQ(r.smtpServer, "mail.example.net");
    EXPECT_EQ(r.smtpPort, 0);
    EXPECT_EQ(r.senderAddress, "a@example.net");
    EXPECT_EQ(r.returnAddress, "b@example.net");
    EXPECT_EQ(r.smtpUsername, "smtp-user");
    EXPECT_EQ(r.smtpPassword, "new-smtp-secret");
    EXPECT_EQ(r.useTLS, 0);
    EXPECT_EQ(r.copyToSender, 1);
    EXPECT_EQ(r.useSystemMailer, 0);
    EXPECT_EQ(r.signature, "Best wishes<br>\nAlice");
    EXPECT_EQ(r.usePass, 0);
    // Save has to renew the hash with the password: it is taken over clientKey followed by the
    // newly typed text.
    EXPECT_EQ(r.secKey, cryptoHashOfStringStr("sha-256", program().clientKey + "typed-password"));
    // The next start passes the password gate without a question.
    program().settings = r;
    EXPECT_EQ(CheckProgramPassword(), 1);
}

// The program itself opens the dialog for its configuration option and for the word a mail
// program passes; what is saved there is what the next start reads, and the program ends well.
TEST_F(SettingsDialog, TheProgramOpensItForItsConfigurationOptions) {
    // One form passes the option and its value as two words, the other a single word.
    const std::vector<std::vector<std::string>> forms = {{"-C", "1"}, {"/CONFIG"}};
    for (size_t i = 0; i < forms.size(); ++i) {
        // Another name in each round, smtp0 and then smtp1, so the value saved by the first round
        // cannot satisfy the second.
        const std::string server = "smtp" + std::to_string(i) + ".example.net";
        // New steps in each round, so that ran() counts this round alone.
        kvtest::Steps steps;
        steps.when(
            [] {
                const int64_t save = gadget(kSettingsSave);
                // The gadget is 0 until the dialog exists, so that is tested before its window is
                // looked up.
                return save != 0 && rt::rtWindowIsVisible(rt::rtGadgetWindow(save));
            },
            [&] {
                EXPECT_TRUE(rt::rtTestType("strSmtpServer", server));
                EXPECT_TRUE(rt::rtTestClick(kSettingsSave));
            });
        steps.start();
        std::vector<std::string> words = {kvtest::clientFolder() + "kessvo_client"};
        words.insert(words.end(), forms[i].begin(), forms[i].end());
        // The pointers lead into the strings of words, so that list must be complete before this
        // loop and must not change until ProgramEntry has returned.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        // argv ends with a null pointer that argc does not count: the first form passes 3 words,
        // the second 2.
        argv.push_back(nullptr);
        // The whole program runs inside this call, from reading its options to its end. It returns
        // because the step saves and so closes the dialog.
        EXPECT_EQ(ProgramEntry(static_cast<int>(words.size()), argv.data()), 0) << forms[i][0];
        EXPECT_EQ(steps.ran(), 1u) << forms[i][0];
        EXPECT_EQ(gadget(kSettingsSave), 0) << forms[i][0];
        ASSERT_TRUE(kvtest::bindLibrary());  // the program's end let the library go
        EXPECT_EQ(reloaded().smtpServer, server) << forms[i][0];
        // The password was not touched in the dialog, so it must come through each Save and reload
        // unchanged.
        EXPECT_EQ(reloaded().smtpPassword, "smtp-secret") << forms[i][0];
    }
}

TEST_F(SettingsDialog, CancelAndTheCloseBoxKeepTheSettings) {
    const ClientSettings before = program().settings;
    // Used for both ways of closing. It changes text fields, a tick box and the proxy, so that
    // each kind of edit has to be dropped.
    const auto editEverything = [] {
        EXPECT_TRUE(rt::rtTestType("strAccountPassword", "typed-password"));
        EXPECT_TRUE(rt::rtTestType("strSmtpUsername", "someone-else"));
        EXPECT_TRUE(rt::rtTestClick("chkSystemMailer"));
        EXPECT_TRUE(rt::rtTestClick("btnProxySettings"));
    };
    script({editEverything, [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    // The window is looked up inside the step, when the second dialog is open; the first one is
    // gone by then.
    script({editEverything, [] { EXPECT_TRUE(rt::rtTestCloseBox(dialogWindow())); }});
    EXPECT_EQ(kessvoConfig(-1), 0);

    EXPECT_EQ(kvtest::readFile(settingsFilePath()), stored_);
    EXPECT_EQ(program().settings.kessvoPassword, before.kessvoPassword);
    EXPECT_EQ(program().settings.smtpUsername, before.smtpUsername);
    EXPECT_EQ(program().settings.useSystemMailer, 0);
    // The peer had already set 2 in the working copy, so a 1 here shows that Cancel threw that
    // copy away.
    EXPECT_EQ(program().settings.proxy.selection, 1);
    EXPECT_EQ(program().settings.proxy.server, "proxy.example:3128");
    EXPECT_TRUE(frameBoxes.empty());
}

TEST_F(SettingsDialog, ReducedDialogueForMailProgramsAndWithoutSmtp) {
    struct Case {
        const char* what;
        std::string option, second;
        int8_t disableSmtp;
        int tabs;
    };
    // Only the option "1" with e-mail allowed gives all five tabs. Another word for -C, a second
    // positional argument or DisableSMTP each reduce them to three.
    const Case cases[] = {
        {"-C 1", "1", "", 0, 5},
        {"-C from a mail program", "mailprog", "", 0, 3},
        {"a second positional argument", "", "Mail", 0, 3},
        {"e-mail switched off by the administrator", "1", "", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The map lasts through the whole loop, so the words of the previous case are removed
        // first.
        commandLineMap().clear();
        commandLineMap().set("C", c.option);
        // The command line keeps the second positional argument under the key "-2". An empty text
        // counts as not given.
        commandLineMap().set("-2", c.second);
        program().customisation.DisableSMTP = c.disableSmtp;
        int tabs = 0;
        std::string server;
        script({[&] {
                    tabs = rt::rtGadgetItemCount(gadget(kSettingsPanel));
                    // The field can be read even when its tab is missing: a reduced dialogue still
                    // creates and fills the gadget.
                    server = text("strSmtpServer");
                    if (c.disableSmtp) screenshot(dialogWindow(), "settings_reduced");
                    // Hidden from the user, but still filled in: only the program sets it here.
                    rt::rtGadgetSetText(gadget("strSmtpServer"), "changed.example");
                },
                [] { EXPECT_TRUE(rt::rtTestClick(kSettingsSave)); }});
        EXPECT_EQ(kessvoConfig(-1), 0);
        EXPECT_EQ(tabs, c.tabs);
        EXPECT_EQ(server, "smtp.example.org");
        // Save stores the e-mail values unless the administrator switched them off.
        EXPECT_EQ(reloaded().smtpServer, c.disableSmtp ? "smtp.example.org" : "changed.example");
        // Save has changed the server in memory and on disk, so both are put back before the next
        // case expects the old name.
        program().settings.smtpServer = "smtp.example.org";
        ASSERT_EQ(SaveSettings(), 0);
    }
}

// Shared by the two tests with an assistant peer, which captures nothing. Each of them sets it to
// 0 before use.
int assistantRuns = 0;
std::string assistantGot;

// Opens the e-mail tab three times in one dialog. Whether the assistant starts by itself depends
// on the server field at the moment the tab is shown.
TEST_F(SettingsDialog, SystemMailerSwitchesTheMailGadgetsAndTheAssistantFillsTheFields) {
    assistantRuns = 0;
    SettingsDialogPeers peers{};
    peers.mailAssistant = [](SettingsMailAssistantAnswer& answer, const std::string& language,
                             int64_t) {
        ++assistantRuns;
        // Records what the dialog hands over before the answer is overwritten on the next line.
        assistantGot = answer.username + "|" + answer.password + "|" + language;
        // The two ones end up as the ticked encryption box and as ignoreSSLError, both checked
        // below.
        answer = {"smtp.found.example:587", "found@example.org", "found-pw", 1, 1};
    };
    setSettingsDialogPeers(peers);
    // Off at the start, so a ticked box later can only come from the assistant.
    program().settings.useTLS = 0;
    const char* mailGadgets[] = {"strSmtpServer",    "strSmtpPort",      "chkSmtpTLS",
                                 "strSenderAddress", "strReturnAddress", "strSmtpUsername",
                                 "strSmtpPassword",  "chkCopyToSender",  "btnMailAssistant",
                                 "btnTestMail"};
    std::vector<std::string> disabledAfterTick, disabledAfterUntick;
    // Adds to the given list the gadgets that are disabled at the moment of the call, so one
    // function serves the state after the tick and after the untick.
    const auto disabled = [&](std::vector<std::string>& out) {
        for (const char* name : mailGadgets)
            if (rt::rtGadgetIsDisabled(gadget(name))) out.push_back(name);
        if (rt::rtGadgetIsDisabled(gadget("txtCopyTo"))) out.push_back("txtCopyTo");
    };
    std::vector<std::string> filled;
    script({[] {
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3));
                EXPECT_TRUE(rt::rtTestClick("chkSystemMailer"));
            },
            [&] {
                // A step of its own, because the gadgets change only once the dialog has handled
                // the click.
                disabled(disabledAfterTick);
                screenshot(dialogWindow(), "settings_email_system_mailer");
                EXPECT_TRUE(rt::rtTestClick("chkSystemMailer"));
            },
            [&] {
                disabled(disabledAfterUntick);
                // Emptied before leaving the tab, so that the next showing meets the condition for
                // the assistant. At the first showing the stored server prevented it.
                EXPECT_TRUE(rt::rtTestType("strSmtpServer", ""));
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 2));
            },
            // Shown again with an empty server: the assistant runs by itself.
            [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3)); },
            [&] {
                for (const char* name :
                     {"strSmtpServer", "strSmtpPort", "strSmtpUsername", "strSmtpPassword",
                      "strSenderAddress", "strReturnAddress", "txtCopyTo"})
                    filled.push_back(text(name));
                filled.push_back(std::to_string(state("chkSmtpTLS")));
                // With a server filled in, showing the tab again asks nothing.
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 2));
            },
            [] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3)); },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    // Eleven gadgets are looked at, the ten of the list and the copy line, and ten are expected to
    // be disabled.
    EXPECT_EQ(disabledAfterTick.size(), 10u);
    EXPECT_TRUE(disabledAfterUntick.empty());
    // Of the three showings only the second found the server empty.
    EXPECT_EQ(assistantRuns, 1);
    // The assistant starts from the values in the fields and gets the language of the settings,
    // "fr", although the loaded texts are English.
    EXPECT_EQ(assistantGot, "alice-smtp|smtp-secret|fr");
    // The server is taken over with its port in one field, so the port field is emptied. The
    // address found becomes user name and sender and moves the copy line, while the return
    // address, already filled, stays.
    EXPECT_EQ(filled,
              (std::vector<std::string>{"smtp.found.example:587", "", "found@example.org",
                                        "found-pw", "found@example.org", "reply@example.org",
                                        "(Copy to found@example.org)", "1"}));
    // The certificate choice of the assistant is taken at once; Cancel keeps the file as it was.
    EXPECT_EQ(program().settings.ignoreSSLError, 1);
    // ignoreSSLError has changed in memory only; the file still equals the one from SetUp.
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), stored_);
}

// The test e-mail without a server asks for the account through the assistant; a cancelled
// assistant leaves it at that, with no error of the transfer library.
TEST_F(SettingsDialog, TestMailWithoutAServerAsksForTheAccount) {
    assistantRuns = 0;
    SettingsDialogPeers peers{};
    // Leaves the answer untouched, which is how a cancelled assistant looks to the dialog.
    peers.mailAssistant = [](SettingsMailAssistantAnswer&, const std::string&, int64_t) {
        ++assistantRuns;
    };
    setSettingsDialogPeers(peers);
    // Empty before the dialog opens, so choosing the tab already starts the assistant for the
    // first time.
    program().settings.smtpServer = "";
    script({[] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3)); },
            [] {
                // Blanks alone count as no server, so the button starts the assistant for the
                // second time instead of trying to send.
                EXPECT_TRUE(rt::rtTestType("strSmtpServer", "  "));
                EXPECT_TRUE(rt::rtTestClick("btnTestMail"));
            },
            [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); }});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(assistantRuns, 2);  // once as the tab showed, once for the test e-mail
    // The only box is the information text. An attempt to send would have added a message of its
    // own.
    EXPECT_EQ(frameBoxes, std::vector<std::string>{"Info: " + GetMainText(512)});
}

// Trusting a server's certificate is saved at once; a settings file that cannot take it (the disk
// is full) is told with the catalogue's text of the save's code, and the trust holds for this run.
TEST_F(SettingsDialog, TrustThatCannotBeSavedIsTold) {
    const std::string file = kvtest::readFile(settingsFilePath());
    // Starts from 0 so that the 1 below is the result of the answer Yes.
    program().settings.ignoreSSLError = 0;
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    int answer = 0;
    {
        // No file may grow past 16 bytes while this object lives, so the save fails. The block
        // ends the limit before the checks read files again.
        kvtest::FileSizeLimit full(16);
        // Called directly, without a dialog or steps: the queued answer is the only input it
        // needs.
        answer = askTrustServerCertificate("smtp.example.org:25");
    }
    // The answer counts even though the save failed, so the caller may go on with the connection.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(program().settings.ignoreSSLError, 1);
    EXPECT_EQ(frameBoxes, (std::vector<std::string>{"code 70"}));
    // The failed save has neither shortened nor emptied the old file.
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), file);
    ASSERT_EQ(rt::rtTestShownRequesters().size(), 1u);
    EXPECT_EQ(rt::rtTestShownRequesters()[0].title, "SSL certificate error");
}

// Every gadget of the dialog in layout units, with the kind whose correction the toolkit adds.
struct Placed {
    const char* name;
    // Kinds differ in the correction added to their rectangle, so a gadget given the wrong kind
    // here would miss its place although its numbers are right.
    ScaledKind kind;
    int x, y, width, height;
};
// Rows are found by name and their order does not matter. Two rows may hold the same rectangle,
// such as strAccountUsername and cboLanguage at 170, 10.
const Placed kPlaced[] = {
    {"strAccountUsername", ScaledKind::String, 170, 10, 130, 23},
    {"btnResetConfiguration", ScaledKind::Button, 305, 10, 100, 47},
    {"strAccountPassword", ScaledKind::String, 170, 35, 130, 23},
    {"txtProviderName", ScaledKind::Text, 170, 60, 250, 23},
    {"btnProxySettings", ScaledKind::Button, 170, 88, 130, 25},
    {"btnCheckAccount", ScaledKind::Button, 170, 120, 130, 25},
    {"strCommAddress", ScaledKind::String, 15, 195, 390, 23},
    {"txtUsername", ScaledKind::Text, 5, 10, 160, 23},
    {"txtAccountPassword", ScaledKind::Text, 5, 35, 160, 23},
    {"txtProvider", ScaledKind::Text, 5, 60, 160, 23},
    {"txtConnectionOptions", ScaledKind::Text, 5, 89, 160, 23},
    {"txtNotificationAddress", ScaledKind::Text, 15, 172, 410, 22},
    {"btnShowIdentity", ScaledKind::Button, 30, 20, 360, 30},
    {"btnRequestIdentity", ScaledKind::Button, 30, 60, 360, 30},
    {"btnDeleteIdentity", ScaledKind::Button, 30, 100, 360, 30},
    {"btnStartAuthentication", ScaledKind::Button, 30, 180, 360, 30},
    {"cboLanguage", ScaledKind::ComboBox, 170, 10, 130, 23},
    {"txtLanguage", ScaledKind::Text, 15, 10, 140, 23},
    {"txtRequiresRestart", ScaledKind::Text, 302, 10, 124, 34},
    {"cboProtection1", ScaledKind::Option, 15, 45, 400, 23},
    {"cboProtection2", ScaledKind::Option, 15, 70, 400, 23},
    {"cboProtection3", ScaledKind::Option, 15, 145, 400, 23},
    {"strLocalPassword", ScaledKind::String, 170, 95, 130, 23},
    {"strLocalPasswordRepeat", ScaledKind::String, 170, 120, 130, 23},
    {"txtPassword", ScaledKind::Text, 15, 95, 150, 23},
    {"txtRepeatPassword", ScaledKind::Text, 15, 120, 150, 23},
    {"strKeyFileFolder", ScaledKind::String, 170, 170, 210, 23},
    {"txtSelectStorageLocation", ScaledKind::Text, 15, 170, 150, 23},
    {"btnKeyFileFolder", ScaledKind::Button, 380, 170, 34, 23},
    {"txtVersion", ScaledKind::Text, 15, 227, 250, 46},
    {"btnUpdateCheck", ScaledKind::Button, 270, 235, 160, 28},
    {"chkSystemMailer", ScaledKind::CheckBox, 20, 10, 410, 23},
    {"strSmtpServer", ScaledKind::String, 170, 50, 110, 23},
    {"strSmtpPort", ScaledKind::String, 330, 50, 60, 23},
    {"chkSmtpTLS", ScaledKind::CheckBox, 170, 75, 260, 23},
    {"strSenderAddress", ScaledKind::String, 170, 100, 220, 23},
    {"strReturnAddress", ScaledKind::String, 170, 125, 220, 23},
    {"strSmtpUsername", ScaledKind::String, 170, 150, 220, 23},
    {"strSmtpPassword", ScaledKind::String, 170, 175, 220, 23},
    {"chkCopyToSender", ScaledKind::CheckBox, 170, 200, 20, 23},
    {"btnMailAssistant", ScaledKind::Button, 25, 235, 140, 27},
    {"btnTestMail", ScaledKind::Button, 170, 235, 220, 27},
    {"txtOutgoingServer", ScaledKind::Text, 5, 50, 160, 23},
    {"txtPort", ScaledKind::Text, 280, 50, 45, 23},
    {"txtSenderAccount", ScaledKind::Text, 5, 100, 160, 23},
    {"txtReturnAddress", ScaledKind::Text, 5, 125, 160, 23},
    {"txtEmailUsername", ScaledKind::Text, 5, 150, 160, 23},
    {"txtEmailPassword", ScaledKind::Text, 5, 175, 160, 23},
    {"txtSendMeACopy", ScaledKind::Text, 5, 200, 160, 23},
    {"txtCopyTo", ScaledKind::Text, 190, 200, 230, 32},
    {"edtSignature", ScaledKind::Editor, 8, 34, 400, 190},
    {"txtSignatureText", ScaledKind::Text, 8, 8, 400, 23},
    {"btnSave", ScaledKind::Button, 325, 317, 120, 28},
    {"btnCancel", ScaledKind::Button, 10, 317, 120, 28},
};

// The dialog opens with the keys in the user name, its whole text selected as Tab into it would
// leave it: what the user types (real keys, of any script) replaces the name, not adds to it.
TEST_F(SettingsDialog, TypingAtOnceReplacesTheUserName) {
    struct Case {
        const char* language;
        std::string stored, typed;
        // The selection and the caret are measured in these units, so the expected numbers are
        // given by hand instead of being taken from the UTF-8 length of the strings.
        int storedUnits, typedUnits;  // UTF-16 units: an emoji counts two
    };
    // The first stored name is 5 letters, a blank and an emoji of 2, so 8; the typed one is 3 + 1
    // + 1 + 2 = 7. In the second row 6 + 1 + 4 = 11 and 3 + 1 + 4 + 1 + 1 + 2 = 12.
    const Case cases[] = {
        {"en", "Алиса 😀", "Зоя€中😀", 8, 7},
        {"de", "Jürgen Groß", "Zoë שלום 中😀", 11, 12},
    };
    const std::string kept = program().settings.kessvoUsername;
    // Stricter than an idle dialog: the name field must have the focus in its window, and that
    // window must have the keyboard. Keys sent earlier could go elsewhere or be lost.
    const auto keysReachTheName = [] {
        if (!dialogIdle() || rt::rtGadgetFocused(dialogWindow()) != gadget("strAccountUsername"))
            return false;
        // The window has the display's keyboard: keys typed through the X server arrive there.
        bool reach = false;
        GList* windows = gtk_window_list_toplevels();
        // It is enough that one toplevel window is active with its focus in an entry. The focus
        // may be null, so it is tested before the type check.
        for (GList* w = windows; w; w = w->next) {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->data));
            reach = reach || (gtk_window_has_toplevel_focus(GTK_WINDOW(w->data)) && focus &&
                              GTK_IS_ENTRY(focus) && gtk_widget_has_focus(focus));
        }
        // GTK hands over the list but not the windows in it, so only the list is freed.
        g_list_free(windows);
        return reach;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        LoadMainLanguage(c.language);
        program().settings.language = c.language;
        program().settings.kessvoUsername = c.stored;
        // -1 is no valid position or length, so a selection that was never read fails the checks
        // after the dialog.
        int start = -1, length = -1;
        script({
            {keysReachTheName,
             [&] {
                 screenshot(dialogWindow(), std::string("settings_name_selected_") + c.language);
                 // Read before the first key, because typing replaces the selection.
                 EXPECT_TRUE(
                     rt::rtStringGetSelection(gadget("strAccountUsername"), &start, &length));
                 // Goes through the X server and not straight into the gadget, so the keyboard
                 // handling is tested as well. A failure leaves only this step, not the test.
                 ASSERT_TRUE(rt::rtTestKeyboardType(c.typed));
             }},
            // Every key has arrived once the field holds what was typed, alone or with the name.
            {[&] { return text("strAccountUsername").find(c.typed) != std::string::npos; },
             [&] {
                 screenshot(dialogWindow(), std::string("settings_name_typed_") + c.language);
                 // The wait above is also satisfied when the text was added to the old name; this
                 // comparison tells the two apart.
                 EXPECT_EQ(text("strAccountUsername"), c.typed);
                 int caret = -1, selected = -1;
                 EXPECT_TRUE(
                     rt::rtStringGetSelection(gadget("strAccountUsername"), &caret, &selected));
                 // The caret stands behind the last character typed, 7 for the first case, and
                 // nothing is selected any more.
                 EXPECT_EQ(caret, c.typedUnits);
                 EXPECT_EQ(selected, 0);
                 EXPECT_TRUE(rt::rtTestClick(kSettingsCancel));
             }},
        });
        EXPECT_EQ(kessvoConfig(-1), 0);
        // Both steps must have run. A dialog closed for another reason would otherwise pass
        // unnoticed.
        EXPECT_TRUE(steps_->finished());
        EXPECT_EQ(start, 0);
        // Together with the start at 0 this means the whole stored name was selected, with the
        // emoji counted as two units.
        EXPECT_EQ(length, c.storedUnits);
    }
    // The program's settings and texts outlast the test, so the name and the English texts are put
    // back.
    program().settings.kessvoUsername = kept;
    LoadMainLanguage("en");
}

// Each gadget stands where the dialog has always put it, at the display's scale and at a scale
// that rounds, and the tab panel (no correction, a little taller than its area for the tabs).
TEST_F(SettingsDialog, EveryGadgetStandsWhereItAlwaysStood) {
    // At 1.5 odd lengths fall between two pixels: a height of 23 gives 34.5 and has to be rounded
    // as the dialog does it.
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        // Set before the dialog is opened, since it takes its layout from the scale on opening.
        SetDisplayScaleForTest(scale);
        int checked = 0;
        script({[&] {
            // A layout of the test's own with the same scale, used to calculate the expected
            // rectangles from the table.
            GadgetLayout layout;
            layout.scale = scale;
            // Reads the rectangle back from the toolkit, so that it can be compared as one value
            // with the calculated one.
            const auto at = [](int64_t g) {
                return ScaledRect{rt::rtGadgetPosX(g), rt::rtGadgetPosY(g), rt::rtGadgetBoxWidth(g),
                                  rt::rtGadgetBoxHeight(g)};
            };
            for (const Placed& p : kPlaced) {
                SCOPED_TRACE(p.name);
                const int64_t g = gadget(p.name);
                ASSERT_NE(g, 0);
                EXPECT_EQ(at(g), ScaledGadgetRect(layout, p.kind, p.x, p.y, p.width, p.height));
                ++checked;
            }
            // Scaled on its own and then added to the scaled 300, since rounding the sum could
            // differ by a pixel. At 1.5 the panel's height is 450 + 12 = 462.
            const int s8 = ScaledLength(layout, 8);
            EXPECT_EQ(at(gadget(kSettingsPanel)),
                      (ScaledRect{ScaledLength(layout, 10), ScaledLength(layout, 10),
                                  ScaledLength(layout, 435), ScaledLength(layout, 300) + s8}));
            // The window has no correction either: at 1.5 it measures 681 by 528.
            EXPECT_EQ(rt::rtWindowInnerWidth(dialogWindow()), ScaledLength(layout, 454));
            EXPECT_EQ(rt::rtWindowInnerHeight(dialogWindow()), ScaledLength(layout, 352));
            EXPECT_TRUE(rt::rtTestClick(kSettingsCancel));
        }});
        EXPECT_EQ(kessvoConfig(-1), 0);
        // A missing gadget ends the step early, and a step that never ran checks nothing. The
        // count reveals both.
        EXPECT_EQ(checked, int(std::size(kPlaced)));
    }
    // The scale is shared by the whole process, so the 1.5 of the last round must not stay for
    // later tests.
    SetDisplayScaleForTest(0);
}

}  // namespace
}  // namespace kv::client
