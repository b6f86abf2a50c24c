/*
 * Holds the single state object of the windowing layer and the helpers that look records up in it,
 * queue events and style widgets. rtGuiInit fixes the windows' thread and records whether a
 * display was found; the record lookups and `usable` check against that. Toolkit callbacks find
 * their record through handles stored on widgets, then append an Event to the shared queue.
 * rtGuiReleaseAll empties the tables again but leaves the start-up flags as they are.
 */
#include "platform/gui/gui_core.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/gui/clipboard.h"
#include "platform/gui/events.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "platform/log_sink.h"
#include "platform/process.h"

namespace rt::gui {

namespace {

// Gadgets take exactly the size the program gives them: the theme's minimum heights and paddings
// would make a 22-pixel field 34 pixels high and shift every layout. Tabs are padded narrowly so
// that a panel's row of tabs fits its width in every language of the tables.
const char* kAppCss = R"css(
.kv-window entry { min-height: 0; padding-top: 0; padding-bottom: 0; }
.kv-window button { min-height: 0; min-width: 0; padding: 0 4px; }
.kv-window combobox button { min-height: 0; padding-top: 0; padding-bottom: 0; }
.kv-window combobox entry { min-height: 0; }
.kv-window notebook tab { min-height: 0; padding: 2px 5px; }
.kv-window progressbar trough, .kv-window progressbar progress { min-height: 12px; }
.kv-window checkbutton, .kv-window radiobutton { min-height: 0; padding: 0; }
.kv-window .kv-border { border: 1px solid #8a8a8a; }
.kv-window .kv-link-hover label { text-decoration-line: underline; }
)css";

void installAppCss(GuiState& s) {
    s.appCss = gtk_css_provider_new();
    gtk_css_provider_load_from_data(s.appCss, kAppCss, -1, nullptr);
    // The provider applies to the whole screen, so the rules are scoped by the .kv-window class; a
    // toplevel without that class keeps the plain theme.
    GdkScreen* screen = gdk_screen_get_default();
    if (screen)
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(s.appCss),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Events carry the number the program chose, while records link to each other by handle, so this
// translates. A window already gone from the table gives 0.
int64_t windowId(int64_t handle) {
    WindowRec* w = state().windows.find(handle);
    return w ? w->id : 0;
}

}  // namespace

int64_t nextHandle() {
    // Atomic because images and fonts may be created off the windows' thread, and two threads must
    // not get the same handle. The first value handed out is kGuiHandleBase itself.
    static std::atomic<int64_t> next{kGuiHandleBase};
    return next++;
}

GuiState& state() {
    static GuiState s;
    return s;
}

bool usable(const char* operation) {
    // Before rtGuiInit every thread passes this check, and the call is then refused without a log
    // line because `available` is still false.
    if (!rtGuiIsMainThread()) {
        rt::platformLog(rt::kPlatformLogWarning,
                        std::string(operation) + " refused: called off the windows' thread");
        return false;
    }
    return state().available;
}

WindowRec* findWindow(int64_t window) {
    // The tables have no lock, so another thread gets null before the lookup could race with a
    // change.
    if (!rtGuiIsMainThread()) return nullptr;
    return state().windows.find(window);
}

GadgetRec* findGadget(int64_t gadget) {
    if (!rtGuiIsMainThread()) return nullptr;
    return state().gadgets.find(gadget);
}

MenuRec* findMenu(int64_t menu) {
    if (!rtGuiIsMainThread()) return nullptr;
    return state().menus.find(menu);
}

WindowRec* windowOfWidget(GtkWidget* widget) {
    if (!widget) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!top) return nullptr;
    // The widget carries the handle, not a pointer to the record, so a widget that outlives its
    // record yields null rather than freed memory.
    gpointer data = g_object_get_data(G_OBJECT(top), "kv-window");
    return data ? state().windows.find(dataHandle(data)) : nullptr;
}

GadgetRec* gadgetOfWidget(GtkWidget* widget) {
    // The nearest tagged ancestor decides: a click on a label inside a button finds the button,
    // and a gadget inside a container is found before the container.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) {
        gpointer data = g_object_get_data(G_OBJECT(w), "kv-gadget");
        if (data) return state().gadgets.find(dataHandle(data));
    }
    return nullptr;
}

void postEvent(const Event& event) {
    state().queue.push_back(event);
}

void postGadgetEvent(GadgetRec* gadget, int subType) {
    if (subType == kEventLeftClick || subType == kEventRightClick) {
        // Handled later, in the program's loop, where the event that pressed the gadget is gone.
        GdkEvent* current = gtk_get_current_event();
        // With no current event, as when a signal is raised from code, the type is GDK_NOTHING.
        // Both press fields then come out as false and 0, so nothing stays over from an earlier
        // click.
        const GdkEventType type = current ? current->type : GDK_NOTHING;
        gadget->pressedByPointer = type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE ||
                                   type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_END;
        // Non-zero only for a real button press, which also guarantees that `current` is not null
        // where the coordinates are read below.
        gadget->pressButton = type == GDK_BUTTON_PRESS ? current->button.button : 0;
        if (gadget->pressButton) {
            gadget->pressX = current->button.x_root;
            gadget->pressY = current->button.y_root;
        }
        // gtk_get_current_event returns a copy that the caller has to free.
        if (current) gdk_event_free(current);
    }
    Event e;
    e.type = 3;
    e.subType = subType;
    e.object = gadget->id;
    e.window = windowId(gadget->window);
    postEvent(e);
}

void postMenuEvent(int64_t windowHandle, int64_t menuId) {
    Event e;
    e.type = 1;
    e.menuId = menuId;
    e.window = windowId(windowHandle);
    postEvent(e);
}

void postWindowEvent(WindowRec* window, int type) {
    Event e;
    e.type = type;
    e.window = window->id;
    postEvent(e);
}

std::string cssColour(uint32_t colour) {
    char buf[16];
    // Red sits in the lowest byte, so 0x00FF8000 gives red 00, green 80, blue ff: "#0080ff". Alpha
    // is dropped.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", colour & 255, colour >> 8 & 255,
                  colour >> 16 & 255);
    return buf;
}

void setCss(GtkWidget* widget, GtkCssProvider** provider, const std::string& css) {
    // The provider is attached once per widget and reused; each later load replaces its former
    // rules, so `css` must hold the complete style. Its priority is one above the application
    // sheet's, which lets a gadget's own colours and font win.
    if (!*provider) {
        *provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(*provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    gtk_css_provider_load_from_data(*provider, css.c_str(), -1, nullptr);
}

}  // namespace rt::gui

namespace rt {

using namespace gui;

namespace {

// Every program started here for the user's last action (a document, a link, a second instance)
// hears of that action, so that its window comes in front with the focus as the answer to it.
std::vector<std::string> startupEnvironment() {
    const std::string id = rtStartupNotificationId();
    if (id.empty()) return {};
    return {"DESKTOP_STARTUP_ID=" + id};
}

}  // namespace

bool rtGuiInit() {
    GuiState& s = state();
    if (s.initCalled) return s.available;
    // Set before the attempt, so a failed start is final: later calls return false without trying
    // the display again.
    s.initCalled = true;
    s.mainThread = std::this_thread::get_id();
    s.mainSet = true;
    // Has to come before gtk_init_check, because GDK derives the window class from the program
    // name while it starts.
    g_set_prgname(s.appName.c_str());
    s.available = gtk_init_check(nullptr, nullptr);
    if (s.available) {
        installAppCss(s);
        setStartEnvironmentHook(startupEnvironment);
    }
    return s.available;
}

bool rtGuiAvailable() {
    return state().available;
}

void rtGuiSetCommandLineMode(bool on) {
    state().commandLine = on;
}

bool rtGuiHeadless() {
    return !state().available || state().commandLine;
}

bool rtGuiIsMainThread() {
    const GuiState& s = state();
    // Until rtGuiInit has run there is no windows' thread, and any thread counts as it.
    return !s.mainSet || std::this_thread::get_id() == s.mainThread;
}

void rtGuiSetAppName(const std::string& name) {
    if (!name.empty()) state().appName = name;
}

const std::string& rtGuiAppName() {
    return state().appName;
}

std::string rtStartupNotificationId() {
    if (!rtGuiAvailable() || !rtGuiIsMainThread()) return "";
    GdkDisplay* display = gdk_display_get_default();
    // The user time comes from an X11-only call, so on any other display, such as Wayland, there
    // is no id.
    if (!GDK_IS_X11_DISPLAY(display)) return "";
    const guint32 time = gdk_x11_display_get_user_time(display);
    if (time == 0) return "";
    static unsigned started = 0;
    // The process id and the counter keep ids apart when one action starts several programs: the
    // first might be "kessvo-1234-1_TIME5678", the next "kessvo-1234-2_TIME5678".
    return rtGuiAppName() + "-" + std::to_string(getpid()) + "-" + std::to_string(++started) +
           "_TIME" + std::to_string(time);
}

void rtGuiReleaseAll() {
    if (!rtGuiIsMainThread()) return;
    GuiState& s = state();
    if (s.available) rtClipboardStore();
    // all() returns a separate vector, so a record can leave the table while the loop runs.
    // Windows go first because the web context may be dropped only once no view is left.
    for (WindowRec* w : s.windows.all()) rtWindowClose(w->handle);
    releaseWebContext();
    for (MenuRec* m : s.menus.all()) rtMenuFree(m->handle);
    releaseAllImages();
    releaseAllFonts();
    // Cleared last, so events queued by the closing itself are discarded too.
    s.queue.clear();
    s.current = Event();
}

}  // namespace rt
