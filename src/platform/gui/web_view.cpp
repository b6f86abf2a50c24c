#include "platform/gui/web_view.h"

#include <dirent.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "platform/gui/gui_internal.h"
#include "platform/gui/web_view_reading.h"
#include "platform/gui/windows.h"
#include "platform/log_sink.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace rt::gui {

// A key press as the engine hands it back: the same time, key, symbol and modifiers; numbered in
// the order the view passed its presses to the page.
struct PressSeen {
    uint64_t number = 0;
    guint32 time = 0;
    guint16 keycode = 0;
    guint keyval = 0;
    guint modifiers = 0;
};

struct WebData {
    int64_t handle = 0;
    bool alive = true;
    bool asksPolicy = false;
    bool javascript = false;
    bool editor = false;  // told of by its page's text, not as the view (rtWebSetEditorRole)
    bool loading = false;
    std::string pendingUri;          // the program's load in progress
    std::set<std::string> ownPages;  // local paths the program loaded
    WebKitSettings* settings = nullptr;
    WebKitUserContentManager* content = nullptr;  // the view's own; not owned
    WebKitUserScript* tabRound = nullptr;         // owned; installed while page scripts are off
    GdkEvent* lastTab = nullptr;                  // owned; the last Tab press the view took
    // The presses the view passed to its page that the engine has not answered yet, as far as the
    // view knows, oldest first: any of them may still come back unused (see
    // pressReturnsToItsView). Bounded by kPressesAwaitingAnswer.
    std::deque<PressSeen> awaitingAnswer;
    uint64_t pressesPassed = 0;  // numbers the presses
    bool askingPage = false;     // a question to the page is on its way (askPageAfterPresses)
};

}  // namespace rt::gui

namespace rt {

using namespace gui;

namespace {

WebPolicyCallback& policyCallback() {
    static WebPolicyCallback callback;
    return callback;
}

WebOpener& opener() {
    static WebOpener o;
    return o;
}

void openWithSystem(const std::string& url) {
    if (opener()) {
        opener()(url);
        return;
    }
    if (const int status = startDetached({"xdg-open", url}, ""); status != 0)
        rt::platformLog(rt::kPlatformLogWarning,
                        "cannot start xdg-open (status " + std::to_string(status) + ")");
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

gboolean wakeUp(gpointer) {
    return G_SOURCE_CONTINUE;
}

// Lets the toolkit work until `done` is true or the time runs out.
template <class Done>
bool iterateUntil(Done done, int timeoutMs) {
    gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    guint ticker = g_timeout_add(10, wakeUp, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(ticker);
    return done();
}

// Every remote load is blocked; local schemes are let through.
const char* kBlockRules = R"json([
 {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
 {"trigger": {"url-filter": "^file:"}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])json";

struct FilterCompile {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
};

void onFilterSaved(GObject* store, GAsyncResult* result, gpointer data) {
    auto* compile = static_cast<FilterCompile*>(data);
    GError* error = nullptr;
    compile->filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (error) {
        rt::platformLog(rt::kPlatformLogCritical,
                        std::string("web content filter failed: ") + error->message);
        g_error_free(error);
    }
    compile->done = true;
}

void removeTree(const std::string& folder) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (dir) {
        while (const gchar* name = g_dir_read_name(dir)) {
            std::string path = folder + "/" + name;
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
                !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK))
                removeTree(path);
            else
                g_unlink(path.c_str());
        }
        g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
}

// The compiled rules, made once per run in a private folder that is removed afterwards.
WebKitUserContentFilter* blockFilter() {
    static bool tried = false;
    static WebKitUserContentFilter* filter = nullptr;
    if (tried) return filter;
    tried = true;
    gchar* folder = g_dir_make_tmp("kv-webfilter-XXXXXX", nullptr);
    if (!folder) return nullptr;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
    GBytes* rules = g_bytes_new_static(kBlockRules, strlen(kBlockRules));
    // Kept alive when the compilation outlasts the wait: its callback still writes into it.
    auto* compile = new FilterCompile;
    webkit_user_content_filter_store_save(store, "kv-remote", rules, nullptr, onFilterSaved,
                                          compile);
    iterateUntil([&] { return compile->done; }, 10000);
    g_bytes_unref(rules);
    if (compile->done) {
        filter = compile->filter;
        delete compile;
    }
    g_object_unref(store);
    removeTree(folder);
    g_free(folder);
    return filter;
}

// --- the engine's helper processes ---
//
// A window's last view asks the engine to end its web process. The engine kills a process that
// has told it its number (the process's first act, over a socket of its own); one still starting
// it only forgets, and that process ends by itself once it has told its number. Should a process
// die before telling, the engine takes that for a failed start and ends the whole program: so a
// process that never tells (it hangs in its first moments, or was stopped) cannot be ended while
// the program runs, and is left alone until its end.
//
// At the end, an exit handler kills every helper of the engine still running, the network process
// too. That is safe: the engine learns of a helper's death only in a callback that the main loop
// runs on the windows' thread (a still-starting process killed while that thread ran no loop for
// three seconds went unnoticed until the loop ran again), and the program ends with exit() on
// that thread once its windows are closed; exit() never returns to a loop. Called on another
// thread the handler touches nothing: the windows' thread may be running the loop at that moment.

// A file of /proc read with plain calls: the process may end while it is read.
std::string readProcFile(const std::string& path) {
    std::string text;
    UniqueFd file = openForReading(path);
    if (!file.valid()) return text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

// True when the process numbered `pid` is a running child of this program started from one of
// the engine's helper programs (WebKitWebProcess, WebKitNetworkProcess).
bool isEngineHelper(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = readProcFile(base + "/stat");
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    char stateLetter = '?';
    int parent = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d", &stateLetter, &parent) != 2 ||
        parent != ::getpid() || stateLetter == 'Z' || stateLetter == 'X')
        return false;
    const std::string line = readProcFile(base + "/cmdline");
    const std::string program = line.substr(0, line.find('\0'));
    return program.substr(program.rfind('/') + 1).rfind("WebKit", 0) == 0;
}

bool hasEnded(const UniqueFd& process) {
    pollfd ask{process.get(), POLLIN, 0};
    return ::poll(&ask, 1, 0) != 0;
}

void endEngineHelpers() {
    if (!rtGuiIsMainThread()) return;
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // /proc is read after the process was taken hold of, and believed only while that
        // process still runs: until it ends, no other process can be given its number.
        UniqueFd process(int(::syscall(SYS_pidfd_open, pid, 0)));
        if (process.valid() && isEngineHelper(pid) && !hasEnded(process))
            ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    }
    ::closedir(proc);
}

void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// The context of every view, made with the first one and dropped when the toolkit releases all
// (its network process goes with it).
WebKitWebContext* context = nullptr;

WebKitWebContext* sharedContext() {
    if (context) return context;
    // Registered after the windows' state was made (a view needs it): the handler, which asks
    // that state for the windows' thread, runs before it goes.
    [[maybe_unused]] static const int endsHelpers = std::atexit(endEngineHelpers);
    context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // A second fence behind the content filter: any remote request goes to a closed loopback port.
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    webkit_network_proxy_settings_free(proxy);
    g_signal_connect(context, "download-started", G_CALLBACK(onDownload), nullptr);
    return context;
}

void setBool(WebKitSettings* settings, const char* name, gboolean value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name))
        g_object_set(settings, name, value, nullptr);
}

WebKitSettings* newSettings() {
    WebKitSettings* s = webkit_settings_new();
    setBool(s, "enable-javascript", TRUE);          // the program's own scripts
    setBool(s, "enable-javascript-markup", FALSE);  // the page's scripts, until turned on
    setBool(s, "javascript-can-open-windows-automatically", FALSE);
    setBool(s, "javascript-can-access-clipboard", FALSE);
    setBool(s, "enable-developer-extras", FALSE);
    setBool(s, "enable-html5-database", FALSE);
    setBool(s, "enable-html5-local-storage", FALSE);
    setBool(s, "enable-webgl", FALSE);
    setBool(s, "enable-webaudio", FALSE);
    setBool(s, "enable-media", FALSE);
    setBool(s, "enable-mediasource", FALSE);
    setBool(s, "enable-media-stream", FALSE);
    setBool(s, "enable-webrtc", FALSE);
    setBool(s, "enable-page-cache", FALSE);
    setBool(s, "allow-file-access-from-file-urls", FALSE);
    setBool(s, "allow-universal-access-from-file-urls", FALSE);
    setBool(s, "allow-modal-dialogs", FALSE);
    return s;
}

// --- the keyboard round inside a page ---
//
// A page without scripts of its own walks Tab's round itself, in the program's isolated world:
// the page is one stop (the document, nothing in it focused), then its links and controls in
// Tab order; Shift+Tab walks the same stops backwards. At either end the page hands the keys to
// the window, which moves the focus on from the view; a view entered by Tab starts at the
// page's start, one entered by Shift+Tab at its last stop.
//
// The engine's own walk is not used: at the end of a page it moves the focus out of the view
// and also hands the same press back; the window drops that second delivery (or the focus would
// move two stops), but the view, which sent it back, then still expects it and passes its next
// press (whenever it comes) to the window instead of the page: the next Tab into the page went
// past all its links. Every Tab and Shift+Tab reaching such a page is now used by the page (so
// none comes back), and what the page does is told to the window in order, over one message
// channel: "moved" within the page, "document" (back on the page itself), "on" and "back" (the
// window moves the focus on from the view), "again" (a press that reached the page after it had
// handed the keys on: the window gives it to whatever has the focus now).
//
// The page's own markup must not take part: the document's named elements (an image or a form
// called "querySelectorAll" or "activeElement") stand before the document's own properties, and a
// form's named controls before the form's, in this world as in the page's. So the walk calls
// only what it took from the prototypes when it was installed, before the page's markup existed,
// and a walk that fails all the same hands the key on to the window, never keeping it: the page
// is then left as its last stop would be.
//
// A click into the page's text moves the walk's start there, as a browser does: Tab goes to the
// first stop after the click, Shift+Tab to the last one before it.
constexpr const char* kTabRoundChannel = "kvTabRound";
constexpr const char* kTabRoundWorld = "kessvo";
const char* kTabRoundScript = R"js((function () {
  if (window.kvTabRound) return;
  // (object, arguments...) -> the prototype's function or getter called on the object; null when
  // the engine has none of that name.
  function taken(proto, name) {
    for (var p = proto; p; p = Object.getPrototypeOf(p)) {
      var d = Object.getOwnPropertyDescriptor(p, name);
      var f = d && (d.get || d.value);
      if (f) return function () { return Function.prototype.call.apply(f, arguments); };
    }
    return null;
  }
  function element(proto) {
    return { tabIndex: taken(proto, "tabIndex"), focus: taken(proto, "focus"),
             blur: taken(proto, "blur") };
  }
  var html = element(HTMLElement.prototype);
  var svg = element(SVGElement.prototype);
  var activeElement = taken(Document.prototype, "activeElement");
  var bodyOf = taken(Document.prototype, "body");
  var selectAll = taken(Document.prototype, "querySelectorAll");
  var caretAt = taken(Document.prototype, "caretRangeFromPoint");
  var clientRects = taken(Element.prototype, "getClientRects");
  var matches = taken(Element.prototype, "matches");
  var comparePoint = taken(Range.prototype, "comparePoint");
  var setStartBefore = taken(Range.prototype, "setStartBefore");
  var computedStyle = window.getComputedStyle;
  var nextFrame = window.requestAnimationFrame;
  var later = window.setTimeout;
  var channel = window.webkit.messageHandlers.kvTabRound;
  function kind(e) {
    var k = e instanceof HTMLElement ? html : e instanceof SVGElement ? svg : null;
    return k && k.tabIndex && k.focus && k.blur ? k : null;
  }
  var handedOn = false;
  var clickedAt = null;  // the walk's start after a click into the text: a collapsed range
  function stops() {
    var found = selectAll(document,
      "a[href], area[href], button, input, select, textarea, iframe, summary, " +
      "[tabindex], [contenteditable]");
    var list = [];
    for (var i = 0; i < found.length; ++i) {
      var e = found[i];
      var k = kind(e);
      if (!k) continue;
      var index = k.tabIndex(e);
      if (index < 0 || matches(e, ":disabled") || !clientRects(e).length) continue;
      if (computedStyle.call(window, e).visibility !== "visible") continue;
      list.push({ e: e, at: i, order: index > 0 ? index : Infinity });
    }
    list.sort(function (a, b) { return a.order - b.order || a.at - b.at; });
    return list.map(function (s) { return s.e; });
  }
  function tell(what) { channel.postMessage(what); }
  function leaveElement() {
    var a = activeElement(document);
    var k = a && a !== bodyOf(document) ? kind(a) : null;
    if (k) k.blur(a);
  }
  function isTab(e) {
    // Shift+Tab comes as the left tab key, which the engine may name otherwise.
    return (e.key === "Tab" || e.keyCode === 9) && !e.ctrlKey && !e.altKey && !e.metaKey;
  }
  // The stop a press goes to from the click's place: the first after it, or the last before it.
  function fromClick(list, back) {
    var at = clickedAt;
    clickedAt = null;
    if (!back) {
      for (var i = 0; i < list.length; ++i)
        if (comparePoint(at, list[i], 0) > 0) return i;
      return list.length;
    }
    for (var j = list.length - 1; j >= 0; --j)
      if (comparePoint(at, list[j], 0) < 0) return j;
    return -1;
  }
  function handOn(back) {
    clickedAt = null;
    handedOn = true;
    try { leaveElement(); } catch (failure) {}
    tell(back ? "back" : "on");
  }
  function walk(back) {
    if (handedOn) { tell("again"); return; }
    var list = stops();
    var at = list.indexOf(activeElement(document));
    var next;
    if (at < 0 && clickedAt) {
      next = fromClick(list, back);
    } else {
      clickedAt = null;
      if (back && at === 0) { leaveElement(); tell("document"); return; }
      next = back ? (at < 0 ? -1 : at - 1) : at + 1;
    }
    if (next < 0 || next >= list.length) {
      handOn(back);
      return;
    }
    kind(list[next]).focus(list[next]);
    tell("moved");
  }
  function step(back) {
    try { walk(back); } catch (failure) { handOn(back); }
  }
  // The engine tells a screen reader of a stop taken after the page's next rendering, and of the
  // last stop only when several are taken in one moment: presses that came together (a held key
  // on a busy machine, whose page got them all at once) left stops untold. So after each press
  // the next waits until the stop it reached has been told, in order.
  var waiting = [];
  var telling = false;
  var visibility = taken(Document.prototype, "visibilityState");
  function afterRendering(then) {
    var done = false;
    function once() { if (!done) { done = true; then(); } }
    if (visibility && visibility(document) !== "visible") {
      later.call(window, once, 0);  // a page not shown is not rendered, nor told of
      return;
    }
    nextFrame.call(window, function () {
      nextFrame.call(window, function () { later.call(window, once, 20); });
    });
    later.call(window, once, 2000);  // nor is a page whose window went away meanwhile
  }
  function tellTaken() {
    if (handedOn) {
      // The window has the keys and tells of its own stops; presses that came meanwhile are
      // its own.
      while (waiting.length) step(waiting.shift());
      return;
    }
    telling = true;
    afterRendering(told);
  }
  function press(back) {
    if (enterAtEnd()) waiting.unshift(back);  // the press goes on from the stop entered
    else step(back);
    tellTaken();
  }
  function told() {
    telling = false;
    if (!waiting.length) return;
    var back = waiting.shift();
    try { press(back); } catch (failure) { try { handOn(back); } catch (alsoFailed) {} }
  }
  document.addEventListener("keydown", function (e) {
    if (!isTab(e)) return;
    var back = e.shiftKey;
    try {
      if (telling) waiting.push(back);
      else press(back);
    } catch (failure) {
      // Not even the window could be told: the engine's own walk takes the press.
      try { handOn(back); } catch (alsoFailed) { return; }
    }
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
  document.addEventListener("keyup", function (e) {
    if (isTab(e)) { e.preventDefault(); e.stopImmediatePropagation(); }
  }, true);
  // The keys are the page's again once the user clicks into it or its view gets the focus; a
  // click on the text (not on a stop, which takes the focus) is where the walk goes on from.
  document.addEventListener("mousedown", function (e) {
    handedOn = false;
    atEnd = false;
    clickedAt = null;
    try {
      clickedAt = caretAt ? caretAt(document, e.clientX, e.clientY) : null;
      if (!clickedAt && e.target) {
        clickedAt = new Range();
        setStartBefore(clickedAt, e.target);
      }
    } catch (failure) {
      clickedAt = null;
    }
  }, true);
  // Told by the window as its view takes the keys, in order with the presses that follow (the
  // page's own news of its focus came after them: in a burst of presses, those that had gone on
  // to the window's stops were taken for the page's again, and lost).
  window.kvTabRoundKeys = function () { handedOn = false; };
  // Entered backwards, the page's last stop takes the focus once the window has told a screen
  // reader of the view (it does so when idle), or at the next key: so the stop is heard after
  // the view, not before it.
  var atEnd = false;
  function enterAtEnd() {
    if (!atEnd) return false;
    atEnd = false;
    var list = stops();
    if (!list.length) return false;
    kind(list[list.length - 1]).focus(list[list.length - 1]);
    return true;
  }
  window.kvTabRound = function (back) {
    handedOn = false;
    clickedAt = null;
    try { leaveElement(); } catch (failure) {}
    atEnd = back;
  };
  window.kvTabRoundAtEnd = function () {
    try {
      if (telling || !enterAtEnd()) return false;
      tellTaken();
      return true;
    } catch (failure) {
      return false;
    }
  };
  // For a screen reader (see web_view_reading.h): the caret goes to the start of the text once
  // the view has been told of, unless it is in the body already or a stop of the page has the
  // focus. The window is asked to put it there ("caret"): it does so with the caret hidden, as a
  // shown caret put into a link takes the link for the focus (Tab would then go on from it). A
  // caret already at the start is moved off and back: the screen reader follows a caret that
  // moves.
  var contains = taken(Node.prototype, "contains");
  var treeWalker = taken(Document.prototype, "createTreeWalker");
  var nextNode = taken(TreeWalker.prototype, "nextNode");
  var selectionOf = window.getSelection;
  var focusNode = taken(Selection.prototype, "focusNode");
  var focusOffset = taken(Selection.prototype, "focusOffset");
  var collapse = taken(Selection.prototype, "collapse");
  var notBlank = /\S/;
  var caretFor = null;  // the text the caret is to go to, once the window asks
  function firstText(body) {
    var walker = treeWalker(document, body, 4 /* text */, {
      acceptNode: function (n) { return notBlank.test(n.data) ? 1 : 3; }
    });
    return nextNode(walker);
  }
  // The text the caret goes to now: none where a stop has the focus or the caret is in the body.
  function textForCaret() {
    var body = bodyOf(document);
    if (!body) return null;
    var a = activeElement(document);
    if (a && a !== body) return null;
    var at = focusNode(selectionOf.call(window));
    return at && contains(body, at) ? null : firstText(body);
  }
  window.kvReadAloud = function () {
    try {
      if (!textForCaret()) return;
      afterRendering(function () {
        try {
          caretFor = textForCaret();
          if (caretFor) tell("caret");
        } catch (failure) {}
      });
    } catch (failure) {}
  };
  window.kvPlaceCaret = function () {
    var text = caretFor;
    caretFor = null;
    try {
      if (!text || textForCaret() !== text) return;
      var selection = selectionOf.call(window);
      if (focusNode(selection) === text && focusOffset(selection) === 0)
        collapse(selection, text, Math.min(1, text.data.length));
      collapse(selection, text, 0);
    } catch (failure) {}
  };
})();)js";

GadgetRec* webGadget(int64_t view) {
    GadgetRec* g = findGadget(view);
    return g && g->kind == GadgetKind::WebView && g->web ? g : nullptr;
}

// The local path of a file: URL, "" for anything else.
std::string localPath(const std::string& uri) {
    std::string base = uri.substr(0, uri.find('#'));
    gchar* path = g_filename_from_uri(base.c_str(), nullptr, nullptr);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

bool isOwnPage(const WebData& web, const std::string& uri) {
    std::string base = uri.substr(0, uri.find('#'));
    if (base == "about:blank") return true;
    std::string path = localPath(uri);
    return !path.empty() && web.ownPages.count(path) > 0;
}

// A navigation that is not one of the view's own pages: the callback may refuse it first; web
// and mail links go to the system opener; nothing else loads.
void handleForeign(GadgetRec* g, const std::string& uri) {
    if (g->web->asksPolicy && policyCallback()) {
        if (policyCallback()(g->id, uri) == 0) return;
    }
    std::string l = lower(uri);
    if (startsWith(l, "http:") || startsWith(l, "https:") || startsWith(l, "mailto:"))
        openWithSystem(uri);
}

// A link the user clicked (or chose with the keyboard). What a page starts by itself, a refresh,
// a frame, an object, an embed, a form or a script, looks the same to the opener and must never
// reach it: the sender would learn that the message was read, or open any page they like.
bool clickedByUser(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_is_user_gesture(action);
}

// The longest piece of a refused address that goes into the log.
constexpr size_t kMaxLoggedUrl = 200;

void logRefused(const std::string& uri) {
    rt::platformLog(rt::kPlatformLogWarning,
                    "web view refused a navigation the page started by itself: " +
                        uri.substr(0, kMaxLoggedUrl));
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || !g->web) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnPage(*g->web, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (clickedByUser(action))
        handleForeign(g, uri);
    else
        logRefused(uri);
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

bool keptMenuAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return true;
        default:
            return false;
    }
}

// Only editing and copying remain: no entry may open, download, reload or inspect anything.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (!keptMenuAction(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

std::string withoutFragment(const char* uri) {
    std::string u = uri ? uri : "";
    return u.substr(0, u.find('#'));
}

// An earlier load that is cancelled by the program's next one also finishes: only the end of the
// load the program asked for last counts.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || !g->web) return;
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (withoutFragment(webkit_web_view_get_uri(view)) == g->web->pendingUri)
        g->web->loading = false;
    // A page that arrives in a view with the keys (a window opens with its message focused).
    if (gtk_widget_has_focus(GTK_WIDGET(view)) && g->web->tabRound && !g->web->javascript &&
        !g->web->editor)
        offerPageToScreenReader(view, g->web->settings, kTabRoundWorld);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->web && withoutFragment(uri) == g->web->pendingUri) g->web->loading = false;
    return FALSE;
}

// Once the view has been told of as focused (when it took the keys) and the window is idle.
gboolean showLastStop(gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->web && g->inner)
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(g->inner),
                                            "window.kvTabRoundAtEnd && window.kvTabRoundAtEnd()",
                                            -1, kTabRoundWorld, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// The view was given the focus by Tab or Shift+Tab from another stop of the window: its page
// starts at its start or at its last stop.
gboolean onFocusOffered(GtkWidget* view, GtkDirectionType direction, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || !g->web || !g->web->tabRound || gtk_widget_has_focus(view)) return FALSE;
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    const std::string script = direction == GTK_DIR_TAB_BACKWARD
                                   ? "window.kvTabRound && window.kvTabRound(true)"
                                   : "window.kvTabRound && window.kvTabRound(false)";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, kTabRoundWorld,
                                        nullptr, nullptr, nullptr, nullptr);
    if (direction == GTK_DIR_TAB_BACKWARD)
        g_idle_add_full(G_PRIORITY_LOW, showLastStop, handleData(g->handle), nullptr);
    return FALSE;  // the view takes the focus as usual
}

// A page with scripts of its own (the editor's) is told at once that its view took or gave up
// the keys. Left to the engine, a focus that left the view and came back within a quick round of
// Tab presses (in one millisecond, or 33 ms apart) never reached the page: its text stayed
// focused all the way round and was not told of on its return.
void tellPageOfKeys(GadgetRec* g, GtkWidget* view, bool has) {
    if (!g || !g->web || !g->web->javascript) return;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view),
        has ? "window.kvKeys && window.kvKeys(true)" : "window.kvKeys && window.kvKeys(false)", -1,
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A view is told of as focused once, at the moment it takes the keys (the editor by its page's
// text instead; see "the view's focus as assistive technology hears it" below).
gboolean onViewFocusIn(GtkWidget* view, GdkEventFocus*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->web && !g->web->editor)
        atk_object_notify_state_change(gtk_widget_get_accessible(view), ATK_STATE_FOCUSED, TRUE);
    // The keys are the page's again, before any press that comes now reaches it.
    if (g && g->web && g->web->tabRound && !g->web->javascript) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                            "window.kvTabRoundKeys && window.kvTabRoundKeys()", -1,
                                            kTabRoundWorld, nullptr, nullptr, nullptr, nullptr);
        // After the view was told of: the caret it moves is read from the view on.
        if (!g->web->editor)
            offerPageToScreenReader(WEBKIT_WEB_VIEW(view), g->web->settings, kTabRoundWorld);
    }
    tellPageOfKeys(g, view, true);
    return FALSE;
}

gboolean onViewFocusOut(GtkWidget* view, GdkEventFocus*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->web && !g->web->editor)
        atk_object_notify_state_change(gtk_widget_get_accessible(view), ATK_STATE_FOCUSED, FALSE);
    tellPageOfKeys(g, view, false);
    return FALSE;
}

// --- presses the page did not use ---
//
// The engine hands a press its page did not use back to the window (the answer comes from the
// web process, after the press itself), and then expects that press, back through the window, at
// the view once more: meanwhile the view lets the next press that reaches it go past its page,
// whatever press that is. A press that moved the focus out of the view before the answer came
// (Shift or Control, then Tab at once, as on-screen keyboards and typing tools send them) sent the
// press handed back to the gadget that had the focus now; the view still waited for it, and when
// the focus came back it let the first key typed go by, to no gadget at all. So the view's press,
// wherever the focus is by then, goes back to the view alone.
//
// A press the page used is never handed back, and one the view still remembers would be taken
// for the view's when an equal one comes later while another gadget has the focus: it went to the
// page, not to that gadget. So a press is remembered only until the engine has answered it. The
// engine passes the presses to the page one at a time and answers them in order: a press handed
// back was answered after every press passed before it, and a question to the page (a script)
// asked once a press has been passed on comes back after the answer to the oldest press then
// waiting, and to every press before it. Presses without a time stamp (GDK_CURRENT_TIME, as
// synthetic keys and some input methods send them) are all of the same moment: one handed back
// cannot be told from a new one, so none of them is ever taken for the view's (one the page did
// not use, handed back after the focus left, goes where the focus is).

// The presses a view remembers: the engine answers each within moments, and one it never answers
// (its web process hangs) is forgotten once this many newer ones came.
constexpr size_t kPressesAwaitingAnswer = 64;

bool samePress(const PressSeen& press, const GdkEventKey& event) {
    return event.time != GDK_CURRENT_TIME && press.time == event.time &&
           press.keycode == event.hardware_keycode && press.keyval == event.keyval &&
           press.modifiers == event.state;
}

// Forgets `event` among the presses the page may hand back, and every press passed before it,
// answered before it; false when it was not one.
bool forgetPress(WebData& web, const GdkEventKey& event) {
    auto& awaiting = web.awaitingAnswer;
    const auto found = std::find_if(awaiting.begin(), awaiting.end(), [&](const PressSeen& press) {
        return samePress(press, event);
    });
    if (found == awaiting.end()) return false;
    awaiting.erase(awaiting.begin(), found + 1);
    return true;
}

// A question to the page, asked after presses were passed to it: the presses up to `oldest`
// (the oldest the view remembered when it asked) have their answers once it comes back.
struct PressQuestion {
    int64_t view = 0;  // the gadget's handle
    uint64_t oldest = 0;
};

void askPageAfterPresses(GadgetRec* g);

void onPageAnsweredAfterPresses(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PressQuestion> question(static_cast<PressQuestion*>(data));
    // Answered or failed, it came after the presses' answers.
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    GadgetRec* g = state().gadgets.find(question->view);
    if (!g || !g->web) return;
    g->web->askingPage = false;
    auto& awaiting = g->web->awaitingAnswer;
    while (!awaiting.empty() && awaiting.front().number <= question->oldest) awaiting.pop_front();
    askPageAfterPresses(g);
}

// Asks the page a question that it answers after the oldest press the view remembers; one at a
// time, until the view remembers none.
void askPageAfterPresses(GadgetRec* g) {
    if (!g->web || !g->inner || g->web->askingPage || g->web->awaitingAnswer.empty()) return;
    g->web->askingPage = true;
    auto question = std::make_unique<PressQuestion>();
    question->view = g->handle;
    question->oldest = g->web->awaitingAnswer.front().number;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(g->inner), "0", -1, kTabRoundWorld, nullptr,
                                        nullptr, onPageAnsweredAfterPresses, question.release());
}

bool isTabPress(const GdkEventKey* event) {
    return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab ||
           event->keyval == GDK_KEY_ISO_Left_Tab;
}

// A press that reaches the view goes to its page, unless it is one the page has handed back
// (the engine lets that one go by, and waits for no other). A Tab is kept to hand it on if it
// reached the page after the page had handed the keys on.
gboolean onViewKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->web && !forgetPress(*g->web, *event)) {
        g->web->awaitingAnswer.push_back({++g->web->pressesPassed, event->time,
                                          event->hardware_keycode, event->keyval, event->state});
        if (g->web->awaitingAnswer.size() > kPressesAwaitingAnswer)
            g->web->awaitingAnswer.pop_front();
    }
    if (g && g->web && isTabPress(event)) {
        if (g->web->lastTab) gdk_event_free(g->web->lastTab);
        g->web->lastTab = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;
}

// Once the view has passed a press on to its page (the engine does so as it takes the press),
// the page is asked after it.
void onViewEventAfter(GtkWidget*, GdkEvent* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && event->type == GDK_KEY_PRESS) askPageAfterPresses(g);
}

void onTabRound(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || !g->web || !g->inner) return;
    gchar* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string what = raw ? raw : "";
    g_free(raw);
    GtkWidget* view = g->inner;
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    if (!gtk_widget_is_toplevel(toplevel)) return;
    if (what == "document") {
        // Nothing in the page has the focus now: a screen reader hears the page itself again,
        // and reads it from there.
        atk_object_notify_state_change(gtk_widget_get_accessible(view), ATK_STATE_FOCUSED, TRUE);
        if (!g->web->editor && !g->web->javascript)
            offerPageToScreenReader(WEBKIT_WEB_VIEW(view), g->web->settings, kTabRoundWorld);
    } else if (what == "caret") {
        if (!g->web->editor && !g->web->javascript)
            placeCaretForScreenReader(WEBKIT_WEB_VIEW(view), g->web->settings, kTabRoundWorld);
    } else if ((what == "on" || what == "back") && gtk_widget_has_focus(view)) {
        gtk_widget_child_focus(toplevel,
                               what == "back" ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
    } else if ((what == "again" || what == "on" || what == "back") && g->web->lastTab) {
        // The press is the window's: whatever has the focus now takes it, as it would have had
        // the page not held it. So is a press the page handed on once the keys had left its view
        // (it reached the page before the page learnt that they had gone).
        GdkEvent* press = gdk_event_copy(g->web->lastTab);
        forgetPress(*g->web, press->key);  // the page used it: this is no press handed back
        gtk_main_do_event(press);
        gdk_event_free(press);
    }
}

struct EvalResult {
    bool done = false;
    bool ok = false;
    std::string text;
};

void onEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<EvalResult>*>(data);
    EvalResult& r = **holder;
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        r.ok = true;
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            gchar* text = jsc_value_to_string(value);
            r.text = text ? text : "";
            g_free(text);
        }
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    r.done = true;
    delete holder;
}

// --- the view's focus as assistive technology hears it ---
//
// The toolkit tells of a widget that took the keys when the window is next idle, not at the
// moment it took them. For a view that is too late either way: a press that reached the page
// first had the page's first stop told of before the view (a held Tab was told "Link One",
// "Message text", "Link Zwei", the message between its first two links, while the focus went
// from one link to the next), and a press that moved the focus on left the view untold. So the
// program tells of the view itself when it takes the keys (onViewFocusIn), and the toolkit's
// report goes to a stand-in of the role the toolkit never reports (the toolkit's way for a
// widget's accessible to name another that takes its focus): each view is told of once, in order.
//
// The editor's view is not told of at all: its page reports its text (where the caret goes)
// focused, and the view is no more than the socket that holds the page's objects (it has neither
// the text nor the caret); told of as well, one Tab into the editor was announced twice.

// The toolkit looks up, on a widget's accessible, the object that takes its focus under this name.
constexpr const char* kFocusObjectKey = "gail-focus-object";

void tellFocusOnce(AtkObject* accessible) {
    AtkObject* standIn = atk_no_op_object_new(G_OBJECT(accessible));
    atk_object_set_role(standIn, ATK_ROLE_REDUNDANT_OBJECT);
    g_object_set_qdata_full(G_OBJECT(accessible), g_quark_from_static_string(kFocusObjectKey),
                            standIn, g_object_unref);
}

// --- the view's states as assistive technology reads them ---
//
// The engine's accessible of a view is no widget's accessible: it is the socket into which the
// web process's objects are plugged, and it reports no state of its own (an empty set) and no
// place among its parent's children (-1). A screen reader drops what such an object tells: Orca
// ignored the view's news of taking the keys for its empty state set and took the view for a
// "zombie" for its missing place, so a message that took the keys was never announced. The view
// reports what its widget is, as every other widget does: enabled, visible, shown, focusable,
// and focused while it has the keys (but for the editor's view, where the page's text that takes
// the keys is told of alone), and its place among its parent's children.
//
// The engine makes the accessible itself, of a class of its own, and the accessibility bridge
// sets that class's state answer again each time a page is plugged into a socket (to ask the
// page, whose root reports no state either). So the view's two answers are set in the class when
// the first view is made and again after every plugging in; an accessible of that class that is
// not one of our views' gets the answers it had.

// Under this name the accessible keeps (weakly) the view whose states it reports.
constexpr const char* kStatesOfKey = "kv-states-of-view";

struct AccessibleClassAnswers {
    AtkStateSet* (*states)(AtkObject*) = nullptr;
    gint (*place)(AtkObject*) = nullptr;
    AtkAttributeSet* (*attributes)(AtkObject*) = nullptr;
    void (*plugIn)(AtkSocket*, const gchar*) = nullptr;
};

AccessibleClassAnswers& engineAnswers() {
    static AccessibleClassAnswers answers;
    return answers;
}

GWeakRef* viewRef(AtkObject* accessible) {
    return static_cast<GWeakRef*>(
        g_object_get_qdata(G_OBJECT(accessible), g_quark_from_static_string(kStatesOfKey)));
}

// The view of one of our views' accessibles (a new reference), null for any other or once gone.
GtkWidget* viewOf(AtkObject* accessible) {
    GWeakRef* weak = viewRef(accessible);
    return weak ? GTK_WIDGET(g_weak_ref_get(weak)) : nullptr;
}

bool isEditorView(GtkWidget* view) {
    for (GadgetRec* g : state().gadgets.all())
        if (g->inner == view) return g->kind == GadgetKind::WebView && g->web && g->web->editor;
    return false;
}

AtkStateSet* viewStates(AtkObject* accessible) {
    GtkWidget* view = viewOf(accessible);
    if (!view && !viewRef(accessible))
        return engineAnswers().states ? engineAnswers().states(accessible) : atk_state_set_new();
    AtkStateSet* states = atk_state_set_new();
    if (!view) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);  // its view is gone
        return states;
    }
    if (gtk_widget_is_sensitive(view)) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (gtk_widget_get_visible(view)) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        if (gtk_widget_get_mapped(view)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (gtk_widget_get_can_focus(view)) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (gtk_widget_has_focus(view) && !isEditorView(view))
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    g_object_unref(view);
    return states;
}

gint viewPlace(AtkObject* accessible) {
    GtkWidget* view = viewOf(accessible);
    if (!view) return engineAnswers().place ? engineAnswers().place(accessible) : -1;
    GtkWidget* holder = gtk_widget_get_parent(view);
    g_object_unref(view);
    AtkObject* parent = holder ? gtk_widget_get_accessible(holder) : nullptr;
    const gint count = parent ? atk_object_get_n_accessible_children(parent) : 0;
    for (gint i = 0; i < count; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(parent, i);
        const bool found = child == accessible;
        if (child) g_object_unref(child);
        if (found) return i;
    }
    return -1;
}

// A screen reader picks its way of reading an object by the toolkit the object names: the view
// names the engine's, as the page's objects do, so that Orca reads the page from the view with
// the script it keeps for the engine (its own for the toolkit reads no page).
AtkAttributeSet* viewAttributes(AtkObject* accessible) {
    AtkAttributeSet* attributes =
        engineAnswers().attributes ? engineAnswers().attributes(accessible) : nullptr;
    GtkWidget* view = viewOf(accessible);
    if (!view) return attributes;
    g_object_unref(view);
    auto* toolkit = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    toolkit->name = g_strdup("toolkit");
    toolkit->value = g_strdup("WebKitGTK");
    return g_slist_prepend(attributes, toolkit);
}

void answerForViews(AtkObjectClass* klass) {
    if (klass->get_attributes != viewAttributes) {
        engineAnswers().attributes = klass->get_attributes;
        klass->get_attributes = viewAttributes;
    }
    if (klass->ref_state_set != viewStates) {
        engineAnswers().states = klass->ref_state_set;
        klass->ref_state_set = viewStates;
    }
    if (klass->get_index_in_parent != viewPlace) {
        engineAnswers().place = klass->get_index_in_parent;
        klass->get_index_in_parent = viewPlace;
    }
}

void onPluggedIn(AtkSocket* socket, const gchar* plugId) {
    if (engineAnswers().plugIn) engineAnswers().plugIn(socket, plugId);
    if (GtkWidget* view = viewOf(ATK_OBJECT(socket))) {
        answerForViews(ATK_OBJECT_GET_CLASS(socket));
        g_object_unref(view);
    }
}

void freeWeakView(gpointer data) {
    const std::unique_ptr<GWeakRef> weak(static_cast<GWeakRef*>(data));
    g_weak_ref_clear(weak.get());
}

// Assistive technology keeps the states it was told and learns of a change only by its news; the
// engine tells none for its socket. So every change of the widget is told, but for the focus,
// which the view tells once as it takes the keys (onViewFocusIn) and as it gives them up.
void tellStates(GtkWidget* view) {
    AtkObject* accessible = gtk_widget_get_accessible(view);
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    for (AtkStateType told : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                              ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE})
        atk_object_notify_state_change(accessible, told,
                                       atk_state_set_contains_state(states, told));
    g_object_unref(states);
}

// The engine's accessible knows no parent of its own; a screen reader walks up from the view to
// its window through the widget that holds it.
void onViewParentSet(GtkWidget* view, GtkWidget*, gpointer) {
    GtkWidget* holder = gtk_widget_get_parent(view);
    atk_object_set_parent(gtk_widget_get_accessible(view),
                          holder ? gtk_widget_get_accessible(holder) : nullptr);
}

void onViewShownOrNot(GtkWidget* view, gpointer) {
    tellStates(view);
}

void onViewFlagsChanged(GtkWidget* view, GtkStateFlags before, gpointer) {
    if ((before ^ gtk_widget_get_state_flags(view)) & GTK_STATE_FLAG_INSENSITIVE) tellStates(view);
}

// Before anything else asks the view's accessible: what assistive technology first learns of it
// is what it keeps.
void reportWidgetStates(GtkWidget* view) {
    AtkObject* accessible = gtk_widget_get_accessible(view);
    answerForViews(ATK_OBJECT_GET_CLASS(accessible));
    if (ATK_IS_SOCKET(accessible)) {
        auto* sockets = static_cast<AtkSocketClass*>(g_type_class_peek(ATK_TYPE_SOCKET));
        if (sockets && sockets->embed && sockets->embed != onPluggedIn) {
            engineAnswers().plugIn = sockets->embed;
            sockets->embed = onPluggedIn;
        }
    }
    auto weak = std::make_unique<GWeakRef>();
    g_weak_ref_init(weak.get(), view);
    g_object_set_qdata_full(G_OBJECT(accessible), g_quark_from_static_string(kStatesOfKey),
                            weak.release(), freeWeakView);
    for (const char* change : {"map", "unmap", "show", "hide"})
        g_signal_connect(view, change, G_CALLBACK(onViewShownOrNot), nullptr);
    g_signal_connect(view, "state-flags-changed", G_CALLBACK(onViewFlagsChanged), nullptr);
    g_signal_connect(view, "parent-set", G_CALLBACK(onViewParentSet), nullptr);
    tellStates(view);
}

}  // namespace

namespace gui {

GtkWidget* createWebWidget(GadgetRec* g) {
    auto web = std::make_shared<WebData>();
    web->handle = g->handle;
    web->settings = newSettings();
    // The views of one window share a web process (each process takes some 150 MB); a related
    // view shares the user content (the same rules everywhere) but keeps its own settings.
    GtkWidget* related = nullptr;
    for (GadgetRec* other : state().gadgets.all())
        if (other != g && other->kind == GadgetKind::WebView && other->window == g->window &&
            other->inner)
            related = other->inner;
    // Every view has its own user content: the page's messages say which view they come from.
    // The same rules apply everywhere.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (WebKitUserContentFilter* filter = blockFilter())
        webkit_user_content_manager_add_filter(content, filter);
    GtkWidget* view = nullptr;
    if (related)
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                       web->settings, "user-content-manager", content, nullptr));
    else
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(),
                                       "settings", web->settings, "user-content-manager", content,
                                       nullptr));
    web->content = content;
    g_object_unref(content);  // the view holds it
    web->tabRound = webkit_user_script_new_for_world(
        kTabRoundScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kTabRoundWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, web->tabRound);
    gpointer data = handleData(g->handle);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), data);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), data);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), data);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), data);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), data);
    g_signal_connect(view, "focus", G_CALLBACK(onFocusOffered), data);
    g_signal_connect(view, "key-press-event", G_CALLBACK(onViewKey), data);
    g_signal_connect(view, "event-after", G_CALLBACK(onViewEventAfter), data);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(onViewFocusIn), data);
    g_signal_connect(view, "focus-out-event", G_CALLBACK(onViewFocusOut), data);
    g_signal_connect(content, (std::string("script-message-received::") + kTabRoundChannel).c_str(),
                     G_CALLBACK(onTabRound), data);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kTabRoundChannel,
                                                                         kTabRoundWorld);
    // The engine presents the view as a "filler" that holds the page: the view is what takes the
    // keyboard focus, and a screen reader says its role.
    reportWidgetStates(view);
    atk_object_set_role(gtk_widget_get_accessible(view), ATK_ROLE_DOCUMENT_WEB);
    tellFocusOnce(gtk_widget_get_accessible(view));
    g->web = web;
    return view;
}

bool pressReturnsToItsView(GtkWidget* window, GdkEventKey* event) {
    if (event->type != GDK_KEY_PRESS) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    for (GadgetRec* g : state().gadgets.all()) {
        if (g->kind != GadgetKind::WebView || !g->web || !g->inner || g->inner == focus ||
            gtk_widget_get_toplevel(g->inner) != window)
            continue;
        const auto& awaiting = g->web->awaitingAnswer;
        if (std::none_of(awaiting.begin(), awaiting.end(),
                         [&](const PressSeen& press) { return samePress(press, *event); }))
            continue;
        // The view lets it go by (and forgets it, onViewKey); no other gadget sees it.
        gtk_widget_event(g->inner, reinterpret_cast<GdkEvent*>(event));
        return true;
    }
    return false;
}

// True when another live view of the gadget's window shares its web process.
bool processShared(const GadgetRec* g) {
    for (GadgetRec* other : state().gadgets.all())
        if (other != g && other->kind == GadgetKind::WebView && other->window == g->window &&
            other->web && other->web->alive)
            return true;
    return false;
}

void releaseWebData(GadgetRec* g) {
    if (!g->web) return;
    g->web->alive = false;
    // The web process goes with the last view of its window, killed rather than asked to close:
    // a page that keeps it busy (or a process that has stopped answering) would otherwise keep
    // it running after its window, and after the program.
    // (One still starting is left to end by itself; see the engine's helper processes above.)
    if (g->inner && !processShared(g))
        webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(g->inner));
    if (g->web->settings) g_object_unref(g->web->settings);
    g->web->settings = nullptr;
    if (g->web->tabRound) webkit_user_script_unref(g->web->tabRound);
    g->web->tabRound = nullptr;
    if (g->web->lastTab) gdk_event_free(g->web->lastTab);
    g->web->lastTab = nullptr;
    g->web.reset();
}

void releaseWebContext() {
    if (context) g_object_unref(context);
    context = nullptr;
}

std::string webGetUrl(GadgetRec* g) {
    const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g->inner));
    return uri ? uri : "";
}

}  // namespace gui

void rtWebSetPolicyCallback(int64_t view, WebPolicyCallback callback) {
    if (!rtGuiIsMainThread()) return;
    policyCallback() = std::move(callback);
    if (GadgetRec* g = webGadget(view)) g->web->asksPolicy = true;
}

void rtWebSetOpener(WebOpener o) {
    if (rtGuiIsMainThread()) opener() = std::move(o);
}

void rtWebSetJavaScript(int64_t view, int on) {
    GadgetRec* g = webGadget(view);
    if (!g) return;
    g->web->javascript = on != 0;
    setBool(g->web->settings, "enable-javascript-markup", on ? TRUE : FALSE);
    // A page with scripts of its own (the editor's) handles its own keys; from its next load on.
    if (g->web->content && g->web->tabRound) {
        webkit_user_content_manager_remove_script(g->web->content, g->web->tabRound);
        if (!on) webkit_user_content_manager_add_script(g->web->content, g->web->tabRound);
    }
}

bool rtWebJavaScriptEnabled(int64_t view) {
    GadgetRec* g = webGadget(view);
    return g && g->web->javascript;
}

void rtWebSetEditorRole(int64_t view, int editor) {
    GadgetRec* g = webGadget(view);
    if (!g) return;
    atk_object_set_role(gtk_widget_get_accessible(g->inner),
                        editor ? ATK_ROLE_DOCUMENT_TEXT : ATK_ROLE_DOCUMENT_WEB);
    g->web->editor = editor != 0;
}

bool rtWebLoad(int64_t view, const std::string& url) {
    GadgetRec* g = webGadget(view);
    if (!g) return false;
    std::string uri;
    std::string l = lower(url);
    if (url.empty() || l == "about:blank") {
        uri = "about:blank";
    } else if (startsWith(l, "file:")) {
        // "file://" followed by the plain path; an already escaped URL is understood as well.
        std::string path = url.substr(5);
        while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
        if (path.empty() || path[0] != '/') return false;
        std::string decoded = localPath(url);
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !decoded.empty() &&
            g_file_test(decoded.c_str(), G_FILE_TEST_EXISTS))
            path = decoded;
        gchar* made = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!made) return false;
        uri = made;
        g_free(made);
        g->web->ownPages.insert(path);
    } else {
        rt::platformLog(rt::kPlatformLogWarning,
                        "web view refused to load a page that is not local");
        return false;
    }
    g->web->loading = true;
    g->web->pendingUri = uri;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g->inner), uri.c_str());
    return true;
}

bool rtWebIsLoading(int64_t view) {
    GadgetRec* g = webGadget(view);
    return g && (g->web->loading || webkit_web_view_is_loading(WEBKIT_WEB_VIEW(g->inner)));
}

bool rtWebWaitLoaded(int64_t view, int timeoutMs) {
    if (!webGadget(view)) return false;
    return iterateUntil([&] { return !rtWebIsLoading(view); }, timeoutMs);
}

std::string rtWebEvalSync(int64_t view, const std::string& script, int timeoutMs, bool* ok,
                          bool isolated) {
    if (ok) *ok = false;
    GadgetRec* g = webGadget(view);
    if (!g) return "";
    auto result = std::make_shared<EvalResult>();
    auto* holder = new std::shared_ptr<EvalResult>(result);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(g->inner), script.c_str(),
                                        gssize(script.size()), isolated ? "kessvo" : nullptr,
                                        nullptr, nullptr, onEvaluated, holder);
    iterateUntil([&] { return result->done; }, timeoutMs);
    if (!result->done || !result->ok) return "";
    if (ok) *ok = true;
    return result->text;
}

std::string rtWebSelectedText(int64_t view) {
    return rtWebEvalSync(view, "String(window.getSelection())", 2000, nullptr, true);
}

namespace {

struct PrintState {
    bool done = false;
    bool failed = false;
};

void onPrintFinished(WebKitPrintOperation*, gpointer data) {
    static_cast<PrintState*>(data)->done = true;
}

void onPrintFailed(WebKitPrintOperation*, GError*, gpointer data) {
    static_cast<PrintState*>(data)->failed = true;
}

}  // namespace

int rtWebPrint(int64_t view, const std::string& pdfPath) {
    GadgetRec* g = webGadget(view);
    if (!g) return 77;
    std::string path = pdfPath;
#ifdef KV_TEST_HOOKS
    if (path.empty()) takePrintFile(&path);
#endif
    WebKitPrintOperation* operation = webkit_print_operation_new(WEBKIT_WEB_VIEW(g->inner));
    PrintState st;
    gulong finished = g_signal_connect(operation, "finished", G_CALLBACK(onPrintFinished), &st);
    gulong failed = g_signal_connect(operation, "failed", G_CALLBACK(onPrintFailed), &st);
    bool started = true;
    if (!path.empty()) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
        g_free(uri);
        webkit_print_operation_set_print_settings(operation, settings);
        g_object_unref(settings);
        webkit_print_operation_print(operation);
    } else {
        WindowRec* w = state().windows.find(g->window);
        started =
            webkit_print_operation_run_dialog(operation, w ? GTK_WINDOW(w->window) : nullptr) ==
            WEBKIT_PRINT_OPERATION_RESPONSE_PRINT;
    }
    if (started) iterateUntil([&] { return st.done || st.failed; }, 60000);
    g_signal_handler_disconnect(operation, finished);
    g_signal_handler_disconnect(operation, failed);
    g_object_unref(operation);
    if (!started || !st.done || st.failed) return 99;
    if (!path.empty()) {
        GStatBuf info;
        if (g_stat(path.c_str(), &info) != 0 || info.st_size <= 0) return 99;
    }
    return 0;
}

}  // namespace rt
