// Web views: own pages, script results, page scripts off by default, the navigation rules, no
// remote loads, selection, screenshots and printing, a press the page did not use kept the view's;
// a closed window goes at once and takes its web process with it, whatever that process does.
#include "platform/gui/web_view.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "gui_fixture.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "support/foreign_window.h"
#include "support/program_in_group.h"
#include "support/temp_dir.h"
#include "support/wait_limit.h"
#include "support/web_process_stopper.h"
#include "support/window_leave_watch.h"
#include "toolkit_gui/screenshots.h"

using namespace rt;

namespace {

class WebViewTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        rtWebSetOpener([this](const std::string& url) { opened.push_back(url); });
        window = rtWindowOpen(-1, 20, 20, 600, 400, "web",
                              kWindowSystemMenu | kWindowTitleBar | kWindowSizeGadget);
        view = rtGadgetCreateWeb(-1, 10, 10, 580, 380, "");
        ASSERT_NE(view, 0);
    }
    void TearDown() override {
        if (rtGuiAvailable()) {
            rtWebSetOpener({});
            rtWebSetPolicyCallback(0, {});
        }
        GuiTest::TearDown();
    }
    // Writes a page and loads it the way the windows do: "file:///" + the absolute path.
    std::string show(const std::string& name, const std::string& html) {
        std::string path = dir.file(name);
        kvtest::writeFile(path, html);
        rtGadgetSetText(view, "file:///" + path);
        EXPECT_TRUE(rtWebWaitLoaded(view, kvtest::kWaitLimitMs));
        return path;
    }
    // Clicks an element of the page and returns once the view has handled what the click asked
    // of it: the page's process asks about a link's navigation before it answers the script, and
    // what that answer started (a load, a move within the page) reaches the view before the
    // answer to the next script.
    void click(const std::string& id) {
        bool ok = false;
        rtWebEvalSync(view, "document.getElementById('" + id + "').click(); 1", 5000, &ok);
        EXPECT_TRUE(ok) << id;
        answered(view);
    }
    static void answered(int64_t view) {
        bool ok = false;
        rtWebEvalSync(view, "1", 5000, &ok);
        EXPECT_TRUE(ok);
    }
    static std::string uriOf(const std::string& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string out = uri;
        g_free(uri);
        return out;
    }

    kvtest::TempDir dir;
    int64_t window = 0, view = 0;
    std::vector<std::string> opened;
};

TEST_F(WebViewTest, LoadsItsOwnPageAndReturnsScriptResults) {
    std::string path =
        show("page one.html",
             "<html><body style='background:#c00000'><p id='x'>hello</p></body></html>");
    EXPECT_EQ(rtGadgetGetText(view), uriOf(path));
    bool ok = false;
    EXPECT_EQ(rtWebEvalSync(view, "document.getElementById('x').textContent", 5000, &ok), "hello");
    EXPECT_TRUE(ok);
    EXPECT_EQ(rtWebEvalSync(view, "1 + 2"), "3");
    EXPECT_EQ(rtWebEvalSync(view, "undefined", 5000, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(rtWebEvalSync(view, "throw new Error('no')", 5000, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(rtWebEvalSync(12345, "1"), "");
}

TEST_F(WebViewTest, PageScriptsRunOnlyWhenTurnedOn) {
    std::string html =
        "<html><head><title>original</title></head><body>"
        "<script>document.title = 'script ran';</script><p onclick=\"document.title='clicked'\" "
        "id='p'>x</p></body></html>";
    show("scripted.html", html);
    EXPECT_FALSE(rtWebJavaScriptEnabled(view));
    EXPECT_EQ(rtWebEvalSync(view, "document.title"), "original");
    click("p");
    EXPECT_EQ(rtWebEvalSync(view, "document.title"), "original");

    rtWebSetJavaScript(view, 1);
    show("scripted.html", html);
    EXPECT_EQ(rtWebEvalSync(view, "document.title"), "script ran");
}

TEST_F(WebViewTest, ViewsOfOneWindowShareAProcessButNotTheirSettings) {
    int64_t second = rtGadgetCreateWeb(-1, 10, 200, 580, 190, "");
    ASSERT_NE(second, 0);
    rtWebSetJavaScript(second, 1);
    std::string html = "<title>original</title><script>document.title = 'script ran';</script>";
    kvtest::writeFile(dir.file("s.html"), html);
    ASSERT_TRUE(rtWebLoad(view, "file://" + dir.file("s.html")));
    ASSERT_TRUE(rtWebLoad(second, "file://" + dir.file("s.html")));
    ASSERT_TRUE(rtWebWaitLoaded(view, kvtest::kWaitLimitMs));
    ASSERT_TRUE(rtWebWaitLoaded(second, kvtest::kWaitLimitMs));
    EXPECT_EQ(rtWebEvalSync(view, "document.title"), "original");
    EXPECT_EQ(rtWebEvalSync(second, "document.title"), "script ran");

    // The second view follows the same rules.
    kvtest::writeFile(dir.file("l.html"),
                      "<a id='l' href='https://example.com/2'>l</a>"
                      "<a id='f' href='file:///etc/passwd'>f</a>");
    ASSERT_TRUE(rtWebLoad(second, "file://" + dir.file("l.html")));
    ASSERT_TRUE(rtWebWaitLoaded(second, kvtest::kWaitLimitMs));
    rtWebEvalSync(second,
                  "document.getElementById('l').click(); document.getElementById('f').click()");
    settleUntil([&] { return !opened.empty(); });
    answered(second);
    EXPECT_EQ(rtGadgetGetText(second), uriOf(dir.file("l.html")));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/2"});
}

// The view as a screen reader hears it take the keys: told of as focused once, at that moment,
// however it takes them. The toolkit also told of it when the window was next idle: a press that
// reached the page before then had the page's first link told of first, and a held Tab was told
// "Link One", then the message, then "Link Zwei", as though the message had the keys in between.
TEST_F(WebViewTest, AViewIsToldOfAsFocusedOnceWhenItTakesTheKeys) {
    const int64_t field = rtGadgetCreateString(-1, 10, 370, 200, 24, "");
    ASSERT_NE(field, 0);
    show("links.html",
         "<html><body><p>Grüße – <a href='https://example.org/1'>Link One</a> · "
         "<a href='https://example.org/2'>Link Zwei</a></p></body></html>");
    ASSERT_TRUE(drawn(window));
    GtkWidget* viewWidget = nullptr;
    rtGadgetFocus(view);
    ASSERT_TRUE(settleUntil([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next)
            if (gtk_window_is_active(GTK_WINDOW(t->data)) && rtGadgetFocused(window) == view)
                viewWidget = gtk_window_get_focus(GTK_WINDOW(t->data));
        g_list_free(toplevels);
        return viewWidget != nullptr;
    })) << "the window never had the keys";
    int told = 0;
    const gulong watch =
        g_signal_connect(gtk_widget_get_accessible(viewWidget), "state-change::focused",
                         G_CALLBACK(+[](AtkObject*, gchar*, gboolean focused, gpointer count) {
                             if (focused) ++*static_cast<int*>(count);
                         }),
                         &told);
    struct Way {
        const char* what;
        std::function<void()> take;
    };
    const Way ways[] = {
        {"given the focus", [&] { rtGadgetFocus(view); }},
        {"Tab from the field", [&] { EXPECT_TRUE(rtTestKey(window, 9)); }},
        {"Shift+Tab from the field", [&] { EXPECT_TRUE(rtTestKey(window, 9 | kShortcutShift)); }}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        rtGadgetFocus(field);
        ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == field; }));
        told = 0;
        way.take();
        ASSERT_EQ(rtGadgetFocused(window), view);
        EXPECT_EQ(told, 1) << "told of as it took the keys";
        // The toolkit's report, had it made one, would come before a later idle task.
        bool idle = false;
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer done) {
                *static_cast<bool*>(done) = true;
                return G_SOURCE_REMOVE;
            },
            &idle, nullptr);
        ASSERT_TRUE(settleUntil([&] { return idle; }));
        EXPECT_EQ(told, 1) << "told of again once the window was idle";
    }
    g_signal_handler_disconnect(gtk_widget_get_accessible(viewWidget), watch);
}

// The engine's accessible of a view is a socket for the page's objects with no state and no place
// of its own; a screen reader drops the news of such an object (Orca: "empty state set",
// "zombie"), so the message was never announced as it took the keys.
TEST_F(WebViewTest, AViewReportsWhatAWidgetWithTheKeysReports) {
    const int64_t field = rtGadgetCreateString(-1, 10, 370, 200, 24, "");
    ASSERT_NE(field, 0);
    show("states.html",
         "<html><body><p>Привет – 你好 – <a href='https://example.org/1'>Link</a>"
         "</p></body></html>");
    ASSERT_TRUE(drawn(window));
    rtGadgetFocus(view);
    ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == view; }));
    GtkWidget* viewWidget = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t; t = t->next)
            if (gtk_window_is_active(GTK_WINDOW(t->data)))
                viewWidget = gtk_window_get_focus(GTK_WINDOW(t->data));
        g_list_free(toplevels);
        return viewWidget != nullptr && gtk_widget_has_focus(viewWidget);
    })) << "the window never had the keys";
    AtkObject* accessible = gtk_widget_get_accessible(viewWidget);
    auto states = [&] {
        std::set<AtkStateType> found;
        AtkStateSet* set = atk_object_ref_state_set(accessible);
        for (int s = ATK_STATE_INVALID; s < ATK_STATE_LAST_DEFINED; ++s)
            if (atk_state_set_contains_state(set, AtkStateType(s))) found.insert(AtkStateType(s));
        g_object_unref(set);
        return found;
    };
    const std::set<AtkStateType> shown = {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                                          ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE};
    std::set<AtkStateType> withKeys = shown;
    withKeys.insert(ATK_STATE_FOCUSED);
    EXPECT_EQ(states(), withKeys);
    // Its place among the children of the widget that holds it, where a screen reader finds it.
    AtkObject* parent = atk_object_get_parent(accessible);
    ASSERT_NE(parent, nullptr);
    const gint place = atk_object_get_index_in_parent(accessible);
    ASSERT_GE(place, 0);
    AtkObject* there = atk_object_ref_accessible_child(parent, place);
    EXPECT_EQ(there, accessible);
    if (there) g_object_unref(there);
    rtGadgetFocus(field);
    ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == field; }));
    EXPECT_EQ(states(), shown) << "focused no more once the keys left";
}

TEST_F(WebViewTest, LinksFollowTheNavigationRules) {
    kvtest::writeFile(dir.file("other.html"), "<p>other</p>");
    std::string html =
        "<html><body>"
        "<a id='file' href='" +
        uriOf(dir.file("other.html")) +
        "'>file</a>"
        "<a id='passwd' href='file:///etc/passwd'>passwd</a>"
        "<a id='data' href='data:text/html,<p>injected</p>'>data</a>"
        "<a id='https' href='https://example.com/a'>https</a>"
        "<a id='upper' href='HTTPS://EXAMPLE.COM/B'>upper</a>"
        "<a id='mail' href='mailto:a@example.com'>mail</a>"
        "<a id='ftp' href='ftp://example.com/x'>ftp</a>"
        "<a id='blank' target='_blank' href='https://example.org/new'>new window</a>"
        "<a id='frag' href='#part'>anchor</a><p id='part'>part</p>"
        "</body></html>";
    std::string page = uriOf(show("links.html", html));

    for (const char* id : {"file", "passwd", "data", "ftp"}) {
        click(id);
        EXPECT_EQ(rtGadgetGetText(view), page) << id;
    }
    for (const char* id : {"https", "upper", "mail", "blank"}) click(id);
    settleUntil([&] { return opened.size() >= 4; });
    EXPECT_EQ(rtGadgetGetText(view), page);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://example.com/a", "https://example.com/B",
                                        "mailto:a@example.com", "https://example.org/new"}));
    click("frag");  // within the own page
    settleUntil([&] { return rtGadgetGetText(view) == page + "#part"; });
    EXPECT_EQ(rtGadgetGetText(view), page + "#part");
}

TEST_F(WebViewTest, ARealClickOnALinkGoesToTheOpener) {
    show("click.html",
         "<body style='margin:0'><a href='https://example.com/clicked' style='display:block;"
         "width:300px;height:100px;background:#00f'>link</a></body>");
    rtWindowActivate(window);
    ASSERT_TRUE(drawn(window));
    ASSERT_TRUE(rtTestPointerClick(window, 60, 40));
    settleUntil([&] { return !opened.empty(); });
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/clicked"});
}

TEST_F(WebViewTest, PolicyCallbackDecidesFirstAndIsNotAskedForOwnLoads) {
    std::vector<std::pair<int64_t, std::string>> asked;
    rtWebSetPolicyCallback(view, [&](int64_t v, const std::string& url) {
        asked.emplace_back(v, url);
        return url.find("refuse") == std::string::npos ? 1 : 0;
    });
    std::string html =
        "<a id='ok' href='https://example.com/fine'>ok</a>"
        "<a id='no' href='https://example.com/refuse'>no</a>"
        "<a id='ftp' href='ftp://example.com/allowed-by-callback'>ftp</a>";
    std::string page = uriOf(show("policy.html", html));
    EXPECT_TRUE(asked.empty());
    click("ok");
    click("no");
    click("ftp");
    settleUntil([&] { return asked.size() >= 3; });
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], std::make_pair(view, std::string("https://example.com/fine")));
    EXPECT_EQ(asked[1].second, "https://example.com/refuse");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/fine"});
    EXPECT_EQ(rtGadgetGetText(view), page);  // the callback cannot let ftp load here

    EXPECT_FALSE(rtWebLoad(view, "https://example.com/"));
    EXPECT_FALSE(rtWebLoad(view, "data:text/html,<p>x</p>"));
    EXPECT_FALSE(rtWebLoad(view, "file:relative.html"));
    EXPECT_TRUE(rtWebLoad(view, "about:blank"));
    EXPECT_TRUE(rtWebWaitLoaded(view, 5000));
    EXPECT_EQ(rtGadgetGetText(view), "about:blank");
}

TEST_F(WebViewTest, RemoteSubresourcesAreNeverRequested) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    fcntl(listener, F_SETFL, O_NONBLOCK);
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    rtWebSetJavaScript(view, 1);
    show("remote.html", "<html><head><link rel='stylesheet' href='" + base +
                            "/s.css'></head><body><img id='i' src='" + base +
                            "/i.png'><iframe src='" + base +
                            "/f.html'></iframe>"
                            "<script>fetch('" +
                            base +
                            "/x').catch(function(){ document.title = 'refused'; });</script>"
                            "</body></html>");
    // Every request the page made has come to an end: the document, its picture, style sheet and
    // frame are complete and the fetch was refused. A request let through would hang on the
    // listener, which never answers, and the test fail.
    settleUntil([&] {
        return rtWebEvalSync(view,
                             "document.readyState == 'complete' && "
                             "document.getElementById('i').complete && document.title") ==
               "refused";
    });
    EXPECT_EQ(rtWebEvalSync(view, "document.getElementById('i').naturalWidth"), "0");
    int accepted = accept(listener, nullptr, nullptr);
    EXPECT_LT(accepted, 0) << "the page reached a remote address";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    if (accepted >= 0) close(accepted);
    close(listener);
}

TEST_F(WebViewTest, SelectedTextAndScreenshotOfTheRenderedPage) {
    show("shot.html",
         "<html><body style='margin:0;background:#c00000;color:white'>"
         "<h1 id='t'>kessvo reader</h1></body></html>");
    EXPECT_EQ(rtGadgetGetItemText(view, 4), "");
    rtWebEvalSync(view, "window.getSelection().selectAllChildren(document.getElementById('t'))");
    EXPECT_EQ(rtGadgetGetItemText(view, 4), "kessvo reader");

    settleUntil([&] {
        int64_t shot = rtTestScreenshotImage(window);
        bool drawn = (rtImagePixel(shot, 300, 300) & 0xFFFFFF) == rtColorRgb(0xc0, 0, 0);
        rtImageFree(shot);
        return drawn;
    });
    kvtest::TempDir shots;
    std::string png = shots.file("window.png");
    ASSERT_EQ(rtTestScreenshot(window, png), 0);
    if (const char* keep = std::getenv("KV_GUI_SCREENSHOT_DIR"))
        rtTestScreenshot(window, std::string(keep) + "/web_view_window.png");
    int64_t image = rtImageLoad(-1, png);
    ASSERT_NE(image, 0);
    EXPECT_EQ(rtImagePixelWidth(image), 600);
    EXPECT_EQ(rtImagePixelHeight(image), 400);
    EXPECT_EQ(rtImagePixel(image, 300, 300) & 0xFFFFFF, rtColorRgb(0xc0, 0, 0));
    EXPECT_NE(rtImagePixel(image, 3, 3) & 0xFFFFFF, rtColorRgb(0xc0, 0, 0));  // outside the view
    rtImageFree(image);
}

TEST_F(WebViewTest, PrintsThePageToPdf) {
    show("print.html", "<html><body><h1>Print me</h1></body></html>");
    std::string pdf = dir.file("out.pdf");
    ASSERT_EQ(rtWebPrint(view, pdf), 0);
    EXPECT_EQ(kvtest::readFile(pdf).substr(0, 5), "%PDF-");
    rtTestQueuePrintFile(dir.file("queued.pdf"));
    ASSERT_EQ(rtWebPrint(view), 0);
    EXPECT_EQ(kvtest::readFile(dir.file("queued.pdf")).substr(0, 5), "%PDF-");
}

// A press the page does not use comes back from its process after the press itself; the focus
// may have left the view by then (a key that moves the focus sent right behind it, as on-screen
// keyboards send keys). That press is the view's: it goes to no other gadget, and the first key
// after the focus comes back reaches the page (the view once let it go by in its place). The
// presses carry the X server's time, as a keyboard's do: one without a time stamp cannot be told
// from a new one (see the next test).
TEST_F(WebViewTest, APressThePageDidNotUseStaysTheViewsAfterTheFocusLeft) {
    int64_t field = rtGadgetCreateString(-1, 10, 370, 200, 24, "");
    ASSERT_NE(field, 0);
    rtWebSetJavaScript(view, 1);
    show("keys.html",
         "<html><body><p>Nothing here takes a key</p><script>window.seen = [];"
         "document.addEventListener('keydown', function (e) { seen.push(e.key); });"
         "</script></body></html>");
    struct Case {
        const char* what;
        int key;
        const char* seen;  // by the page: that key, then the one typed after coming back
    };
    const Case cases[] = {{"a letter", 'x', "x,y"},
                          {"a Cyrillic letter", 0x0436, "\xD0\xB6,y"},
                          {"Escape", 27, "Escape,y"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtGadgetSetText(field, "");
        rtGadgetFocus(view);
        ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == view; }));
        rtWebEvalSync(view, "seen = []; 1");
        ASSERT_TRUE(rtTestKey(window, c.key, rtTestServerTime(window)));
        rtGadgetFocus(field);  // before the page's answer
        answered(view);        // the page's answer to the press came before this one
        EXPECT_EQ(rtGadgetGetText(field), "");
        rtGadgetFocus(view);
        ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == view; }));
        ASSERT_TRUE(rtTestKey(window, 'y', rtTestServerTime(window)));
        answered(view);
        EXPECT_EQ(rtWebEvalSync(view, "seen.join()"), c.seen);
    }
}

// A press the page used never comes back, and the view forgets it: an equal press that comes
// later, while a gadget of the window has the focus, is that gadget's (it once went to the page,
// which showed the letter twice, the gadget nothing). Presses without a time stamp, as synthetic
// keys and some input methods send them, are all equal; with one, an equal press is one of the
// same moment, as typing tools send several at once.
TEST_F(WebViewTest, AnEqualPressAfterOneThePageUsedLandsWhereTheFocusIs) {
    int64_t field = rtGadgetCreateString(-1, 10, 370, 200, 24, "");
    ASSERT_NE(field, 0);
    rtWebSetJavaScript(view, 1);
    show("field.html", "<html><body><input id='i'></body></html>");
    const auto typed = [&] { return rtWebEvalSync(view, "document.getElementById('i').value"); };
    struct Case {
        const char* what;
        bool stamped;
        int key;
        const char* text;
    };
    const Case cases[] = {{"without a time stamp", false, 'q', "q"},
                          {"a Cyrillic letter without a time stamp", false, 0x0436, "\xD0\xB6"},
                          {"of the same moment", true, 'q', "q"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtGadgetSetText(field, "");
        rtGadgetFocus(view);
        ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == view; }));
        rtWebEvalSync(view, "var i = document.getElementById('i'); i.value = ''; i.focus(); 1");
        const uint32_t time = c.stamped ? rtTestServerTime(window) : 0;
        ASSERT_TRUE(rtTestKey(window, c.key, time));
        answered(view);
        ASSERT_EQ(typed(), c.text);
        rtGadgetFocus(field);
        ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == field; }));
        ASSERT_TRUE(rtTestKey(window, c.key, time));
        answered(view);
        EXPECT_EQ(rtGadgetGetText(field), c.text);
        EXPECT_EQ(typed(), c.text);
    }
}

// --- closing while the web process hangs ---

// What a closed window promises, however its web process hangs: it is off the screen within a
// second of the close request, and its process is gone within three (nothing waits for it) once
// the engine knows it. One still starting is left to end by itself once started, or with the
// program, which ends within two seconds of its last window.
constexpr auto kWindowGoneLimit = std::chrono::milliseconds(1000);
constexpr int kProcessGoneLimitMs = 3000;
constexpr auto kProgramEndLimit = std::chrono::milliseconds(2000);

using Clock = std::chrono::steady_clock;

// The web processes of this program started since `before`.
std::vector<int> startedSince(const std::vector<int>& before) {
    std::vector<int> started;
    for (int pid : kvtest::webProcessesOf(::getpid()))
        if (std::find(before.begin(), before.end(), pid) == before.end()) started.push_back(pid);
    return started;
}

bool allGone(const std::vector<int>& pids) {
    const std::vector<int> now = kvtest::webProcessesOf(::getpid());
    return std::none_of(pids.begin(), pids.end(), [&](int pid) {
        return std::find(now.begin(), now.end(), pid) != now.end();
    });
}

// A process a failed case left stopped is woken, never killed: a process that has not told the
// engine its number yet would take the test program with it. Woken, it ends by itself.
void wakeLeftovers(const std::vector<int>& pids) {
    for (int pid : kvtest::webProcessesOf(::getpid()))
        if (std::find(pids.begin(), pids.end(), pid) != pids.end()) {
            ADD_FAILURE() << "web process " << pid << " outlived its window";
            ::kill(pid, SIGCONT);
        }
}

class ClosingWebViewTest : public WebViewTest {
  protected:
    // Runs `start` (a call that makes the engine start a web process) and stops the process as
    // it appears, before it has told the engine who it is; its number, 0 when none appeared.
    // `again` is repeated while none has appeared.
    static int startStopped(const std::function<void()>& start,
                            const std::function<void()>& again = {}) {
        kvtest::WebProcessStopper stopper;
        start();
        // The toolkit may work meanwhile: the process stops itself before its first act.
        settleUntil([&] {
            if (!stopper.stopped().empty()) return true;
            if (again) again();
            return false;
        });
        const std::vector<kvtest::WebProcessStopper::Stopped> stopped = stopper.stopped();
        if (stopped.empty()) return 0;
        EXPECT_EQ(stopped.size(), 1u);
        EXPECT_TRUE(stopped[0].starting)
            << "the process told the engine its number before it was stopped";
        return stopped[0].pid;
    }

    // The X window of this program titled `title`, once the window manager shows it.
    static Window shownWindow(const std::string& title) {
        Window shown = 0;
        settleUntil([&] { return (shown = kvtest::windowOfProcess(::getpid(), 0, title)) != 0; });
        return shown;
    }

    // Asks the window manager to close the window titled `title`, as its close box does, and
    // answers the request as the windows' loop does, with rtWindowClose. How long after the
    // request the window left the screen.
    Clock::duration closeThroughWindowManager(int64_t closing, const std::string& title) {
        const Window shown = shownWindow(title);
        EXPECT_NE(shown, 0u) << title;
        kvtest::WindowLeaveWatch watch{uint32_t(shown)};
        const Clock::time_point asked = Clock::now();
        EXPECT_TRUE(kvtest::askWindowManagerToClose(shown));
        EXPECT_EQ(waitFor(kEventCloseWindow).window, closing);
        EXPECT_EQ(rtWindowClose(closing), 0);
        EXPECT_TRUE(settleUntil([&] { return watch.left().has_value(); }));
        return watch.left().value_or(Clock::time_point::max()) - asked;
    }
};

// The web process hangs (stopped) at each point of its life: as it appears, before it has told
// the engine who it is (the engine would end the whole program if such a process died), with a
// page loading or none ever loaded; once its page is shown; and as a reload starts a new one, the
// first having died. The window is closed through the window manager: it goes at once and the
// program goes on. A process the engine knows goes with its window; one still starting, once it
// runs again, has told the engine who it is and ends by itself.
TEST_F(ClosingWebViewTest, AClosedWindowGoesAtOnceWhateverItsWebProcessDoes) {
    rtWindowClose(window);  // the fixture's own window stays out of the way
    kvtest::writeFile(dir.file("page.html"),
                      "<meta charset='utf-8'><p>Grüße € Привет 你好 שלום 😀</p>");
    const std::string page = "file://" + dir.file("page.html");
    enum class Hang { AsItAppears, NoPage, AfterItsPage, AfterAReload };
    const struct {
        const char* name;
        Hang hang;
    } cases[] = {{"stopped as it appears, a page loading", Hang::AsItAppears},
                 {"stopped as it appears, no page ever loaded", Hang::NoPage},
                 {"stopped after its page was shown", Hang::AfterItsPage},
                 {"stopped as a reload starts it again", Hang::AfterAReload}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = "closing " + std::to_string(++number) + " – закрыть 关闭";
        const int64_t closing =
            rtWindowOpen(-1, 40, 40, 400, 300, title, kWindowSystemMenu | kWindowTitleBar);
        const std::vector<int> before = kvtest::webProcessesOf(::getpid());
        int64_t own = 0;
        // The engine starts the view's process with the view.
        const auto makeView = [&] {
            own = rtGadgetCreateWeb(-1, 0, 0, 400, 300, "");
            ASSERT_NE(own, 0);
            ASSERT_TRUE(drawn(closing));
        };
        int hanging = 0;
        if (c.hang == Hang::AsItAppears) {
            hanging = startStopped([&] {
                makeView();
                ASSERT_TRUE(rtWebLoad(own, page));
            });
        } else if (c.hang == Hang::NoPage) {
            hanging = startStopped(makeView);
        } else {
            makeView();
            ASSERT_TRUE(rtWebLoad(own, page));
            ASSERT_TRUE(rtWebWaitLoaded(own, kWaitLimitMs));
            rtTestScreenshot(closing, kvtest::screenshotPath("web_view_closing_shown_" +
                                                             std::to_string(number)));
            const std::vector<int> first = startedSince(before);
            ASSERT_EQ(first.size(), 1u);
            if (c.hang == Hang::AfterItsPage) {
                ::kill(first[0], SIGSTOP);
                hanging = first[0];
            } else {
                // The page's process dies; a reload starts another once the view has learnt of
                // the death (a load asked before goes to the dead process).
                ::kill(first[0], SIGKILL);
                ASSERT_TRUE(settleUntil([&] { return allGone(first); }, kWaitLimitMs));
                const auto reload = [&] { ASSERT_TRUE(rtWebLoad(own, page)); };
                hanging = startStopped(reload, reload);
            }
        }
        ASSERT_NE(hanging, 0);
        rtTestScreenshot(closing,
                         kvtest::screenshotPath("web_view_closing_" + std::to_string(number)));

        EXPECT_LT(closeThroughWindowManager(closing, title), kWindowGoneLimit);
        if (c.hang != Hang::AfterItsPage) ::kill(hanging, SIGCONT);
        EXPECT_TRUE(settleUntil([&] { return allGone({hanging}); }, kProcessGoneLimitMs));
        wakeLeftovers({hanging});
    }

    // The engine is well: a new window shows its page.
    const int64_t after = rtWindowOpen(-1, 40, 40, 400, 300, "after", kWindowTitleBar);
    const int64_t fresh = rtGadgetCreateWeb(-1, 0, 0, 400, 300, "");
    ASSERT_TRUE(rtWebLoad(fresh, page));
    ASSERT_TRUE(rtWebWaitLoaded(fresh, kWaitLimitMs));
    EXPECT_NE(rtWebEvalSync(fresh, "document.body.innerText").find("Привет"), std::string::npos);
    rtWindowClose(after);
}

// The program the case below starts: windows whose web processes hang at each point, one of them
// closed before the end. It writes their numbers to the file KV_WEB_VIEW_ENDING names once the
// last window is about to go, then releases all and ends as a program does (exit). Run only as
// that child.
TEST_F(ClosingWebViewTest, DISABLED_EndingProgram) {
    const char* report = std::getenv("KV_WEB_VIEW_ENDING");
    ASSERT_NE(report, nullptr) << "run only by TheProgramsEndLeavesNoProcessOfIt";
    kvtest::writeFile(dir.file("page.html"),
                      "<meta charset='utf-8'><p>€ 中文 Ωμέγα 🙂</p>");
    const std::string url = "file://" + dir.file("page.html");
    enum class Hang { OnceShown, AsItAppearsClosed, AsItAppearsOpen };
    std::string hanging;
    int64_t closed = 0;
    for (const Hang hang : {Hang::OnceShown, Hang::AsItAppearsClosed, Hang::AsItAppearsOpen}) {
        const int number = int(hang);
        const int64_t w = rtWindowOpen(-1, 40 + 30 * number, 40, 300, 200,
                                       "ending " + std::to_string(number) + " – конец 结束",
                                       kWindowSystemMenu | kWindowTitleBar);
        int64_t own = 0;
        const auto makeView = [&] {
            own = rtGadgetCreateWeb(-1, 0, 0, 300, 200, "");
            ASSERT_TRUE(drawn(w));
            ASSERT_TRUE(rtWebLoad(own, url));
        };
        int pid = 0;
        if (hang == Hang::OnceShown) {
            const std::vector<int> before = kvtest::webProcessesOf(::getpid());
            makeView();
            ASSERT_TRUE(rtWebWaitLoaded(own, kWaitLimitMs));
            const std::vector<int> started = startedSince(before);
            ASSERT_EQ(started.size(), 1u);
            pid = started[0];
            ::kill(pid, SIGSTOP);
        } else {
            pid = startStopped(makeView);
            ASSERT_NE(pid, 0);
        }
        rtTestScreenshot(w,
                         kvtest::screenshotPath("web_view_program_end_" + std::to_string(number)));
        if (hang == Hang::AsItAppearsClosed) closed = w;
        hanging += std::to_string(pid) + " ";
    }
    EXPECT_EQ(rtWindowClose(closed), 0);
    kvtest::writeFile(report + std::string(".part"), hanging + "\n");
    ASSERT_EQ(std::rename((report + std::string(".part")).c_str(), report), 0);
    const Clock::time_point start = Clock::now();
    rtGuiReleaseAll();
    EXPECT_LT(Clock::now() - start, kProgramEndLimit);
}

// The program ends while its web processes hang at each point: one stopped once its page is
// shown, two stopped as they appear, before they have told the engine who they are (one of their
// windows closed before the end, the other still open). The program ends normally within two
// seconds of its last window, and no process of it is left, the network process included.
TEST_F(ClosingWebViewTest, TheProgramsEndLeavesNoProcessOfIt) {
    kvtest::OrphansTakenIn orphans;
    const std::string report = dir.file("hanging");
    const std::string output = dir.file("program.out");
    const pid_t program = orphans.group =
        kvtest::startInOwnGroup({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=ClosingWebViewTest.DISABLED_EndingProgram"},
                                output, {"KV_WEB_VIEW_ENDING=" + report});
    ASSERT_NE(program, 0);
    int status = -1;
    const auto ended = [&] {
        int s = 0;
        if (::waitpid(program, &s, WNOHANG) != program) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        return true;
    };
    // The numbers are written at once and whole (a file renamed into place).
    EXPECT_TRUE(settleUntil([&] { return !kvtest::readFile(report).empty() || ended(); }));
    const Clock::time_point lastWindow = Clock::now();
    const bool end = status != -1 || settleUntil(ended);
    const Clock::time_point programEnd = Clock::now();
    ASSERT_TRUE(end) << kvtest::readFile(output);
    EXPECT_EQ(status, 0) << kvtest::readFile(output);
    const std::string hanging = kvtest::readFile(report);
    EXPECT_NE(hanging, "") << kvtest::readFile(output);
    EXPECT_LT(programEnd - lastWindow, kProgramEndLimit);
    EXPECT_TRUE(settleUntil([&] { return kvtest::processesOfGroup(program).empty(); },
                            kProcessGoneLimitMs));
    for (const kvtest::ProcessEntry& left : kvtest::processesOfGroup(program))
        ADD_FAILURE() << "left running: " << left.pid << " " << left.program << " (" << left.state
                      << "; hanging: " << hanging << ")";
}

}  // namespace
