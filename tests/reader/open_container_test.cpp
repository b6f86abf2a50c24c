// Opening a received container up to its decrypted message, against the stand-in provider: the
// recipient reads the fields; every failure shows its box, ends, and leaves no temporary file.
#include "client/reader/open_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "support/fifo_watch.h"

namespace kv::client {
namespace {

struct ErrorBox {
    int64_t code;
    std::string val1, val2;
};
std::vector<ErrorBox> errorBoxes;

int recordErrorBox(int64_t code, const std::string&, const std::string& val1,
                   const std::string& val2) {
    errorBoxes.push_back({code, val1, val2});
    return 0;
}
int passGate() {
    return 1;
}
int refuseGate() {
    return 0;
}
void noAdvertisement(const std::string&) {}

// Every session the client makes, through the binding's pointer.
std::vector<int64_t> sessionsMade;
kessvoNewSession_fn libraryNewSession = nullptr;
int64_t recordNewSession(const kessvo_char* url, const kessvo_char* data, const kessvo_char* user,
                         const kessvo_char* password, const kessvo_char* identity) {
    const int64_t session = libraryNewSession(url, data, user, password, identity);
    sessionsMade.push_back(session);
    return session;
}

// True when the library still holds the session (freeing it now succeeds: 0).
bool stillAlive(int64_t session) {
    return program().library.kessvoFreeSession(session) == 0;
}

class OpenContainer : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        FrameServices services = defaultFrameServices();
        services.ShowMessageBox = recordErrorBox;
        services.CheckProgramPassword = passGate;
        services.ShowAdWindow = noAdvertisement;
        saved_ = installFrameServices(services);
        errorBoxes.clear();
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        program().session = 0;
    }
    void TearDown() override {
        if (program().session != 0) program().library.kessvoLogout(program().session);
        program().session = 0;
        installFrameServices(saved_);
        commandLineMap().clear();
    }

    std::string work(const std::string& name) const { return work_ + "/" + name; }

    std::string writeFile(const std::string& name, const std::string& content) const {
        std::ofstream(work(name), std::ios::binary) << content;
        return work(name);
    }

    static void configure(const std::string& user, const std::string& password = "") {
        kvtest::configureStandinAccount(*standin_, user, password);
    }

    // A container from alice to `recipients` with two attachments; its path.
    std::string createContainer(const std::string& recipients) {
        configure("alice");
        const kvtest::RunResult r = kvtest::runClient(
            {"-M", "-o", work("msg.kvc"), "-i",
             writeFile("body.html", "<html><body>Hi Bob</body></html>"), "-s",
             "Quarterly \"figures\"", "-r", recipients, "-d", "3",
             writeFile("notes.txt", "attached notes\n"), writeFile("data file.bin", "xyz")},
            work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        return work("msg.kvc");
    }

    // Runs the road for the option "i" value `argument`.
    OpenOutcome open(const std::string& argument, OpenedMessage& message,
                     const std::function<void()>& openSettings = {}) {
        commandLineMap().clear();
        commandLineMap().set("i", argument);
        return openReceivedContainer(message, openSettings);
    }

    // What is in the temporary folder, the private folder itself left out: the library makes it
    // when it first needs it, and it stays, empty, for the other runs of the user.
    static std::vector<std::string> tempFiles() {
        std::vector<std::string> names = kvtest::treeOf(dir_->file("tmp"));
        std::erase(names, "kessvo-" + std::to_string(::geteuid()));
        return names;
    }

    std::string work_;
    FrameServices saved_{};
};

TEST(ContainerPath, SchemePrefixIsDropped) {
    const struct {
        const char* argument;
        const char* path;
    } cases[] = {{"/home/u/a.kvc", "/home/u/a.kvc"},
                 {"file:///home/u/a.kvc", "/home/u/a.kvc"},
                 {"kvc:///tmp/x.kvc://rest", "/tmp/x.kvc"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(containerPathFromArgument(c.argument), c.path) << c.argument;
}

TEST(ContainerPath, PaymentRequestsNeedTheirTypeAndADocument) {
    EXPECT_TRUE(isPaymentRequestHeader("Type=dunrix\nFileCount=2\n"));
    EXPECT_TRUE(isPaymentRequestHeader("FileCount=12\nType=dunrix\n"));
    EXPECT_FALSE(isPaymentRequestHeader("Type=dunrix\nFileCount=1\n"));
    EXPECT_FALSE(isPaymentRequestHeader("Type=Dunrix\nFileCount=2\n"));
    EXPECT_FALSE(isPaymentRequestHeader("Type=velmo\nFileCount=3\n"));
    EXPECT_FALSE(isPaymentRequestHeader("Type=dunrix\n"));
}

TEST_F(OpenContainer, RecipientReadsTheMessage) {
    const std::string container = createContainer("bob@example.com; carol@example.com");
    configure("bob");
    const std::vector<std::string> before = tempFiles();
    OpenedMessage m;
    ASSERT_EQ(open("file://" + container, m), OpenOutcome::Ready);
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_NE(program().session, 0);
    EXPECT_NE(m.container, 0);
    EXPECT_EQ(m.containerFile, container);
    EXPECT_NE(m.plainHeader.find("Recipient="), std::string::npos);
    EXPECT_EQ(m.subject, "Quarterly \"figures\"");
    EXPECT_NE(m.body.find("Hi Bob"), std::string::npos) << m.body;
    EXPECT_EQ(m.recipientsDisplay.find(';'), std::string::npos) << m.recipientsDisplay;
    EXPECT_NE(m.recipientsDisplay.find("bob@example.com, "), std::string::npos)
        << m.recipientsDisplay;
    EXPECT_EQ(m.senderAddress, "alice@example.com");
    EXPECT_FALSE(m.creationDate.empty());
    EXPECT_NE(m.fileList.find("\tnotes.txt\t"), std::string::npos) << m.fileList;
    EXPECT_NE(m.fileList.find("\tdata file.bin\t"), std::string::npos) << m.fileList;
    EXPECT_FALSE(m.senderIdentity.empty());
    EXPECT_EQ(tempFiles(), before);
    program().library.kessvoCleanup(m.container);
}

// Each row ends with its box and writes nothing in the temporary folder. A folder, a device, a
// FIFO and an empty file get the box the extraction gives them, before anything reads them; a
// truncated container (a download cut short) is told as damaged, as the extraction tells it. The
// program then ends with the code the box named (60 for the missing file's plain box).
TEST_F(OpenContainer, FailuresShowTheirBoxAndLeaveNoTemporaryFile) {
    const std::string container = createContainer("carol@example.com");
    std::string bytes = kvtest::readFile(container);
    ASSERT_GT(bytes.size(), 200u);
    bytes[bytes.size() - 40] ^= 0x55;
    const std::string tampered = writeFile("tampered.kvc", bytes);
    const std::string truncated =
        writeFile("Обрезан 截断.kvc", kvtest::readFile(container).substr(0, bytes.size() / 2));
    const std::string empty = writeFile("empty.kvc", "");
    const std::string fifo = work("fifo €.kvc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    configure("carol");
    const std::vector<std::string> before = tempFiles();

    kvtest::FifoWatch watch(fifo);

    struct Row {
        std::string name, path;
        std::string boxTitle;  // plain box, or "" for the error box of a library code
        int64_t code = 0;      // the error box's code, 0: any library code
    };
    const Row rows[] = {
        {"missing", work("missing.kvc"), GetMainText(500)}, {"folder", work_, "", kTextNotAFile},
        {"device", "/dev/null", "", kTextNotAFile},         {"FIFO", fifo, "", kTextNotAFile},
        {"empty file", empty, "", kTextNotAFile},           {"tampered", tampered, ""},
        {"truncated", truncated, "", kTextContainerDamaged}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        errorBoxes.clear();
        rt::rtTestClearShown();
        OpenedMessage m;
        EXPECT_EQ(open(row.path, m), OpenOutcome::Failed);
        const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
        if (row.boxTitle.empty()) {
            EXPECT_TRUE(shown.empty());
            ASSERT_EQ(errorBoxes.size(), 1u);
            EXPECT_NE(errorBoxes[0].code, 0);
            if (row.code != 0) {
                EXPECT_EQ(errorBoxes[0].code, row.code);
                EXPECT_EQ(errorBoxes[0].val1, row.path);
            }
            EXPECT_EQ(exitStatus(), errorBoxes[0].code);
        } else {
            EXPECT_TRUE(errorBoxes.empty());
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, row.boxTitle);
            EXPECT_EQ(shown[0].text, GetMainText(508));
            EXPECT_EQ(exitStatus(), kSdkFileNotFound);
        }
        EXPECT_EQ(program().session, 0);
        EXPECT_EQ(tempFiles(), before);
        EXPECT_GT(rt::fileSize(container), 0);
    }
    EXPECT_FALSE(watch.openedForReading()) << "the FIFO was opened for reading";

    // Not a recipient: the box names the container's recipients and the provider.
    configure("bob");
    errorBoxes.clear();
    OpenedMessage m;
    EXPECT_EQ(open(container, m), OpenOutcome::Failed);
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_NE(errorBoxes[0].code, 0);
    EXPECT_NE(errorBoxes[0].val1.find("carol@example.com"), std::string::npos);
    EXPECT_EQ(errorBoxes[0].val2, standin_->url());
    EXPECT_EQ(program().session, 0);

    // The program password gate refuses: no box of the road's own, no login.
    FrameServices services = frameServices();
    services.CheckProgramPassword = refuseGate;
    installFrameServices(services);
    errorBoxes.clear();
    rt::rtTestClearShown();
    const int logins = standin_->requestCount("login");
    EXPECT_EQ(open(container, m), OpenOutcome::Failed);
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    EXPECT_EQ(standin_->requestCount("login"), logins);

    // The provider cannot be reached: the error box only, no password question.
    services.CheckProgramPassword = passGate;
    installFrameServices(services);
    program().settings.kessvoServer = "https://127.0.0.1:1";
    errorBoxes.clear();
    EXPECT_EQ(open(container, m), OpenOutcome::Failed);
    EXPECT_EQ(errorBoxes.size(), 1u);
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    EXPECT_EQ(tempFiles(), before);
}

// The lines of the shared login steps carry the reading window's own procedure, source and
// tags, not the helper's that writes them.
TEST_F(OpenContainer, LoginLinesNameTheReadingWindow) {
    const std::string container = createContainer("bob@example.com");
    configure("bob");
    program().settings.configChecksum = "an older configuration";
    SetLogFilePath(work("client.log"));
    SetLogLevel(kLogVerb);
    OpenedMessage m;
    const OpenOutcome outcome = open(container, m);
    SetLogLevel(kLogNone);
    ASSERT_EQ(outcome, OpenOutcome::Ready);
    program().library.kessvoCleanup(m.container);
    const std::string log = kvtest::readFile(work("client.log"));
    EXPECT_NE(log.find("kessvoOpen(dlgOpenKVC:417): Detected new provider configuration"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("refreshConfiguration("), std::string::npos) << log;
}

// A refused password asks whether to open the settings: "No" ends, "Yes" runs them and tries the
// whole login again with what they saved.
TEST_F(OpenContainer, WrongPasswordAsksForTheSettingsAndRetries) {
    const std::string container = createContainer("bob@example.com");
    configure("bob", "not the password");
    OpenedMessage m;
    libraryNewSession = program().library.kessvoNewSession;
    program().library.kessvoNewSession = recordNewSession;
    sessionsMade.clear();
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    EXPECT_EQ(open(container, m), OpenOutcome::Failed);
    // The session of the refused login is gone.
    ASSERT_EQ(sessionsMade.size(), 1u);
    EXPECT_EQ(program().session, 0);
    EXPECT_FALSE(stillAlive(sessionsMade[0]));
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0].code, 10);
    std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, GetMainText(529));
    EXPECT_EQ(shown[0].flags & 0xF, rt::kMsgBoxYesNo);

    errorBoxes.clear();
    rt::rtTestClearShown();
    int settingsOpened = 0;
    const auto mendPassword = [&] {
        ++settingsOpened;
        program().settings.kessvoPassword = standin_->account("bob")->password;
        SaveSettings();
    };
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    EXPECT_EQ(open(container, m, mendPassword), OpenOutcome::Ready);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(rt::rtTestShownRequesters().size(), 1u);
    EXPECT_EQ(m.subject, "Quarterly \"figures\"");
    program().library.kessvoCleanup(m.container);
    program().library.kessvoNewSession = libraryNewSession;
    // One session per attempt: the refused one freed, the one logged in kept for the message.
    ASSERT_EQ(sessionsMade.size(), 3u);
    EXPECT_FALSE(stillAlive(sessionsMade[1]));
    EXPECT_EQ(program().session, sessionsMade[2]);
}

}  // namespace
}  // namespace kv::client
