// Create of the compose window against the stand-in provider: the checks that stop a press before
// anything is made, the attachment list the library gets, the container registered, named from
// its transaction ids and stored where the user chooses, and a container that is never lost when
// the user stores it nowhere.
#include "client/compose/create_and_send.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/app/frame_misc.h"
#include "client/app/held_work_files.h"
#include "client/app/library_binding.h"
#include "client/compose/create_container.h"
#include "client/compose/save_container.h"
#include "client/reader/open_container.h"
#include "compose/compose_test_support.h"
#include "foundation/folders.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/unique_fd.h"
#include "support/file_size_limit.h"
#include "support/forked_child.h"
#include "support/scoped_env.h"
#include "support/traced_calls.h"

namespace kv::client {
namespace {

using kvtest::shownRequesters;

TEST(RecipientText, JoinedAsTypedThenOneDoubleSeparatorRemoved) {
    const struct {
        const char *to, *cc, *text;
    } cases[] = {{"", "", ";"},
                 {"a@x.de", "", "a@x.de;"},
                 {"a@x.de;", "b@x.de", "a@x.de;b@x.de"},
                 {" a@x.de ", " b@x.de", " a@x.de ; b@x.de"},
                 {"a@x.de;;", ";b@x.de", "a@x.de;;b@x.de"}};
    for (const auto& c : cases) EXPECT_EQ(recipientText(c.to, c.cc), c.text) << c.to;
}

TEST(RecipientText, NormalisedForTheLibrary) {
    const struct {
        const char *in, *out;
    } cases[] = {{" a@x.de, b@x.de ", "a@x.de;b@x.de"},
                 {"a@x.de;", "a@x.de;"},
                 {"a@x.de;;;;;b@x.de", "a@x.de;;b@x.de"},
                 {";a@x.de", ";a@x.de"},
                 {"a @x.de", "a@x.de"}};
    for (const auto& c : cases) EXPECT_EQ(normaliseComposeRecipients(c.in), c.out) << c.in;
}

TEST(AttachmentList, EveryPathComesBackExactlyFromTheJson) {
    EXPECT_EQ(attachmentListJson({}), "{}");
    const std::vector<std::string> paths = {"/home/u/a \"quoted\".pdf", "/home/u/&quot;.txt",
                                            "/home/u/tab\there",        "/home/u/back\\slash",
                                            "/home/u/bell\x07.bin",     "/home/u/Ünïcode.txt"};
    const std::string text = attachmentListJson(paths);
    rt::JsonDocumentPtr doc = rt::jsonParse(text);
    ASSERT_TRUE(doc) << text;
    ASSERT_TRUE(doc->root().isObject());
    ASSERT_EQ(doc->root().size(), paths.size());
    size_t last = 0;
    for (const std::string& path : paths) {
        const rt::JsonValue* member = doc->root().member(path);
        ASSERT_NE(member, nullptr) << path;
        EXPECT_TRUE(member->isObject());
        EXPECT_EQ(member->size(), 0u);
        // The text lists the paths in the attachment list's order.
        rt::JsonValue name;
        name.setString(path);
        const size_t at = text.find(rt::jsonWrite(name) + ":{}");
        ASSERT_NE(at, std::string::npos) << path;
        EXPECT_GE(at, last) << path;
        last = at;
    }
}

TEST(ContainerName, FromTheTransactionIds) {
    const struct {
        const char *ids, *name;
    } cases[] = {{"17", "/t/kessvo_17.kvc"},
                 {"17|18", "/t/kessvo_17_18.kvc"},
                 {"", ""},
                 {"../../etc/x", ""},
                 {"17|a/b", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(containerFinalName("/t/kessvo_TNR-1-1.kvc", c.ids), c.name) << c.ids;
}

// Long work runs off the window's thread, which keeps handling its events meanwhile.
TEST(WorkBesideTheWindow, TheWindowKeepsHandlingEventsWhileTheWorkRuns) {
    kvtest::RecordingWindow window;
    std::atomic<int> passes{0};
    window.access.pumpEvents = [&] {
        ++window.pumps;
        ++passes;
    };
    std::thread::id worker;
    // The work lasts until the window has made ten passes beside it (a busy machine only makes
    // that later); a window that waited for the work instead makes none, and the work gives up.
    runBesideWindow(window.access, [&] {
        worker = std::this_thread::get_id();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (passes.load() < 10 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_NE(worker, std::this_thread::get_id());
    // The window's passes only run while the work does.
    EXPECT_GE(window.pumps, 10);
    EXPECT_EQ(lastWorkPumpPasses(), window.pumps);
    EXPECT_TRUE(window.inputStates.empty());  // the caller blocks input around it
}

class CreateAndSend : public kvtest::ComposeStandinTest {
  protected:
    void TearDown() override {
        ComposeStandinTest::TearDown();
        CloseClientDatabase();
    }

    std::string file(const std::string& name, const std::string& content) const {
        std::ofstream(work(name), std::ios::binary) << content;
        return work(name);
    }
    static std::string tempFolder() { return getTempFolder(); }
};

// Each failing check shows its one box and stops before the password gate: nothing is created.
TEST_F(CreateAndSend, ChecksStopThePressWithTheirBox) {
    const std::string readable = file("notes.txt", "notes");
    const std::string locked = file("locked.txt", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Permissions do not stop the superuser: the unreadable case needs an ordinary user.
    const bool rootReads = geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(ComposeForm&)> change;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"no recipient", [](ComposeForm& f) { f.to = ""; }, GetMainText(518)},
        {"blank To, valid CC",
         [&](ComposeForm& f) {
             f.to = "  ";
             f.cc = bob_;
         },
         GetMainText(518)},
        {"bad addresses",
         [](ComposeForm& f) {
             f.to = "bob@";
             f.cc = "carol@@x.de";
         },
         GetMainTextEx(517, "EMAILS", "bob@ carol@@x.de")},
        {"addresses run together", [&](ComposeForm& f) { f.to = bob_ + " carol@x.de"; },
         GetMainTextEx(517, "EMAILS", bob_ + "carol@x.de")},
        {"blank subject", [](ComposeForm& f) { f.subject = "   "; }, GetMainText(519)},
        {"missing attachment",
         [&](ComposeForm& f) {
             f.attachments = {readable, work("gone.pdf")};
         },
         GetMainText(508) + "\n\n" + work("gone.pdf")},
        {"folder as attachment", [&](ComposeForm& f) { f.attachments = {work_}; },
         GetMainText(508) + "\n\n" + work_},
        {"editor not read", [](ComposeForm& f) { f.bodyRead = false; }, GetMainText(560)},
    };
    const int before = kvtest::registrations(*standin_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::rtTestClearShown();
        ComposeForm form = kvtest::validForm(bob_);
        c.change(form);
        kvtest::RecordingWindow window;
        EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
                  ComposeOutcome::StoppedEarly);
        EXPECT_EQ(shownRequesters(),
                  std::vector<std::string>{"box|" + GetMainText(1) + "|" + c.box});
        EXPECT_EQ(window.resets, 0);
    }
    if (!rootReads) {
        rt::rtTestClearShown();
        ComposeForm form = kvtest::validForm(bob_);
        form.attachments = {locked};
        kvtest::RecordingWindow window;
        EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
                  ComposeOutcome::StoppedEarly);
        EXPECT_EQ(shownRequesters().size(), 1u);
    }
    EXPECT_EQ(kvtest::gateCalls, 0);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::registrations(*standin_), before);
    EXPECT_TRUE(kvtest::containersIn(tempFolder()).empty());
}

TEST_F(CreateAndSend, TooManyAttachmentsNameTheLimit) {
    ComposeForm form = kvtest::validForm(bob_);
    const std::string one = file("one.txt", "1");
    form.attachments.assign(kMaxAttachments + 1, one);
    kvtest::RecordingWindow window;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
              ComposeOutcome::StoppedEarly);
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkTooManyAttachments);
    // Never more than the ceiling, however short the names.
    EXPECT_LE(std::stoul(kvtest::errorBoxes[0].val1), kMaxAttachments);
    EXPECT_EQ(kvtest::errorBoxes[0].val2, std::to_string(kMaxAttachments + 1));
    EXPECT_EQ(kvtest::gateCalls, 0);
}

// Create: registered at the stand-in, named from its ids, stored under the typed name with the
// extension added, the folder remembered, the recipients recorded, the form emptied.
TEST_F(CreateAndSend, CreateRegistersAndStoresWhereTheUserChooses) {
    ASSERT_EQ(InitClientDatabase(), 1);
    const int before = kvtest::registrations(*standin_);
    ComposeForm form = kvtest::validForm(bob_);
    form.cc = "Carol@Example.com";
    form.attachments = {file("notes.txt", "attached notes\n"), file("data file.bin", "xyz")};
    form.reminderDays = 7;
    rt::rtTestQueueChooserAnswer({work("stored")});
    kvtest::RecordingWindow window;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
              ComposeOutcome::Continued);
    EXPECT_TRUE(kvtest::errorBoxes.empty()) << kvtest::errorBoxes[0].code;
    EXPECT_EQ(kvtest::gateCalls, 1);
    EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
    EXPECT_GT(rt::fileSize(work("stored.kvc")), 0);
    EXPECT_TRUE(kvtest::containersIn(tempFolder()).empty());
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[0].title, GetMainText(7));
    EXPECT_EQ(shown[0].text.rfind("kessvo_", 0), 0u) << shown[0].text;
    EXPECT_EQ(shown[1].text, GetMainText(330));
    EXPECT_EQ(program().settings.lastSafePosition, work_ + "/");
    EXPECT_EQ(window.resets, 1);
    // The window was kept drawing while the library worked, its input blocked meanwhile.
    EXPECT_GT(window.pumps, 0);
    EXPECT_EQ(window.inputStates, (std::vector<int>{1, 0}));
    std::vector<ContactEntry> stored;
    LoadMailaddressesFromDatabase(stored);
    std::vector<std::string> addresses;
    for (const ContactEntry& e : stored) addresses.push_back(e.address);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), lowerText(bob_)), addresses.end());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "carol@example.com"), addresses.end());

    // Bob opens what was stored and reads what alice wrote.
    kvtest::configureStandinAccount(*standin_, "bob");
    commandLineMap().clear();
    commandLineMap().set("i", work("stored.kvc"));
    OpenedMessage m;
    ASSERT_EQ(openReceivedContainer(m), OpenOutcome::Ready);
    EXPECT_EQ(m.subject, "Quarterly figures");
    EXPECT_NE(m.body.find("Hello <b>Bob</b>"), std::string::npos) << m.body;
    EXPECT_NE(m.body.find("charset=UTF-8"), std::string::npos) << m.body;
    EXPECT_NE(m.fileList.find("\tnotes.txt\t"), std::string::npos) << m.fileList;
    EXPECT_NE(m.fileList.find("\tdata file.bin\t"), std::string::npos) << m.fileList;
    program().library.kessvoCleanup(m.container);
    program().library.kessvoLogout(program().session);
    program().session = 0;
    commandLineMap().clear();
}

// "#CM#" in the subject (how add-ins and replies hand over a double quote) reaches the library as
// a double quote, in one pass from the left, letter case counting; the recipient reads that.
TEST_F(CreateAndSend, SubjectMarksBecomeDoubleQuotes) {
    const struct {
        const char *typed, *read;
    } cases[] = {{"Re #CM#x#CM#", "Re \"x\""},
                 {"«#CM#Отчёт#CM#» 报告 😀 تقرير", "«\"Отчёт\"» 报告 😀 تقرير"},
                 {"#CM##CM##CM#", "\"\"\""},
                 {"#CM#CM# and #cm# and #CM", "\"CM# and #cm# and #CM"}};
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        ComposeForm form = kvtest::validForm(bob_);
        form.subject = c.typed;
        stored.push_back(work("subject" + std::to_string(stored.size()) + ".kvc"));
        rt::rtTestQueueChooserAnswer({stored.back()});
        kvtest::RecordingWindow window;
        EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
                  ComposeOutcome::Continued);
        EXPECT_GT(rt::fileSize(stored.back()), 0) << c.typed;
    }
    kvtest::configureStandinAccount(*standin_, "bob");
    for (size_t i = 0; i < std::size(cases); ++i) {
        commandLineMap().clear();
        commandLineMap().set("i", stored[i]);
        OpenedMessage m;
        ASSERT_EQ(openReceivedContainer(m), OpenOutcome::Ready) << cases[i].typed;
        EXPECT_EQ(m.subject, cases[i].read) << cases[i].typed;
        program().library.kessvoCleanup(m.container);
        program().library.kessvoLogout(program().session);
        program().session = 0;
    }
    commandLineMap().clear();
}

// Cancelling the chooser keeps the registered container in the outbox, says where, and leaves
// the form as it was.
TEST_F(CreateAndSend, CancelledSaveKeepsTheContainerInTheOutbox) {
    const std::vector<std::string> outboxBefore = kvtest::containersIn(outboxFolder());
    rt::rtTestQueueChooserAnswer({});
    kvtest::RecordingWindow window;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, kvtest::validForm(bob_), window.access),
              ComposeOutcome::Continued);
    EXPECT_EQ(window.resets, 0);
    const std::vector<std::string> outbox = kvtest::containersIn(outboxFolder());
    ASSERT_EQ(outbox.size(), outboxBefore.size() + 1);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].text.find(outboxFolder()), std::string::npos) << shown[1].text;
    EXPECT_TRUE(kvtest::containersIn(tempFolder()).empty());
}

// The container is held from the moment the library's call that named it returns: a start of the
// program whose sweep runs during the logout's round trip (here slowed down at the stand-in), as
// if every name were older than the grace and the content written hours ago, leaves it alone.
TEST_F(CreateAndSend, TheCreatedContainerIsHeldBeforeTheLogout) {
    ASSERT_TRUE(standin_->addFault(R"({"op":"disconnect","kind":"slow","seconds":5})"));
    rt::rtTestQueueChooserAnswer({work("held")});
    kvtest::RecordingWindow window;
    int sweeps = 0;
    std::string seenDuringLogout;
    window.access.pumpEvents = [&] {
        ++window.pumps;
        std::string faults;
        // The stand-in takes its slow switch as the logout arrives, and answers it seconds later.
        if (sweeps > 0 || !standin_->admin("GET", "faults", "", &faults) ||
            faults.find("disconnect") != std::string::npos)
            return;
        for (const std::string& name : kvtest::containersIn(tempFolder())) seenDuringLogout += name;
        CleanupTempFilesAt(int64_t(std::time(nullptr)) + 2 * 3600);
        ++sweeps;
    };
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, kvtest::validForm(bob_), window.access),
              ComposeOutcome::Continued);
    standin_->clearFaults();
    EXPECT_EQ(sweeps, 1);
    EXPECT_EQ(seenDuringLogout.rfind(kCreatedContainerTempPrefix, 0), 0u) << seenDuringLogout;
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_GT(rt::fileSize(work("held.kvc")), 0);
    EXPECT_TRUE(kvtest::containersIn(tempFolder()).empty());
}

TEST_F(CreateAndSend, RefusedLoginShowsTheLibraryCodeAndCreatesNothing) {
    kvtest::configureStandinAccount(*standin_, "alice", "wrong password");
    const int before = kvtest::registrations(*standin_);
    kvtest::RecordingWindow window;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, kvtest::validForm(bob_), window.access),
              ComposeOutcome::Continued);
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkInvalidLogin);
    EXPECT_EQ(kvtest::registrations(*standin_), before);
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    EXPECT_EQ(program().session, 0);
}

// The provider refuses the registration: its code in the status box, no file left behind, the
// session logged out and released, the form untouched.
TEST_F(CreateAndSend, RefusedRegistrationLeavesNothingBehind) {
    const int before = kvtest::registrations(*standin_);
    ASSERT_TRUE(standin_->addFault(R"({"op":"newTransaction","kind":"error","code":44})"));
    ComposeForm form = kvtest::validForm(bob_);
    form.attachments = {file("notes.txt", "attached notes\n")};
    kvtest::RecordingWindow window;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, form, window.access),
              ComposeOutcome::Continued);
    standin_->clearFaults();
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, 44);
    EXPECT_EQ(kvtest::registrations(*standin_), before);
    EXPECT_TRUE(kvtest::containersIn(tempFolder()).empty());
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    EXPECT_EQ(window.resets, 0);
    EXPECT_EQ(window.inputStates, (std::vector<int>{1, 0}));
    EXPECT_EQ(program().session, 0);
}

// What the assistant answers in the tests: accepted with this server (empty: cancelled).
std::string assistantServer;
int assistantRuns = 0;
std::string assistantSawUser;

bool scriptedAssistant(SmtpAssistantAnswer& answer, const std::string&, int64_t) {
    ++assistantRuns;
    assistantSawUser = answer.username;
    if (assistantServer.empty()) return false;
    answer.server = assistantServer;
    answer.username = "alice@mail.example";
    answer.password = "mail secret";
    answer.useTLS = 1;
    answer.ignoreSSL = 0;
    return true;
}

// Send without a way out runs the assistant once per press; only an accepted answer changes and
// saves the settings, and the checks run after it.
TEST_F(CreateAndSend, SendWithoutAnSmtpServerAsksTheAssistantFirst) {
    installSmtpAssistant(scriptedAssistant);
    ClientSettings& s = program().settings;
    s.smtpServer = "";
    s.useSystemMailer = 0;
    s.smtpUsername = "old user";
    s.smtpPort = 587;
    ASSERT_EQ(SaveSettings(), 0);
    const std::string savedBefore = kvtest::readFile(settingsFilePath());
    ComposeForm blankSubject = kvtest::validForm(bob_);
    blankSubject.subject = " ";
    kvtest::RecordingWindow window;

    // Create never asks.
    EXPECT_EQ(runCreateAndSend(ComposeAction::Create, blankSubject, window.access),
              ComposeOutcome::StoppedEarly);
    EXPECT_EQ(assistantRuns, 0);
    EXPECT_TRUE(kvtest::infoBoxes.empty());

    // Cancelled: the notice, then nothing; the settings file is not written.
    assistantServer = "";
    rt::rtTestClearShown();
    EXPECT_EQ(runCreateAndSend(ComposeAction::Send, blankSubject, window.access),
              ComposeOutcome::StoppedEarly);
    EXPECT_EQ(kvtest::infoBoxes, std::vector<std::string>{GetMainText(512)});
    EXPECT_EQ(assistantRuns, 1);
    EXPECT_EQ(assistantSawUser, "old user");
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), savedBefore);

    // Accepted: saved before the checks, and kept when a check then stops the press.
    assistantServer = "smtp.example.com:465";
    EXPECT_EQ(runCreateAndSend(ComposeAction::Send, blankSubject, window.access),
              ComposeOutcome::StoppedEarly);
    EXPECT_EQ(assistantRuns, 2);
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(1) + "|" + GetMainText(519)});
    EXPECT_EQ(s.smtpServer, "smtp.example.com:465");
    EXPECT_EQ(s.smtpUsername, "alice@mail.example");
    EXPECT_EQ(s.senderAddress, "alice@mail.example");
    EXPECT_EQ(s.smtpPassword, "mail secret");
    EXPECT_EQ(s.smtpPort, 0);
    EXPECT_EQ(s.copyToSender, 1);
    EXPECT_EQ(s.useTLS, 1);
    const std::string saved = kvtest::readFile(settingsFilePath());
    EXPECT_NE(saved.find("smtp.example.com:465"), std::string::npos);
    EXPECT_EQ(saved.find("mail secret"), std::string::npos);  // stored encrypted only

    // With a server, or with the mail program, there is nothing to ask.
    EXPECT_EQ(runCreateAndSend(ComposeAction::Send, blankSubject, window.access),
              ComposeOutcome::StoppedEarly);
    s.smtpServer = "";
    s.useSystemMailer = 1;
    EXPECT_EQ(runCreateAndSend(ComposeAction::Send, blankSubject, window.access),
              ComposeOutcome::StoppedEarly);
    EXPECT_EQ(assistantRuns, 2);
    installSmtpAssistant(nullptr);
}

// An accepted account that the settings file cannot take (a full disk) is told with the
// catalogue's text; it serves this run all the same, and the file keeps what it held.
TEST_F(CreateAndSend, AnAccountThatCannotBeSavedIsToldAndServesThisRun) {
    installSmtpAssistant(scriptedAssistant);
    program().settings.smtpServer = "";
    program().settings.useSystemMailer = 0;
    ASSERT_EQ(SaveSettings(), 0);
    const std::string savedBefore = kvtest::readFile(settingsFilePath());
    ComposeForm blankSubject = kvtest::validForm(bob_);
    blankSubject.subject = " ";
    kvtest::RecordingWindow window;
    assistantServer = "smtp.example.com:465";
    {
        kvtest::FileSizeLimit full(16);
        EXPECT_EQ(runCreateAndSend(ComposeAction::Send, blankSubject, window.access),
                  ComposeOutcome::StoppedEarly);
    }
    installSmtpAssistant(nullptr);
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkHomeNotAccessible);
    EXPECT_EQ(program().settings.smtpServer, "smtp.example.com:465");
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), savedBefore);
    // The checks still ran after it.
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(1) + "|" + GetMainText(519)});
}

class SaveContainer : public ::testing::Test {
  protected:
    void SetUp() override {
        LoadMainLanguage("en");
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        program().settings.lastSafePosition = "";
        container_ = dir_.file("kessvo_17_18.kvc");
        std::ofstream(container_) << "registered container";
    }
    kvtest::TempDir dir_;
    std::string container_;
};

TEST_F(SaveContainer, ReplacesAnExistingFileOnlyAfterYes) {
    const std::string target = dir_.file("existing.kvc");
    std::ofstream(target) << "the user's own file";
    rt::rtTestQueueChooserAnswer({target});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    rt::rtTestQueueChooserAnswer({target});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    EXPECT_EQ(ComposeSaveFile(container_), target);
    EXPECT_EQ(kvtest::readFile(target), "registered container");
    EXPECT_EQ(rt::fileSize(container_), -1);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 4u);
    // The second question proposes the folder chosen before and the container's own name.
    EXPECT_EQ(shown[2].text, dir_.path() + "/kessvo_17_18.kvc");
    EXPECT_EQ(shown[1].text, GetMainTextEx(507, "FILE", "existing.kvc"));
}

TEST_F(SaveContainer, AFolderAsTargetFailsAndAsksAgain) {
    const std::string folder = dir_.file("sub.kvc");
    ASSERT_EQ(rt::createFolder(folder, 0700), 0);
    rt::rtTestQueueChooserAnswer({folder});
    rt::rtTestQueueChooserAnswer({dir_.file("plain")});
    EXPECT_EQ(ComposeSaveFile(container_), dir_.file("plain.kvc"));
    EXPECT_EQ(kvtest::readFile(dir_.file("plain.kvc")), "registered container");
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].text, GetMainTextEx(509, "FILE", folder));
    EXPECT_TRUE(rt::isFolder(folder));
}

TEST_F(SaveContainer, AnEmptyFileIsReplacedWithoutAQuestionAndTheOwnPathIsKept) {
    const std::string empty = dir_.file("empty.kvc");
    std::ofstream(empty) << "";
    rt::rtTestQueueChooserAnswer({empty});
    EXPECT_EQ(ComposeSaveFile(container_), empty);
    EXPECT_EQ(rt::rtTestShownRequesters().size(), 1u);
    rt::rtTestClearShown();
    // Choosing the file where it lies already stores nothing twice and loses nothing.
    rt::rtTestQueueChooserAnswer({empty});
    EXPECT_EQ(ComposeSaveFile(empty), empty);
    EXPECT_EQ(kvtest::readFile(empty), "registered container");
}

// The container itself chosen under another spelling of its path: after the Yes it is stored
// there, whole, and nothing removes it afterwards (not even an ending signal's list).
TEST_F(SaveContainer, TheContainerItselfUnderAnotherSpellingIsKept) {
    const std::string spelled = dir_.path() + "/./kessvo_17_18.kvc";
    rt::rtTestQueueChooserAnswer({spelled});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    EXPECT_EQ(ComposeSaveFile(container_), spelled);
    EXPECT_EQ(kvtest::readFile(container_), "registered container");
}

// A created container waits in the private temporary folder, which an ending signal and the next
// start's sweep clear: its own path there, under any spelling, and any other name there or below
// are refused with the "could not be written" box and asked again. Cancelled then, the container
// goes to the outbox, where the next start's sweep leaves it; the temporary folder is not proposed
// again.
TEST_F(SaveContainer, TheTemporaryFolderIsRefusedAndTheContainerKept) {
    ASSERT_EQ(rt::createFolder(dir_.file("home"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir_.file("tmp"), 0700), 0);
    kvtest::ScopedEnv home("HOME", dir_.file("home")), tmp("TMPDIR", dir_.file("tmp"));
    const std::string temp = getTempFolder();
    const std::string own = temp + "kessvo_17_18.kvc";
    std::ofstream(own) << "registered container";
    const std::string link = dir_.file("zum Temp €");
    ASSERT_EQ(::symlink(temp.c_str(), link.c_str()), 0);
    ASSERT_EQ(rt::createFolder(temp + "kessvoEnc-1-Ab12Cd", 0700), 0);
    const std::vector<std::string> targets{
        own,
        temp + "./kessvo_17_18.kvc",
        temp + "kessvo_17_18",
        link + "/kessvo_17_18.kvc",
        temp + "../" + rt::baseNameOf(own.substr(0, own.rfind('/'))) + "/kessvo_17_18.kvc",
        temp + "Angebot € 报价.kvc",
        temp + "kessvoEnc-1-Ab12Cd/Angebot.kvc"};
    for (const std::string& target : targets) rt::rtTestQueueChooserAnswer({target});
    rt::rtTestQueueChooserAnswer({});
    EXPECT_EQ(ComposeSaveFile(own), "");

    // The chooser proposes the container's name in no folder chosen before, every time.
    const std::string proposed =
        "save|" + GetMainText(MainText::SaveKessvoFile) + "|kessvo_17_18.kvc";
    std::vector<std::string> expected;
    for (const std::string& target : targets) {
        const std::string typed = rt::extensionOf(target).empty() ? target + ".kvc" : target;
        expected.push_back(proposed);
        expected.push_back("box|" + GetMainText(MainText::ClientTitle) + "|" +
                           GetMainTextEx(MainText::FileNotWritten, "FILE", typed));
    }
    const std::string outbox = dir_.file("home") + "/.kessvo/outbox/kessvo_17_18.kvc";
    expected.push_back(proposed);
    expected.push_back(
        "box|" + GetMainText(MainText::ClientTitle) + "|" +
        GetMainTextEx(MainText::FileSavedElsewhere, "FILE", "kessvo_17_18.kvc", "PATH", outbox));
    EXPECT_EQ(shownRequesters(), expected);
    EXPECT_EQ(program().settings.lastSafePosition, "");
    EXPECT_EQ(rt::fileSize(own), -1);
    for (const std::string& target : targets) EXPECT_EQ(rt::fileSize(target), -1) << target;

    // The next start's sweeps, a day later.
    removeEndedWorkFolders();
    CleanupTempFilesAt(std::time(nullptr) + 86400);
    EXPECT_EQ(kvtest::readFile(outbox), "registered container");
}

// What stores no file is refused before anything opens it and left as it was; the user is told
// and asked again. A reader at a FIFO sees no writer come and go, and nothing waits.
TEST_F(SaveContainer, WhatStoresNoFileIsRefusedAndLeftAsItWas) {
    const std::string fifo = dir_.file("Отчёт pipe.kvc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const rt::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    const std::string socketPath = dir_.file("socket.kvc");
    const rt::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(rt::createFolder(dir_.file("folder"), 0700), 0);
    const struct {
        std::string name, linkTo;
    } cases[] = {{"Отчёт pipe.kvc", ""},
                 {"socket.kvc", ""},
                 {"to pipe 报告.kvc", fifo},
                 {"to folder.kvc", dir_.file("folder")},
                 {"nowhere.kvc", dir_.file("missing")}};
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir_.file(c.name);
        if (!c.linkTo.empty()) ASSERT_EQ(::symlink(c.linkTo.c_str(), target.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        const std::string plain = dir_.file("stored " + std::to_string(++stored));
        rt::rtTestClearShown();
        rt::rtTestQueueChooserAnswer({target});
        rt::rtTestQueueChooserAnswer({plain});
        EXPECT_EQ(ComposeSaveFile(container_), plain + ".kvc");
        EXPECT_EQ(kvtest::readFile(plain + ".kvc"), "registered container");
        const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
        EXPECT_EQ(shown.size(), 3u);
        if (shown.size() > 1) EXPECT_EQ(shown[1].text, GetMainTextEx(509, "FILE", target));
        struct stat after {};
        EXPECT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.linkTo.empty()) {
            char link[4096];
            const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
            EXPECT_EQ(std::string(link, size_t(std::max<ssize_t>(n, 0))), c.linkTo);
        }
        std::ofstream(container_) << "registered container";
    }
    // No writer ever opened the FIFO: neither bytes nor a writer that came and went.
    pollfd watch{reader.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 0) << watch.revents;
}

// What `moveContainer` gives in `folder`: the mode over a file of mode 0640, the mode and group of
// a new name, and whether the new name is the container itself (not a copy).
struct Saved {
    int overMode = -1, newMode = -1;
    int newGroup = -1;
    bool renamed = false;
    bool operator==(const Saved&) const = default;
};

void PrintTo(const Saved& s, std::ostream* os) {
    *os << std::oct << "{over 0" << s.overMode << ", new 0" << s.newMode << std::dec << ", group "
        << s.newGroup << (s.renamed ? ", renamed}" : ", copied}");
}

Saved savedIn(const std::string& container, const std::string& folder) {
    const std::string existing = folder + "/existing.kvc";
    std::ofstream(existing) << "the user's own file";
    ::chmod(existing.c_str(), 0640);
    std::ofstream(container + ".1") << "registered container";
    std::ofstream(container + ".2") << "registered container";
    struct stat before {
    }, over{}, fresh{};
    Saved saved;
    if (::stat((container + ".2").c_str(), &before) != 0 ||
        !moveContainer(container + ".1", existing) ||
        !moveContainer(container + ".2", folder + "/new.kvc") ||
        ::stat(existing.c_str(), &over) != 0 || ::stat((folder + "/new.kvc").c_str(), &fresh) != 0)
        return saved;
    saved.overMode = int(over.st_mode & 07777);
    saved.newMode = int(fresh.st_mode & 07777);
    saved.newGroup = int(fresh.st_gid);
    saved.renamed = before.st_ino == fresh.st_ino && before.st_dev == fresh.st_dev;
    return saved;
}

// The writer's result on the file system of the temporary folder (where a rename gives it, the
// container is renamed, not copied) as on another (a tmpfs in a mount namespace of a child's own):
// the replaced file's mode, 0666 minus the umask for a new name, and the group a folder passes on.
TEST_F(SaveContainer, TheWritersResultOnEveryFileSystem) {
    const int umask = int(::umask(022));
    ::umask(mode_t(umask));
    const int group = int(::getegid());
    ASSERT_EQ(rt::createFolder(dir_.file("same"), 0700), 0);
    EXPECT_EQ(savedIn(container_, dir_.file("same")), (Saved{0640, 0666 & ~umask, group, true}));

    if (::geteuid() != 0) GTEST_SKIP() << "another group and a tmpfs of a test's own need root";
    // A folder that passes its group on: the writer's file takes it, so a rename would not do.
    const std::string shared = dir_.file("shared");
    ASSERT_EQ(rt::createFolder(shared, 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    EXPECT_EQ(savedIn(container_, shared), (Saved{0640, 0666 & ~umask, 4242, false}));

    const std::string other = dir_.file("other");
    ASSERT_EQ(rt::createFolder(other, 0700), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const int status = kvtest::statusOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", other.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            ::_exit(2);
        struct stat a {
        }, b{};
        if (::stat(dir_.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 ||
            a.st_dev == b.st_dev)
            ::_exit(3);
        const Saved saved = savedIn(container_, other);
        (void)!::write(answer[1], &saved, sizeof saved);
    });
    ::close(answer[1]);
    Saved saved;
    (void)!::read(answer[0], &saved, sizeof saved);
    ::close(answer[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(saved, (Saved{0640, 0666 & ~umask, group, false}));
}

// Over an existing file on the same file system as the temporary folder, as strace sees it: the
// container's data is on disk before it replaces the file, and the folder after.
TEST(SaveContainerTraced, FlushesBeforeAnExistingFileGoes) {
    if (const char* from = std::getenv("KV_TRACED_SAVE_FROM")) {
        ASSERT_TRUE(moveContainer(from, std::getenv("KV_TRACED_SAVE_TO")));
        return;
    }
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("out"), 0700), 0);
    const std::string from = dir.file("kessvo_17_18.kvc");
    const std::string target = dir.file("out/Zusammenfassung.kvc");
    std::ofstream(from) << "registered container";
    std::ofstream(target) << "earlier";
    const kvtest::TracedRun run = kvtest::traceTestRun(
        "SaveContainerTraced.FlushesBeforeAnExistingFileGoes",
        {"KV_TRACED_SAVE_FROM=" + from, "KV_TRACED_SAVE_TO=" + target}, dir.file("trace"));
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_EQ(run.status, 0) << run.trace;
    const std::string calls = kvtest::durabilityCalls(run.trace, dir.file("out"), target);
    const size_t replaced = calls.rfind('R');
    ASSERT_NE(replaced, std::string::npos) << calls;
    EXPECT_LT(calls.find('F'), replaced) << calls;
    std::printf("durability calls: %s\n", calls.c_str());
    EXPECT_EQ(calls.find('S', replaced), calls.size() - 1) << calls;
    EXPECT_EQ(kvtest::readFile(target), "registered container");
    EXPECT_EQ(rt::fileSize(from), -1);
}

}  // namespace
}  // namespace kv::client
