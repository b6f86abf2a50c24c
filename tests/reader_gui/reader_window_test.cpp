// The reading window under Xvfb against the stand-in provider: alice composes with the built
// program, bob opens the container the three ways the command line names one (-D, /OPEN and a
// bare file argument) and reads header, body and attachments; the views keep to their own pages
// and hand web and mail links to the system opener (a fake xdg-open first on PATH); attachments
// are opened and saved, the message saved as an e-mail file; closing removes every temporary
// file, and the window goes at once even when its web process hangs.
#include "client/reader/reader_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/reader/reader_pages.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "support/fat_stick.h"
#include "support/foreign_window.h"
#include "support/international_texts.h"
#include "support/loopback_listener.h"
#include "support/steps.h"
#include "support/web_process_stopper.h"
#include "support/window_leave_watch.h"
#include "toolkit_gui/test_pictures.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

int passGate() {
    return 1;
}
void noAdvertisement(const std::string&) {}

class ReaderWindowTest : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        rt::rtEventClear();
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        FrameServices services = frameServices();
        services.CheckProgramPassword = passGate;
        services.ShowAdWindow = noAdvertisement;
        saved_ = installFrameServices(services);
        LoadMainLanguage("en");
        // The system opener records its arguments, one line each.
        kvtest::writeFile(
            work_ + "/xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + opened() + "\"; done\n");
        chmod((work_ + "/xdg-open").c_str(), 0755);
        path_ = std::make_unique<kvtest::ScopedEnv>(
            "PATH", work_ + ":" + std::string(getenv("PATH") ? getenv("PATH") : ""));
    }
    void TearDown() override {
        running_.reset();
        path_.reset();
        if (!IsSkipped()) installFrameServices(saved_);
        commandLineMap().clear();
        if (rt::rtGuiAvailable()) rt::rtGuiReleaseAll();
    }

    std::string opened() const { return work_ + "/opened"; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(work_ + "/" + name, std::ios::binary) << content;
        return work_ + "/" + name;
    }

    // Alice's container to `recipients` (bob) with `body` and `files`; bob's settings afterwards.
    std::string compose(const std::string& body, const std::vector<std::string>& files,
                        const std::string& name = "msg.kvc",
                        const std::string& recipients = "bob@example.com") {
        kvtest::configureStandinAccount(*standin_, "alice");
        std::vector<std::string> args = {"-M",
                                         "-o",
                                         work_ + "/" + name,
                                         "-i",
                                         write("body.html", body),
                                         "-s",
                                         "Figures for Q3",
                                         "-r",
                                         recipients,
                                         "-d",
                                         "3"};
        args.insert(args.end(), files.begin(), files.end());
        const kvtest::RunResult r = kvtest::runClient(args, work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        kvtest::configureStandinAccount(*standin_, "bob");
        return work_ + "/" + name;
    }

    // Runs the reading window for `container`; `steps` runs once the window shows its pages
    // and must end by closing it. Returns kessvoOpen's result.
    int runWindow(const std::string& container, std::function<void(int64_t window)> steps) {
        commandLineMap().clear();
        commandLineMap().set("i", container);
        whenShown(std::move(steps));
        return kessvoOpen();
    }

    // The reading window is on screen with both pages loaded and the body's text there.
    static bool pagesShown() {
        const int64_t body = rt::rtGadgetByName("reader.body");
        const int64_t header = rt::rtGadgetByName("reader.header");
        const int64_t window = body ? rt::rtGadgetWindow(body) : 0;
        return window != 0 && rt::rtWindowIsVisible(window) && !rt::rtWebIsLoading(body) &&
               !rt::rtWebIsLoading(header) && !pageText(body).empty();
    }

    // Runs `steps` from the toolkit's loop once the reading window's pages have loaded.
    static void whenShown(std::function<void(int64_t window)> steps) {
        running_ = std::make_unique<kvtest::Steps>();
        running_->when(pagesShown, [steps = std::move(steps)] {
            steps(rt::rtGadgetWindow(rt::rtGadgetByName("reader.body")));
        });
        running_->start();
    }

    // One step of a window test: it runs from the toolkit's loop once `ready` holds (what the
    // step before started has been handled by the window's own loop; no condition: once the
    // window's loop has taken every event), after the steps already given.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> run;
    };
    static void inSequence(std::vector<Step> steps) {
        for (Step& step : steps) {
            if (step.ready)
                running_->when(std::move(step.ready), std::move(step.run));
            else
                running_->then(std::move(step.run));
        }
    }
    static inline std::unique_ptr<kvtest::Steps> running_;

    static std::string pageText(int64_t view) {
        return rt::rtWebEvalSync(view, "document.body ? document.body.innerText : ''");
    }
    static std::string pageText(const char* name) { return pageText(rt::rtGadgetByName(name)); }

    // The files in the temporary folder and the folders below it (relative paths), and the
    // folders that hold none.
    static std::vector<std::string> tempFiles() {
        std::vector<std::string> files;
        for (const std::string& n : kvtest::treeOf(getTempFolder()))
            if (rt::fileSize(getTempFolder() + n) >= 0 ||
                kvtest::treeOf(getTempFolder() + n).empty())
                files.push_back(n);
        return files;
    }

    // The list row of an attachment (the container chooses the order).
    static int rowOf(const std::string& name) {
        const int64_t list = rt::rtGadgetByName("reader.attachments");
        for (int row = 0, n = rt::rtGadgetItemCount(list); row < n; ++row)
            if (rt::rtGadgetGetCellText(list, row, 0) == name) return row;
        ADD_FAILURE() << name << " is not listed";
        return -1;
    }

    std::vector<std::string> openedLines() const {
        std::vector<std::string> lines;
        std::ifstream in(opened());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string work_;
    FrameServices saved_{};
    std::unique_ptr<kvtest::ScopedEnv> path_;
};

// What the recipient sees of a message with two attachments; closing removes the page files.
TEST_F(ReaderWindowTest, TheRecipientReadsHeaderBodyAndAttachments) {
    const std::string container =
        compose("<html><body><h2>Quarter three</h2><p>The figures are attached.</p></body></html>",
                {write("figures.csv", std::string(1536, 'x')), write("notes.txt", "short\n")});
    const std::vector<std::string> before = tempFiles();
    bool checked = false;
    const int result = runWindow(container, [&](int64_t window) {
        checked = true;
        const std::string header = pageText("reader.header");
        EXPECT_NE(header.find("Figures for Q3"), std::string::npos) << header;
        EXPECT_NE(header.find("alice@example.com"), std::string::npos) << header;
        EXPECT_NE(header.find("bob@example.com"), std::string::npos) << header;
        EXPECT_NE(header.find("figures.csv"), std::string::npos) << header;
        EXPECT_NE(header.find("notes.txt"), std::string::npos) << header;
        EXPECT_NE(header.find("Sent:"), std::string::npos) << header;
        EXPECT_NE(pageText("reader.body").find("The figures are attached."), std::string::npos);
        // The rows in the container's order, each with its size and its hidden index.
        const int64_t list = rt::rtGadgetByName("reader.attachments");
        ASSERT_EQ(rt::rtGadgetItemCount(list), 2);
        EXPECT_TRUE(rt::rtListColumnHidden(list, 2));
        std::map<std::string, std::string> sizes;
        for (int row = 0; row < 2; ++row) {
            sizes[rt::rtGadgetGetCellText(list, row, 0)] = rt::rtGadgetGetCellText(list, row, 1);
            EXPECT_GT(std::stoi(rt::rtGadgetGetCellText(list, row, 2)), 0);
        }
        EXPECT_EQ(sizes, (std::map<std::string, std::string>{{"figures.csv", "1.5 KB"},
                                                             {"notes.txt", "6 B"}}));
        // The window's only temporary files while it is open: its two pages, in a work folder
        // of its own.
        std::vector<std::string> added;
        for (const std::string& name : tempFiles())
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name.substr(0, name.find('-')) + " " +
                                rt::baseNameOf(name).substr(0, rt::baseNameOf(name).find('_')));
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<std::string>{"kessvoOpen kessvoBodyFile",
                                                   "kessvoOpen kessvoHeaderFile"}));
        kvtest::screenshot(window, "reader_window");
        EXPECT_TRUE(rt::rtTestCloseBox(window));
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(tempFiles(), before);
}

// The provider's logo and the sender's authentication picture are shown opaque on white, the
// logo shrunk smoothly to the height of its band.
TEST_F(ReaderWindowTest, LogoAndAuthenticationPictureAreOpaqueOnWhite) {
    const std::string container =
        compose("<html><body><p>Logo – Логотип – 标志 – شعار</p></body></html>", {});
    ASSERT_TRUE(kvtest::writeStripedLogo(getUserDataFolder(0) + "Logo.png", 200, 96));
    int64_t logo = 0, auth = 0;
    const int result = runWindow(container, [&](int64_t window) {
        logo = rt::rtTestGadgetImage("reader.logo");
        auth = rt::rtTestGadgetImage("reader.auth");
        kvtest::screenshot(window, "reader_window_logo");
        EXPECT_TRUE(rt::rtTestCloseBox(window));
    });
    rt::removeFile(getUserDataFolder(0) + "Logo.png");
    EXPECT_EQ(result, 0);
    kvtest::expectStripedLogoOnWhite(logo, 100);
    ASSERT_NE(auth, 0);
    EXPECT_TRUE(kvtest::pictureFacts(auth).opaque);
    EXPECT_EQ(rt::rtImagePixel(auth, 0, 0), 0xFFFFFFFFu) << "the picture's corner is white";
    rt::rtImageFree(auth);
}

// The program itself, started the three ways a container reaches it: -D with -i, "/OPEN" and the
// container as its only argument. Each opens the reading window on the message; closing it ends
// the program with status 0 and no temporary file left.
TEST_F(ReaderWindowTest, TheProgramOpensTheContainerEachWayTheCommandLineNamesIt) {
    const std::string container =
        compose("<html><body><p>Opened from the command line.</p></body></html>",
                {write("notes.txt", "short\n")});
    // No advertisement window in between.
    ASSERT_TRUE(standin_->admin("POST", "ads", "{\"answer\": \"\"}"));
    const std::vector<std::string> before = tempFiles();
    const std::vector<std::vector<std::string>> forms = {{"kessvo_client", "-D", "-i", container},
                                                         {"kessvo_client", "/OPEN", container},
                                                         {"kessvo_client", container}};
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form[1]);
        bool checked = false;
        whenShown([&](int64_t window) {
            checked = true;
            EXPECT_NE(pageText("reader.body").find("Opened from the command line."),
                      std::string::npos);
            EXPECT_EQ(rt::rtGadgetItemCount(rt::rtGadgetByName("reader.attachments")), 1);
            EXPECT_TRUE(rt::rtTestCloseBox(window));
        });
        std::vector<std::string> argv = form;
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        EXPECT_EQ(ProgramEntry(int(argv.size()), args.data()), 0);
        EXPECT_TRUE(checked);
        EXPECT_EQ(tempFiles(), before);
        // The program's end released the toolkit; the next form starts it again.
        ASSERT_TRUE(rt::rtGuiInit());
    }
    standin_->admin("POST", "ads", "{\"reset\": true}");
}

// The window opens at the stored geometry and lays its gadgets out for it; a wider and taller
// window grows the list and the views and moves the right-hand gadgets; Ctrl+C copies the body's
// selection; closing stores the geometry.
TEST_F(ReaderWindowTest, LayoutFollowsTheWindowAndTheGeometryIsStored) {
    const std::string container =
        compose("<html><body><p id=\"p\">Copy this sentence.</p></body></html>", {});
    program().settings.readerLeft = 40;
    program().settings.readerTop = 30;
    program().settings.readerWidth = 800;
    program().settings.readerHeight = 540;
    ASSERT_EQ(SaveSettings(), 0);
    struct Box {
        int x, y, w, h;
    };
    const auto box = [](const char* name) {
        const int64_t g = rt::rtGadgetByName(name);
        return Box{rt::rtGadgetPosX(g), rt::rtGadgetPosY(g), rt::rtGadgetBoxWidth(g),
                   rt::rtGadgetBoxHeight(g)};
    };
    std::map<std::string, Box> at800;
    const int result = runWindow(container, [&](int64_t window) {
        EXPECT_EQ(rt::rtWindowInnerWidth(window), 800);
        EXPECT_EQ(rt::rtWindowInnerHeight(window), 540);
        for (const char* name : {"attachments", "header", "body", "auth", "open", "save",
                                 "replySystem", "attachmentsLabel"})
            at800[name] = box((std::string("reader.") + name).c_str());
        // 100 wider and 40 taller than the layout's 700 x 500.
        EXPECT_EQ(at800["body"].w, at800["header"].w);
        EXPECT_EQ(at800["attachments"].x, 10);
        const int64_t body = rt::rtGadgetByName("reader.body");
        rt::rtWebEvalSync(body, "getSelection().selectAllChildren(document.getElementById('p'))");
        rt::rtClipboardClear();
        EXPECT_TRUE(rt::rtTestKey(window, rt::kShortcutControl | 'c'));
        inSequence({{[] { return !rt::rtClipboardGetText().empty(); },
                     [window] {
                         EXPECT_EQ(rt::rtClipboardGetText(), "Copy this sentence.");
                         rt::rtWindowResize(window, rt::kGuiKeep, rt::kGuiKeep, 900, 600);
                     }},
                    // The window has its new size and the gadgets have followed it.
                    {[&, window] {
                         return rt::rtWindowInnerWidth(window) == 900 &&
                                box("reader.body").h != at800["body"].h &&
                                box("reader.open").x != at800["open"].x;
                     },
                     [&, window] {
                         const Box list = box("reader.attachments"), bodyBox = box("reader.body");
                         EXPECT_EQ(list.w, at800["attachments"].w + 100);
                         EXPECT_EQ(bodyBox.w, at800["body"].w + 100);
                         EXPECT_EQ(bodyBox.h, at800["body"].h + 60);
                         EXPECT_EQ(box("reader.header").h, at800["header"].h);
                         EXPECT_EQ(box("reader.auth").x, at800["auth"].x + 100);
                         EXPECT_EQ(box("reader.open").x, at800["open"].x + 100);
                         EXPECT_EQ(box("reader.replySystem").x, at800["replySystem"].x);
                         EXPECT_EQ(box("reader.attachmentsLabel").y, at800["attachmentsLabel"].y);
                         EXPECT_TRUE(rt::rtTestCloseBox(window));
                     }}});
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(program().settings.readerWidth, 900);
    EXPECT_EQ(program().settings.readerHeight, 600);
    program().settings = ClientSettings{};
    LoadSettings();
    EXPECT_EQ(program().settings.readerWidth, 900);
}

// On a display of scale 1.5 the layout is 1050 x 750: a smaller stored size (the unscaled
// minimum, as a first start stores it) and a smaller resize both stop at the scaled minimum, so
// no gadget is cut off.
TEST_F(ReaderWindowTest, MinimumSizeFollowsTheDisplayScale) {
    const std::string container = compose("<p>Привет, 中文, € 12,50</p>", {});
    program().settings.readerLeft = 10;
    program().settings.readerTop = 10;
    program().settings.readerWidth = 700;
    program().settings.readerHeight = 500;
    ASSERT_EQ(SaveSettings(), 0);
    SetDisplayScaleForTest(1.5f);
    struct Unscale {
        ~Unscale() { SetDisplayScaleForTest(0); }
    } unscale;
    const auto atMinimum = [](int64_t window) {
        return rt::rtWindowInnerWidth(window) == 1050 && rt::rtWindowInnerHeight(window) == 750;
    };
    bool shownAtMinimum = false, keptAtMinimum = false;
    const int result = runWindow(container, [&](int64_t window) {
        shownAtMinimum = atMinimum(window);
        rt::rtWindowResize(window, rt::kGuiKeep, rt::kGuiKeep, 600, 400);
        // Once the window has taken what the resize made, it is still at its minimum.
        inSequence({{nullptr, [] {}},
                    {[window, &atMinimum] { return atMinimum(window); },
                     [&, window] {
                         keptAtMinimum = atMinimum(window);
                         kvtest::screenshot(window, "reader_window_scaled_minimum");
                         EXPECT_TRUE(rt::rtTestCloseBox(window));
                     }}});
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(shownAtMinimum);
    EXPECT_TRUE(keptAtMinimum);
    EXPECT_EQ(program().settings.readerWidth, 1050);
    EXPECT_EQ(program().settings.readerHeight, 750);
}

// The body names a loopback listener as an image, a stylesheet and a frame: nothing connects.
// Links: web and mail go to the system opener (the view hands over the URL as it parsed it, the
// scheme in lower case), file: and data: are ignored; the view stays on its page.
TEST_F(ReaderWindowTest, TheBodyLoadsNothingRemoteAndHandsOnlyWebAndMailLinksOn) {
    kvtest::LoopbackListener listener;
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port());
    const std::string container =
        compose("<html><head><link rel=\"stylesheet\" href=\"" + remote +
                    "/style.css\"><style>@import url(" + remote +
                    "/more.css);</style></head><body><img src=\"" + remote +
                    "/pixel.png\"><p style=\"background: url(" + remote +
                    "/bg.png)\">Body text</p><script>document.title='script ran'</script>"
                    "<a id=\"web\" href=\"https://example.org/a?b=1&amp;c=2\">web</a> "
                    "<a id=\"plain\" href=\"HTTP://example.org/UPPER\">plain</a> "
                    "<a id=\"mail\" href=\"mailto:alice@example.com?subject=Hi\">mail</a> "
                    "<a id=\"file\" href=\"file:///etc/passwd\">file</a> "
                    "<a id=\"data\" href=\"data:text/html,<b>x</b>\">data</a> "
                    "<a id=\"blank\" href=\"https://example.org/new\" target=\"_blank\">new</a>"
                    "</body></html>",
                {});
    bool checked = false;
    const int result = runWindow(container, [&](int64_t window) {
        checked = true;
        const int64_t body = rt::rtGadgetByName("reader.body");
        const std::string page = rt::rtWebEvalSync(body, "location.href");
        EXPECT_NE(rt::rtWebEvalSync(body, "document.title"), "script ran");
        for (const char* id : {"web", "plain", "mail", "file", "data", "blank"})
            rt::rtWebEvalSync(body, std::string("document.getElementById('") + id + "').click()");
        // Once the links meant for the system opener have reached it, the page is still there.
        inSequence({{[this] { return openedLines().size() >= 4; },
                     [body, page, window] {
                         EXPECT_EQ(rt::rtWebEvalSync(body, "location.href"), page);
                         EXPECT_TRUE(rt::rtTestCloseBox(window));
                     }}});
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(listener.connections(), 0);
    // The program does not wait for the opener, so two openers started close together may write
    // in either order.
    std::vector<std::string> opened = openedLines();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "http://example.org/UPPER", "https://example.org/a?b=1&c=2",
                          "https://example.org/new", "mailto:alice@example.com?subject=Hi"}));
}

struct ErrorBox {
    int64_t code;
    std::string text, val1, val2;
};
std::vector<ErrorBox> errorBoxes;
int recordErrorBox(int64_t code, const std::string& text, const std::string& val1,
                   const std::string& val2) {
    errorBoxes.push_back({code, text, val1, val2});
    return 0;
}

// A container that does not open shows no window but the box whose help names the people the
// message is for, one ", " between two as the header shows them, and the provider's address; the
// program ends with the box's code. A container whose header another writer addressed in other
// scripts (the provider knows no transaction of its hash: 20) and one for other people (25).
TEST_F(ReaderWindowTest, AContainerThatDoesNotOpenNamesItsRecipientsAndProvider) {
    const std::string readdressed =
        compose("<html><body><p>Readdressed.</p></body></html>", {}, "readdressed.kvc");
    kvtest::writeFile(readdressed,
                      kvtest::withHeaderValue(kvtest::readFile(readdressed), "Recipient",
                                              "bob@example.com;zoë@beispiel.de;иван@пример.рф"));
    const std::string others = compose("<html><body><p>Not for bob.</p></body></html>", {},
                                       "others.kvc", "carol@example.com;alice@example.com");
    FrameServices services = frameServices();
    services.ShowMessageBox = recordErrorBox;
    installFrameServices(services);
    struct Case {
        std::string container;
        int64_t code;
        std::string recipients;
    };
    const Case cases[] = {
        {readdressed, 20, "bob@example.com, zoë@beispiel.de, иван@пример.рф"},
        {others, 25, "carol@example.com, alice@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        errorBoxes.clear();
        commandLineMap().clear();
        commandLineMap().set("i", c.container);
        kessvoOpen();
        ASSERT_EQ(errorBoxes.size(), 1u);
        EXPECT_EQ(errorBoxes[0].code, c.code);
        EXPECT_EQ(errorBoxes[0].val1, c.recipients);
        EXPECT_EQ(errorBoxes[0].val2, standin_->url());
        EXPECT_EQ(exitStatus(), c.code);
        EXPECT_EQ(rt::rtGadgetByName("reader.body"), 0);
    }
}

// Opening runs the system's handler on an extracted copy (a script is refused); saving a file
// through the chooser asks before replacing a file with content; the message goes to an e-mail
// file that Python's email package reads back whole. (Saving several is covered without a
// display in the reader tests.)
TEST_F(ReaderWindowTest, AttachmentsAreOpenedAndSavedAndTheMessageSavedAsEmail) {
    FrameServices services = frameServices();
    services.ShowMessageBox = recordErrorBox;
    installFrameServices(services);
    errorBoxes.clear();
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary += char(i * 7 % 256);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"report.pdf", "%PDF-1.4 report"},
        {"run.sh", "#!/bin/sh\necho hi\n"},
        {"data.bin", binary}};
    std::vector<std::string> paths;
    for (const auto& [name, content] : files) paths.push_back(write(name, content));
    const std::string container = compose(
        "<html><body><p>Body text with an <b>attachment</b> list.</p></body></html>", paths);
    ASSERT_EQ(rt::createFolder(work_ + "/out", 0700), 0);
    program().settings.lastSafePosition.clear();
    const std::string temp = getTempFolder();
    bool done = false;
    std::string openedCopy;
    std::vector<std::string> listed;

    const int result = runWindow(container, [&](int64_t window) {
        // The steps run after this function has returned: they capture no local of it.
        static const char* const list = "reader.attachments";
        inSequence({
            // Open: nothing selected, then the report, then the script.
            {nullptr,
             [&] {
                 rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
                 EXPECT_TRUE(rt::rtTestClick("reader.open"));
             }},
            {[] { return rt::rtTestShownRequesters().size() == 1; },
             [&] {
                 EXPECT_EQ(rt::rtTestShownRequesters()[0].text, GetMainText(506));
                 rt::rtTestClearShown();
                 EXPECT_TRUE(rt::rtTestDoubleClick(list, rowOf("report.pdf")));
             }},
            {[&] { return !openedLines().empty(); },
             [&] {
                 EXPECT_EQ(openedLines(), std::vector<std::string>{temp + "report.pdf"});
                 EXPECT_EQ(kvtest::readFile(temp + "report.pdf"), "%PDF-1.4 report");
                 EXPECT_TRUE(rt::rtTestClickRow(list, rowOf("run.sh")));
                 EXPECT_TRUE(rt::rtTestClick("reader.open"));
             }},
            {[] { return !errorBoxes.empty(); },
             [&] {
                 ASSERT_EQ(errorBoxes.size(), 1u);
                 EXPECT_NE(errorBoxes[0].text.find("'sh'"), std::string::npos);
                 EXPECT_EQ(rt::fileSize(temp + "run.sh"), -1);
                 EXPECT_EQ(openedLines().size(), 1u);
                 // Save one under a name without extension: the listed one's is added.
                 EXPECT_TRUE(rt::rtTestClickRow(list, rowOf("data.bin")));
                 rt::rtTestQueueChooserAnswer({work_ + "/out/copy"});
                 EXPECT_TRUE(rt::rtTestClick("reader.save"));
             }},
            {[&] { return rt::fileSize(work_ + "/out/copy.bin") == int64_t(binary.size()); },
             [&] {
                 EXPECT_TRUE(kvtest::readFile(work_ + "/out/copy.bin") == binary);
                 EXPECT_EQ(program().settings.lastSafePosition, work_ + "/out/");
                 // Again onto the copy: declined, then accepted.
                 kvtest::writeFile(work_ + "/out/copy.bin", "changed");
                 rt::rtTestClearShown();
                 rt::rtTestQueueChooserAnswer({work_ + "/out/copy.bin"});
                 rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
                 EXPECT_TRUE(rt::rtTestClick("reader.save"));
             }},
            {[] { return rt::rtTestShownRequesters().size() == 2; },
             [&] {
                 EXPECT_EQ(kvtest::readFile(work_ + "/out/copy.bin"), "changed");
                 const auto shown = rt::rtTestShownRequesters();
                 EXPECT_EQ(shown[0].kind, "save");
                 EXPECT_EQ(shown[0].text, work_ + "/out/data.bin");
                 EXPECT_EQ(shown[1].text, GetMainTextEx(507, "FILE", "copy.bin"));
                 rt::rtTestQueueChooserAnswer({work_ + "/out/copy.bin"});
                 rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
                 EXPECT_TRUE(rt::rtTestClick("reader.save"));
             }},
            {[&] { return kvtest::readFile(work_ + "/out/copy.bin") == binary; },
             [&, window] {
                 // The message as an e-mail file, the extension added; its attachments in the
                 // list's order.
                 for (int row = 0; row < 3; ++row)
                     listed.push_back(rt::rtGadgetGetCellText(rt::rtGadgetByName(list), row, 0));
                 rt::rtTestClearShown();
                 rt::rtTestQueueChooserAnswer({work_ + "/out/message"});
                 EXPECT_TRUE(rt::rtTestKey(window, rt::kShortcutControl | 's'));
             }},
            {[&] { return rt::fileSize(work_ + "/out/message.eml") > 3000; },
             [&, window] {
                 const auto shown = rt::rtTestShownRequesters();
                 ASSERT_EQ(shown.size(), 1u);
                 EXPECT_EQ(shown[0].title, GetMainText(163));
                 EXPECT_EQ(shown[0].text, work_ + "/out/Figures for Q3.eml");
                 openedCopy = temp + "report.pdf";
                 EXPECT_TRUE(rt::rtTestCloseBox(window));
                 done = true;
             }},
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(rt::fileSize(openedCopy), -1) << "opened copies go with the window";
    EXPECT_EQ(rt::fileSize(work_ + "/out/message"), -1);

    const std::string check = write("check.py", R"(import sys
from email import policy
from email.parser import BytesParser
with open(sys.argv[1], 'rb') as f:
    message = BytesParser(policy=policy.default).parse(f)
body = message.get_body(('html', 'plain')).get_content()
assert 'Body text with an <b>attachment</b> list.' in body, body
assert message['Subject'] == 'Figures for Q3', message['Subject']
assert 'alice@example.com' in message['From'], message['From']
parts = list(message.iter_attachments())
names = [p.get_filename() for p in parts]
expected = sys.argv[2::2]
assert names == expected, (names, expected)
for part, path in zip(parts, sys.argv[3::2]):
    with open(path, 'rb') as f:
        assert part.get_payload(decode=True) == f.read(), part.get_filename()
print('ok')
)");
    std::string output;
    int status = -1;
    std::vector<std::string> argv = {"/usr/bin/python3", check, work_ + "/out/message.eml"};
    ASSERT_EQ(listed.size(), files.size());
    for (const std::string& name : listed) {
        argv.push_back(name);
        argv.push_back(work_ + "/" + name);
    }
    ASSERT_EQ(rt::runProcessCapture(argv, "", &output, &status), 0);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok\n");
}

// Attachments of any name, saved one by one through the reading window's Save, are the bytes that
// were sent (one whose name ends in a backslash could not be extracted).
TEST_F(ReaderWindowTest, AttachmentsOfAnyNameAreSavedAsSent) {
    // A name that is no UTF-8 is no path the composer can be given (paths cross the library's
    // interface as UTF-16 text).
    std::vector<std::string> names;
    for (const std::string& name : kvtest::attachmentNames())
        if (rt::isValidUtf8(name)) names.push_back(name);
    ASSERT_EQ(rt::createFolder(work_ + "/named", 0700), 0);
    std::vector<std::string> paths;
    std::multiset<std::string> sent;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string content = kvtest::attachmentContent(names[i], i);
        paths.push_back(write("named/" + names[i], content));
        sent.insert(content);
    }
    const std::string container =
        compose("<html><body><p>Names of every kind attached.</p></body></html>", paths);
    const std::string out = work_ + "/out";
    ASSERT_EQ(rt::createFolder(out, 0700), 0);
    const auto savedCount = [out] {
        std::vector<std::string> saved;
        rt::listFolder(out, &saved);
        return saved.size();
    };
    bool done = false;
    const int result = runWindow(container, [&](int64_t window) {
        std::vector<Step> steps;
        for (size_t row = 0; row < names.size(); ++row) {
            steps.push_back(
                {[&, row] { return savedCount() == row; },
                 [&, row] {
                     EXPECT_TRUE(rt::rtTestClickRow("reader.attachments", static_cast<int>(row)));
                     rt::rtTestQueueChooserAnswer({out + "/saved-" + std::to_string(row)});
                     EXPECT_TRUE(rt::rtTestClick("reader.save"));
                 }});
        }
        steps.push_back({[&] { return savedCount() == names.size(); },
                         [&, window] {
                             EXPECT_TRUE(rt::rtTestCloseBox(window));
                             done = true;
                         }});
        inSequence(std::move(steps));
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(done);
    std::vector<std::string> saved;
    rt::listFolder(out, &saved);
    std::multiset<std::string> received;
    for (const std::string& name : saved) received.insert(kvtest::readFile(out + "/" + name));
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

// Several files saved at once by the window's Save onto a FAT stick (fusefat over an image
// file), rows chosen by click and Ctrl+click, and one saved alone under a name typed with a
// character FAT refuses: every file arrives under a name the stick takes, and no box is shown.
TEST_F(ReaderWindowTest, SavedOntoAFatStickEveryFileArrivesUnderANameItTakes) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    FrameServices services = frameServices();
    services.ShowMessageBox = recordErrorBox;
    installFrameServices(services);
    errorBoxes.clear();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"報告書二〇二六年第一四半期売上高詳細分析最終版.txt", "report"},
        {"Договор аренды квартиры №12 подписанный.pdf", "lease"},
        {"star*.txt", "star"},
        {"dot.", "dot"},
        {"lt<.txt", "less"},
    };
    ASSERT_EQ(rt::createFolder(work_ + "/sent", 0700), 0);
    std::vector<std::string> paths;
    for (const auto& [name, content] : files) paths.push_back(write("sent/" + name, content));
    const std::string container =
        compose("<html><body><p>Onto a stick: 報告書, Договор.</p></body></html>", paths);
    const std::string stick = work_ + "/stick";
    ASSERT_EQ(rt::createFolder(stick, 0700), 0);
    const kvtest::FatStick fat(work_ + "/stick.img", stick, 32);
    ASSERT_EQ(fat.error(), "");
    program().settings.lastSafePosition.clear();
    const auto onStick = [stick] {
        std::vector<std::string> names;
        rt::listFolder(stick, &names);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> all = {"_______ ______ ________ _12 ___________.pdf",
                                          "_______________________.txt", "dot_", "star_.txt"};
    bool done = false;
    const int result = runWindow(container, [&](int64_t window) {
        static const char* const list = "reader.attachments";
        inSequence({
            {nullptr,
             [&] {
                 EXPECT_TRUE(rt::rtTestClickRow(list, rowOf(files[0].first)));
                 for (size_t i = 1; i < 4; ++i)
                     EXPECT_TRUE(rt::rtTestClickRow(list, rowOf(files[i].first), true));
                 rt::rtTestQueueChooserAnswer({stick});
                 EXPECT_TRUE(rt::rtTestClick("reader.save"));
             }},
            {[&] { return onStick().size() == all.size(); },
             [&] {
                 EXPECT_TRUE(rt::rtTestClickRow(list, rowOf("lt<.txt")));
                 rt::rtTestQueueChooserAnswer({stick + "/less<than>.txt"});
                 EXPECT_TRUE(rt::rtTestClick("reader.save"));
             }},
            {[&] { return onStick().size() == all.size() + 1; },
             [&, window] {
                 kvtest::screenshot(window, "reader_window_saved_onto_fat");
                 EXPECT_TRUE(rt::rtTestCloseBox(window));
                 done = true;
             }},
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(errorBoxes.empty()) << errorBoxes[0].text;
    std::vector<std::string> expected = all;
    expected.push_back("less_than_.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(onStick(), expected);
    EXPECT_EQ(kvtest::readFile(stick + "/_______________________.txt"), "report");
    EXPECT_EQ(kvtest::readFile(stick + "/_______ ______ ________ _12 ___________.pdf"), "lease");
    EXPECT_EQ(kvtest::readFile(stick + "/star_.txt"), "star");
    EXPECT_EQ(kvtest::readFile(stick + "/dot_"), "dot");
    EXPECT_EQ(kvtest::readFile(stick + "/less_than_.txt"), "less");
}

// The reading window closed through the window manager while its web process hangs: stopped as
// it appears, before it has told the web engine who it is (the engine would end the whole program
// if such a process died), or once the pages are shown. The window is off the screen within a
// second of the request and the reading ends normally. The process that showed the pages goes
// with the window; the one still starting, once it runs again, ends by itself.
TEST_F(ReaderWindowTest, AClosedReadingWindowGoesAtOnceWhateverItsWebProcessDoes) {
    const std::string container =
        compose("<html><body><p>Hängt – 挂起 – зависает – معلق – 😀</p></body></html>", {});
    for (const bool asItAppears : {true, false}) {
        SCOPED_TRACE(asItAppears ? "stopped as it appears" : "stopped once the pages are shown");
        const std::vector<int> before = kvtest::webProcessesOf(::getpid());
        std::vector<int> hanging;
        // Watching from before the window opens: its views start their process as they load.
        std::unique_ptr<kvtest::WebProcessStopper> stopper;
        if (asItAppears) stopper = std::make_unique<kvtest::WebProcessStopper>();
        std::unique_ptr<kvtest::WindowLeaveWatch> watch;
        std::chrono::steady_clock::time_point asked;
        const auto readerWindow = [] {
            const int64_t body = rt::rtGadgetByName("reader.body");
            return body ? rt::rtGadgetWindow(body) : int64_t(0);
        };
        commandLineMap().clear();
        commandLineMap().set("i", container);
        running_ = std::make_unique<kvtest::Steps>();
        if (asItAppears) {
            running_->when(
                [&] { return rt::rtWindowIsDrawn(readerWindow()) && !stopper->stopped().empty(); },
                [&] {
                    for (const kvtest::WebProcessStopper::Stopped& s : stopper->stopped()) {
                        EXPECT_TRUE(s.starting) << "caught after it told the engine its number";
                        hanging.push_back(s.pid);
                    }
                });
        } else {
            running_->when(pagesShown, [&] {
                for (int pid : kvtest::webProcessesOf(::getpid()))
                    if (std::find(before.begin(), before.end(), pid) == before.end()) {
                        ::kill(pid, SIGSTOP);
                        hanging.push_back(pid);
                    }
                EXPECT_EQ(hanging.size(), 1u) << "the window's two views share one process";
            });
        }
        running_->then([&] {
            const int64_t window = readerWindow();
            kvtest::screenshot(window, asItAppears ? "reader_window_hangs_as_it_starts"
                                                   : "reader_window_hangs_once_shown");
            const Window shown =
                kvtest::windowOfProcess(::getpid(), 0, rt::rtWindowGetTitle(window));
            ASSERT_NE(shown, 0u);
            watch = std::make_unique<kvtest::WindowLeaveWatch>(uint32_t(shown));
            asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(kvtest::askWindowManagerToClose(shown));
        });
        running_->start();
        EXPECT_EQ(kessvoOpen(), 0);
        running_.reset();
        ASSERT_TRUE(watch);
        EXPECT_TRUE(
            rt::rtTestSettleUntil([&] { return watch->left().has_value(); }, kvtest::kWaitLimitMs));
        EXPECT_LT(watch->left().value_or(std::chrono::steady_clock::time_point::max()) - asked,
                  std::chrono::seconds(1));
        ASSERT_FALSE(hanging.empty());
        if (asItAppears)
            for (int pid : hanging) ::kill(pid, SIGCONT);
        const auto gone = [&] {
            const std::vector<int> now = kvtest::webProcessesOf(::getpid());
            return std::none_of(hanging.begin(), hanging.end(), [&](int pid) {
                return std::find(now.begin(), now.end(), pid) != now.end();
            });
        };
        EXPECT_TRUE(rt::rtTestSettleUntil(gone, 3000));
        // A process a failure left stopped is woken, never killed (see above): it then ends by
        // itself.
        for (int pid : hanging) ::kill(pid, SIGCONT);
    }
}

// Where the keys are in the reading window: the focused gadget's name, and in the message the
// focused link's text after it ("reader.body/Link Zwei"), or another focused element's tag
// ("reader.body/<form>"). Asked as the walk asks, through the prototypes: the message's markup
// may hide the document's own properties behind named elements.
std::string keyStop(int64_t window) {
    const int64_t focused = rt::rtGadgetFocused(window);
    std::string stop = focused > 0 ? rt::rtGadgetGetName(focused) : "";
    if (stop == "reader.body") {
        const std::string element = rt::rtWebEvalSync(
            focused,
            "(function () {"
            "  function own(proto, name, self) {"
            "    return Object.getOwnPropertyDescriptor(proto, name).get.call(self);"
            "  }"
            "  var a = own(Document.prototype, 'activeElement', document);"
            "  if (!a || a === own(Document.prototype, 'body', document)) return '';"
            "  var tag = own(Element.prototype, 'tagName', a);"
            "  return tag === 'A' ? own(Node.prototype, 'textContent', a)"
            "                     : '<' + tag.toLowerCase() + '>';"
            "})()",
            5000, nullptr, true);
        if (!element.empty()) stop += "/" + element;
    }
    return stop;
}

// The reading window's round after the message's own stops, back to the message (without a
// provider's name, which the link needs, the link is hidden).
const std::vector<std::string> kRoundAfterMessage = {
    "reader.replySystem", "reader.replyClient", "reader.print", "reader.online",
    "reader.settings",    "reader.open",        "reader.auth",  "reader.attachments",
    "reader.save",        "reader.header",      "reader.body"};

// A key pressed `count` times at once (synthetic presses share one time stamp) and the stop the
// keys must end on.
struct Keystroke {
    int key;
    int count;
    std::string stop;
};
constexpr int kTab = 9;
constexpr int kBackTab = 9 | rt::kShortcutShift;

// Steps that press each key in turn, each once the one before has reached its stop; `seen` is the
// last stop met, for the failure's message.
void followKeys(kvtest::Steps& steps, int64_t window, const std::vector<Keystroke>& presses,
                std::string* seen) {
    for (const Keystroke& press : presses) {
        steps.then([window, press] {
            for (int n = 0; n < press.count; ++n) EXPECT_TRUE(rt::rtTestKey(window, press.key));
        });
        steps.when([window, press, seen] { return (*seen = keyStop(window)) == press.stop; },
                   [] {});
    }
}

// Tab walks the round through the message's links on every round, and Shift+Tab walks it
// backwards, also with two presses in one go (synthetic presses share one time stamp). The
// engine's own walk left the page at its end and handed the press back as well; the window
// dropped that second delivery, the view still waited for it and passed its next press to the
// window: every second round went from the message straight to Reply.
TEST_F(ReaderWindowTest, TabWalksTheRoundThroughTheLinksOnEveryRound) {
    const std::string container = compose(
        "<html><body><p>Grüße – Алиса 🌍</p><p><a href=\"https://example.org/1\">Link One</a> · "
        "<a href=\"https://example.org/2\">Link Zwei</a> · "
        "<a href=\"https://example.org/3\">Link Three</a></p><p>Конец – 完</p></body></html>",
        {});
    std::vector<std::string> round = {"reader.body/Link One", "reader.body/Link Zwei",
                                      "reader.body/Link Three"};
    round.insert(round.end(), kRoundAfterMessage.begin(), kRoundAfterMessage.end());
    std::vector<std::string> backwards(round.rbegin() + 1, round.rend());
    backwards.push_back("reader.body");
    std::vector<Keystroke> presses;
    for (int n = 0; n < 3; ++n)
        for (const std::string& stop : round) presses.push_back({kTab, 1, stop});
    for (int n = 0; n < 2; ++n)
        for (const std::string& stop : backwards) presses.push_back({kBackTab, 1, stop});
    // Pairs to the round's end (a round of an odd number of stops ends with a single press).
    for (size_t n = 1; n < round.size(); n += 2) presses.push_back({kTab, 2, round[n]});
    if (round.size() % 2) presses.push_back({kTab, 1, round.back()});
    for (size_t n = 1; n < backwards.size(); n += 2) presses.push_back({kBackTab, 2, backwards[n]});
    if (backwards.size() % 2) presses.push_back({kBackTab, 1, backwards.back()});
    static std::string seen;
    const int result = runWindow(container, [&](int64_t window) {
        rt::rtWindowActivate(window);
        running_->when([window] { return keyStop(window) == "reader.body"; }, [] {});
        followKeys(*running_, window, presses, &seen);
        running_->then([window] { EXPECT_TRUE(rt::rtTestCloseBox(window)); });
    });
    EXPECT_EQ(result, 0);
    // The step that starts these, the first stop, each press and its stop, the close.
    EXPECT_EQ(running_->ran(), 3 + 2 * presses.size()) << "the keys stopped on " << seen;
}

// The three links every message below carries, and their stops.
const std::string kThreeLinks =
    "<p><a href=\"https://example.org/1\">Link One</a> · <a href=\"https://example.org/2\">Link "
    "Zwei</a> · <a href=\"https://example.org/3\">Link Three</a></p>";
const std::vector<std::string> kThreeLinkStops = {"reader.body/Link One", "reader.body/Link Zwei",
                                                  "reader.body/Link Three"};

// A message's markup cannot hold the keys. Named elements stand before the document's own
// properties in every world (an image called "querySelectorAll", a form called "activeElement"),
// and a form's named controls before the form's ("getClientRects"): the walk of an earlier build
// failed on them and every Tab and Shift+Tab stayed in the message for good. Tab walks the
// message's stops and leaves it for the window's next control; Shift+Tab comes back through them
// to the page and leaves it for the header.
TEST_F(ReaderWindowTest, TheMessagesMarkupCannotHoldTheKeys) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> stops;
    };
    std::vector<std::string> formStops = kThreeLinkStops;
    formStops.push_back("reader.body/<form>");
    const Case cases[] = {
        {"an image named querySelectorAll",
         "<p>Grüße – Алиса 🌍 <img name=\"querySelectorAll\" alt=\"\" width=\"4\" "
         "height=\"4\"></p>" +
             kThreeLinks,
         kThreeLinkStops},
        {"a form named activeElement",
         "<form name=\"activeElement\"><p>Привет – 你好 – שלום</p></form>" + kThreeLinks,
         kThreeLinkStops},
        {"a form whose getClientRects is an input",
         kThreeLinks + "<form tabindex=\"0\"><input type=\"hidden\" name=\"getClientRects\">مرحبا "
                       "– 完</form>",
         formStops},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string container = compose("<html><body>" + c.body + "</body></html>", {},
                                              "markup" + std::to_string(++made) + ".kvc");
        std::vector<Keystroke> presses;
        for (const std::string& stop : c.stops) presses.push_back({kTab, 1, stop});
        presses.push_back({kTab, 1, kRoundAfterMessage.front()});
        for (auto stop = c.stops.rbegin(); stop != c.stops.rend(); ++stop)
            presses.push_back({kBackTab, 1, *stop});
        presses.push_back({kBackTab, 1, "reader.body"});
        presses.push_back({kBackTab, 1, "reader.header"});
        static std::string seen;
        const int result = runWindow(container, [&](int64_t window) {
            rt::rtWindowActivate(window);
            running_->when([window] { return keyStop(window) == "reader.body"; }, [] {});
            followKeys(*running_, window, presses, &seen);
            running_->then([window] {
                kvtest::screenshot(window, "reader_markup_keys");
                EXPECT_TRUE(rt::rtTestCloseBox(window));
            });
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(running_->ran(), 3 + 2 * presses.size()) << "the keys stopped on " << seen;
    }
}

// The middle of the first piece of the message's text that holds `text`, in the window's
// coordinates ({-1, -1} when it is not there).
std::pair<int, int> textPlace(int64_t body, const std::string& text) {
    const std::string at = rt::rtWebEvalSync(
        body,
        "(function (text) {"
        "  var walk = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);"
        "  for (var n = walk.nextNode(); n; n = walk.nextNode()) {"
        "    var i = n.data.indexOf(text);"
        "    if (i < 0) continue;"
        "    var r = document.createRange();"
        "    r.setStart(n, i);"
        "    r.setEnd(n, i + text.length);"
        "    var b = r.getBoundingClientRect();"
        "    return Math.round(b.left + b.width / 2) + ' ' + Math.round(b.top + b.height / 2);"
        "  }"
        "  return '';"
        "})('" +
            text + "')",
        5000, nullptr, true);
    int x = -1, y = -1;
    if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return {-1, -1};
    return {rt::rtGadgetPosX(body) + x, rt::rtGadgetPosY(body) + y};
}

// A click into the message's text is where Tab and Shift+Tab go on from, as in a browser: Tab
// takes the first stop after the click, Shift+Tab the last one before it, and with none there the
// keys leave the message. An earlier build went to the first link (or the last) whatever the
// click.
TEST_F(ReaderWindowTest, TabGoesOnFromAClickIntoTheText) {
    const std::string container = compose(
        "<html><body><p>Anfang – начало – 开始</p><p><a href=\"https://example.org/1\">Link "
        "One</a> · <a href=\"https://example.org/2\">Link Zwei</a> zwischen – между – 之间 "
        "<a href=\"https://example.org/3\">Link Three</a> Ende – конец – 完</p></body></html>",
        {});
    struct Case {
        const char* clicked;  // a word of the text clicked
        int key;
        std::string stop;
    };
    const Case cases[] = {
        {"zwischen", kTab, "reader.body/Link Three"},
        {"zwischen", kBackTab, "reader.body/Link Zwei"},
        {"Ende", kTab, kRoundAfterMessage.front()},
        {"Ende", kBackTab, "reader.body/Link Three"},
        {"Anfang", kTab, "reader.body/Link One"},
        {"Anfang", kBackTab, "reader.header"},
    };
    static std::string seen;
    const int result = runWindow(container, [&](int64_t window) {
        rt::rtWindowActivate(window);
        const int64_t body = rt::rtGadgetByName("reader.body");
        running_->when([window] { return keyStop(window) == "reader.body"; }, [] {});
        for (const Case& c : cases) {
            running_->then([window, body, c] {
                const auto [x, y] = textPlace(body, c.clicked);
                ASSERT_GE(x, 0) << c.clicked;
                EXPECT_TRUE(rt::rtTestPointerClick(window, x, y));
            });
            // The click has put the keys into the message, on none of its stops.
            running_->when([window] { return (seen = keyStop(window)) == "reader.body"; }, [] {});
            followKeys(*running_, window, {{c.key, 1, c.stop}}, &seen);
        }
        running_->then([window] {
            kvtest::screenshot(window, "reader_click_then_tab");
            EXPECT_TRUE(rt::rtTestCloseBox(window));
        });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(running_->ran(), 3 + 4 * std::size(cases)) << "the keys stopped on " << seen;
}

// The sender's authentication picture and the provider's link are reached by Tab and pressed by
// Return and Space: the picture opens the identity window (Escape closes it), the link hands the
// provider's page to the system opener. A screen reader hears a push button named by the
// picture's tip and a link named by its text. Both were once for the mouse alone.
TEST_F(ReaderWindowTest, TheAuthenticationPictureAndTheProviderLinkAreReachedByKeys) {
    const std::string container =
        compose("<html><body><p>Schlüssel – ключ – 钥匙 – مفتاح</p></body></html>", {});
    std::string authName, linkName, authTip, linkText;
    static std::string seen;
    // The link shows the provider's name, and comes after the message.
    program().settings.kessvoProviderName = "Beispiel – Пример – 示例";
    std::vector<std::string> round = {"reader.providerLink"};
    round.insert(round.end(), kRoundAfterMessage.begin(), kRoundAfterMessage.end());
    const int result = runWindow(container, [&](int64_t window) {
        rt::rtWindowActivate(window);
        running_->when([window] { return keyStop(window) == "reader.body"; }, [] {});
        // Tab along the round; on the link Space, on the picture Return.
        for (const std::string& stop : round) {
            followKeys(*running_, window, {{kTab, 1, stop}}, &seen);
            if (stop == "reader.providerLink") {
                running_->then([&, window] {
                    linkName = rt::rtTestGadgetAccessible("reader.providerLink");
                    linkText = rt::rtGadgetGetText(rt::rtGadgetByName("reader.providerLink"));
                    kvtest::screenshot(window, "reader_provider_link_focused");
                    EXPECT_TRUE(rt::rtTestKey(window, ' '));
                });
                running_->when([this] { return !openedLines().empty(); }, [] {});
            }
            if (stop == "reader.auth") {
                running_->then([&, window] {
                    authName = rt::rtTestGadgetAccessible("reader.auth");
                    authTip = rt::rtGadgetGetToolTip(rt::rtGadgetByName("reader.auth"));
                    kvtest::screenshot(window, "reader_auth_focused");
                    EXPECT_TRUE(rt::rtTestKey(window, 13));
                });
                running_->when(
                    [] {
                        const int64_t owner = rt::rtTestGadget("strOwnerName");
                        return owner != 0 && rt::rtWindowIsVisible(rt::rtGadgetWindow(owner));
                    },
                    [] {
                        const int64_t identity =
                            rt::rtGadgetWindow(rt::rtTestGadget("strOwnerName"));
                        kvtest::screenshot(identity, "reader_identity_by_keys");
                        EXPECT_TRUE(rt::rtTestKey(identity, 27));
                    });
                running_->when(
                    [window] {
                        return rt::rtTestGadget("strOwnerName") == 0 &&
                               keyStop(window) == "reader.auth";
                    },
                    [] {});
                break;
            }
        }
        running_->then([window] { EXPECT_TRUE(rt::rtTestCloseBox(window)); });
    });
    program().settings.kessvoProviderName.clear();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(authTip.empty());
    EXPECT_EQ(authName, "push button: " + authTip);
    EXPECT_EQ(linkText, "Go to Beispiel – Пример – 示例");
    EXPECT_EQ(linkName, "link: " + linkText);
    const std::vector<std::string> opened = openedLines();
    ASSERT_EQ(opened.size(), 1u) << seen;
    EXPECT_EQ(opened[0].rfind("http", 0), 0u) << opened[0];
}

}  // namespace
}  // namespace kv::client
