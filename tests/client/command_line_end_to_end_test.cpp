// The client program's command-line operations end to end against the stand-in provider, with a
// private HOME: configuration download (-G), container creation (-M, "/CREATE"), extraction as a
// recipient (-E, "/EXTRACT") and the transaction state query (-R), with their failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/cmd_extract.h"
#include "client/app/customisation.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client_test_support.h"
#include "foundation/message_texts.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"
#include "support/attachment_shapes.h"
#include "support/child_processes.h"
#include "support/forked_child.h"
#include "support/header_one_more.h"
#include "support/international_texts.h"
#include "support/scoped_env.h"
#include "support/standin_provider.h"
#include "support/temp_dir.h"
#include "support/unnamed_files.h"

namespace kv::client {
namespace {

using kvtest::readFile;
using kvtest::RunResult;

const std::string kBom = "\xEF\xBB\xBF";

// Every path below the temporary folder `temp` but the user's private folder there, which runs
// leave in place (empty) for the other runs of the user.
std::vector<std::string> withoutPrivateFolder(const std::string& temp) {
    std::vector<std::string> tree = kvtest::treeOf(temp);
    std::erase(tree, "kessvo-" + std::to_string(::geteuid()));
    return tree;
}

// A child process of this one running the program `name`; 0 when there is none.
pid_t childNamed(const std::string& name) {
    for (const kvtest::ProcessEntry& p : kvtest::runningProcesses())
        if (p.parent == ::getpid() && rt::baseNameOf(p.program) == name) return p.pid;
    return 0;
}

class CommandLineEndToEnd : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        rt::removeFile(settingsFilePath());
    }

    static std::string work(const std::string& name) { return work_ + "/" + name; }

    static RunResult run(const std::vector<std::string>& arguments) {
        return kvtest::runClient(arguments, work_);
    }

    // Settings for `user` as the settings dialog leaves them, written with the client key that
    // the client program derives on this computer.
    static void configure(const std::string& user, const std::string& password = "") {
        kvtest::configureStandinAccount(*standin_, user, password);
        std::ofstream(getUserDataFolderPath() + "kessvo_default_message.htm")
            << "<html><body>@SENDERNAME@</body></html>";
    }
    static std::string getUserDataFolderPath() { return dir_->file("home") + "/.kessvo/"; }

    static std::string writeFile(const std::string& name, const std::string& content) {
        std::ofstream(work(name), std::ios::binary) << content;
        return work(name);
    }

    // The registered transaction of a transaction id.
    static rt::JsonDocumentPtr transaction(const std::string& tid) {
        std::string answer;
        if (!standin_->admin("GET", "transactions/" + tid, "", &answer)) return nullptr;
        return rt::jsonParse(answer);
    }

    // Creates a container from alice to bob and carol; its final path.
    static std::string createContainer(const std::string& body, const std::string& subject) {
        configure("alice");
        const std::string bodyFile = writeFile("body.html", body);
        const std::string a1 = writeFile("notes.txt", "attached notes\n");
        const std::string a2 = writeFile("data file.bin", std::string("\x00\x01\xFF\xFE", 4));
        const RunResult r = run({"-M", "-o", work("msg_#id.kvc"), "-i", bodyFile, "-s", subject,
                                 "-r", "bob@example.com, carol@example.com", "-d", "3", a1, a2});
        EXPECT_EQ(r.status, 0) << r.errors;
        std::vector<std::string> names;
        rt::listFolder(work_, &names);
        for (const std::string& name : names)
            if (name.rfind("msg_", 0) == 0) return work(name);
        return "";
    }

    static std::string work_;
};

std::string CommandLineEndToEnd::work_;

TEST_F(CommandLineEndToEnd, VersionSwitchAndUsageWithoutATerminal) {
    RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "kessvo_client 4.4.4-4252.x86_64\n");
    r = run({"-h"});  // standard input is not a terminal: print and end
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("kessvo_client - kessvo client version 4.4.4-4252.x86_64"),
              std::string::npos);
    EXPECT_NE(r.output.find("-R Request transaction information."), std::string::npos);
    EXPECT_EQ(r.output.find("Press ESC"), std::string::npos);
}

TEST_F(CommandLineEndToEnd, UnconfiguredClientRefusesOperations) {
    const RunResult r = run({"-R", "-i", "1", "-o", work("r.json")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("cannot operate without configuration data"), std::string::npos)
        << r.errors;
}

// The account set-up (-A) stores what the wizard would: provider, account, password and the
// check value of the password gate, so that the protected operations accept the profile.
TEST_F(CommandLineEndToEnd, AccountSetUpMakesAProfileTheOperationsAccept) {
    RunResult r = run({"-A", "-e", "alice@example.com", "-p", "wrong password"});
    EXPECT_EQ(r.status, 10) << r.errors;
    EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);
    r = run({"-A", "-e", "alice@example.com"});
    EXPECT_EQ(r.status, 64) << r.errors;
    EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);

    // An address the lookup service knows no provider for: the operation's own advice (there is
    // no dialogue to come), and the code it shows is the one it ends with.
    for (const std::string address : {"nobody@unknown.invalid", "Ωmega@unknown.invalid"}) {
        r = run({"-A", "-e", address, "-p", "secret"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find("No kessvo provider was found for " + address), std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find("Status-Code " + std::to_string(r.status) + "."), std::string::npos)
            << r.errors;
        EXPECT_EQ(r.errors.find("upcoming dialogue"), std::string::npos) << r.errors;
        EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);
    }

    // By e-mail address: the provider comes from the lookup service, and the operation says what
    // it did.
    r = run({"-A", "-e", "alice@example.com", "-p", "alice-secret"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("The account alice is set up with the provider "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("; its settings are in " + settingsFilePath() + "."), std::string::npos)
        << r.output;
    program().clientKey = getMachineCode();
    LoadSettings();
    const ClientSettings& s = program().settings;
    EXPECT_EQ(s.kessvoServer, standin_->url());
    EXPECT_EQ(s.kessvoProviderData, standin_->providerData());
    EXPECT_EQ(s.kessvoUsername, "alice");
    EXPECT_EQ(s.kessvoPassword, "alice-secret");
    EXPECT_EQ(s.kessvoSenderName, "Alice Example");
    EXPECT_EQ(s.configChecksum, "C0NF1");
    EXPECT_EQ(s.senderAddress, "alice@example.com");
    EXPECT_EQ(s.secKey, cryptoHashOfStringStr("sha-256", program().clientKey + "alice-secret"));
    const std::string bodyFile = writeFile("body.html", "<html><body>Hi</body></html>");
    r = run(
        {"-M", "-o", work("a.kvc"), "-i", bodyFile, "-s", "x", "-r", "bob@example.com", "-d", "1"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_GT(rt::fileSize(work("a.kvc")), 0);

    // By user name at a given provider, replacing the profile.
    r = run({"-A", "-e", "bob", "-p", "bob-secret", "-U", standin_->url()});
    ASSERT_EQ(r.status, 0) << r.errors;
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoUsername, "bob");
    EXPECT_EQ(program().settings.kessvoPassword, "bob-secret");
    EXPECT_EQ(program().settings.senderAddress, "alice@example.com");  // never overwritten
}

TEST_F(CommandLineEndToEnd, ConfigurationDownload) {
    const std::string out = work("config.json");
    RunResult r = run({"-G", "-U", standin_->url(), "-o", out});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string text = readFile(out);
    ASSERT_EQ(text.rfind(kBom, 0), 0u);
    rt::JsonDocumentPtr doc = rt::jsonParse(text.substr(3));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().member("providerData")->stringValue(), standin_->providerData());
    EXPECT_EQ(doc->root().member("confChkSum")->stringValue(), "C0NF1");

    r = run({"-G", "-U", "https://127.0.0.1:1", "-o", work("none.json")});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(rt::fileSize(work("none.json")), -1);
    EXPECT_NE(r.errors.find("Status-Code"), std::string::npos) << r.errors;
    r = run({"-G", "-U", standin_->url()});
    EXPECT_EQ(r.status, 70);
}

TEST_F(CommandLineEndToEnd, CreateExtractAndQueryTheStates) {
    const std::string container = createContainer(
        "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\">"
        "</head><body>Hello [LanguageID] Grüße</body></html>",
        "Offer #CM#42#CM#");
    ASSERT_FALSE(container.empty());
    const std::string name = container.substr(work_.size() + 1);
    ASSERT_EQ(name.size(), std::string("msg_KV000000-1_KV000000-2.kvc").size()) << name;
    const std::string tid1 = name.substr(4, 10), tid2 = name.substr(15, 10);
    rt::JsonDocumentPtr t = transaction(tid1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->root().member("subject")->stringValue(), "Offer \"42\"");
    EXPECT_EQ(t->root().member("days")->integerValue(), 3);
    const rt::JsonValue* recipients = t->root().member("recipients");
    ASSERT_EQ(recipients->size(), 2u);
    EXPECT_EQ(recipients->element(1)->stringValue(), "carol@example.com");
    EXPECT_EQ(rt::fileSize(work("msg_TID.kvc")), -1);

    // The independent reader accepts the container.
    int status = -1;
    std::string report;
    ASSERT_EQ(
        rt::runProcessCapture({"/usr/bin/python3", kvtest::standinFolder() + "/kvc.py", container},
                              "", &report, &status),
        0);
    EXPECT_EQ(status, 0) << report;

    // Bob extracts it, through the positional form, into a folder that holds a notes.txt.
    configure("bob");
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    writeFile("out/notes.txt", "older file");
    RunResult r = run({"/EXTRACT", container, work("out")});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string body = readFile(work("out/_r_Body.html"));
    EXPECT_EQ(body.rfind(kBom, 0), 0u);
    EXPECT_NE(body.find("Hello en Grüße"), std::string::npos) << body;
    EXPECT_NE(body.find("charset=UTF-8"), std::string::npos) << body;
    EXPECT_EQ(rt::fileSize(work("out/_r_Body.asc")), -1);
    EXPECT_EQ(readFile(work("out/_r_Subject.asc")), kBom + "Offer \"42\"");
    for (const char* plain : {"out/_r_Body.html", "out/_r_Subject.asc", "out/notes_1.txt"})
        EXPECT_EQ(rt::permissions(work(plain)), 0600) << plain;
    EXPECT_EQ(readFile(work("out/_r_Type.asc")), kBom + "velmo");
    EXPECT_NE(readFile(work("out/_r_Recipient.asc")).find("bob@example.com"), std::string::npos);
    EXPECT_GT(rt::fileSize(work("out/_r_Sender.asc")), 3);
    EXPECT_GT(rt::fileSize(work("out/_r_CreationDate.asc")), 3);
    EXPECT_EQ(readFile(work("out/notes.txt")), "older file");
    EXPECT_EQ(readFile(work("out/notes_1.txt")), "attached notes\n");
    EXPECT_EQ(readFile(work("out/data file.bin")), std::string("\x00\x01\xFF\xFE", 4));

    // Alice asks for the states: bob opened his, carol not yet.
    configure("alice");
    r = run({"-R", "-i", tid1 + "; " + tid2 + "_" + tid1, "-o", work("states.json")});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string states = readFile(work("states.json"));
    ASSERT_EQ(states.rfind(kBom, 0), 0u);
    rt::JsonDocumentPtr doc = rt::jsonParse(states.substr(3));
    ASSERT_TRUE(doc) << states;
    EXPECT_EQ(doc->root().member(tid1)->member("state")->stringValue(), "opened");
    EXPECT_EQ(doc->root().member(tid2)->member("state")->stringValue(), "open");
    EXPECT_EQ(doc->root().member(tid2)->member("recipient")->stringValue(), "carol@example.com");
}

// Attachments of any name come out as they were sent: composed with -M (the composer zips each
// under its name) and extracted with -E, the recipient has the same bytes, whatever the name (one
// that ends in a backslash failed with status 87: libarchive took it for a folder's).
TEST_F(CommandLineEndToEnd, AttachmentsOfAnyNameComeOutAsSent) {
    // Paths cross the library's interface as UTF-16 text: a name that is no UTF-8 is no path the
    // composer can be given (it reaches the reader only inside archives made elsewhere).
    std::vector<std::string> names;
    for (const std::string& name : kvtest::attachmentNames())
        if (rt::isValidUtf8(name)) names.push_back(name);
    configure("alice");
    ASSERT_EQ(rt::createFolder(work("named"), 0700), 0);
    std::vector<std::string> args = {"-M",
                                     "-o",
                                     work("named.kvc"),
                                     "-i",
                                     writeFile("body.txt", "plain body"),
                                     "-s",
                                     "names",
                                     "-r",
                                     "bob@example.com",
                                     "-d",
                                     "2"};
    std::multiset<std::string> sent;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string content = kvtest::attachmentContent(names[i], i);
        args.push_back(writeFile("named/" + names[i], content));
        sent.insert(content);
    }
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.errors;

    configure("bob");
    ASSERT_EQ(rt::createFolder(work("got"), 0700), 0);
    r = run({"-E", "-i", work("named.kvc"), "-o", work("got")});
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> got;
    rt::listFolder(work("got"), &got);
    std::multiset<std::string> received;
    for (const std::string& name : got) {
        EXPECT_EQ(name.find('/'), std::string::npos);
        if (name.rfind("_r_", 0) != 0) received.insert(readFile(work("got/" + name)));
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

// -E names each attachment only where nothing stands when the file takes the name, and never
// replaces anything: what comes to stand at that name while the attachment is written (another -E
// of the same container into the same folder, a user's file saved there) stays, and the
// attachment takes the next numbered name; a failed attachment leaves nothing and removes
// nothing. On every road: the unnamed file linked at the end, a hidden file named at the end where
// the file system takes no unnamed files, and through the customisation's extra folder. The
// extraction runs in this process (the library bound here, the container opened as -E opens it)
// and stops before it names its file, while the folder changes.
TEST_F(CommandLineEndToEnd, ExtractedAttachmentsNeverReplaceWhatCameMeanwhile) {
    const std::string container = createContainer("<html><body>Hi</body></html>", "Names €");
    ASSERT_FALSE(container.empty());
    configure("bob");
    const kvtest::StandinAccount* bob = standin_->account("bob");
    ASSERT_NE(bob, nullptr);
    std::string identity;
    if (!bob->identities.empty()) identity = writeFile("bob.kvi", bob->identities[0].identityText);
    const int64_t session =
        callNewSession(standin_->url(), standin_->providerData(), "bob", bob->password, identity);
    ASSERT_EQ(program().library.kessvoLogin(session), 1);
    const int64_t operation = callDecryptContainer(session, container);
    ASSERT_NE(operation, 0) << program().library.kessvoLastError();
    // notes.txt's index in the list ("index TAB name TAB flags TAB size|...").
    const std::string list = kessvoParseFileListStr(operation);
    const size_t entry = list.find("\tnotes.txt\t");
    ASSERT_NE(entry, std::string::npos) << list;
    const size_t start = list.rfind('|', entry);
    const int64_t notesIndex = std::stoll(list.substr(start == std::string::npos ? 0 : start + 1));

    const std::string precious = "precious user file: Grüße € Привет 你好 😀";
    // A user's program saving its file: a new file renamed to the name, whatever stands there.
    const auto userSaves = [&](const std::string& path) {
        kvtest::writeFile(path + ".saving", precious);
        ASSERT_EQ(::rename((path + ".saving").c_str(), path.c_str()), 0);
    };
    enum class Meanwhile { Nothing, AnotherExtraction, UsersFile };
    struct Row {
        const char* name;
        bool fails;  // the attachment asked for is not there: the library fails
        Meanwhile meanwhile;
        std::map<std::string, std::string> after;  // the folder's attachments afterwards
    };
    const std::string notes = "attached notes\n", data = std::string("\x00\x01\xFF\xFE", 4);
    const std::vector<Row> rows = {
        {"another -E at once",
         false,
         Meanwhile::AnotherExtraction,
         {{"notes.txt", notes}, {"notes_1.txt", notes}, {"data file.bin", data}}},
        {"a user's file saved there",
         false,
         Meanwhile::UsersFile,
         {{"notes.txt", precious}, {"notes_1.txt", notes}}},
        {"a failed attachment, a user's file saved there",
         true,
         Meanwhile::UsersFile,
         {{"notes.txt", precious}}},
        {"a failed attachment", true, Meanwhile::Nothing, {}},
    };
    enum class Road { Unnamed, Named, ExtraFolder };
    int runs = 0;
    for (const Road road : {Road::Unnamed, Road::Named, Road::ExtraFolder}) {
        rt::refuseUnnamedFilesForTesting(road == Road::Named);
        const std::string extra = work("extra" + std::to_string(runs) + "/");
        if (road == Road::ExtraFolder) {
            ASSERT_EQ(rt::createFolder(extra, 0700), 0);
        }
        program().customisation.AdditionalTemp = road == Road::ExtraFolder ? extra : "";
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (road == Road::Unnamed ? ", unnamed file"
                                                  : road == Road::Named ? ", named file"
                                                                        : ", extra folder"));
            const std::string out = work("out" + std::to_string(++runs)) + "/";
            ASSERT_EQ(rt::createFolder(out, 0700), 0);
            int other = -1;
            pauseBeforeNamingForTesting([&] {
                if (row.meanwhile == Meanwhile::AnotherExtraction) {
                    other = run({"-E", "-i", container, "-o", out}).status;
                } else if (row.meanwhile == Meanwhile::UsersFile) {
                    userSaves(out + "notes.txt");
                }
            });
            ExtractFailure failure;
            const std::string named = extractUnderFreeName(operation, row.fails ? 99 : notesIndex,
                                                           out, "notes.txt", &failure);
            pauseBeforeNamingForTesting(nullptr);
            if (row.meanwhile == Meanwhile::AnotherExtraction) {
                EXPECT_EQ(other, 0);
            }
            if (!row.fails) {
                EXPECT_EQ(named, out + "notes_1.txt");
                EXPECT_EQ(rt::permissions(named) & 077, 0);
            } else {
                EXPECT_EQ(named, "");
                // The file the library was asked to write.
                EXPECT_EQ(failure.path, (road == Road::ExtraFolder ? extra : out) + "notes.txt");
                EXPECT_FALSE(failure.noFreeName);
            }
            std::map<std::string, std::string> attachments;
            for (const std::string& name : kvtest::treeOf(out))
                if (name.rfind("_r_", 0) != 0) attachments[name] = readFile(out + name);
            EXPECT_TRUE(attachments == row.after);
            for (const auto& [name, content] : attachments)
                EXPECT_EQ(content, row.after.count(name) ? row.after.at(name) : "?") << name;
        }
        EXPECT_EQ(kvtest::treeOf(extra), std::vector<std::string>{});
    }
    rt::refuseUnnamedFilesForTesting(false);
    program().customisation.AdditionalTemp.clear();

    // Where the file system takes no hard links either (vfat answers EPERM), the hidden file takes
    // its name by a rename that never replaces (RENAME_NOREPLACE): a user's file saved at the
    // first name meanwhile stays. In a forked child, whose links a filter refuses.
    const std::string noLinks = work("no links") + "/";
    ASSERT_EQ(rt::createFolder(noLinks, 0700), 0);
    const int child = kvtest::statusOfChild([&] {
        if (!kvtest::refuseLinks()) ::_exit(100);
        rt::refuseUnnamedFilesForTesting(true);
        pauseBeforeNamingForTesting([&] { userSaves(noLinks + "notes.txt"); });
        const std::string named = extractUnderFreeName(operation, notesIndex, noLinks, "notes.txt");
        ::_exit(named == noLinks + "notes_1.txt" ? 0 : 101);
    });
    EXPECT_TRUE(WIFEXITED(child) && WEXITSTATUS(child) == 0) << child;
    EXPECT_EQ(kvtest::treeOf(noLinks), std::vector<std::string>({"notes.txt", "notes_1.txt"}));
    EXPECT_EQ(readFile(noLinks + "notes.txt"), precious);
    EXPECT_EQ(readFile(noLinks + "notes_1.txt"), notes);
    program().library.kessvoCleanup(operation);
    program().library.kessvoLogout(session);
    program().library.kessvoFreeSession(session);

    // Two -E of the container into one folder at once, as two processes: both deliver, each
    // attachment under a name of its own.
    const std::string out = work("both");
    ASSERT_EQ(rt::createFolder(out, 0700), 0);
    std::vector<int> statuses(2, -1);
    std::vector<std::thread> both;
    for (int i = 0; i < 2; ++i) {
        const std::string scratch = work("scratch" + std::to_string(i));
        ASSERT_EQ(rt::createFolder(scratch, 0700), 0);
        both.emplace_back([&, i, scratch] {
            statuses[i] = kvtest::runClient({"-E", "-i", container, "-o", out}, scratch).status;
        });
    }
    for (std::thread& t : both) t.join();
    EXPECT_EQ(statuses, std::vector<int>({0, 0}));
    for (const char* name : {"notes.txt", "notes_1.txt"})
        EXPECT_EQ(readFile(out + "/" + name), notes) << name;
    for (const char* name : {"data file.bin", "data file_1.bin"})
        EXPECT_EQ(readFile(out + "/" + name), data) << name;
}

// The advertisement of a private account is fetched only where a window can show it: the
// command-line extraction never asks the advertising host.
TEST_F(CommandLineEndToEnd, CommandLineExtractionAsksNoAdvertisement) {
    const std::string container = createContainer("<html><body>Hi</body></html>", "No ads");
    ASSERT_FALSE(container.empty());
    ASSERT_TRUE(standin_->admin("POST", "ads", R"({"reset": true})"));
    configure("bob");  // a private member
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    const RunResult r = run({"-E", "-i", container, "-o", work("out")});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_GT(rt::fileSize(work("out/_r_Body.html")), 0);
    std::string ads;
    ASSERT_TRUE(standin_->admin("GET", "ads", "", &ads));
    EXPECT_EQ(ads.find("ads.php"), std::string::npos) << ads;
}

// One container holds at most 249 attachments (its header must fit the readers' window): more
// are refused with a message naming the limit, before any file is looked at or any login.
TEST_F(CommandLineEndToEnd, TooManyAttachmentsAreRefusedFirst) {
    configure("alice");
    const std::string bodyFile = writeFile("body.txt", "plain body");
    const int loginsBefore = standin_->requestCount("login");
    ASSERT_GE(loginsBefore, 0);
    for (const int count : {250, 300}) {
        std::vector<std::string> args = {"-M", "-o", work("many.kvc"),  "-i", bodyFile, "-s",
                                         "x",  "-r", "bob@example.com", "-d", "2"};
        for (int i = 0; i < count; ++i)
            args.push_back(work("absent-" + std::to_string(i) + ".txt"));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 86) << count;
        EXPECT_NE(
            r.errors.find("at most 249 attachments, " + std::to_string(count) + " were chosen"),
            std::string::npos)
            << r.errors;
        EXPECT_EQ(r.errors.find("absent-"), std::string::npos) << r.errors;
    }
    EXPECT_EQ(standin_->requestCount("login"), loginsBefore);
    // At the limit the list is taken, and its files are examined.
    std::vector<std::string> args = {"-M", "-o", work("many.kvc"),  "-i", bodyFile, "-s",
                                     "x",  "-r", "bob@example.com", "-d", "2"};
    for (int i = 0; i < 249; ++i) args.push_back(work("absent-" + std::to_string(i) + ".txt"));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 60) << r.errors;
    EXPECT_EQ(rt::fileSize(work("many.kvc")), -1);
}

// -M takes every set whose header fits: 235 files of 300 bytes with short names go, as they did
// before the client estimated the header (which refused them). Of 249 files with names of 90
// characters the run ends with 86 and the count the library found, before anything is
// registered; that many go, and one more ends with 86 and the same count.
TEST_F(CommandLineEndToEnd, CreateTakesEverySetWhoseHeaderFits) {
    configure("alice");
    const std::string bodyFile = writeFile("body.html", "<html><body><p>Grüße</p></body></html>");
    int sets = 0;
    const auto create = [&](const kvtest::AttachmentShape& shape, size_t count) {
        const std::string folder = work("set" + std::to_string(++sets));
        EXPECT_EQ(rt::createFolder(folder, 0700), 0);
        std::vector<std::string> args = {"-M",        "-o", folder + ".kvc",   "-i", bodyFile, "-s",
                                         "Angebot €", "-r", "bob@example.com", "-d", "3"};
        for (size_t i = 0; i < count; ++i) {
            const std::string inner = folder + "/" + std::to_string(i);
            EXPECT_EQ(rt::createFolder(inner, 0700), 0);
            args.push_back(inner + "/" + shape.name(i));
            std::ofstream(args.back(), std::ios::binary) << shape.content();
        }
        return run(args);
    };
    const auto toldFitting = [](const RunResult& r, size_t chosen) -> size_t {
        EXPECT_EQ(r.status, 86) << r.errors;
        const std::string tail = " attachments, " + std::to_string(chosen) + " were chosen";
        const size_t at = r.errors.find("holds at most ");
        const size_t end = r.errors.find(tail);
        EXPECT_TRUE(at != std::string::npos && end != std::string::npos) << r.errors;
        if (at == std::string::npos || end == std::string::npos || end < at + 14) return 0;
        return std::stoul(r.errors.substr(at + 14, end - at - 14));
    };
    const auto& shapes = kvtest::attachmentShapes();

    RunResult r = create(shapes[0], 235);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_LE(kvtest::containerHeaderText(work("set1.kvc")).size(), 32767u);

    const int registered = standin_->requestCount("newTransaction");
    const size_t fitting = toldFitting(create(shapes[1], 249), 249);
    ASSERT_GT(fitting, 0u);
    EXPECT_EQ(standin_->requestCount("newTransaction"), registered);
    r = create(shapes[1], fitting);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(standin_->requestCount("newTransaction"), registered + 1);
    const std::string header = kvtest::containerHeaderText(work("set3.kvc"));
    EXPECT_LE(header.size(), 32767u);
    EXPECT_GT(kvtest::headerBytesWithOneMore(header), 32767);
    EXPECT_EQ(toldFitting(create(shapes[1], fitting + 1), fitting + 1), fitting);
    EXPECT_EQ(standin_->requestCount("newTransaction"), registered + 1);
}

TEST_F(CommandLineEndToEnd, CreateFailuresLeaveNoContainer) {
    configure("alice");
    const std::string bodyFile = writeFile("body.txt", "plain body");
    RunResult r = run({"-M", "-o", work("a.kvc"), "-i", bodyFile, "-r", "bob@example.com", "-d",
                       "2"});  // no subject
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.errors.find("Missing parameter"), std::string::npos) << r.errors;
    r = run({"-M", "-o", work("a.kvc"), "-i", work("missing.txt"), "-s", "x", "-r",
             "bob@example.com", "-d", "2"});
    EXPECT_EQ(r.status, 60);
    r = run({"-M", "-o", work("a.kvc"), "-i", bodyFile, "-s", "x", "-r", "bob@example.com", "-d",
             "2", work("no-such-attachment.pdf")});
    EXPECT_EQ(r.status, 60);
    EXPECT_NE(r.errors.find("no-such-attachment.pdf"), std::string::npos) << r.errors;
    r = run(
        {"-M", "-o", work("a.kvc"), "-i", bodyFile, "-s", "x", "-r", "not an address", "-d", "2"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(rt::fileSize(work("a.kvc")), -1);

    configure("alice", "wrong-password");
    r = run({"/CREATE", work("a.kvc"), bodyFile, "x", "bob@example.com", "2"});
    EXPECT_EQ(r.status, 10) << r.errors;
    EXPECT_EQ(rt::fileSize(work("a.kvc")), -1);

    // A body that is not there, or is no file, is told before the login: with a password the
    // provider would refuse it is still the body that the run ends with, and no login is made.
    const int logins = standin_->requestCount("login");
    ASSERT_GE(logins, 1);
    ASSERT_EQ(rt::createFolder(work("Ordner 文件夹"), 0700), 0);
    for (const std::string& body : {work("fehlt € тело 📄.html"), work("Ordner 文件夹")}) {
        r = run(
            {"-M", "-o", work("a.kvc"), "-i", body, "-s", "x", "-r", "bob@example.com", "-d", "2"});
        EXPECT_EQ(r.status, 60) << r.errors;
        EXPECT_NE(r.errors.find("File not found: " + body), std::string::npos) << r.errors;
    }
    EXPECT_EQ(standin_->requestCount("login"), logins);
    EXPECT_EQ(rt::fileSize(work("a.kvc")), -1);
}

// The status code a box names ("Status-Code N.") and the code the program ends with are one
// code, on every road of the extraction that ends before the attachments: a script reads the
// same answer that a user at a display is shown.
TEST_F(CommandLineEndToEnd, ExtractCodeShownIsTheExitCode) {
    const std::string real = createContainer("<html><body>Hi</body></html>", "Truncated € 你好");
    ASSERT_FALSE(real.empty());
    const std::string whole = readFile(real);
    const std::string truncated = writeFile("Обрезан 截断.kvc", whole.substr(0, whole.size() / 2));
    configure("bob");
    ASSERT_EQ(rt::createFolder(work("a folder.kvc"), 0700), 0);
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    // A folder in the place of the body file: nothing on the target's side says why it fails.
    ASSERT_EQ(rt::createFolder(work("blocked"), 0700), 0);
    ASSERT_EQ(rt::createFolder(work("blocked/_r_Body.html"), 0700), 0);
    struct Case {
        std::vector<std::string> arguments;
        int shown;
        int status;
        std::string says;
    };
    const std::string noFile =
        "can not be read as a kessvo file: it is empty or not a regular file";
    const std::vector<Case> cases = {
        {{"-E", "-i", real}, 2, 2, "Missing parameters."},
        {{"-E", "-i", work("missing €.kvc"), "-o", work("out")},
         60,
         60,
         "File not found: " + work("missing €.kvc")},
        {{"-E", "-i", work("a folder.kvc"), "-o", work("out")}, 90, 90, noFile},
        {{"-E", "-i", writeFile("empty.kvc", ""), "-o", work("out")}, 90, 90, noFile},
        {{"-E", "-i", truncated, "-o", work("out")},
         91,
         91,
         "The kessvo file \"" + truncated + "\" is damaged"},
        {{"/EXTRACT", real, work("no such folder/")},
         89,
         89,
         "\"" + work("no such folder/_r_Body.html") + "\" could not be written"},
        {{"-E", "-i", real, "-o", work("blocked")},
         69,
         69,
         "can not open file " + work("blocked/_r_Body.html") + " for output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[2]);
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find("Status-Code " + std::to_string(c.shown) + "."), std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        // A damaged container is told as such, never as a file of another kind.
        EXPECT_EQ(r.errors.find("does not seem to be a kessvo file"), std::string::npos)
            << r.errors;
        EXPECT_EQ(rt::fileSize(work("out/_r_Body.html")), -1);
    }
}

// A container that does not open names in its box the people the message is for, as its plain
// header lists them (one ", " between two), and the provider that holds its key: by the address
// the session logged in to, whatever name the administrator's customisation gives it (the window
// for payment requests names it so). Never the container's path, which
// the user named himself. Four bytes changed in the data of a container with six attachments and
// a header that another writer addressed in other scripts (the provider knows no transaction of
// either's hash: 20), and a container for other people (25).
TEST_F(CommandLineEndToEnd, ABoxOfAContainerThatDoesNotOpenNamesItsRecipientsAndProvider) {
    configure("alice");
    std::vector<std::string> arguments = {"-M",
                                          "-o",
                                          work("six.kvc"),
                                          "-i",
                                          writeFile("body.html", "<html><body>Hi</body></html>"),
                                          "-s",
                                          "Six",
                                          "-r",
                                          "bob@example.com, carol@example.com",
                                          "-d",
                                          "3"};
    std::mt19937 random(7);
    for (int i = 1; i <= 6; ++i) {
        std::string bytes(150000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        arguments.push_back(writeFile("part " + std::to_string(i) + ".bin", bytes));
    }
    RunResult r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string sent = readFile(work("six.kvc"));
    std::string bytes = sent;
    ASSERT_GT(bytes.size(), 600004u);
    for (size_t at = 600000; at < 600004; ++at) bytes[at] = static_cast<char>(~bytes[at]);
    const std::string damaged = writeFile("Повреждён 损坏 €.kvc", bytes);
    const std::string readdressed = writeFile(
        "readdressed.kvc",
        kvtest::withHeaderValue(sent, "Recipient",
                                "bob@example.com;zoë@beispiel.de;иван@пример.рф;张伟@例子.中国"));
    ASSERT_NE(readFile(readdressed), sent);
    r = run({"-M", "-o", work("others.kvc"), "-i", work("body.html"), "-s", "Not for bob", "-r",
             "carol@example.com;alice@example.com", "-d", "3"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string others = work("others.kvc");

    configure("bob");
    ASSERT_EQ(rt::createFolder(work("out"), 0700), 0);
    const std::string two = "bob@example.com, carol@example.com";
    const std::string named = "Anbieter € 提供者";
    struct Case {
        bool positional;  // "/EXTRACT" in place of -E
        std::string container, customisedName;
        int status;
        std::string recipients, provider;
    };
    const std::vector<Case> cases = {
        {false, damaged, "", 20, two, standin_->url()},
        {true, damaged, "", 20, two, standin_->url()},
        {false, readdressed, "", 20,
         "bob@example.com, zoë@beispiel.de, иван@пример.рф, 张伟@例子.中国", standin_->url()},
        {false, others, "", 25, "carol@example.com, alice@example.com", standin_->url()},
        {false, damaged, named, 20, two, standin_->url()},
    };
    const std::string customisation = getUserDataFolderPath() + "customize.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container + (c.positional ? " /EXTRACT " : " -E ") + c.customisedName);
        if (!c.customisedName.empty())
            std::ofstream(customisation)
                << kBom << "[MAIN]\nProviderName=" << c.customisedName << "\n";
        r = c.positional ? run({"/EXTRACT", c.container, work("out")})
                         : run({"-E", "-i", c.container, "-o", work("out")});
        rt::removeFile(customisation);
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find("Status-Code " + std::to_string(c.status) + "."), std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find("one of the following e-mail addresses must be yours:\n" +
                                c.recipients + "\n\n"),
                  std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find("register this e-mail address at your kessvo provider (" +
                                c.provider + ")."),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(r.errors.find(c.container), std::string::npos) << r.errors;
        EXPECT_EQ(kvtest::treeOf(work("out")), std::vector<std::string>{});
    }
}

// Every extraction failure a user can meet ends with its status and a box (standard error here)
// that says what happened and to which file; nothing of the message stays behind. The corpus's
// Twofish container, from an older writer, extracts.
TEST_F(CommandLineEndToEnd, ExtractFailuresSayWhatAndToWhichFile) {
    const std::string corpus = work("corpus");
    const std::string facts = "{\"providerUrl\": \"" + standin_->url() + "\", \"adminUrl\": \"" +
                              standin_->adminUrl() + "\", \"caFile\": \"" + standin_->caFile() +
                              "\", \"providerData\": \"" + standin_->providerData() + "\"}";
    std::string registered;
    int status = -1;
    ASSERT_EQ(
        rt::runProcessCapture({"/usr/bin/python3", "-B",
                               std::string(KV_SOURCE_DIR) + "/tests/client/register_hostile.py",
                               corpus, facts, "carol", standin_->account("carol")->password},
                              "", &registered, &status),
        0);
    ASSERT_EQ(status, 0) << registered;
    configure("bob");
    const std::string pipe = work("pipe.kvc");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    const std::string damaged =
        "The attached file \"a.txt\" could not be extracted: its data in the message is damaged";
    const auto notAFile = [](const std::string& path) {
        return "\"" + path +
               "\" can not be read as a kessvo file: it is empty or not a regular file";
    };
    struct Case {
        std::string container;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {corpus + "/zip-symlink.kvc", 87, damaged},
        {corpus + "/zip-folder.kvc", 87, damaged},
        {corpus + "/zip-device.kvc", 87, damaged},
        {corpus + "/zip-empty.kvc", 87, damaged},
        {corpus + "/zip-garbage.kvc", 87, damaged},
        {corpus + "/zip-bad-crc.kvc", 87, damaged},
        {corpus + "/zip-truncated.kvc", 87, damaged},
        {corpus + "/zip-encrypted-member.kvc", 87, damaged},
        {corpus + "/part-wrong-key.kvc", 87, damaged},
        {corpus + "/part-bad-padding.kvc", 87, damaged},
        {corpus + "/part-not-blocks.kvc", 87, damaged},
        {corpus + "/zip-wrong-iv.kvc", 87, damaged},
        // Headers that state 1000 bytes of a member of 32 MiB, read in one pass and by the
        // directory, and a size its compressed data cannot give.
        {corpus + "/zip-bomb.kvc", 87, "The attached file \"bomb.txt\" could not be extracted"},
        {corpus + "/zip-bomb-by-directory.kvc", 87,
         "The attached file \"bomb.txt\" could not be extracted"},
        {corpus + "/zip-stated-beyond-deflate.kvc", 87, damaged},
        {corpus + "/parts-overlap.kvc", 91,
         "The kessvo file \"" + corpus + "/parts-overlap.kvc\" is damaged"},
        {corpus + "/empty.kvc", 90, notAFile(corpus + "/empty.kvc")},
        {pipe, 90, notAFile(pipe)},
        {work("missing.kvc"), 60, "File not found: " + work("missing.kvc")},
    };
    const std::string privateTemp = dir_->file("tmp/kessvo-") + std::to_string(::getuid());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.container);
        const std::string out = work("out" + std::to_string(i));
        ASSERT_EQ(rt::createFolder(out, 0700), 0);
        const RunResult r = run({"-E", "-i", c.container, "-o", out});
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find("Status-Code " + std::to_string(c.status) + "."), std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        for (const std::string& name : kvtest::treeOf(out)) {
            EXPECT_EQ(name.find("a.txt"), std::string::npos) << name;
            EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << name;
        }
        EXPECT_EQ(kvtest::treeOf(privateTemp), std::vector<std::string>{});
    }

    // Not a failure: a container of an older writer in Twofish-256-CBC (written with libgcrypt)
    // extracts whole.
    const std::string twofish = work("twofish");
    ASSERT_EQ(rt::createFolder(twofish, 0700), 0);
    RunResult opened = run({"-E", "-i", corpus + "/cipher-twofish.kvc", "-o", twofish});
    EXPECT_EQ(opened.status, 0) << opened.errors;
    const std::string note = "Twofish: Grüße € Привет 你好 שלום 😀\n";
    EXPECT_EQ(readFile(twofish + "/notes.txt"), note);
    std::string book;
    for (int i = 0; i < 200; ++i) book += note;
    EXPECT_TRUE(readFile(twofish + "/book.txt") == book);
    EXPECT_EQ(readFile(twofish + "/_r_Body.asc"), kBom + "Hello Bob");

    // Not a failure either: a first member with a FIFO mode, as Info-ZIP records what it read from
    // a pipe, is a file's content; it arrives as a private regular file.
    const std::string piped = work("piped");
    ASSERT_EQ(rt::createFolder(piped, 0700), 0);
    opened = run({"-E", "-i", corpus + "/zip-fifo.kvc", "-o", piped});
    EXPECT_EQ(opened.status, 0) << opened.errors;
    EXPECT_EQ(kvtest::kindAt(piped + "/a.txt"), 'f');
    std::string zipped;
    for (int i = 0; i < 400; ++i) zipped += "zipped content ";
    EXPECT_TRUE(readFile(piped + "/a.txt") == zipped);
    EXPECT_EQ(rt::permissions(piped + "/a.txt") & 077, 0);

    // Nor is a size the list states that the attachment does not have: 10^15 bytes stated for
    // 1,000, stored and zipped, are written as they are (they were refused as too large for the
    // disk, and nothing was written). What is written decides whether it fits.
    std::string stated;
    for (int i = 0; i < 40; ++i) stated += "Grüße € Привет 你好 😀 stated size\n";
    stated.resize(1000);
    for (const auto& [file, name] :
         {std::pair<std::string, std::string>{"stated-huge-stored.kvc", "huge.bin"},
          {"stated-huge-zipped.kvc", "huge.txt"}}) {
        SCOPED_TRACE(file);
        const std::string into = work("stated " + name);
        ASSERT_EQ(rt::createFolder(into, 0700), 0);
        const RunResult r = run({"-E", "-i", corpus + "/" + file, "-o", into});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(readFile(into + "/" + name) == stated);
    }

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // A file-size limit of exactly the attachment's size (4 MiB, stored and zipped): the system
    // takes it, and so does -E.
    limited.rlim_cur = 4 << 20;
    for (const auto& [file, name] :
         {std::pair<std::string, std::string>{"part-four-mib.kvc", "four.bin"},
          {"zip-four-mib.kvc", "four.txt"}}) {
        SCOPED_TRACE(file);
        const std::string exact = work("exact " + name);
        ASSERT_EQ(rt::createFolder(exact, 0700), 0);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const RunResult fits = run({"-E", "-i", corpus + "/" + file, "-o", exact});
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(fits.status, 0) << fits.errors;
        EXPECT_EQ(rt::fileSize(exact + "/" + name), 4 << 20);
    }

    // A full disk, shown by a file-size limit below the attachment's size: the write fails (the
    // signal of the limit does not end the client) and the box names the file and the reason.
    const std::string out = work("full");
    ASSERT_EQ(rt::createFolder(out, 0700), 0);
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RunResult r = run({"-E", "-i", corpus + "/zip-large.kvc", "-o", out});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(r.status, 88) << r.errors;
    EXPECT_NE(r.errors.find("\"" + out +
                            "/large.txt\" could not be written: there is not enough "
                            "free space on the disk or the file size limit is reached"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(rt::permissions(out + "/_r_Subject.asc"), 0600);
    EXPECT_EQ(rt::entryKind(out + "/large.txt"), rt::EntryKind::None);
    for (const std::string& name : kvtest::treeOf(out))
        EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << name;
    EXPECT_EQ(kvtest::treeOf(privateTemp), std::vector<std::string>{});
}

// What the composer writes, the recipient opens, whatever its size and ratio: attachments composed
// with -M and extracted with -E come out as sent (20 MiB of zeros and 34 MB of one row were
// refused as a guessed ratio's bombs; archives that lie about their member stay refused, see
// ExtractFailuresSayWhatAndToWhichFile). A member larger than the free space of the target's file
// system (a tmpfs of 4 MiB, as root in a mount namespace of a child's own) is refused and leaves
// nothing there.
TEST_F(CommandLineEndToEnd, WhatTheComposerWritesTheRecipientOpens) {
    std::string rows;
    const std::string row = "2026-01-02;Grüße;Привет;你好;😀;42,00 €\n";
    while (rows.size() + row.size() <= 34000000) rows += row;
    std::string noise(size_t{3} << 20, '\0');
    std::mt19937_64 random(61);
    for (size_t at = 0; at + 8 <= noise.size(); at += 8) {
        const uint64_t value = random();
        std::memcpy(noise.data() + at, &value, 8);
    }
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "Zeile " + std::to_string(i) + ": Grüße € Привет 你好 שלום 😀\n";
    const std::vector<std::pair<std::string, std::string>> attachments = {
        {"disk.img", std::string(size_t{20} << 20, '\0')},
        {"rows.csv", rows},
        {"leer €.txt", ""},
        {"один.bin", "x"},
        {"文本 😀.txt", text},
        {"random.bin", noise},
    };
    configure("alice");
    ASSERT_EQ(rt::createFolder(work("sent"), 0700), 0);
    std::vector<std::string> args = {"-M",
                                     "-o",
                                     work("ratios.kvc"),
                                     "-i",
                                     writeFile("body.txt", "ratios"),
                                     "-s",
                                     "ratios",
                                     "-r",
                                     "bob@example.com",
                                     "-d",
                                     "2"};
    for (const auto& [name, content] : attachments)
        args.push_back(writeFile("sent/" + name, content));
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.errors;

    configure("bob");
    ASSERT_EQ(rt::createFolder(work("got"), 0700), 0);
    r = run({"-E", "-i", work("ratios.kvc"), "-o", work("got")});
    EXPECT_EQ(r.status, 0) << r.errors;
    for (const auto& [name, content] : attachments) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rt::fileSize(work("got/" + name)), static_cast<int64_t>(content.size()));
        EXPECT_TRUE(readFile(work("got/" + name)) == content);
    }

    if (::geteuid() != 0) {
        std::cout << "skipped without root: a target on a small tmpfs\n";
        return;
    }
    const std::string small = work("small");
    ASSERT_EQ(rt::createFolder(small, 0700), 0);
    const int child = kvtest::statusOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
            ::_exit(100);
        const RunResult inside = run({"-E", "-i", work("ratios.kvc"), "-o", small});
        writeFile("small-errors", inside.errors);
        std::vector<std::string> left;
        rt::listFolder(small, &left);
        std::string listed;
        for (const std::string& name : left) listed += name + "\n";
        writeFile("small-left", listed);
        ::_exit(inside.status);
    });
    ASSERT_TRUE(WIFEXITED(child));
    EXPECT_EQ(WEXITSTATUS(child), 88);
    const std::string errors = readFile(work("small-errors"));
    EXPECT_NE(errors.find("\"" + small +
                          "/disk.img\" could not be written: there is not enough free space"),
              std::string::npos)
        << errors;
    // What fits arrived; what does not left nothing behind.
    const std::string left = readFile(work("small-left"));
    EXPECT_NE(left.find("один.bin\n"), std::string::npos) << left;
    EXPECT_NE(left.find("random.bin\n"), std::string::npos) << left;
    EXPECT_EQ(left.find("disk.img"), std::string::npos) << left;
    EXPECT_EQ(left.find("rows.csv"), std::string::npos) << left;
    EXPECT_EQ(left.find(".kvtmp-"), std::string::npos) << left;
}

// A file system that states no size (a tmpfs mounted with size=0, which has no limit, as root in a
// mount namespace of a child's own) bounds nothing: a container composed there with -M opens there
// with -E, every attachment arriving, the empty one too (bob writes to himself).
TEST_F(CommandLineEndToEnd, AFileSystemWithoutAStatedSizeTakesEverything) {
    if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs in a mount namespace needs root";
    const std::vector<std::pair<std::string, std::string>> attachments = {
        {"leer €.txt", ""},
        {"один.bin", "x"},
        {"文本 😀.txt", std::string(300000, 'z')},
    };
    configure("bob");
    ASSERT_EQ(rt::createFolder(work("unlimited"), 0700), 0);
    ASSERT_EQ(rt::createFolder(work("sources"), 0700), 0);
    std::vector<std::string> sources;
    for (const auto& [name, content] : attachments)
        sources.push_back(writeFile("sources/" + name, content));
    const std::string folder = work("unlimited");
    const int child = kvtest::statusOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=0") != 0)
            ::_exit(100);
        std::vector<std::string> args = {"-M",
                                         "-o",
                                         folder + "/sent.kvc",
                                         "-i",
                                         writeFile("body.txt", "unlimited"),
                                         "-s",
                                         "unlimited",
                                         "-r",
                                         "bob@example.com",
                                         "-d",
                                         "2"};
        args.insert(args.end(), sources.begin(), sources.end());
        RunResult r = run(args);
        if (r.status != 0) {
            writeFile("unlimited-errors", r.errors);
            ::_exit(101);
        }
        if (rt::createFolder(folder + "/got", 0700) != 0) ::_exit(102);
        r = run({"-E", "-i", folder + "/sent.kvc", "-o", folder + "/got"});
        writeFile("unlimited-errors", r.errors);
        for (const auto& [name, content] : attachments)
            if (!(readFile(folder + "/got/" + name) == content) ||
                rt::fileSize(folder + "/got/" + name) != static_cast<int64_t>(content.size()))
                ::_exit(103);
        ::_exit(r.status);
    });
    ASSERT_TRUE(WIFEXITED(child));
    EXPECT_EQ(WEXITSTATUS(child), 0) << readFile(work("unlimited-errors"));
}

// A member past 8 GiB (9 GiB that do not compress) composed with -M and extracted with -E. Not in
// the default run (it writes about 18 GiB): run it by hand with --gtest_also_run_disabled_tests
// --gtest_filter='*PastEightGiB*'.
TEST_F(CommandLineEndToEnd, DISABLED_AMemberPastEightGiBRoundTrips) {
    constexpr int64_t kSize = int64_t{9} << 30;
    constexpr size_t kChunk = size_t{1} << 20;
    const auto chunkOf = [](int64_t index, std::string* into) {
        std::mt19937_64 random(static_cast<uint64_t>(index) * 7919 + 1);
        into->resize(kChunk);
        for (size_t at = 0; at < kChunk; at += 8) {
            const uint64_t value = random();
            std::memcpy(into->data() + at, &value, 8);
        }
    };
    const std::string source = work("big.iso");
    {
        const rt::UniqueFd out(
            ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out.valid());
        std::string chunk;
        for (int64_t i = 0; i < kSize / static_cast<int64_t>(kChunk); ++i) {
            chunkOf(i, &chunk);
            ASSERT_TRUE(rt::writeAll(out.get(), chunk.data(), chunk.size()));
        }
    }
    configure("alice");
    const auto composing = std::chrono::steady_clock::now();
    RunResult r = run({"-M", "-o", work("big.kvc"), "-i", writeFile("body.txt", "big"), "-s", "big",
                       "-r", "bob@example.com", "-d", "2", source});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto composed = std::chrono::steady_clock::now();
    rt::removeFile(source);
    configure("bob");
    ASSERT_EQ(rt::createFolder(work("big"), 0700), 0);
    r = run({"-E", "-i", work("big.kvc"), "-o", work("big")});
    const auto extracted = std::chrono::steady_clock::now();
    rt::removeFile(work("big.kvc"));
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string got = work("big/big.iso");
    ASSERT_EQ(rt::fileSize(got), kSize);
    const rt::UniqueFd in = rt::openForReading(got);
    std::string expected, chunk(kChunk, '\0');
    bool same = true;
    for (int64_t i = 0; i < kSize / static_cast<int64_t>(kChunk) && same; ++i) {
        chunkOf(i, &expected);
        same = rt::readFullAt(in.get(), chunk.data(), kChunk, i * int64_t(kChunk)) == kChunk &&
               chunk == expected;
    }
    rt::removeFile(got);
    EXPECT_TRUE(same);
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::cout << "9 GiB: composed in " << seconds(composed - composing) << " s, extracted in "
              << seconds(extracted - composed) << " s\n";
}

// A run killed while it composed or wrote leaves its work folder and temporary file; the next
// run removes the work folders of processes that no longer run, and nothing of a live process or
// without a process number, and the temporary files no writer holds.
TEST_F(CommandLineEndToEnd, LeftoversOfEndedRunsAreRemoved) {
    const std::string container = createContainer("<html><body>Hi</body></html>", "Leftovers");
    ASSERT_FALSE(container.empty());
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), live = std::to_string(::getpid());
    const std::string temp = dir_->file("tmp/kessvo-") + std::to_string(::getuid()) + "/";
    const std::string out = work("out") + "/";
    ASSERT_EQ(rt::createFolder(out, 0700), 0);
    const std::vector<std::string> gone = {temp + "kessvoEnc-" + dead + "-Ab12Cd",
                                           temp + "kessvoOpen-" + dead + "-zz99ZZ"};
    const std::vector<std::string> kept = {temp + "kessvoEnc-" + live + "-Ab12Cd",
                                           temp + "kessvoEnc-Ab12Cd"};
    // The private temporary folder as an earlier run left it.
    if (!rt::isFolder(temp)) {
        ASSERT_EQ(rt::createFolder(temp, 0700), 0);
    }
    for (const std::string& folder : gone) ASSERT_EQ(rt::createFolder(folder, 0700), 0);
    for (const std::string& folder : kept) ASSERT_EQ(rt::createFolder(folder, 0700), 0);
    std::ofstream(gone[0] + "/secret.txt") << "plain text of a message";
    std::ofstream(out + ".notes.txt.kvtmp-" + dead + "-Qw3rTy") << "half an attachment";
    std::ofstream(out + ".notes.txt.kvtmp-" + live + "-Qw3rTy") << "being written";
    // Being written: its writer holds the writer's lock on it.
    const rt::UniqueFd writing(
        ::open((out + ".notes.txt.kvtmp-" + live + "-Qw3rTy").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX), 0);

    configure("bob");
    const RunResult r = run({"-E", "-i", container, "-o", out});
    ASSERT_EQ(r.status, 0) << r.errors;
    for (const std::string& path : gone)
        EXPECT_EQ(rt::entryKind(path), rt::EntryKind::None) << path;
    for (const std::string& path : kept) EXPECT_TRUE(rt::isFolder(path)) << path;
    EXPECT_EQ(rt::entryKind(out + ".notes.txt.kvtmp-" + dead + "-Qw3rTy"), rt::EntryKind::None);
    EXPECT_EQ(readFile(out + ".notes.txt.kvtmp-" + live + "-Qw3rTy"), "being written");
    EXPECT_EQ(readFile(out + "notes.txt"), "attached notes\n");
    for (const std::string& path : kept) rt::deleteTree(path);
}

// A run killed while it writes an attachment into a folder that takes no files without a name
// (a FUSE passthrough, bindfs, mounted as root in a mount namespace of a child's own) leaves no
// part of it under any name of the attachment's: only the hidden file it wrote, which the next -E
// into that folder removes while it delivers the attachment whole.
TEST_F(CommandLineEndToEnd, AKilledExtractionLeavesNoCutAttachmentWhereFilesNeedANameAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "a FUSE mount in a mount namespace needs root";
    if (::access("/usr/bin/bindfs", X_OK) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no bindfs or no /dev/fuse";
    const std::string line = "2026-01-02 Grüße € Привет 你好 😀 a line of the log\n";
    const std::string name = "big text.txt";
    std::string big;
    big.reserve(size_t{256} << 20);
    while (big.size() + line.size() <= (size_t{256} << 20)) big += line;
    configure("alice");
    const std::string source = writeFile(name, big);
    RunResult r = run({"-M", "-o", work("big.kvc"), "-i", writeFile("body.txt", "big"), "-s", "big",
                       "-r", "bob@example.com", "-d", "2", source});
    ASSERT_EQ(r.status, 0) << r.errors;
    rt::removeFile(source);
    configure("bob");
    const std::string backing = work("backing"), mounted = work("mounted");
    ASSERT_EQ(rt::createFolder(backing, 0700), 0);
    ASSERT_EQ(rt::createFolder(mounted, 0700), 0);
    // The names in the folder, each with its size.
    const auto listed = [&] {
        std::vector<std::string> names;
        rt::listFolder(backing, &names);
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& entry : names)
            text += entry + " " + std::to_string(rt::fileSize(backing + "/" + entry)) + "\n";
        return text;
    };
    const int child = kvtest::statusOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(100);
        const pid_t fuse = ::fork();
        if (fuse == 0) {
            ::execl("/usr/bin/bindfs", "bindfs", "-f", "--no-allow-other", backing.c_str(),
                    mounted.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct statfs fs {};
        while ((::statfs(mounted.c_str(), &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs.f_type != FUSE_SUPER_MAGIC) ::_exit(101);
        // Killed once some of the attachment is written, under whatever name.
        RunResult killed;
        std::thread extraction([&] { killed = run({"-E", "-i", work("big.kvc"), "-o", mounted}); });
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < until) {
            std::vector<std::string> names;
            rt::listFolder(backing, &names);
            for (const std::string& entry : names)
                writing = writing || (entry.find(name) != std::string::npos &&
                                      rt::fileSize(backing + "/" + entry) > 0);
        }
        const pid_t client = childNamed("kessvo_client");
        if (writing && client > 0) ::kill(client, SIGKILL);
        extraction.join();
        writeFile("killed", std::string(writing ? "writing" : "never seen writing") + " status " +
                                std::to_string(killed.status) + "\n" + listed());
        r = run({"-E", "-i", work("big.kvc"), "-o", mounted});
        writeFile("next", "status " + std::to_string(r.status) + "\n" + listed());
        ::umount2(mounted.c_str(), MNT_DETACH);
        ::kill(fuse, SIGTERM);
        ::waitpid(fuse, nullptr, 0);
        ::_exit(r.status == 0 && rt::fileSize(backing + "/" + name) == int64_t(big.size()) &&
                        readFile(backing + "/" + name) == big
                    ? 0
                    : 102);
    });
    ASSERT_TRUE(WIFEXITED(child));
    const std::string killed = readFile(work("killed")), next = readFile(work("next"));
    // The run was killed while it wrote (it ended without a status of its own): what it wrote
    // stands under a hidden name of the writer's shape only.
    EXPECT_EQ(killed.rfind("writing status -1\n", 0), 0u) << killed;
    EXPECT_EQ(killed.find("\n" + name + " "), std::string::npos) << killed;
    EXPECT_NE(killed.find("\n." + name + ".kvtmp-"), std::string::npos) << killed;
    // The next run removed it and delivered the attachment whole.
    EXPECT_EQ(WEXITSTATUS(child), 0) << next;
    EXPECT_EQ(next.find(".kvtmp-"), std::string::npos) << next;
    EXPECT_NE(next.find("\n" + name + " " + std::to_string(big.size()) + "\n"), std::string::npos)
        << next;
}

// A run that needs no temporary file leaves the temporary folder as it was: asking for help, a
// start that ends at a damaged crypto library and operations refused for want of an account.
TEST_F(CommandLineEndToEnd, RunsThatNeedNoFolderMakeNone) {
    const std::string home = work("neues Zuhause €"), temp = work("tmp 临时");
    // A copy of the program whose crypto library is cut off halfway.
    const std::string tree = work("damaged tree");
    for (const char* sub : {"", "/bin", "/lib"}) ASSERT_EQ(rt::createFolder(tree + sub, 0700), 0);
    kvtest::writeFile(tree + "/bin/kessvo_client",
                      readFile(kvtest::clientFolder() + "kessvo_client"));
    ASSERT_EQ(rt::setPermissions(tree + "/bin/kessvo_client", 0700), 0);
    const std::string lib = kvtest::clientFolder() + "../lib/";
    kvtest::writeFile(tree + "/lib/libkessvo2.so", readFile(lib + "libkessvo2.so"));
    const std::string crypto = readFile(lib + "libcryptoc.so");
    ASSERT_GT(crypto.size(), 4096u);
    kvtest::writeFile(tree + "/lib/libcryptoc.so", crypto.substr(0, crypto.size() / 2));
    const std::string body = writeFile("body.html", "<p>Grüße</p>");
    for (const std::string& folder : {home, temp}) ASSERT_EQ(rt::createFolder(folder, 0700), 0);

    struct Case {
        const char* what;
        std::string program;  // the client's folder
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases{
        {"help", kvtest::clientFolder(), {"-h"}, 0},
        {"-? alone, unconfigured", kvtest::clientFolder(), {"-?"}, 1},
        {"help, damaged crypto library", tree + "/bin/", {"-h"}, 75},
        {"creating, damaged crypto library",
         tree + "/bin/",
         {"-M", "-o", work("out.kvc"), "-i", body, "-s", "Angebot €", "-r", "bob@example.com", "-d",
          "3"},
         75},
        {"an operation without an account",
         kvtest::clientFolder(),
         {"-R", "-i", "1", "-o", work("r.json")},
         1},
    };
    kvtest::ScopedEnv homeVariable("HOME", home), tempVariable("TMPDIR", temp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {home, temp}) {
            ASSERT_EQ(rt::deleteTree(folder), 0);
            ASSERT_EQ(rt::createFolder(folder, 0700), 0);
        }
        kvtest::ScopedEnv program("KV_TEST_CLIENT_FOLDER", c.program);
        const RunResult r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.errors;
        if (c.status == 0) {
            EXPECT_NE(r.output.find("-h This output."), std::string::npos);
        }
        if (c.status == 75) {
            EXPECT_NE(r.errors.find("Can not initialize kessvo library"), std::string::npos)
                << r.errors;
        }
        EXPECT_EQ(withoutPrivateFolder(temp), std::vector<std::string>{});
        EXPECT_EQ(rt::fileSize(work("out.kvc")), -1);
    }

    // The account set-up works with the provider through the library and leaves it empty too.
    const RunResult r = run({"-A", "-e", "alice@example.com", "-p", "alice-secret"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_GT(rt::fileSize(home + "/.kessvo/kessvo_client.ini"), 0);
    EXPECT_EQ(withoutPrivateFolder(temp), std::vector<std::string>{});
}

// The user's private temporary folder is shared by every run of the user: a run that found it
// missing and made it does not take it back at its end, by exit or by an ending signal, while
// another run holds a file without a name there that it names afterwards. It stays, empty, and
// so does a folder that was there before the run, with what another run keeps there; a link at
// its name is left as it is, and the run's own fallback folder goes at its end.
TEST_F(CommandLineEndToEnd, ThePrivateTemporaryFolderStaysForOtherRuns) {
    const std::string container = createContainer("<html><body>Hi</body></html>", "Temp €");
    ASSERT_FALSE(container.empty());
    configure("bob");
    const std::string temp = work("tmp");
    ASSERT_EQ(rt::createFolder(temp, 0700), 0);
    kvtest::ScopedEnv tempVariable("TMPDIR", temp);
    const std::string privateTemp = temp + "/kessvo-" + std::to_string(::geteuid());
    int outs = 0;
    // Extracts the container; `signal` (0 for none) ends the run while it waits for the provider.
    auto extract = [&](int signal = 0) {
        const std::string out = work("out" + std::to_string(++outs));
        EXPECT_EQ(rt::createFolder(out, 0700), 0);
        const RunResult r = run({"-E", "-i", container, "-o", out});
        if (signal != 0) return;
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(readFile(out + "/notes.txt"), "attached notes\n");
    };

    extract();
    EXPECT_EQ(kvtest::kindAt(privateTemp), 'd');
    EXPECT_EQ(withoutPrivateFolder(temp), std::vector<std::string>{});
    EXPECT_EQ(kvtest::treeOf(privateTemp), std::vector<std::string>{});

    // There before the run: it stays, with what another run keeps there, and also when empty.
    if (!rt::isFolder(privateTemp)) ASSERT_EQ(rt::createFolder(privateTemp, 0700), 0);
    kvtest::writeFile(privateTemp + "/andere Sitzung €.txt", "another run's work");
    extract();
    EXPECT_EQ(readFile(privateTemp + "/andere Sitzung €.txt"), "another run's work");
    EXPECT_EQ(rt::removeFile(privateTemp + "/andere Sitzung €.txt"), 0);
    extract();
    EXPECT_TRUE(rt::isFolder(privateTemp));

    // An extraction that waits for the provider, while `meanwhile` does what another run does;
    // with `signal`, the run is ended by it after that.
    auto extractWhile = [&](const std::function<void()>& meanwhile, int signal = 0) {
        ASSERT_TRUE(
            standin_->addFault("{\"op\": \"connect\", \"kind\": \"slow\", \"seconds\": 3}"));
        std::thread running(extract, signal);
        std::string faults;
        for (int i = 0; i < 6000 && standin_->admin("GET", "faults", "", &faults) && faults != "[]";
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(faults, "[]") << "the run never reached the provider";
        meanwhile();
        if (signal != 0) {
            const pid_t client = childNamed("kessvo_client");
            EXPECT_GT(client, 0);
            if (client > 0) ::kill(client, signal);
        }
        running.join();
        standin_->clearFaults();
    };

    // Missing at the start of a run; while it waits for the provider, another run writes a file
    // without a name into the folder, and names it only after this run ended.
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal == 0 ? "the run exits" : "a signal ends the run");
        if (rt::isFolder(privateTemp)) ASSERT_EQ(rt::deleteTree(privateTemp), 0);
        rt::UniqueFd unnamed;
        extractWhile(
            [&] {
                if (!rt::isFolder(privateTemp)) rt::createFolder(privateTemp, 0700);
                unnamed.reset(::open(privateTemp.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
                ASSERT_TRUE(unnamed.valid()) << std::strerror(errno);
                ASSERT_EQ(::write(unnamed.get(), "another run's work", 18), 18);
            },
            signal);
        const std::string named = privateTemp + "/andere Sitzung €.txt";
        ASSERT_TRUE(unnamed.valid());
        EXPECT_EQ(::linkat(AT_FDCWD, rt::descriptorPath(unnamed.get()).c_str(), AT_FDCWD,
                           named.c_str(), AT_SYMLINK_FOLLOW),
                  0)
            << std::strerror(errno);
        EXPECT_EQ(readFile(named), "another run's work");
        rt::removeFile(named);
    }

    // A link at the name, to an empty folder of the user: the run works in a folder of its own,
    // which goes at its end, and leaves the link and the folder it points to, and the empty
    // folders of its kind that other processes made, before it or while it ran.
    ASSERT_EQ(rt::deleteTree(privateTemp), 0);
    const std::string elsewhere = work("elsewhere");
    ASSERT_EQ(rt::createFolder(elsewhere, 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), privateTemp.c_str()), 0);
    const std::vector<std::string> others{rt::baseNameOf(privateTemp) + "-1-Ab12Cd",
                                          rt::baseNameOf(privateTemp) + "-Xy34Zw"};
    ASSERT_EQ(rt::createFolder(temp + "/" + others[0], 0700), 0);
    extractWhile([&] { EXPECT_EQ(rt::createFolder(temp + "/" + others[1], 0700), 0); });
    EXPECT_EQ(kvtest::kindAt(privateTemp), 'l');
    EXPECT_EQ(kvtest::treeOf(temp),
              (std::vector<std::string>{rt::baseNameOf(privateTemp), others[0], others[1]}));
    EXPECT_TRUE(rt::isFolder(elsewhere));
    EXPECT_EQ(kvtest::treeOf(elsewhere), std::vector<std::string>{});
    ASSERT_EQ(rt::removeFile(privateTemp), 0);
}

TEST_F(CommandLineEndToEnd, StateQueryFailuresWriteNoFile) {
    configure("alice", "wrong-password");
    const std::string out = writeFile("states.json", "stale result");
    RunResult r = run({"-R", "-i", "KV000001-1", "-o", out});
    EXPECT_EQ(r.status, 10) << r.errors;
    EXPECT_EQ(rt::fileSize(out), -1);
    configure("alice");
    r = run({"-R", "-i", "1&f=logout", "-o", out});
    EXPECT_EQ(r.status, 2);
    ASSERT_TRUE(
        standin_->addFault("{\"op\": \"sdk:gettransactionstatearray\", \"kind\": \"garbage\"}"));
    r = run({"-R", "-i", "KV000001-1", "-o", out});
    standin_->clearFaults();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(rt::fileSize(out), -1);
}

TEST_F(CommandLineEndToEnd, InviteOpensThePortalPageLoggedIn) {
    configure("bob");
    ASSERT_EQ(rt::createFolder(work("bin"), 0700), 0);
    const std::string fake = work("bin/xdg-open");
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << work("opened")
                        << ".part\" && mv \"" << work("opened") << ".part\" \"" << work("opened")
                        << "\"\n";
    ASSERT_EQ(rt::setPermissions(fake, 0700), 0);
    kvtest::ScopedEnv path("PATH", work("bin") + ":/usr/bin:/bin");
    kvtest::ScopedEnv display("DISPLAY", nullptr);
    const RunResult r = run({"/INVITE"});
    EXPECT_EQ(r.status, 0) << r.errors;
    // The opener is not waited for: it may still be starting when the program has ended.
    for (int i = 0; i < 3000 && rt::fileSize(work("opened")) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string url = readFile(work("opened"));
    EXPECT_EQ(url.rfind(standin_->url(), 0), 0u) << url;
    EXPECT_NE(url.find("phpInvite.php"), std::string::npos) << url;

    configure("bob", "wrong-password");
    rt::removeFile(work("opened"));
    EXPECT_NE(run({"-I"}).status, 0);
    EXPECT_EQ(rt::fileSize(work("opened")), -1);
}

// The window toolkit is some 170 libraries: command-line operations must not load it (nor the
// module that links it), windows load the module when they open. The dynamic loader's own trace
// tells which libraries were initialised.
TEST_F(CommandLineEndToEnd, OnlyWindowModesLoadTheToolkit) {
    configure("alice", "wrong-password");
    kvtest::ScopedEnv display("DISPLAY", nullptr);
    kvtest::ScopedEnv trace("LD_DEBUG", "libs");
    const auto initialised = [](const std::string& trace, const std::string& library) {
        for (size_t at = trace.find("calling init: "); at != std::string::npos;
             at = trace.find("calling init: ", at + 1))
            if (trace.substr(at, trace.find('\n', at) - at).find(library) != std::string::npos)
                return true;
        return false;
    };
    for (const std::vector<std::string>& operation :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-R"}}) {
        const RunResult r = run(operation);
        ASSERT_TRUE(initialised(r.errors, "libc.so")) << "no loader trace for " << operation[0];
        EXPECT_FALSE(initialised(r.errors, "kessvo_windows.so")) << operation[0];
        EXPECT_FALSE(initialised(r.errors, "libgtk-3")) << operation[0];
        EXPECT_FALSE(initialised(r.errors, "libwebkit2gtk")) << operation[0];
    }
    const RunResult r = run({"-C", "1"});
    EXPECT_TRUE(initialised(r.errors, "kessvo_windows.so")) << r.errors;
    EXPECT_TRUE(initialised(r.errors, "libgtk-3")) << r.errors;
}

// Without a display the windows say so from the catalogue, in the language of the settings.
TEST_F(CommandLineEndToEnd, WindowsThatAreNotThereSayNoAndFail) {
    kvtest::ScopedEnv display("DISPLAY", nullptr);
    for (const char* language : {"en", "de", "cn"}) {
        SCOPED_TRACE(language);
        configure("alice");
        program().settings.language = language;
        ASSERT_EQ(SaveSettings(), 0);
        LoadErrorMessages(language);
        const std::string noDisplay = getErrorMessage(kTextNoDisplay);
        LoadErrorMessages("en");
        ASSERT_FALSE(noDisplay.empty());
        RunResult r = run({});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find(noDisplay), std::string::npos) << r.errors;
        r = run({work("some.kvc")});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find(noDisplay), std::string::npos) << r.errors;
        r = run({"-C", "1"});
        EXPECT_NE(r.errors.find(noDisplay), std::string::npos) << r.errors;
    }
    configure("alice");
    const RunResult r = run({"-P", "-i", work("missing-body.htm"), "-s", "x"});
    EXPECT_EQ(r.status, 60);
    EXPECT_NE(r.errors.find("Can not find body-file '" + work("missing-body.htm") + "'"),
              std::string::npos)
        << r.errors;
}

}  // namespace
}  // namespace kv::client
