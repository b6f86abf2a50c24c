// The update check against a loopback file server: due test, lock file, entry choice, the web
// page offer, the package download with its digest check, and the answers of a manual check.
#include "client/app/update_check.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client_test_support.h"
#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// The tests run the real check against a small file server that each fixture instance starts in
// its own temporary folder. A test puts an answer in place with serve(), runs the check, and then
// compares three kinds of evidence: the server's request log, the boxes and targets recorded here,
// and the requesters kept by the window layer's test hooks. The recorders are shared by all tests
// of the process, so SetUp empties the three lists. Answers to questions must be queued before the
// check, because it asks its question within the call.
std::vector<std::string> infoBoxes;
std::vector<std::string> opened;
std::vector<int64_t> callbacks;
std::string openedRecord;  // file that records an opened target across a process end

// A plain function has no state of its own, so the text goes into the list at file scope. Tests
// compare that whole list, which catches a box shown twice as well as a missing one.
int recordInfoBox(const std::string& text) {
    infoBoxes.push_back(text);
    return 0;
}
void recordOpen(const std::string& target) {
    opened.push_back(target);
    // The list above is lost when the process ends, so the installer test needs the target on disk
    // too. The stream is a temporary: it is closed, and its content written, at the end of this
    // statement, before the program can go on to exit.
    if (!openedRecord.empty()) std::ofstream(openedRecord) << target;
}
int64_t recordCallback(int64_t value) {
    callbacks.push_back(value);
    return 0;
}

class UpdateCheck : public ::testing::Test {
  protected:
    // The threadsafe style starts the test program again for a death test and runs that test from
    // its beginning. The child therefore passes through SetUp as well and has its own folder,
    // server and port.
    static void SetUpTestSuite() {
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
        ASSERT_TRUE(kvtest::bindLibrary());
    }

    // The order matters. The folders come before the server that works in one of them, and the
    // server before KV_UPDATEURL, because the port is known only once it runs. The environment is
    // complete before initProcessValues, so whatever that call reads there already has the test's
    // values.
    void SetUp() override {
        for (const char* sub : {"home", "tmp", "server", "server/files"})
            ASSERT_EQ(rt::createFolder(dir_.file(sub), 0700), 0);
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home")));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("TMPDIR", dir_.file("tmp")));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("KV_PLSKEYID", "1"));
        startServer();
        env_.push_back(std::make_unique<kvtest::ScopedEnv>(
            "KV_UPDATEURL", "http://127.0.0.1:" + port_ + "/update.json"));
        initProcessValues(kvtest::clientFolder() + "kessvo_client");
        AutoUpdate_LoadLanguage("en");
        // program() outlives a single test. Fresh preferences and settings keep a blocked update
        // or a saved check date in one test from deciding the outcome of the next.
        program().customisation = CustomisationPreferences{};
        program().settings = ClientSettings{};
        program().clientKey = std::string(64, 'A');
        // Starting from the default table leaves the other services as they are; two entries are
        // replaced by the recorders. The table in use before is kept in saved_ for TearDown.
        FrameServices services = defaultFrameServices();
        services.ShowInfoBox = recordInfoBox;
        services.openWithSystem = recordOpen;
        saved_ = installFrameServices(services);
        infoBoxes.clear();
        opened.clear();
        callbacks.clear();
        // An answer queued but not used by an earlier test would otherwise answer the first
        // question of this one, and old requesters would spoil the counts.
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
    }
    void TearDown() override {
        installFrameServices(saved_);
        // server_ is still -1 if no server was started, and kill() with -1 would signal every
        // process the user may signal. The waitpid collects the ended child, so none stays behind
        // as a zombie.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    void startServer() {
        const std::string script = std::string(KV_SOURCE_DIR) + "/tests/client/file_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, dir_.file("server")};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must not change or go out of scope
        // before posix_spawn has returned. The list has to end with a null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // The server reports its port in a file. A size of -1 (no file yet) and 0 (created but not
        // written) both mean waiting on, for at most 500 times 20 ms, about 10 seconds.
        for (int i = 0; i < 500 && rt::fileSize(dir_.file("server/port")) <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The text is put into addresses as it stands, so the file must hold the bare number
        // without a line end.
        port_ = kvtest::readFile(dir_.file("server/port"));
        ASSERT_FALSE(port_.empty());
    }

    // Serving the same name again replaces the content, which is how a test changes the answer
    // between two checks. The temporary stream is closed when the statement ends, so the next
    // request finds the file complete.
    void serve(const std::string& name, const std::string& content) {
        std::ofstream(dir_.file("server/files/" + name), std::ios::binary) << content;
    }
    // The log grows over the whole test, one line for each request. A look at the end therefore
    // covers every check made before it.
    std::string requests() { return kvtest::readFile(dir_.file("server/requests.txt")); }
    std::string packageUrl(const std::string& name) {
        return "http://127.0.0.1:" + port_ + "/" + name;
    }
    // The tool prints 64 hexadecimal digits followed by the file name, and the first 64 characters
    // are the digest. The file must have been served before this is called.
    std::string sha256Of(const std::string& name) {
        std::string out;
        int status = 0;
        rt::runProcessCapture({"sha256sum", dir_.file("server/files/" + name)}, "", &out, &status);
        return out.substr(0, 64);
    }

    // Members are destroyed in reverse order, so the environment values that point into this
    // folder are gone before the folder itself.
    kvtest::TempDir dir_;
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env_;
    pid_t server_ = -1;
    std::string port_;
    FrameServices saved_{};
};

// A package is saved under the last segment of its address, alone in a private folder of its
// own; an address whose name is no ".deb" file, or holds a character that cannot stand in a
// file name (a zero byte would cut the path back to the folder), gives no target and no folder.
TEST(PackageTarget, NamesFromAddresses) {
    // This test needs no server, so it does without the fixture and gives the temporary folder a
    // place of its own. That lets the listing below count exactly what packageTarget created.
    kvtest::TempDir dir;
    kvtest::ScopedEnv temp("TMPDIR", dir.path());
    // In the first address the name ends at the "?", so neither the slash nor the two ".deb" after
    // it count, and ".DEB" is accepted in capitals. Percent signs stay undecoded: "%2e%2e%2fx.deb"
    // would otherwise become "../x.deb" and leave the folder. The lengths 25 and 23 take in the
    // whole literal, which would else end at its zero byte.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"https://h.example/dl/велмо_9.1_amd64.DEB?x=/y.deb#z.deb", "велмо_9.1_amd64.DEB"},
        {"https://h.example/中文/😀 € 12,50.deb", "😀 € 12,50.deb"},
        {"https://h.example/%2e%2e%2fx.deb", "%2e%2e%2fx.deb"},
        {"https://h.example/a\\b.deb", ""},
        {"https://h.example/", ""},
        {"https://h.example/x.rpm", ""},
        {std::string("https://h.example/a\0b.deb", 25), ""},
        {std::string("https://h.example/\0.deb", 23), ""},
        {"https://h.example/a\nb.deb", ""},
        {"https://h.example/a\x7f.deb", ""},
        {"https://h.example/\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\u202e.deb",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\u202e.deb"},
    };
    for (const auto& c : cases) {
        const std::string target = packageTarget(c.url);
        std::vector<std::string> folders;
        // Each pass starts with an empty temporary folder, since refused addresses create nothing
        // and accepted ones are cleaned up at the end of the pass. So one entry here is the one
        // just made.
        ASSERT_EQ(rt::listFolder(kv::getTempFolder(), &folders), 0);
        if (c.name.empty()) {
            EXPECT_EQ(target, "") << c.url;
            EXPECT_TRUE(folders.empty()) << c.url;
            continue;
        }
        ASSERT_EQ(folders.size(), 1u) << c.url;
        EXPECT_EQ(target, kv::getTempFolder() + folders[0] + "/" + c.name);
        EXPECT_EQ(rt::permissions(rt::folderOf(target)), 0700);
        // packageTarget prepares the folder and names the file but does not create it; that is
        // left to the download.
        EXPECT_EQ(rt::entryKind(target), rt::EntryKind::None);
        // The argument is the package's path, not the folder's, and the folder around it goes even
        // though the package was never written.
        deletePackageFolder(target);
        EXPECT_EQ(rt::entryKind(rt::folderOf(target)), rt::EntryKind::None);
    }
}

// The entries are raw JSON placed inside the list for 64-bit Linux. An empty string gives a valid
// document with an empty list, which is an answer without any update.
std::string document(const std::string& entries) {
    return "{\"velmo\": {\"name\": \"velmo\", \"linux\": {\"64\": [" + entries + "]}}}";
}

TEST_F(UpdateCheck, NotDueYetAsksNothing) {
    const int64_t now = localDateNow();
    // The last check lies 5 short of the interval here and 5 beyond it in the second call. The
    // margin keeps a clock that moves slightly between the two readings from changing the outcome.
    au_CheckForUpdate(now - kUpdateCheckInterval + 5, kUpdateProduct, program().settings.proxy,
                      recordCallback, 1, 23);
    EXPECT_EQ(requests(), "");
    EXPECT_TRUE(callbacks.empty());
    serve("update.json", document(""));
    au_CheckForUpdate(now - kUpdateCheckInterval - 5, kUpdateProduct, program().settings.proxy,
                      recordCallback, 1, 23);
    EXPECT_EQ(requests().rfind("/update.json?x=", 0), 0u) << requests();
    // The value after "x=" is not predicted, only its length of ten characters. As the whole log
    // is measured, this also shows that exactly one request was made.
    EXPECT_EQ(requests().size(), std::string("/update.json?x=0123456789\n").size());
    EXPECT_EQ(callbacks, std::vector<int64_t>{0});
    EXPECT_TRUE(infoBoxes.empty());  // automatic: silent
}

TEST_F(UpdateCheck, ManualAnswersWithoutAnUpdate) {
    // Information that cannot be read is said once; "up to date" would contradict it.
    for (const char* answer : {"<html>not json</html>", "{\"kessvo\": [truncated"}) {
        infoBoxes.clear();
        serve("update.json", answer);
        // The argument 1 stands for a manual check and 0 for an automatic one. The second pass
        // follows the first at once and must still be answered, so a manual check does not wait
        // for the interval.
        CheckForUpdate(1);
        EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_Text(6)}) << answer;
    }
    EXPECT_GT(program().settings.lastUpdateCheck, 0);  // the callback saved the date

    infoBoxes.clear();
    // None of these entries may be offered: a string and a number are not objects, one version is
    // empty, 4.4.4-4252 is not newer, and 9.0 has a requirement that is not met. Odd entries are
    // stepped over, and the answer is still the normal one.
    serve("update.json", document("\"4.9\", 7, {\"version\": \"\"}, {\"version\": \"4.4.4-4252\"}, "
                                  "{\"version\": \"9.0\", \"requires\": \"999\"}"));
    CheckForUpdate(1);
    EXPECT_EQ(infoBoxes,
              std::vector<std::string>{"Your velmo software is up to date.\n\nNo update needed."});
}

TEST_F(UpdateCheck, BlockedByTheAdministrator) {
    program().customisation.DisableUpdate = 1;
    CheckForUpdate(1);
    EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_Text(8)});
    infoBoxes.clear();
    // The automatic check is stopped as well but gives no reason, and neither of the two reaches
    // the server.
    CheckForUpdate(0);
    EXPECT_TRUE(infoBoxes.empty());
    EXPECT_EQ(requests(), "");
}

TEST_F(UpdateCheck, LockFileSerialisesAutomaticChecks) {
    serve("update.json", document(""));
    // An empty file is enough to count as a lock: its existence matters, not its content.
    std::ofstream(program().updateCheckFile) << "";
    CheckForUpdate(0);
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(rt::fileSize(program().updateCheckFile), 0);  // another process's lock stays
    rt::removeFile(program().updateCheckFile);
    // With no date of a last check the next automatic one is due, so the lock alone makes the
    // difference between the two halves.
    program().settings.lastUpdateCheck = 0;
    CheckForUpdate(0);
    EXPECT_NE(requests(), "");
    EXPECT_EQ(rt::fileSize(program().updateCheckFile), -1);  // our own lock is gone again
}

TEST_F(UpdateCheck, FirstSuitableEntryWithALinkOffersThePage) {
    // The first entry is newer but its requirement 999 is not met. The second fits and has both a
    // link and a package address, and the link wins. The third has a higher version but comes
    // later, so the order of the list decides, not the highest number.
    serve("update.json",
          document(
              "{\"version\": \"4.4.4-4253\", \"requires\": \"999\", \"link\": \"https://a\"}, "
              "{\"version\": \"4.4.5\", \"requires\": \"\", \"link\": \"https://news.example/v\", "
              "\"url\": \"" +
              packageUrl("p.deb") +
              "\"}, "
              "{\"version\": \"5.0\", \"link\": \"https://later\"}"));
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    CheckForUpdate(1);
    EXPECT_EQ(opened, std::vector<std::string>{"https://news.example/v"});
    EXPECT_TRUE(infoBoxes.empty());
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "New velmo update available");
    EXPECT_NE(shown[0].text.find("to version 4.4.5 available"), std::string::npos);
    EXPECT_EQ(requests().find("p.deb"), std::string::npos);
}

// A package without a digest (or with one that is no SHA-256) is never fetched, and the manual
// check says that no verifiable update was found, not that the software is up to date; a package
// of another kind is passed over as no update.
TEST_F(UpdateCheck, PackageWithoutDigestOrOfAnotherKindIsNotDownloaded) {
    serve("p.deb", "package");
    // The digests are a missing one, one of 63 digits, and one of the right length 64 whose last
    // character "g" is no hexadecimal digit.
    for (const std::string& digest :
         {std::string(), ", \"sha256\": \"" + std::string(63, 'a') + "\"",
          ", \"sha256\": \"" + std::string(63, 'a') + "g\""}) {
        serve("update.json", document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("p.deb") +
                                      "\"" + digest + "}"));
        infoBoxes.clear();
        CheckForUpdate(1);
        EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_TextEx(10, "NAME", "velmo",
                                                                        "VERSION", "4.5")})
            << digest;
    }
    EXPECT_NE(infoBoxes[0].find("No verifiable update was found"), std::string::npos);
    // This digest has a valid form, so the ending ".pkg" alone rules the entry out.
    serve("update.json", document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("p.pkg") +
                                  "\", \"sha256\": \"" + std::string(64, 'a') + "\"}"));
    infoBoxes.clear();
    CheckForUpdate(1);
    EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_TextEx(4, "NAME", "velmo")});
    EXPECT_EQ(requests().find("p.deb"), std::string::npos);
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
    // An automatic check says nothing of it.
    serve("update.json",
          document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("p.deb") + "\"}"));
    infoBoxes.clear();
    // The manual checks above saved their date. Without this reset the automatic check would stop
    // at the due test and its silence would prove nothing.
    program().settings.lastUpdateCheck = 0;
    CheckForUpdate(0);
    EXPECT_TRUE(infoBoxes.empty());
    EXPECT_EQ(requests().find("p.deb"), std::string::npos);
}

// Two failures must end with the same message: a package that never arrives, and one that arrives
// with a digest that does not fit. Neither may be opened or left on disk.
TEST_F(UpdateCheck, CorruptDownloadIsDiscarded) {
    serve("kessvo_4.5_amd64.deb", "the package");
    serve("update.json",
          document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("kessvo_4.5_amd64.DEB") +
                   "\", \"sha256\": \"" + std::string(64, '0') + "\"}"));
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    CheckForUpdate(1);  // the file server's name is case-sensitive: nothing arrives
    EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_Text(7)});
    serve("update.json",
          document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("kessvo_4.5_amd64.deb") +
                   "\", \"sha256\": \"" + std::string(64, '0') + "\"}"));
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    infoBoxes.clear();
    CheckForUpdate(1);
    EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_Text(7)});
    EXPECT_TRUE(opened.empty());
    std::vector<std::string> left;
    rt::listFolder(dir_.file("tmp"), &left);
    // Package folders lie one level down, in a private folder under tmp, and their names begin
    // with "update". The search goes through that second level because other things may rightly
    // remain there.
    for (const std::string& name : left) {
        std::vector<std::string> inner;
        rt::listFolder(dir_.file("tmp/" + name), &inner);
        for (const std::string& entry : inner) EXPECT_NE(entry.rfind("update", 0), 0u) << entry;
    }
}

TEST_F(UpdateCheck, StalledDownloadIsGivenUp) {
    serve("update.json", document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("stall/k.deb") +
                                  "\", \"sha256\": \"" + std::string(64, '0') + "\"}"));
    // This is a global that SetUp does not reset, so it has to be set back right after the check,
    // or later downloads would give up after one second too. The limit of 30 seconds leaves a slow
    // machine room, yet is well below the 120 set afterwards.
    updateDownloadStallSeconds = 1;
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    const auto start = std::chrono::steady_clock::now();
    CheckForUpdate(1);
    updateDownloadStallSeconds = 120;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(infoBoxes, std::vector<std::string>{AutoUpdate_Text(7)});
    EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateCheck, VerifiedPackageIsHandedToTheInstallerAndTheProgramEnds) {
    serve("kessvo_4.5_amd64.deb", std::string(300000, 'p'));
    serve("update.json",
          document("{\"version\": \"4.5\", \"url\": \"" + packageUrl("kessvo_4.5_amd64.deb") +
                   "\", \"sha256\": \"" + sha256Of("kessvo_4.5_amd64.deb") + "\"}"));
    // The death test runs in a new process with a folder of its own: the record's path travels
    // in the environment.
    if (!std::getenv("KV_TEST_OPENED_RECORD"))
        setenv("KV_TEST_OPENED_RECORD", dir_.file("opened.txt").c_str(), 1);
    // In the parent the path lies in its own folder. The child inherits the variable and keeps it,
    // so both processes mean the same file although their dir_ differ.
    openedRecord = std::getenv("KV_TEST_OPENED_RECORD");
    // The block runs in the child only, so the parent's lists stay empty. The check itself has to
    // end the process with code 0; if CheckForUpdate returned, the death test would fail.
    EXPECT_EXIT(
        {
            rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
            CheckForUpdate(1);
        },
        ::testing::ExitedWithCode(0), "");
    openedRecord.clear();
    unsetenv("KV_TEST_OPENED_RECORD");
    const std::string target = kvtest::readFile(dir_.file("opened.txt"));
    ASSERT_FALSE(target.empty());
    EXPECT_NE(target.find("/update"), std::string::npos);
    // The 21 characters are the slash and the 20 of the file name, so the package keeps the name
    // from its address.
    EXPECT_EQ(target.substr(target.size() - 21), "/kessvo_4.5_amd64.deb");
    // The file must outlive the program, since the installer reads it after the program has ended.
    EXPECT_EQ(rt::fileSize(target), 300000);
    EXPECT_EQ(kvtest::modeOf(target.substr(0, target.rfind('/'))) & 0777, 0700);
    // The ended process left its own test folder (<folder>/tmp/<private>/<update>/package).
    std::filesystem::path root(target);
    // Four steps up lead from the package over the update folder, the private folder and tmp to
    // the child's test folder. The name is checked before anything is removed, so a path of
    // another shape deletes nothing.
    for (int i = 0; i < 4; ++i) root = root.parent_path();
    if (root.filename().string().rfind("kvtest-", 0) == 0) std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kv::client
