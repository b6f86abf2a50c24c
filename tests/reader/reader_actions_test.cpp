// What the reading window does with a message's files, without a display: the types never
// opened, saving one or several selected files with the overwrite question answered both ways,
// and names from the container that try to leave the chosen folder.
#include "client/reader/reader_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/reader/open_container.h"
#include "client/reader/reader_pages.h"
#include "foundation/folders.h"
#include "foundation/message_texts.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/requesters.h"
#include "reader/reader_case.h"
#include "support/fat_stick.h"

namespace kv::client {
namespace {

TEST(DangerousExtensions, ScriptsAndProgramsAreNeverOpened) {
    for (const char* name : {"setup.EXE", "tool.ps1xml", "run.sh", "x.desktop", "app.AppImage",
                             "run.sh.", "run.sh ", "a/b.jar"})
        EXPECT_TRUE(isDangerousExtension(name)) << name;
    for (const char* name : {"notes.ps", "archive.tar.gz", "README", "report.pdf", "sh", ".sh/x"})
        EXPECT_FALSE(isDangerousExtension(name)) << name;
}

// Boxes and choosers answered from a script, and what they were shown.
struct ScriptedUser {
    std::deque<int> answers;
    std::deque<std::string> paths;
    std::vector<std::string> asked;  // box texts and chooser default paths
    ReaderPorts ports() {
        ReaderPorts p;
        p.msgBox = [this](const std::string&, const std::string& text, int) {
            asked.push_back(text);
            const int a = answers.empty() ? rt::kMsgBoxAnswerNo : answers.front();
            if (!answers.empty()) answers.pop_front();
            return a;
        };
        const auto choose = [this](const std::string&, const std::string& start) {
            asked.push_back(start);
            const std::string path = paths.empty() ? "" : paths.front();
            if (!paths.empty()) paths.pop_front();
            return path;
        };
        p.askSaveFile = [choose](const std::string& title, const std::string& start,
                                 const std::string&) { return choose(title, start); };
        p.askFolder = choose;
        return p;
    }
};

class ReaderActions : public kvtest::ReaderCase {
  protected:
    void SetUp() override {
        ReaderCase::SetUp();
        program().settings.lastSafePosition.clear();
    }
    void TearDown() override {
        if (message_.container != 0) program().library.kessvoCleanup(message_.container);
        ReaderCase::TearDown();
    }
    // Alice's container to bob with these files (name, content; three by default), opened by
    // bob; its list with nothing selected.
    AttachmentSelection open(const std::vector<std::pair<std::string, std::string>>& files = {
                                 {"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}}) {
        kvtest::configureStandinAccount(*standin_, "alice");
        std::vector<std::string> arguments = {"-M",
                                              "-o",
                                              work_ + "/msg.kvc",
                                              "-i",
                                              write("body.html", "<html><body>x</body></html>"),
                                              "-s",
                                              "Files",
                                              "-r",
                                              "bob@example.com",
                                              "-d",
                                              "3"};
        for (const auto& [name, content] : files) arguments.push_back(write(name, content));
        const kvtest::RunResult r = kvtest::runClient(arguments, work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        kvtest::configureStandinAccount(*standin_, "bob");
        commandLineMap().clear();
        commandLineMap().set("i", work_ + "/msg.kvc");
        EXPECT_EQ(openReceivedContainer(message_), OpenOutcome::Ready);
        AttachmentSelection list;
        for (const AttachmentRow& row : attachmentRows(message_.fileList))
            list.rows.push_back({row.name, row.index, false});
        EXPECT_EQ(list.rows.size(), files.size());
        return list;
    }
    static void select(AttachmentSelection& list, const std::vector<std::string>& names) {
        for (size_t i = 0; i < list.rows.size(); ++i) {
            list.rows[i].selected = std::count(names.begin(), names.end(), list.rows[i].name) > 0;
            if (list.rows[i].selected) list.current = int(i);
        }
    }
    // The boxes shown from now on, each as "code:text:first value".
    static std::vector<std::string>& captureBoxes() {
        static std::vector<std::string> boxes;
        boxes.clear();
        FrameServices services = frameServices();
        services.ShowMessageBox = [](int64_t code, const std::string& text, const std::string& val1,
                                     const std::string&) {
            boxes.push_back(std::to_string(code) + ":" + text + ":" + val1);
            return 0;
        };
        installFrameServices(services);
        return boxes;
    }
    std::vector<std::string> folderNames(const std::string& folder) const {
        std::vector<std::string> names;
        rt::listFolder(folder, &names);
        std::sort(names.begin(), names.end());
        return names;
    }

    OpenedMessage message_;
};

TEST_F(ReaderActions, SavingSeveralAsksForEveryFileWithContent) {
    AttachmentSelection list = open();
    ScriptedUser user;
    // Nothing selected: the box, and no chooser.
    EXPECT_EQ(SaveAttachments(message_.container, list, user.ports()), 0);
    EXPECT_EQ(user.asked, std::vector<std::string>{GetMainText(506)});

    ASSERT_EQ(rt::createFolder(work_ + "/all", 0700), 0);
    write("all/a.txt", "older a");
    write("all/b.txt", "older b");
    write("all/c.txt", "");  // empty: replaced without a question
    select(list, {"a.txt", "b.txt", "c.txt"});
    user.asked.clear();
    user.paths = {work_ + "/all/"};
    user.answers = {rt::kMsgBoxAnswerNo, rt::kMsgBoxAnswerNo};
    SaveAttachments(message_.container, list, user.ports());
    ASSERT_EQ(user.asked.size(), 3u);
    EXPECT_EQ(user.asked[0], "");  // the folder chooser starts where nothing was saved yet
    EXPECT_EQ(kvtest::readFile(work_ + "/all/a.txt"), "older a");
    EXPECT_EQ(kvtest::readFile(work_ + "/all/b.txt"), "older b");
    EXPECT_EQ(kvtest::readFile(work_ + "/all/c.txt"), "charlie");
    EXPECT_EQ(program().settings.lastSafePosition, work_ + "/all/");

    // Now all three have content: Yes to the first question (list order), No to the others.
    const std::map<std::string, std::string> fresh = {
        {"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
    const std::map<std::string, std::string> older = {
        {"a.txt", "older a"}, {"b.txt", "older b"}, {"c.txt", "charlie"}};
    user.asked.clear();
    user.paths = {work_ + "/all/"};
    user.answers = {rt::kMsgBoxAnswerYes, rt::kMsgBoxAnswerNo, rt::kMsgBoxAnswerNo};
    SaveAttachments(message_.container, list, user.ports());
    ASSERT_EQ(user.asked.size(), 4u);
    EXPECT_EQ(user.asked[0], work_ + "/all/");
    for (size_t row = 0; row < 3; ++row) {
        const std::string& name = list.rows[row].name;
        EXPECT_EQ(user.asked[row + 1], GetMainTextEx(507, "FILE", name));
        EXPECT_EQ(kvtest::readFile(work_ + "/all/" + name),
                  row == 0 ? fresh.at(name) : older.at(name))
            << name;
    }
    EXPECT_EQ(folderNames(work_ + "/all"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // A cancelled folder choice writes nothing and keeps the last folder.
    user.asked.clear();
    user.paths = {""};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(user.asked.size(), 1u);
    EXPECT_EQ(program().settings.lastSafePosition, work_ + "/all/");
}

// Names from the container are cut to their base name: nothing lands outside the chosen folder,
// whether several are saved into it or one is proposed in the save chooser.
TEST_F(ReaderActions, NamesThatLeadElsewhereStayInTheChosenFolder) {
    AttachmentSelection list = open();
    ASSERT_EQ(rt::createFolder(work_ + "/deep", 0700), 0);
    ASSERT_EQ(rt::createFolder(work_ + "/deep/in", 0700), 0);
    list.rows[0].name = "../../escaped.txt";
    list.rows[1].name = "/etc/absolute.txt";
    list.rows[2].name = "..";
    for (ListedAttachment& row : list.rows) row.selected = true;
    list.current = 0;
    ScriptedUser user;
    user.paths = {work_ + "/deep/in/"};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(folderNames(work_ + "/deep/in"),
              (std::vector<std::string>{"absolute.txt", "attachment", "escaped.txt"}));
    EXPECT_EQ(folderNames(work_ + "/deep"), std::vector<std::string>{"in"});
    EXPECT_EQ(rt::fileSize(work_ + "/escaped.txt"), -1);

    select(list, {"../../escaped.txt"});
    user.asked.clear();
    user.paths = {""};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(user.asked, std::vector<std::string>{work_ + "/deep/in/escaped.txt"});
}

// Each failed extraction is logged only: opening an attachment tries its own name and ten
// numbered ones, and the user hears once that it did not work. Saving tells of a file that could
// not be written, once for each, in the order the window lists them.
TEST_F(ReaderActions, AFailedOpeningSaysSoOnceAndAFailedSaveOncePerFile) {
    std::vector<std::string>& boxes = captureBoxes();
    AttachmentSelection list = open();
    select(list, {"a.txt"});
    // Folders stand under every name the opening may use, so no extraction succeeds.
    const std::string temp = getTempFolder();
    std::vector<std::string> taken = {temp + "a.txt"};
    for (int n = 1; n <= 10; ++n) taken.push_back(temp + "a_" + std::to_string(n) + ".txt");
    for (const std::string& path : taken) ASSERT_EQ(rt::createFolder(path, 0700), 0) << path;
    ScriptedUser user;
    EXPECT_EQ(DisplaySelectedFile(message_.container, list, user.ports(), message_.tempFiles), 1);
    EXPECT_EQ(boxes, std::vector<std::string>{"-1:" + GetMainText(505) + ":"});
    EXPECT_TRUE(message_.tempFiles.empty());

    boxes.clear();
    ASSERT_EQ(rt::createFolder(work_ + "/to", 0700), 0);
    ASSERT_EQ(rt::createFolder(work_ + "/to/b.txt", 0700), 0);
    ASSERT_EQ(rt::createFolder(work_ + "/to/c.txt", 0700), 0);
    select(list, {"a.txt", "b.txt", "c.txt"});
    user.paths = {work_ + "/to/"};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(kvtest::readFile(work_ + "/to/a.txt"), "alpha");
    // One box per file in the order of the list, which is the container's: the folder standing
    // at the name is told, never the sender's data.
    std::vector<std::string> expected;
    for (const ListedAttachment& row : list.rows)
        if (row.name != "a.txt")
            expected.push_back(std::to_string(kSdkPathNotWritable) + "::" + work_ + "/to/" +
                               row.name);
    EXPECT_EQ(boxes, expected);
    for (const std::string& path : taken) rt::deleteTree(path);
}

// Saving onto a FAT stick (fusefat over an image file): every file arrives under a name the stick
// takes, without a box; a single file typed with a name FAT refuses arrives in its form too.
TEST_F(ReaderActions, SavingOntoAFatStickKeepsEveryFileUnderANameItTakes) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    std::vector<std::string>& boxes = captureBoxes();
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"報告書二〇二六年第一四半期売上高詳細分析最終版.txt", "report"},
        {"a:b.txt", "colon"},
        {"dot.", "dot"},
        {"space ", "blank"},
        {"q?.txt", "question"},
    };
    AttachmentSelection list = open(sent);
    const std::string stick = work_ + "/stick";
    ASSERT_EQ(rt::createFolder(stick, 0700), 0);
    const kvtest::FatStick fat(work_ + "/stick.img", stick, 32);
    ASSERT_EQ(fat.error(), "");
    select(list,
           {"報告書二〇二六年第一四半期売上高詳細分析最終版.txt", "a:b.txt", "dot.", "space "});
    ScriptedUser user;
    user.paths = {stick + "/"};
    SaveAttachments(message_.container, list, user.ports());
    select(list, {"q?.txt"});
    user.paths = {stick + "/q?.txt"};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_EQ(folderNames(stick),
              (std::vector<std::string>{"_______________________.txt", "a_b.txt", "dot_", "q_.txt",
                                        "space_"}));
    EXPECT_EQ(kvtest::readFile(stick + "/_______________________.txt"), "report");
    EXPECT_EQ(kvtest::readFile(stick + "/a_b.txt"), "colon");
    EXPECT_EQ(kvtest::readFile(stick + "/dot_"), "dot");
    EXPECT_EQ(kvtest::readFile(stick + "/space_"), "blank");
    EXPECT_EQ(kvtest::readFile(stick + "/q_.txt"), "question");
}

// On a stick that answers as exfat-fuse does (a name holding : ? * " < > | \ is "not there"), the
// reading window's Save and -E store every attachment under the same name: the form FAT and
// exFAT take where the stick refused the name, the name as it is where it did not (a trailing dot
// or blank, which that stick keeps). Neither shows a box.
TEST_F(ReaderActions, SavingAndExtractingOntoAnExfatLikeStickAgreeOnEveryName) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    std::vector<std::string>& boxes = captureBoxes();
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"a:b?c*d\"e<f>g|h.txt", "refused everywhere"},
        {"Счёт:2026 €.pdf", "cyrillic"},
        {"報告書?.txt", "chinese"},
        {"dot.", "dot"},
        {"space ", "blank"},
        {"😀 ok.txt", "emoji"},
    };
    // In the order sent.
    const std::vector<std::string> stored = {
        "a_b_c_d_e_f_g_h.txt", "Счёт_2026 €.pdf", "報告書_.txt", "dot.", "space ", "😀 ok.txt"};
    AttachmentSelection list = open(sent);
    const kvtest::ExfatLikeStick exfat(work_ + "/backing", work_ + "/stick");
    ASSERT_EQ(exfat.error(), "");
    const std::string& stick = exfat.path();
    ASSERT_EQ(rt::createFolder(stick + "/saved", 0700), 0);
    ASSERT_EQ(rt::createFolder(stick + "/extracted", 0700), 0);
    // Every row ("|" separates the list's entries, so the sender's "|" arrives as "_" already).
    std::vector<std::string> all;
    for (const ListedAttachment& row : list.rows) all.push_back(row.name);
    select(list, all);
    ScriptedUser user;
    user.paths = {stick + "/saved/"};
    SaveAttachments(message_.container, list, user.ports());
    EXPECT_EQ(boxes, std::vector<std::string>{});
    const kvtest::RunResult r =
        kvtest::runClient({"-E", "-i", work_ + "/msg.kvc", "-o", stick + "/extracted"}, work_);
    EXPECT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> expected = stored;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(stick + "/saved"), expected);
    std::vector<std::string> extracted;
    for (const std::string& name : folderNames(stick + "/extracted"))
        if (name.rfind("_r_", 0) != 0) extracted.push_back(name);
    EXPECT_EQ(extracted, expected);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(kvtest::readFile(stick + "/saved/" + stored[i]), sent[i].second) << stored[i];
        EXPECT_EQ(kvtest::readFile(stick + "/extracted/" + stored[i]), sent[i].second);
    }
}

// The e-mail save keeps a chosen EML extension in any case, adds ".eml" to any other, proposes
// the last folder with the subject, and leaves no extracted copy behind; a cancelled chooser
// writes nothing.
TEST_F(ReaderActions, SavingAsEmailFileNamesAndNothingLeftBehind) {
    AttachmentSelection list = open();
    message_.bodyPage = "<html><body>x</body></html>";
    std::vector<std::string> before;
    rt::listFolder(getTempFolder(), &before);
    ScriptedUser user;
    user.paths = {work_ + "/Upper.EML", work_ + "/notes.txt", ""};
    EXPECT_EQ(SaveMessageAsEmail(message_, list, user.ports()), 0);
    EXPECT_GT(rt::fileSize(work_ + "/Upper.EML"), 0);
    EXPECT_EQ(program().settings.lastSafePosition, work_ + "/");
    EXPECT_EQ(SaveMessageAsEmail(message_, list, user.ports()), 0);
    EXPECT_GT(rt::fileSize(work_ + "/notes.txt.eml"), 0);
    EXPECT_EQ(rt::fileSize(work_ + "/notes.txt"), -1);
    EXPECT_EQ(user.asked, (std::vector<std::string>{"Files.eml", work_ + "/Files.eml"}));
    EXPECT_EQ(SaveMessageAsEmail(message_, list, user.ports()), 0);
    std::vector<std::string> after;
    rt::listFolder(getTempFolder(), &after);
    EXPECT_EQ(after, before);
    const std::string mail = kvtest::readFile(work_ + "/notes.txt.eml");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_NE(mail.find(name), std::string::npos) << name;
}

// An e-mail file that cannot be written is reported with the catalogue's text of why, in the
// user's language, naming the file.
TEST_F(ReaderActions, EmailFileThatCannotBeWrittenIsReportedFromTheCatalogue) {
    AttachmentSelection list = open();
    message_.bodyPage = "<html><body>Grüße – 你好 – שלום</body></html>";
    static std::vector<std::string> boxes;
    boxes.clear();
    const FrameServices saved = frameServices();
    FrameServices services = saved;
    services.ShowMessageBox = [](int64_t code, const std::string& text, const std::string& val1,
                                 const std::string& val2) {
        boxes.push_back(std::to_string(code) + "|" + text + "|" + val1 + "|" + val2);
        return 0;
    };
    installFrameServices(services);
    LoadErrorMessages("de");
    const std::string target = work_ + "/fehlt/Grüße €.eml";
    ScriptedUser user;
    user.paths = {target};
    EXPECT_NE(SaveMessageAsEmail(message_, list, user.ports()), 0);
    installFrameServices(saved);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::to_string(kTextNotWritable) + "||" + target + "|");
    const std::string shown = getErrorMessage(kTextNotWritable, "VAL1", target);
    LoadErrorMessages("en");
    EXPECT_NE(shown.find("\"" + target + "\""), std::string::npos) << shown;
    EXPECT_NE(shown, getErrorMessage(kTextNotWritable, "VAL1", target)) << "German, not English";
    EXPECT_EQ(rt::fileSize(target), -1);
}

}  // namespace
}  // namespace kv::client
