// The built program opens a hostile message in its reading window, as a recipient starts it: the
// page acts by itself (refresh, object, embed, frames, style sheets, remote pieces) and reaches
// neither the system opener (a recording xdg-open first on PATH) nor a loopback listener until the
// user clicks a link; the window is closed through its close box, and once the program has ended no
// process of it is left (its process group is empty), even when the body keeps the web process
// busy (100,000 elements never closed, a body of 40 MB). The payment-request window holds to the
// same: a request whose message is such a page reaches nothing until the user clicks Display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/client_test_support.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/test_hooks.h"
#include "support/child_processes.h"
#include "support/foreign_window.h"
#include "support/loopback_listener.h"
#include "support/program_in_group.h"
#include "support/wait_limit.h"
#include "support/web_process_stopper.h"
#include "toolkit_gui/screenshots.h"

namespace {

// Lets the toolkit work until `done` holds or `ms` pass; the last answer of `done`.
bool waitUntil(const std::function<bool()>& done, int ms) {
    return rt::rtTestSettleUntil(done, ms);
}

// The reading window is at least this wide; the program's other windows are smaller.
constexpr int kReaderWidth = 700;

class ReaderProgram : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit() || !kvtest::testDisplay())
            GTEST_SKIP() << "no X display available for window tests";
        work_ = dir_->file("work");
        kvtest::writeFile(
            work_ + "/xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + opened() + "\"; done\n");
        chmod((work_ + "/xdg-open").c_str(), 0755);
        std::remove(opened().c_str());
        path_ = std::make_unique<kvtest::ScopedEnv>(
            "PATH", work_ + ":" + std::string(getenv("PATH") ? getenv("PATH") : ""));
        // No advertisement window in front of the reading window.
        ASSERT_TRUE(standin_->admin("POST", "ads", "{\"answer\": \"\"}"));
    }
    void TearDown() override {
        if (program_ > 0) {
            kill(-program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        if (IsSkipped()) return;
        standin_->admin("POST", "ads", "{\"reset\": true}");
        path_.reset();
        rt::rtGuiReleaseAll();
    }

    std::string opened() const { return work_ + "/opened"; }
    std::vector<std::string> openedLines() const {
        std::vector<std::string> lines;
        std::ifstream in(opened());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Alice's container to bob with `body`; bob's settings afterwards.
    std::string compose(const std::string& name, const std::string& body) {
        kvtest::configureStandinAccount(*standin_, "alice");
        kvtest::writeFile(work_ + "/" + name + ".html", body);
        const std::string container = work_ + "/" + name + ".kvc";
        const kvtest::RunResult r =
            kvtest::runClient({"-M", "-o", container, "-i", work_ + "/" + name + ".html", "-s",
                               "Angebot 12,50 EUR", "-r", "bob@example.com", "-d", "3"},
                              work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        kvtest::configureStandinAccount(*standin_, "bob");
        return container;
    }

    // Alice's payment request to bob: `body` as its message and a PDF document; bob's settings
    // afterwards.
    std::string composePayment(const std::string& name, const std::string& body) {
        const kvtest::StandinAccount* alice = standin_->account("alice");
        EXPECT_NE(alice, nullptr);
        if (!alice || alice->identities.empty()) return "";
        kvtest::configureStandinAccount(*standin_, "alice");
        const std::string identity = work_ + "/alice.kvi";
        kvtest::writeFile(identity, alice->identities[0].identityText);
        using namespace kv::client;
        const int64_t session = callNewSession(standin_->url(), standin_->providerData(), "alice",
                                               alice->password, identity);
        EXPECT_EQ(program().library.kessvoLogin(session), 1);
        const std::string document = work_ + "/Rechnung 7 – 账单.pdf";
        kvtest::writeFile(document, "%PDF-1.4\n%%EOF\n");
        const std::string out = work_ + "/" + name + ".kvc";
        const int64_t op = program().library.kessvoComposeDunrix(
            session, toKessvoText(out).c_str(), toKessvoText("{\"" + document + "\":{}}").c_str(),
            toKessvoText(body).c_str(), toKessvoText("bob@example.com").c_str(),
            toKessvoText("Rechnung 7 € 12,50").c_str(), toKessvoText("").c_str(),
            toKessvoText("").c_str(), 14);
        EXPECT_NE(op, 0) << program().library.kessvoLastError();
        program().library.kessvoLogout(session);
        program().library.kessvoFreeSession(session);
        kvtest::configureStandinAccount(*standin_, "bob");
        return out;
    }

    // Starts the program with `arguments` in a process group of its own and waits for its
    // window at least `width` wide (the reading window's by default); a box titled `box` that
    // shows first is closed (as its OK would).
    Window start(const std::vector<std::string>& arguments, const std::string& box = "",
                 int width = kReaderWidth) {
        std::vector<std::string> args = {kvtest::clientFolder() + "kessvo_client"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const std::string out = work_ + "/program.out";
        const pid_t pid = kvtest::startInOwnGroup(
            args, out,
            stopWebProcesses_ ? kvtest::WebProcessStopper::programEnvironment()
                              : std::vector<std::string>{});
        if (pid == 0) {
            ADD_FAILURE() << "the program did not start";
            return 0;
        }
        program_ = pid;
        if (stopWebProcesses_) stopper_ = std::make_unique<kvtest::WebProcessStopper>(pid);
        Window window = 0;
        if (!box.empty()) {
            EXPECT_TRUE(waitUntil([&] { return (window = kvtest::windowOfProcess(pid, 0, box)); },
                                  kvtest::kWaitLimitMs));
            kvtest::closeForeignWindow(window);
        }
        if (!waitUntil([&] { return (window = kvtest::windowOfProcess(pid, width)) != 0; },
                       kvtest::kWaitLimitMs)) {
            // What the program shows instead (a box, a smaller window).
            kvtest::screenshotForeignWindow(kvtest::windowOfProcess(pid),
                                            kvtest::screenshotPath("hostile_reader_not_shown"));
            ADD_FAILURE() << "no reading window; the program said:\n" << kvtest::readFile(out);
        }
        return window;
    }

    // Closes the window through its close box and waits for the program's end; its status.
    int closeAndWait(Window window) {
        EXPECT_TRUE(kvtest::closeForeignWindow(window));
        int status = -1;
        const bool ended = waitUntil(
            [&] {
                int s = 0;
                if (waitpid(program_, &s, WNOHANG) != program_) return false;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            },
            kvtest::kWaitLimitMs);
        EXPECT_TRUE(ended);
        if (ended) program_ = 0;
        return status;
    }

    std::string work_;
    std::unique_ptr<kvtest::ScopedEnv> path_;
    pid_t program_ = 0;
    // With stopWebProcesses_, start() stops each web process of the program as it appears.
    bool stopWebProcesses_ = false;
    std::unique_ptr<kvtest::WebProcessStopper> stopper_;
};

// The body reaches for a loopback listener and web addresses by itself: each refusal is in the
// program's log, nothing is handed to the opener and nothing connects. The user's click on a link
// reaches the opener; the close box ends the program and every process of it.
TEST_F(ReaderProgram, AHostileMessageReachesNothingUntilTheUserClicksALink) {
    kvtest::LoopbackListener listener;
    const std::string remote = listener.url();
    const std::string container = compose(
        "hostile",
        "<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + remote +
            "/refresh-€\"><link rel=\"stylesheet\" href=\"" + remote +
            "/style.css\"><style>body{background:url(" + remote +
            "/background.png)}</style></head><body><a href=\"https://example.org/read?€=1\" "
            "style=\"display:"
            "block;height:2000px;background:#1874cd;color:white\">Weiter lesen → 继续阅读 "
            "Читать дальше 😀</a><object data=\"" +
            remote + "/object\"></object><embed src=\"" + remote + "/embed\"><iframe src=\"" +
            remote + "/iframe\"></iframe><img src=\"" + remote + "/pixel.png\"></body></html>");
    const std::string log = work_ + "/program.log";
    std::remove(log.c_str());
    const Window window = start({"-D", "-i", container, "-l", log, "-v"}, "kessvo client");
    ASSERT_NE(window, 0u);
    const int group = program_;
    // (The reader makes inline frames inert before the page is shown: they ask for nothing.)
    for (const char* part : {"/refresh-", "/object", "/embed"})
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string text = kvtest::readFile(log);
                return text.find("refused a navigation the page started by itself: " + remote +
                                 part) != std::string::npos;
            },
            kvtest::kWaitLimitMs))
            << part << "\n"
            << kvtest::readFile(log);
    EXPECT_EQ(openedLines(), std::vector<std::string>{});
    kvtest::screenshotForeignWindow(window, kvtest::screenshotPath("hostile_reader_message"));

    // The body view fills the lower part of the window; the link fills the body.
    XWindowAttributes size{};
    XGetWindowAttributes(kvtest::testDisplay(), window, &size);
    ASSERT_TRUE(kvtest::clickForeignWindow(window, size.width / 2, size.height - 60));
    EXPECT_TRUE(waitUntil([&] { return !openedLines().empty(); }, kvtest::kWaitLimitMs));
    EXPECT_EQ(openedLines(), std::vector<std::string>{"https://example.org/read?%E2%82%AC=1"});

    EXPECT_EQ(closeAndWait(window), 0);
    EXPECT_TRUE(
        waitUntil([&] { return kvtest::processesOfGroup(group).empty(); }, kvtest::kWaitLimitMs));
    for (const kvtest::ProcessEntry& left : kvtest::processesOfGroup(group))
        ADD_FAILURE() << "left running: " << left.pid << " " << left.program;
    EXPECT_EQ(listener.connections(), 0);
}

// A message that is a frame set: its frames ask for the listener and a web address as the page
// is shown; both are refused, nothing reaches the opener or the listener, and closing the window
// leaves no process of the program.
TEST_F(ReaderProgram, AFrameSetReachesNothing) {
    kvtest::LoopbackListener listener;
    const std::string remote = listener.url();
    const std::string container =
        compose("frames",
                "<html><head><title>Rahmen</title></head><frameset cols=\"50%,50%\">"
                "<frame src=\"" +
                    remote +
                    "/frame-one\"><frame src=\"https://example.org/frame-two\">"
                    "</frameset></html>");
    const std::string log = work_ + "/program.log";
    std::remove(log.c_str());
    const Window window = start({"-D", "-i", container, "-l", log, "-v"}, "kessvo client");
    ASSERT_NE(window, 0u);
    const int group = program_;
    for (const std::string& part :
         {remote + "/frame-one", std::string("https://example.org/frame-two")})
        EXPECT_TRUE(waitUntil(
            [&] {
                return kvtest::readFile(log).find(
                           "refused a navigation the page started by itself: " + part) !=
                       std::string::npos;
            },
            kvtest::kWaitLimitMs))
            << part << "\n"
            << kvtest::readFile(log);
    // The header is drawn on its grey band: the window shows the message.
    EXPECT_TRUE(waitUntil([&] { return kvtest::foreignWindowPixel(window, 14, 300) == 0xF0F0F0; },
                          kvtest::kWaitLimitMs))
        << std::hex << kvtest::foreignWindowPixel(window, 14, 300);
    kvtest::screenshotForeignWindow(window, kvtest::screenshotPath("hostile_reader_frameset"));
    EXPECT_EQ(closeAndWait(window), 0);
    EXPECT_TRUE(
        waitUntil([&] { return kvtest::processesOfGroup(group).empty(); }, kvtest::kWaitLimitMs));
    for (const kvtest::ProcessEntry& left : kvtest::processesOfGroup(group))
        ADD_FAILURE() << "left running: " << left.pid << " " << left.program;
    EXPECT_EQ(openedLines(), std::vector<std::string>{});
    EXPECT_EQ(listener.connections(), 0);
}

// The payment-request window shows a request whose message is a hostile page: nothing of it
// reaches the opener or the listener while the window is open; the user's click on Display hands
// the document, and only that, to the opener; closing the window ends the program and every
// process of it.
TEST_F(ReaderProgram, APaymentRequestReachesNothingUntilTheUserClicksDisplay) {
    kvtest::LoopbackListener listener;
    const std::string remote = listener.url();
    const std::string container = composePayment(
        "payment", "<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + remote +
                       "/refresh\"><link rel=\"stylesheet\" href=\"" + remote +
                       "/style.css\"></head><body><object data=\"" + remote +
                       "/object\"></object><embed src=\"" + remote + "/embed\"><iframe src=\"" +
                       remote + "/iframe\"></iframe><img src=\"" + remote +
                       "/pixel.png\"><p>Bitte zahlen Sie € 12,50</p></body></html>");
    ASSERT_FALSE(container.empty());
    const Window window = start({container}, "", 500);
    ASSERT_NE(window, 0u);
    const int group = program_;
    // Drawn: the white picture with its blue band at the bottom.
    XWindowAttributes size{};
    XGetWindowAttributes(kvtest::testDisplay(), window, &size);
    EXPECT_TRUE(waitUntil(
        [&] {
            return kvtest::foreignWindowPixel(window, 250, size.height - 380) == 0xFFFFFF &&
                   kvtest::foreignWindowPixel(window, 250, size.height - 20) == 0x1874CD;
        },
        kvtest::kWaitLimitMs));
    kvtest::screenshotForeignWindow(window, kvtest::screenshotPath("hostile_payment_request"));
    EXPECT_EQ(openedLines(), std::vector<std::string>{});
    EXPECT_EQ(listener.connections(), 0);

    // Display is the upper left button of the picture, which fills the window below its menu bar.
    ASSERT_TRUE(kvtest::clickForeignWindow(window, 175, size.height - 400 + 115));
    EXPECT_TRUE(waitUntil([&] { return !openedLines().empty(); }, kvtest::kWaitLimitMs));
    const std::vector<std::string> opened = openedLines();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("Rechnung 7 – 账单.pdf"), std::string::npos) << opened[0];
    EXPECT_EQ(opened[0].rfind("/", 0), 0u) << "a local file, not an address: " << opened[0];

    EXPECT_EQ(closeAndWait(window), 0) << kvtest::readFile(work_ + "/program.out");
    EXPECT_TRUE(
        waitUntil([&] { return kvtest::processesOfGroup(group).empty(); }, kvtest::kWaitLimitMs));
    for (const kvtest::ProcessEntry& left : kvtest::processesOfGroup(group))
        ADD_FAILURE() << "left running: " << left.pid << " " << left.program;
    EXPECT_EQ(openedLines().size(), 1u);
    EXPECT_EQ(listener.connections(), 0);
}

// Whatever the body keeps the web process busy with (100,000 elements never closed, 40 MB), and
// even when the web process no longer answers at all (stopped, as one caught in endless work),
// nothing of the program is left once it has ended. The process is stopped once its page is
// shown, as endless work would catch it, or as it appears, before it has told the web engine who
// it is (the program cannot end such a process while it runs: the engine would end the program).
// Stopped between the two, in its first moments after that, it may hold the whole display (the
// toolkit grabs the X server while it looks for a settings manager), which would freeze every
// program on it, this one and the window manager included.
TEST_F(ReaderProgram, NoProcessOfTheProgramOutlivesIt) {
    std::string deep = "<html><body>";
    for (int i = 0; i < 100000; ++i) deep += i % 2 ? "<ul><li>" : "<p><b>€";
    std::string huge = "<html><body><p>";
    huge.reserve(40u << 20);
    while (huge.size() < (40u << 20)) huge += "Привет 中文 😀 שלום <b>x</b> ";
    const std::string small = "<body style=\"background:#2e8b57\"><p>Grüße, 你好, مرحبا</p></body>";
    enum class Stop { No, OnceShown, AsItAppears };
    const struct {
        const char* name;
        const std::string& body;
        Stop stop;
    } cases[] = {{"deep", deep, Stop::No},
                 {"huge", huge, Stop::No},
                 {"stopped", small, Stop::OnceShown},
                 {"stopped_starting", small, Stop::AsItAppears}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string container = compose(c.name, c.body);
        kvtest::OrphansTakenIn orphans;
        stopWebProcesses_ = c.stop == Stop::AsItAppears;
        const Window window = start({container});
        ASSERT_NE(window, 0u);
        const int group = orphans.group = program_;
        int webProcess = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const kvtest::ProcessEntry& p : kvtest::processesOfGroup(group))
                    if (p.program.find("WebKitWebProcess") != std::string::npos) webProcess = p.pid;
                return webProcess != 0;
            },
            kvtest::kWaitLimitMs));
        if (c.stop == Stop::AsItAppears) {
            ASSERT_TRUE(
                waitUntil([&] { return !stopper_->stopped().empty(); }, kvtest::kWaitLimitMs));
            for (const kvtest::WebProcessStopper::Stopped& s : stopper_->stopped())
                EXPECT_TRUE(s.starting) << "caught after it told the engine its number";
        }
        if (c.stop == Stop::OnceShown) {
            XWindowAttributes size{};
            XGetWindowAttributes(kvtest::testDisplay(), window, &size);
            EXPECT_TRUE(waitUntil(
                [&] {
                    return kvtest::foreignWindowPixel(window, size.width / 2, size.height - 40) ==
                           0x2E8B57;
                },
                kvtest::kWaitLimitMs))
                << "the page was never shown";
        }
        kvtest::screenshotForeignWindow(
            window, kvtest::screenshotPath("hostile_reader_" + std::string(c.name)));
        if (c.stop == Stop::OnceShown) kill(webProcess, SIGSTOP);
        EXPECT_EQ(closeAndWait(window), 0) << kvtest::readFile(work_ + "/program.out");
        EXPECT_TRUE(waitUntil([&] { return kvtest::processesOfGroup(group).empty(); },
                              kvtest::kWaitLimitMs));
        for (const kvtest::ProcessEntry& left : kvtest::processesOfGroup(group))
            ADD_FAILURE() << "left running: " << left.pid << " " << left.program;
        stopper_.reset();
    }
}

}  // namespace
