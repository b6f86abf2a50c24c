// Replies to an opened message: who a reply goes to, the quoted text, the mailto: link, and the
// new instance of the program that composes a reply, started with an argument vector that the
// receiving command line reads back exactly.
#include "client/reader/replies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/compose/compose_logic.h"
#include "client/reader/opened_message.h"
#include "client/toolkit/text_utils.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "mime/html_entities.h"
#include "platform/folder.h"
#include "platform/gui/test_hooks.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

TEST(ReplyAddresses, RemovingAnAddressFromAList) {
    const struct {
        const char* list;
        const char* address;
        const char* expected;
    } cases[] = {
        {"A@x.org;B@y.org", "", "a@x.org,b@y.org"},              // nothing removed, still lowered
        {"a@x.org, b@y.org", "B@Y.org", "a@x.org"},              // case ignored, fields trimmed
        {"me@x.org,tome@x.org,c@z.org", "me@x.org", "c@z.org"},  // a longer address goes too
        {"a@x.org,,b@y.org", "b@y.org", "a@x.org,"},             // empty fields stay
        {"me@x.org", "me@x.org", ""},
        {"a@x.org", "zz@q.org", "a@x.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removeAddressFromList(c.list, c.address), c.expected) << c.list;
}

TEST(ReplyAddresses, ReplyAllLeavesOutTheUsersOwnAddresses) {
    ClientSettings own;
    own.senderAddress = "Me@Home.org";
    own.returnAddress = "";
    own.smtpUsername = "me@smtp.org";
    own.kessvoUsername = "me@kessvo.org";
    const struct {
        const char* sender;
        const char* recipients;
        const char* expected;
    } cases[] = {
        // Lower case, "," without blanks, each address once.
        {"Alice@X.org", "Bob@Y.org, me@home.org, ALICE@x.org; carol@z.org",
         "alice@x.org,bob@y.org,carol@z.org"},
        // Only the user's own addresses besides the sender: the sender alone.
        {"Alice@X.org", "me@home.org, me@kessvo.org", "alice@x.org"},
        // A message the user sent to themselves: back to the sender as the header gives it.
        {"Me@Home.org", "me@smtp.org", "Me@Home.org"},
        // An empty field is skipped; the addresses after it stay.
        {"a@x.org", "b@y.org, , c@z.org", "a@x.org,b@y.org,c@z.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyAllAddresses(c.sender, c.recipients, own), c.expected) << c.recipients;
}

TEST(ReplyMailto, LineEndsSubjectAndAddresses) {
    EXPECT_EQ(mailtoEncode("a\rb\nc\r\nd"), "a%0D%0Ab%0D%0Ac%0D%0Ad");
    EXPECT_EQ(mailtoEncode("caf\xc3\xa9: ok-_.~"), "caf%C3%A9%3A%20ok-_.~");
    EXPECT_EQ(replyMailtoUrl("a@x.org,b@y.org", "Hello", "\r> hi"),
              "mailto:a@x.org,b@y.org?subject=Re:%20Hello&body=%0D%0A%3E%20hi");
    // An address from a received header cannot add fields of its own to the link.
    EXPECT_EQ(replyMailtoUrl("a@x.org?bcc=eve@e.org&x=1", "S", ""),
              "mailto:a@x.org%3Fbcc=eve@e.org%26x=1?subject=Re:%20S&body=");
}

TEST(ReplyQuote, PlainTextQuotedWithoutScriptsAndStyles) {
    const std::string html =
        "<html><head><style>p{color:red}</style><SCRIPT>alert('x')</SCRIPT></head>"
        "<body><p>First line</p><p>Second line</p></body></html>";
    const std::string quote = buildReplyQuote(html, "|");
    EXPECT_NE(quote.find("| First line"), std::string::npos) << quote;
    EXPECT_NE(quote.find("| Second line"), std::string::npos) << quote;
    EXPECT_EQ(quote.find("alert"), std::string::npos) << quote;
    EXPECT_EQ(quote.find("color"), std::string::npos) << quote;
    EXPECT_EQ(buildReplyQuote("<p>x</p>", "").substr(0, 4), "\r> x");
}

// The body page wraps the sender's own document: its title is no line of the quote.
TEST(ReplyQuote, ATitleOfTheQuotedPageIsLeftOut) {
    const std::string html =
        "<html><head></head><body><html><head><title>Angebot \u20ac</title></head><body>"
        "<p>\u041f\u0440\u0438\u0432\u0435\u0442</p></body></html></body></html>";
    const std::string quote = buildReplyQuote(html, ">");
    EXPECT_EQ(quote.find("Angebot"), std::string::npos) << quote;
    EXPECT_NE(quote.find("> \u041f\u0440\u0438\u0432\u0435\u0442"), std::string::npos) << quote;
}

// The sender's references read as a browser shows them, each decoded once: what they spell is text,
// never markup to drop, and a reference written out as text stays written out.
TEST(ReplyQuote, ReferencesOfTheMessageReadAsABrowserShowsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"<p>a &amp;lt; b</p>", "> a &lt; b"},
        {"<p>&#60;b&#62;kept&#60;/b&#62;</p>", "> <b>kept</b>"},
        {"<p>x &#60; y &#62; z</p>", "> x < y > z"},
        {"<p>&#38;lt;\u0416&amp;nbsp;\u4e2d</p>", "> &lt;\u0416&nbsp;\u4e2d"},
        {"<p>\u05e9&amp;bull;\U0001F600 &amp;#60;&euro;</p>",
         "> \u05e9&bull;\U0001F600 &#60;&euro;"},
        {"<p>It&#146;s &#150; done &#128;5 &#x93;quoted&#x94;</p>",
         "> It\u2019s \u2013 done \u20ac5 \u201cquoted\u201d"},
    };
    for (const auto& [html, line] : cases) {
        EXPECT_EQ(buildReplyQuote(html, ">"), "\r" + std::string(line)) << html;
    }
}

// The receiving instance's reading of the arguments of a new instance.
struct Received {
    std::string bodyFile, subject, recipients;
};
Received receive(const std::vector<std::string>& arguments) {
    setProgramArguments(arguments);
    CommandLineMap map;
    CollectArguments(map);
    EXPECT_EQ(map.get("P"), "1");
    return {map.get("i"), composeSubject(map.get("s")), map.get("r")};
}

TEST(ReplyArguments, EveryValueArrivesWhole) {
    const struct {
        const char* subject;
        const char* addresses;
    } cases[] = {
        {"Re: The \"plan\"", "a@x.org,b@y.org"},
        {"Re: -s -r evil", "-r@x.org"},
        {"Re: two  blanks and a \"quote", "--help"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string file = "/tmp/with blank/and \"quote\"/-reply.txt";
        const Received r = receive(replyClientArguments(file, c.subject, c.addresses));
        EXPECT_EQ(r.bodyFile, file);
        EXPECT_EQ(r.subject, c.subject);
        EXPECT_EQ(r.recipients, c.addresses);
    }
    // Double quotes travel as "#CM#".
    EXPECT_EQ(replyClientArguments("/f", "a \"b\"", "x")[2], "-sa #CM#b#CM#");
}

// The recorder standing in for the program: writes its arguments, each ended by a zero byte.
class ReplyHandover : public ::testing::Test {
  protected:
    void SetUp() override {
        // A temporary folder of its own: tests running beside this one write reply files too.
        rt::createFolder(dir_.file("tmp"), 0700);
        tmp_ = std::make_unique<kvtest::ScopedEnv>("TMPDIR", dir_.file("tmp"));
        LoadMainLanguage("en");
        record_ = dir_.file("argv");
        program_ = dir_.file("fake client");
        std::ofstream(program_) << "#!/bin/sh\nprintf '%s' \"$DESKTOP_STARTUP_ID\" > '" << record_
                                << ".startup'\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                                << record_ << ".part' && mv '" << record_ << ".part' '" << record_
                                << "'\n";
        chmod(program_.c_str(), 0755);
        replyClientProgram = program_;
        saved_ = program().settings;
        program().settings.smtpServer = "smtp.example.org";
        program().settings.useSystemMailer = 0;
        program().settings.citateCharacter = ">";
        FrameServices services = frameServices();
        savedServices_ = services;
        services.openWithSystem = [](const std::string& target) { opened.push_back(target); };
        services.ShowMessageBox = [](int64_t code, const std::string& text, const std::string&,
                                     const std::string&) {
            errorBoxes.push_back(std::to_string(code) + ":" + text);
            return 0;
        };
        installFrameServices(services);
        opened.clear();
        errorBoxes.clear();
        replyFilesBefore_ = replyFiles();
        rt::rtTestClearShown();
        rt::rtTestClearAnswers();
    }
    void TearDown() override {
        rt::setStartEnvironmentHook(nullptr);
        replyClientProgram.clear();
        program().settings = saved_;
        installFrameServices(savedServices_);
    }

    // The recorded arguments, waiting for the detached program to write them.
    std::vector<std::string> recorded() {
        for (int i = 0; i < 500 && access(record_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string raw = kvtest::readFile(record_);
        unlink(record_.c_str());
        std::vector<std::string> args;
        for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos;
             start = end + 1)
            args.push_back(raw.substr(start, end - start));
        return args;
    }

    // Reply files in the private temporary folder.
    static int replyFiles() {
        std::vector<std::string> names;
        rt::listFolder(getTempFolder(), &names);
        int count = 0;
        for (const std::string& n : names) count += n.rfind(kReplyFilePrefix, 0) == 0;
        return count;
    }

    static inline std::vector<std::string> opened;
    static inline std::vector<std::string> errorBoxes;
    kvtest::TempDir dir_;
    std::unique_ptr<kvtest::ScopedEnv> tmp_;
    std::string record_, program_;
    int replyFilesBefore_ = 0;
    ClientSettings saved_;
    FrameServices savedServices_{};
};

TEST_F(ReplyHandover, NewInstanceGetsBodySubjectAndRecipients) {
    const std::string html = "<p>Meet at <b>noon</b></p><script>steal()</script>";
    OpenCreateReply(kReplyModeClient, html, "The \"plan\"", "-odd@x.org,b@y.org");
    const std::vector<std::string> args = recorded();
    ASSERT_FALSE(args.empty());
    const Received r = receive(args);
    EXPECT_EQ(r.subject, "Re: The \"plan\"");  // one prefix, quotes restored
    EXPECT_EQ(r.recipients, "-odd@x.org,b@y.org");
    // The quote as HTML: the new instance takes it as it is, whatever it holds.
    const std::string raw = kvtest::readFile(r.bodyFile);
    EXPECT_EQ(raw, "\xEF\xBB\xBF" + textToHtml(buildReplyQuote(html, ">")));  // BOM, nothing after
    struct stat st {};
    ASSERT_EQ(stat(r.bodyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the reply body is private";
    // The new instance reads the file and deletes it; closing the reading window first loses
    // nothing, as the window does not own it (the reply never sees the window's temporary files).
    EXPECT_EQ(editorContent(takeComposeBodyFile(r.bodyFile), ""), "<br>\n&gt; Meet at noon<br>");
    EXPECT_NE(access(r.bodyFile.c_str(), F_OK), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(errorBoxes.empty());
}

// The start-up notification id that the windowing layer gives programs started for the user's
// click reaches the new instance, whose window then comes in front of the reading window; without
// one the instance gets none.
std::string startupIdGiven;
std::vector<std::string> givenStartupId() {
    if (startupIdGiven.empty()) return {};
    return {"DESKTOP_STARTUP_ID=" + startupIdGiven};
}

TEST_F(ReplyHandover, StartupIdReachesTheNewInstance) {
    rt::setStartEnvironmentHook(givenStartupId);
    for (const std::string id : {"kessvo-4242-1_TIME123456", ""}) {
        startupIdGiven = id;
        OpenCreateReply(kReplyModeClient, "<p>x</p>", "Angebot – 报价", "a@x.org");
        const std::vector<std::string> args = recorded();
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(kvtest::readFile(record_ + ".startup"), id);
        takeComposeBodyFile(receive(args).bodyFile);
    }
}

// The new instance gets the same prefix as the mailto: road, "Re: ", in every language.
TEST_F(ReplyHandover, PrefixIsReInEveryLanguage) {
    for (const char* language : {"de", "fr", "cn", "en"}) {
        SCOPED_TRACE(language);
        LoadMainLanguage(language);
        OpenCreateReply(kReplyModeClient, "<p>x</p>", "Angebot für €5 – 报价", "a@x.org");
        const std::vector<std::string> args = recorded();
        ASSERT_FALSE(args.empty());
        const Received r = receive(args);
        EXPECT_EQ(r.subject, "Re: Angebot für €5 – 报价");
        takeComposeBodyFile(r.bodyFile);
        OpenCreateReply(kReplyModeSystem, "<p>x</p>", "Angebot", "a@x.org");
        ASSERT_FALSE(opened.empty());
        EXPECT_NE(opened.back().find("?subject=Re:%20Angebot&"), std::string::npos)
            << opened.back();
    }
}

// What the quote holds in angle brackets (the creator's address, a plain-text message's own "<" and
// ">") and references typed as such reach the reply's editor as text: none of it is taken for
// markup or decoded on the way.
TEST_F(ReplyHandover, AngleBracketsOfTheQuoteReachTheEditorAsText) {
    const std::string lines[] = {
        "Creator: Alice Example <alice@example.com>",
        "A < b and c > d",
        "<not a tag>",
        "<p>typed markup</p>",
        "Gr\xc3\xbc\xc3\x9f"
        "e <\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0> \xe7\x88\xb1 "
        "<\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d> \xf0\x9f\x8c\x8d",
        "&lt;b&gt; &amp; AT&T \"q\" 'a' &nbsp;&copy; &#60; &AMP;lt;",
        "\xd0\x90&amp;\xd0\x91 \xe4\xb8\xad&lt;\xe6\x96\x87&gt; \xd7\xa9&quot;\xd7\x9c",
        "&#38;lt; &#60;b&#62;x&#60;/b&#62; &amp;nbsp; &AMP;#60;",
    };
    std::string page = "<html><body>";
    for (const std::string& line : lines) page += textToHtml(line) + "<br>";
    page += "</body></html>";
    OpenCreateReply(kReplyModeClient, page, "S", "alice@example.com");
    const Received r = receive(recorded());
    const std::string content = editorContent(takeComposeBodyFile(r.bodyFile), "");
    // Every line a line of its own, each character as it was: the editor's content is the
    // conversion of the quote's text, nothing else.
    const std::optional<std::string> shown =
        textFromTextHtml(content.substr(0, content.size() - 4) + "<br>\n");
    ASSERT_TRUE(shown.has_value()) << content;
    EXPECT_EQ(content.substr(content.size() - 4), "<br>");  // the empty signature's line
    for (const std::string& line : lines)
        EXPECT_NE(shown->find("\n> " + line + "\n"), std::string::npos) << line << "\n" << *shown;
}

TEST_F(ReplyHandover, EachReplyHasItsOwnBodyFile) {
    OpenCreateReply(kReplyModeClient, "<p>first</p>", "S", "a@x.org");
    const Received first = receive(recorded());
    OpenCreateReply(kReplyModeClient, "<p>second</p>", "S", "a@x.org");
    const Received second = receive(recorded());
    EXPECT_NE(first.bodyFile, second.bodyFile);
    EXPECT_EQ(takeComposeBodyFile(first.bodyFile), "<br>\n&gt; first");
    EXPECT_EQ(takeComposeBodyFile(second.bodyFile), "<br>\n&gt; second");
}

TEST_F(ReplyHandover, OnlyReplyFilesAreDeletedWhenRead) {
    // Outside the private folder, in a folder of its own there, or of another name: kept.
    const std::string inner = getTempFolder() + kReplyFilePrefix + "dir";
    mkdir(inner.c_str(), 0700);
    const std::string cases[] = {dir_.file("replyTemp-body.txt"), inner + "/body.txt",
                                 getTempFolder() + "other.txt"};
    for (const std::string& path : cases) {
        kvtest::writeFile(path, "body");
        EXPECT_EQ(takeComposeBodyFile(path), "body") << path;
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
    }
    unlink(cases[1].c_str());
    unlink(cases[2].c_str());
    rmdir(inner.c_str());
}

TEST_F(ReplyHandover, NeedsAWayToSendMail) {
    // A server alone, or the system mail program alone, is enough.
    program().settings.smtpServer = "";
    program().settings.useSystemMailer = 1;
    EXPECT_EQ(OpenCreateReplyClient("\r> q", "Re: S", "a@x.org"), 1);
    const std::vector<std::string> args = recorded();
    ASSERT_FALSE(args.empty());
    takeComposeBodyFile(receive(args).bodyFile);

    program().settings.useSystemMailer = 0;
    EXPECT_EQ(OpenCreateReplyClient("\r> q", "Re: S", "a@x.org"), 1);
    EXPECT_EQ(replyFiles(), replyFilesBefore_) << "nothing written";
    EXPECT_NE(access(record_.c_str(), F_OK), 0) << "nothing started";
    const auto shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, GetMainText(1));
    EXPECT_EQ(shown[0].text, GetMainText(205));
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(ReplyHandover, AProgramThatDoesNotStartIsReported) {
    replyClientProgram = dir_.file("no such program");
    OpenCreateReply(kReplyModeClient, "<p>x</p>", "S", "a@x.org");
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0], "-1:" + GetMainTextEx(542, "CLIENT", "client"));
    EXPECT_EQ(replyFiles(), replyFilesBefore_) << "the quote is not left behind";
}

TEST_F(ReplyHandover, SystemMailProgramGetsAMailtoLink) {
    OpenCreateReply(kReplyModeSystem, "<p>line one<br>line two</p>", "Hello", "a@x.org");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("mailto:a@x.org?subject=Re:%20Hello&body=", 0), 0u) << opened[0];
    EXPECT_NE(opened[0].find("%3E%20line%20one%0D%0A%3E%20line%20two"), std::string::npos)
        << opened[0];
    EXPECT_EQ(replyFiles(), replyFilesBefore_);
    EXPECT_NE(access(record_.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kv::client
