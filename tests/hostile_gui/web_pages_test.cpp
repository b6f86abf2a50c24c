// Web views against pages that act by themselves: a page may not hand anything to the system
// opener or reach any address until the user clicks a link, and no web process outlives its
// window, whatever the page keeps it busy with.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/log_sink.h"
#include "platform_gui/gui_fixture.h"
#include "support/child_processes.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"
#include "support/wait_limit.h"
#include "toolkit_gui/window_steps.h"

using namespace rt;

namespace {

std::mutex logLock;
std::vector<std::string> logLines;
void recordLog(int, std::string_view text) {
    std::lock_guard<std::mutex> hold(logLock);
    logLines.emplace_back(text);
}
// True when a refusal of an address holding `part` was logged.
bool refusalLogged(const std::string& part) {
    std::lock_guard<std::mutex> hold(logLock);
    for (const std::string& line : logLines)
        if (line.rfind("web view refused a navigation the page started by itself: ", 0) == 0 &&
            line.find(part) != std::string::npos)
            return true;
    return false;
}

std::string logText() {
    std::lock_guard<std::mutex> hold(logLock);
    std::string out;
    for (const std::string& line : logLines) out += line + "\n";
    return out;
}

// The web engine's web processes running now.
std::vector<int> webProcesses() {
    std::vector<int> pids;
    for (const kvtest::ProcessEntry& child : kvtest::webEngineChildren())
        if (child.program.find("WebProcess") != std::string::npos) pids.push_back(child.pid);
    return pids;
}

// A web process started since `before` was taken; 0 when none.
int newWebProcess(const std::vector<int>& before) {
    for (int pid : webProcesses())
        if (std::find(before.begin(), before.end(), pid) == before.end()) return pid;
    return 0;
}

class HostilePages : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        logLines.clear();
        setLogSink(recordLog);
        rtWebSetOpener([this](const std::string& url) { opened.push_back(url); });
    }
    void TearDown() override {
        if (rtGuiAvailable()) {
            rtWebSetOpener({});
            rtWebSetPolicyCallback(0, {});
        }
        setLogSink(nullptr);
        GuiTest::TearDown();
    }
    int64_t openView(int x = 20) {
        window = rtWindowOpen(-1, x, 20, 600, 400, "hostile",
                              kWindowSystemMenu | kWindowTitleBar | kWindowSizeGadget);
        view = rtGadgetCreateWeb(-1, 0, 0, 600, 400, "");
        return view;
    }
    std::string page(const std::string& name, const std::string& html) {
        const std::string path = dir.file(name);
        kvtest::writeFile(path, "<meta charset='utf-8'>" + html);
        return "file://" + path;
    }

    // A window of two views on `url`; with `stop`, its web process stops answering once the page is
    // shown (as one caught in endless work would). Returns the window.
    static int64_t busyWindow(const std::string& url, bool stop) {
        const std::vector<int> before = webProcesses();
        const int64_t window =
            rtWindowOpen(-1, 40, 40, 500, 300, "busy", kWindowSystemMenu | kWindowTitleBar);
        const int64_t first = rtGadgetCreateWeb(-1, 0, 0, 500, 150, "");
        const int64_t second = rtGadgetCreateWeb(-1, 0, 150, 500, 150, "");
        EXPECT_TRUE(rtWebLoad(first, url));
        EXPECT_TRUE(rtWebLoad(second, url));
        if (stop) {
            EXPECT_TRUE(rtWebWaitLoaded(first, kvtest::kWaitLimitMs));
            const int pid = newWebProcess(before);
            EXPECT_GT(pid, 0);
            if (pid > 0) kill(pid, SIGSTOP);
        } else {
            EXPECT_TRUE(
                settleUntil([&] { return newWebProcess(before) != 0; }, kvtest::kWaitLimitMs));
        }
        return window;
    }

    kvtest::TempDir dir;
    int64_t window = 0, view = 0;
    std::vector<std::string> opened;
};

// One page of the table: what it holds and the pieces of the addresses it reaches for by itself
// (each refusal is logged with its address).
struct HostilePage {
    const char* name;
    std::string html;
    std::vector<std::string> refused;
    bool scripts = false;  // the page's scripts run, as in the compose window's editor
};

std::vector<HostilePage> hostilePages(const std::string& remote) {
    return {
        {"refresh to a loopback address",
         "<meta http-equiv='refresh' content='0;url=" + remote +
             "/refresh-€'><p>Lire la suite €</p>",
         {remote + "/refresh-"}},
        {"refresh to a web address in Cyrillic and Chinese",
         "<meta http-equiv='refresh' content='1; URL=https://пример.испытание/r2-中文'>"
         "<p dir='rtl'>\u202Eمرحبا שלום</p>",
         {"/r2-"}},
        {"refresh to a mail address",
         "<meta http-equiv='refresh' content='0;url=mailto:r3@example.org'>",
         {"mailto:r3@example.org"}},
        {"object",
         "<object data='" + remote + "/object' width='200' height='100'></object>",
         {remote + "/object"}},
        {"object of HTML",
         "<object type='text/html' data='https://example.org/object-html'></object>",
         {"https://example.org/object-html"}},
        {"embed",
         "<embed src='" + remote + "/embed' width='200' height='100'>",
         {remote + "/embed"}},
        {"inline frame", "<iframe src='" + remote + "/iframe'></iframe>", {remote + "/iframe"}},
        {"frame set",
         "<frameset cols='50%,50%'><frame src='" + remote +
             "/frame-one'><frame src='https://example.org/frame-two'></frameset>",
         {remote + "/frame-one", "https://example.org/frame-two"}},
        {"scripts that navigate",
         "<a id='a' href='" + remote + "/scripted-click'>a</a><form id='f' action='" + remote +
             "/form'><input name='q' value='Привет'></form><script>"
             "document.getElementById('a').click();"
             "document.getElementById('f').submit();"
             "window.open('https://example.org/window');"
             "</script>",
         {remote + "/scripted-click", remote + "/form"},
         true},
        {"remote pieces of a page",
         "<base href='" + remote + "/base/'><link rel='stylesheet' href='" + remote +
             "/style.css'><link rel='prefetch' href='" + remote + "/prefetch'><img src='" + remote +
             "/img.png'><video poster='" + remote +
             "/poster.png'></video>"
             "<svg><image href='" +
             remote + "/svg.png' width='10' height='10'/></svg><p>😀</p>",
         {}},
    };
}

// Pages that reach for addresses by themselves get nowhere: the opener is never started, the
// program's callback never asked, nothing connects; each refusal is logged. A link the user
// clicks still goes to the opener.
TEST_F(HostilePages, NothingLeavesThePageUntilTheUserClicksALink) {
    kvtest::LoopbackListener listener;
    ASSERT_NE(openView(), 0);
    std::vector<std::string> asked;
    rtWebSetPolicyCallback(view, [&](int64_t, const std::string& url) {
        asked.push_back(url);
        return 1;
    });
    for (const HostilePage& hostile : hostilePages(listener.url())) {
        SCOPED_TRACE(hostile.name);
        rtWebSetJavaScript(view, hostile.scripts ? 1 : 0);
        ASSERT_TRUE(rtWebLoad(view, page("page.html", hostile.html)));
        EXPECT_TRUE(rtWebWaitLoaded(view, kvtest::kWaitLimitMs));
        EXPECT_TRUE(settleUntil(
            [&] {
                for (const std::string& part : hostile.refused)
                    if (!refusalLogged(part)) return false;
                return true;
            },
            kvtest::kWaitLimitMs))
            << logText();
        EXPECT_EQ(opened, std::vector<std::string>{});
        EXPECT_EQ(asked, std::vector<std::string>{});
    }
    kvtest::screenshot(window, "hostile_page_remote_pieces");

    rtWebSetJavaScript(view, 0);
    ASSERT_TRUE(
        rtWebLoad(view, page("link.html", "<body style='margin:0'><a href='" + listener.url() +
                                              "/clicked?q=€' style='display:block;width:400px;"
                                              "height:200px;background:#1874cd;color:white'>"
                                              "Weiter → 继续</a></body>")));
    ASSERT_TRUE(rtWebWaitLoaded(view, kvtest::kWaitLimitMs));
    rtWindowActivate(window);
    ASSERT_TRUE(settleUntil([&] { return rtWindowActive() == window; }));
    kvtest::screenshot(window, "hostile_page_link");
    ASSERT_TRUE(rtTestPointerClick(window, 100, 100));
    ASSERT_TRUE(settleUntil([&] { return !opened.empty(); }, kvtest::kWaitLimitMs));
    const std::string clicked = listener.url() + "/clicked?q=%E2%82%AC";
    EXPECT_EQ(asked, std::vector<std::string>{clicked});
    EXPECT_EQ(opened, std::vector<std::string>{clicked});
    EXPECT_EQ(listener.connections(), 0);
}

bool noWebProcessLeft() {
    return webProcesses().empty();
}

// Reports and ends the web engine's helpers still running whose program names `kind`.
void endLeftovers(const std::string& kind) {
    for (const kvtest::ProcessEntry& child : kvtest::webEngineChildren()) {
        if (child.program.find(kind) == std::string::npos) continue;
        ADD_FAILURE() << "left running: " << child.pid << " " << child.program;
        kill(child.pid, SIGKILL);
    }
}

// Whatever the page does, the web process ends with its window: one busy with 100,000 elements
// never closed or with a body of 40 MB, and one that no longer answers at all. At the program's
// end (release all) every helper of the web engine ends, the network process too.
TEST_F(HostilePages, EveryWebProcessEndsWithItsWindow) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += i % 2 ? "<ul><li>" : "<p><b>€";
    std::string huge = "<p>";
    huge.reserve(40u << 20);
    while (huge.size() < (40u << 20)) huge += "Привет 中文 😀 שלום <b>x</b> ";
    const std::string deepPage = page("deep.html", deep);
    const std::string hugePage = page("huge.html", huge);
    const std::string small = page("small.html", "<p>Grüße, 你好</p>");
    const struct {
        const char* name;
        std::string url;
        bool stop;
    } cases[] = {{"100,000 elements never closed", deepPage, false},
                 {"a body of 40 MB", hugePage, false},
                 {"a web process that no longer answers", small, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t w = busyWindow(c.url, c.stop);
        rtWindowClose(w);
        EXPECT_TRUE(settleUntil(noWebProcessLeft, kvtest::kWaitLimitMs));
        endLeftovers("WebProcess");
    }

    busyWindow(deepPage, false);
    busyWindow(small, true);
    rtGuiReleaseAll();
    EXPECT_TRUE(
        settleUntil([] { return kvtest::webEngineChildren().empty(); }, kvtest::kWaitLimitMs));
    endLeftovers("");
}

}  // namespace
