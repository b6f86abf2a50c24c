/*
 * Opens, closes, sizes, moves, colours and queries the program's top-level GTK windows. A window's
 * record lives in the shared GUI state; calls from the program look it up first, and the GTK
 * signal handlers reach the same record through the handle passed as their data, keep its stored
 * size, position and state current and post events about the changes. Opening builds the widgets,
 * applies the flags and the size, connects the signals and then shows the window, in that order.
 * Stored sizes are those of the gadget area, so the menu bar's height is added wherever the
 * toplevel itself is sized.
 */
#include "platform/gui/windows.h"

#include "platform/gui/events.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/picture_button.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace {

// Asks GTK for the bar's natural height at the moment of the call; a missing or hidden bar takes
// no room and counts as 0.
int menuBarHeight(WindowRec* w) {
    if (!w->menuBar || !gtk_widget_get_visible(w->menuBar)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(w->menuBar, &minimum, &natural);
    return natural;
}

bool resizable(const WindowRec* w) {
    return (w->flags & kWindowSizeGadget) != 0;
}

// The smallest gadget area: the minimum limit, or for a fixed-size window its inner size.
void applyMinimum(WindowRec* w) {
    // GTK shrinks a window that is not resizable to what its content requests, so the request
    // itself holds a fixed size. It must be made again whenever innerW or innerH changes.
    if (!resizable(w)) {
        gtk_widget_set_size_request(w->layout, w->innerW, w->innerH);
        return;
    }
    // An axis without a limit requests 1, which lets the user shrink it freely: minW 0 and minH
    // 200 request 1 x 200.
    gtk_widget_set_size_request(w->layout, w->minW > 0 ? w->minW : 1, w->minH > 0 ? w->minH : 1);
}

// Sets the largest size as a hint on the toplevel, which includes the menu bar. An axis without a
// limit gets G_MAXSHORT: maxW 0 and maxH 600 under a 25 pixel bar give 32767 x 625. With no limit
// on either axis the hints are 0, which lifts a maximum set earlier.
void applyMaximum(WindowRec* w) {
    if (!resizable(w)) return;
    GdkGeometry geometry{};
    int hints = 0;
    if (w->maxW > 0 || w->maxH > 0) {
        geometry.max_width = w->maxW > 0 ? w->maxW : G_MAXSHORT;
        geometry.max_height = w->maxH > 0 ? w->maxH + menuBarHeight(w) : G_MAXSHORT;
        hints = GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GdkWindowHints(hints));
}

// Clamps to the stored limits, then records and requests the size. The minimum is applied before
// the maximum, so the maximum wins when they contradict: width 300 with minW 500 and maxW 400
// becomes 500, then 400.
void requestInnerSize(WindowRec* w, int width, int height) {
    if (w->minW > 0 && width < w->minW) width = w->minW;
    if (w->minH > 0 && height < w->minH) height = w->minH;
    if (w->maxW > 0 && width > w->maxW) width = w->maxW;
    if (w->maxH > 0 && height > w->maxH) height = w->maxH;
    w->innerW = width;
    w->innerH = height;
    // Must follow the two assignments above: for a fixed-size window the request is taken from
    // innerW and innerH, and old values there would hold the window at its old size.
    applyMinimum(w);
    gtk_window_resize(GTK_WINDOW(w->window), width > 0 ? width : 1,
                      (height > 0 ? height : 1) + menuBarHeight(w));
}

// Records the window as active at once, without waiting for the window manager to confirm the
// focus; onActive corrects it later.
void showWindow(WindowRec* w) {
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    state().activeWindow = w->handle;
}

// The data is the window's handle, not a pointer to its record, here and in the handlers below: a
// signal that arrives after the record is gone finds nothing and is ignored. While input is
// disabled the close request is dropped without an event.
gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (w && !w->inputDisabled) postWindowEvent(w, kEventCloseWindow);
    return TRUE;  // the program closes the window with rtWindowClose
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (!w) return FALSE;
    // A web view's press handed back after the focus left the view: the view's alone (at the end
    // of a page the engine moves the focus on itself and hands the Tab back too).
    if (pressReturnsToItsView(w->window, event)) return TRUE;
    // Return presses the focused drawn button, not the window's Return shortcut (the wizard's
    // Login).
    if (!w->inputDisabled &&
        pressesPictureButton(gtk_window_get_focus(GTK_WINDOW(w->window)), event))
        return FALSE;
    if (handleShortcut(w, event)) return TRUE;
    // A disabled window swallows whatever press is left, so it does not reach the focused gadget;
    // the blocker over the layout stops the mouse, not the keys.
    return w->inputDisabled ? TRUE : FALSE;
}

// Follows the size the layout really gets, whether the user, the window manager or the program
// changed it. A negative reportedW marks a window not yet allocated: its first size is recorded
// without an event, later changes post one, and an allocation of the same size is passed over.
void onLayoutAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (!w) return;
    if (allocation->width == w->reportedW && allocation->height == w->reportedH) return;
    bool first = w->reportedW < 0;
    w->reportedW = allocation->width;
    w->reportedH = allocation->height;
    w->innerW = allocation->width;
    w->innerH = allocation->height;
    if (!first) postWindowEvent(w, kEventSizeWindow);
}

gboolean onConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (!w) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    // Configure events also come for plain size changes, so the position is compared first. A move
    // by rtWindowResize has stored its target already and posts no event if the window lands
    // exactly there.
    if (x != w->posX || y != w->posY) {
        w->posX = x;
        w->posY = y;
        postWindowEvent(w, kEventMoveWindow);
    }
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (!w) return FALSE;
    GdkWindowState s = event->new_window_state;
    int before = w->state;
    // Minimized is tested first because a window can carry both flags: a maximized window that is
    // then minimized counts as minimized, and as maximized again once restored.
    w->state = (s & GDK_WINDOW_STATE_ICONIFIED)   ? kWindowMinimize
               : (s & GDK_WINDOW_STATE_MAXIMIZED) ? kWindowMaximize
                                                  : kWindowNormal;
    // Posted on the change into the minimized state, not again for other state events that arrive
    // while it lasts.
    if (w->state == kWindowMinimize && before != kWindowMinimize)
        postWindowEvent(w, kEventMinimizeWindow);
    return FALSE;
}

void onActive(GObject* object, GParamSpec*, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    if (!w) return;
    if (gtk_window_is_active(GTK_WINDOW(object))) {
        state().activeWindow = w->handle;
        postWindowEvent(w, kEventActivateWindow);
    } else {
        // Cleared only if it still names this window. When the focus goes from A to B and B's
        // activation is handled first, activeWindow is already B and A's deactivation must not
        // wipe it.
        if (state().activeWindow == w->handle) state().activeWindow = 0;
        postWindowEvent(w, kEventDeactivateWindow);
    }
}

gboolean onDraw(GtkWidget*, cairo_t*, gpointer data) {
    if (WindowRec* w = state().windows.find(dataHandle(data))) w->drawn = true;
    return FALSE;
}

// A window hidden and shown again has to be drawn anew before rtWindowIsDrawn reports it.
void onUnmap(GtkWidget*, gpointer data) {
    if (WindowRec* w = state().windows.find(dataHandle(data))) w->drawn = false;
}

void connectWindow(WindowRec* w) {
    gpointer data = handleData(w->handle);
    // Connected after the default handler, so drawn is set once the window's content has been
    // painted, not before.
    g_signal_connect_after(w->window, "draw", G_CALLBACK(onDraw), data);
    g_signal_connect(w->window, "unmap", G_CALLBACK(onUnmap), data);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(onDelete), data);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(onKey), data);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(onConfigure), data);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(onWindowState), data);
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(onActive), data);
    g_signal_connect(w->layout, "size-allocate", G_CALLBACK(onLayoutAllocate), data);
}

// Nests the widgets as window, vertical box, overlay, layout, with the blocker lying over the
// layout. The overlay is packed from the end of the box and expands, which leaves the top free.
// The toplevel itself stays hidden here, so flags and size can be set before it appears.
void buildWidgets(WindowRec* w, const std::string& title) {
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data(G_OBJECT(w->window), "kv-window", handleData(w->handle));
    gtk_style_context_add_class(gtk_widget_get_style_context(w->window), "kv-window");
    gtk_window_set_title(GTK_WINDOW(w->window), validUtf8(title).c_str());
    w->vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    w->overlay = gtk_overlay_new();
    w->layout = gtk_layout_new(nullptr, nullptr);
    w->blocker = gtk_event_box_new();
    // Without a visible window and above its child, the box draws nothing but still catches the
    // pointer events meant for the gadgets below.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(w->blocker), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(w->blocker), TRUE);
    // Keeps the blocker hidden when a show-all runs over the window; otherwise it would block the
    // mouse of a window whose input is enabled.
    gtk_widget_set_no_show_all(w->blocker, TRUE);
    gtk_container_add(GTK_CONTAINER(w->overlay), w->layout);
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), w->blocker);
    gtk_box_pack_end(GTK_BOX(w->vbox), w->overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->vbox);
    gtk_widget_show(w->layout);
    gtk_widget_show(w->overlay);
    gtk_widget_show(w->vbox);
}

void applyFlags(WindowRec* w, WindowRec* parent, int x, int y) {
    GtkWindow* win = GTK_WINDOW(w->window);
    int flags = w->flags;
    gtk_window_set_resizable(win, resizable(w));
    gtk_window_set_deletable(win, (flags & kWindowSystemMenu) != 0);
    // Borderless wins over the title bar flag when both are given.
    gtk_window_set_decorated(win, (flags & kWindowTitleBar) && !(flags & kWindowBorderless));
    if (flags & kWindowTool) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (parent) gtk_window_set_transient_for(win, GTK_WINDOW(parent->window));
    // Centring on the parent needs a parent; without one the same flag falls through to centring
    // on the screen. In both centred cases x and y do not place the window.
    if ((flags & kWindowWindowCentered) && parent)
        gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
    else if (flags & (kWindowScreenCentered | kWindowWindowCentered))
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    else
        gtk_window_move(win, x, y);
    // For a centred window these are placeholders, until a configure event or a position query
    // brings the real place.
    w->posX = x;
    w->posY = y;
}

// Forgets the window's gadgets, menus and queued events; the widgets go with the toplevel.
void releaseWindowContents(WindowRec* w) {
    GuiState& s = state();
    for (GadgetRec* g : s.gadgets.all()) {
        if (g->window != w->handle) continue;
        // Read before the release, so that removing the record does not depend on what the release
        // leaves in it.
        int64_t handle = g->handle;
        releaseGadget(g);  // releases only this record's own resources
        s.gadgets.remove(handle);
    }
    forgetWindowMenus(w->handle);
    // Events carry the window's id, while gadgets and lists carry its handle, hence the different
    // comparisons. The events of other windows keep their order.
    std::deque<Event> kept;
    for (Event& e : s.queue)
        if (e.window != w->id) kept.push_back(std::move(e));
    s.queue.swap(kept);
    std::vector<GadgetList> lists;
    for (const GadgetList& l : s.lists)
        if (l.window != w->handle) lists.push_back(l);
    s.lists.swap(lists);
    if (s.activeWindow == w->handle) s.activeWindow = 0;
}

}  // namespace

namespace gui {

// Opens the file-local resize to the other GUI code, clamping included.
void keepInnerSize(WindowRec* w, int width, int height) {
    requestInnerSize(w, width, height);
}

// Makes assistive technology present the window as an alert with this text. The label may be null;
// then the description is set without tying a label to it.
void describeAlert(GtkWidget* window, GtkWidget* label, const std::string& text) {
    AtkObject* alert = gtk_widget_get_accessible(window);
    atk_object_set_role(alert, ATK_ROLE_ALERT);
    atk_object_set_description(alert, validUtf8(text).c_str());
    if (!label) return;
    // Once per label: a kept box is described again for every text it shows.
    AtkObject* source = gtk_widget_get_accessible(label);
    // The call returns a reference of our own, given back below once the check is done.
    AtkRelationSet* relations = atk_object_ref_relation_set(source);
    const bool tied =
        atk_relation_set_contains_target(relations, ATK_RELATION_DESCRIPTION_FOR, alert);
    g_object_unref(relations);
    if (!tied) atk_object_add_relationship(source, ATK_RELATION_DESCRIPTION_FOR, alert);
}

}  // namespace gui

// Returns the new window's handle, or 0 when the GUI is not usable, the number is out of range or
// a size is negative. With -1 no existing window is replaced, and the caller must use the returned
// handle.
int64_t rtWindowOpen(int64_t number, int x, int y, int innerWidth, int innerHeight,
                     const std::string& title, int flags, int64_t parent) {
    if (!usable("rtWindowOpen")) return 0;
    if (number < -1 || number >= kGuiHandleBase || innerWidth < 0 || innerHeight < 0) return 0;
    GuiState& s = state();
    // A window already open under this number is closed first. The parent is looked up after that:
    // opening window 5 with parent 5 closes the old one, finds no parent and opens without one,
    // instead of keeping a pointer to a freed record.
    if (number != -1 && s.windows.find(number)) rtWindowClose(number);
    WindowRec* parentRec = parent ? s.windows.find(parent) : nullptr;
    WindowRec* w = s.windows.add(number, std::make_unique<WindowRec>());
    w->flags = flags;
    buildWidgets(w, title);
    applyFlags(w, parentRec, x, y);
    // Stored before applyMinimum, which reads them for a fixed-size window.
    w->innerW = innerWidth;
    w->innerH = innerHeight;
    applyMinimum(w);
    gtk_window_set_default_size(GTK_WINDOW(w->window), innerWidth > 0 ? innerWidth : 1,
                                innerHeight > 0 ? innerHeight : 1);
    // Connected before the window is shown, so that its first allocation, state and drawing are
    // seen.
    connectWindow(w);
    // The gadget lists start over with the new window's layout as the one entry; those of earlier
    // windows are dropped.
    s.lists.assign(1, GadgetList{w->handle, 0, w->layout});
    s.optionGroup = 0;
    if (!(flags & kWindowInvisible)) showWindow(w);
    return w->handle;
}

int rtWindowClose(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return 77;
    // Off the screen before anything of it is released: whatever its web views' processes do, a
    // closed window is never seen again.
    gtk_widget_hide(w->window);
    // Sends the hide to the display server now; otherwise it could wait in the buffer while the
    // release below runs.
    gdk_display_flush(gtk_widget_get_display(w->window));
    // Copied out because removing the record frees it, while the widget and the style providers
    // are still needed afterwards.
    GtkWidget* widget = w->window;
    GtkCssProvider* css = w->css;
    GtkCssProvider* layoutCss = w->layoutCss;
    int64_t handle = w->handle;
    releaseWindowContents(w);
    state().windows.remove(handle);
    // Destroyed after the record is removed, so handlers set off by the destruction find no window
    // and post nothing.
    gtk_widget_destroy(widget);
    if (css) g_object_unref(css);
    if (layoutCss) g_object_unref(layoutCss);
    return 0;
}

bool rtWindowIsValid(int64_t window) {
    return findWindow(window) != nullptr;
}

// Gives the handle used by these calls, not a window of the display system; 0 when there is no
// such window.
int64_t rtWindowNative(int64_t window) {
    WindowRec* w = findWindow(window);
    return w ? w->handle : 0;
}

void rtWindowSetTitle(int64_t window, const std::string& title) {
    if (WindowRec* w = findWindow(window))
        gtk_window_set_title(GTK_WINDOW(w->window), validUtf8(title).c_str());
}

std::string rtWindowGetTitle(int64_t window) {
    WindowRec* w = findWindow(window);
    const char* t = w ? gtk_window_get_title(GTK_WINDOW(w->window)) : nullptr;
    return t ? t : "";
}

void rtWindowHide(int64_t window, int hide) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    if (hide) {
        gtk_widget_hide(w->window);
        // Cleared at once, so that rtWindowActive does not name a hidden window until the
        // deactivation arrives.
        if (state().activeWindow == w->handle) state().activeWindow = 0;
    } else {
        showWindow(w);
    }
}

// Tells whether the window is meant to be shown; a minimized one still counts as visible.
bool rtWindowIsVisible(int64_t window) {
    WindowRec* w = findWindow(window);
    return w && gtk_widget_get_visible(w->window);
}

bool rtWindowIsDrawn(int64_t window) {
    WindowRec* w = findWindow(window);
    return w && w->drawn && gtk_widget_get_mapped(w->window);
}

// kGuiKeep leaves a limit as it was; any other value of 0 or less removes it. A fixed-size window
// stores the limits too, but keeps its size until the next resize, which is clamped to them.
void rtWindowSizeLimits(int64_t window, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    if (minWidth != kGuiKeep) w->minW = minWidth;
    if (minHeight != kGuiKeep) w->minH = minHeight;
    if (maxWidth != kGuiKeep) w->maxW = maxWidth;
    if (maxHeight != kGuiKeep) w->maxH = maxHeight;
    applyMinimum(w);
    applyMaximum(w);
    if (!resizable(w)) return;
    int width = w->innerW, height = w->innerH;
    bool grow = (w->minW > 0 && width < w->minW) || (w->minH > 0 && height < w->minH);
    bool shrink = (w->maxW > 0 && width > w->maxW) || (w->maxH > 0 && height > w->maxH);
    // Passes the current size and leaves the clamping to the request: 300 x 200 with a new minW of
    // 400 becomes 400 x 200.
    if (grow || shrink) requestInnerSize(w, width, height);
}

void rtWindowResize(int64_t window, int x, int y, int innerWidth, int innerHeight) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    if (x != kGuiKeep || y != kGuiKeep) {
        // An axis left at kGuiKeep takes the current position, asked anew from GTK while the
        // window is visible, so moving one axis does not shift the other.
        int nx = x != kGuiKeep ? x : rtWindowPosX(window);
        int ny = y != kGuiKeep ? y : rtWindowPosY(window);
        gtk_window_move(GTK_WINDOW(w->window), nx, ny);
        w->posX = nx;
        w->posY = ny;
    }
    if (innerWidth == kGuiKeep && innerHeight == kGuiKeep) return;
    int width = innerWidth != kGuiKeep ? innerWidth : w->innerW;
    int height = innerHeight != kGuiKeep ? innerHeight : w->innerH;
    // A negative size leaves the size alone, but a move asked for in the same call has already
    // been made.
    if (width < 0 || height < 0) return;
    requestInnerSize(w, width, height);
}

// Right after a resize this is the clamped size requested; the next allocation of the layout
// replaces it with the real one.
int rtWindowInnerWidth(int64_t window) {
    WindowRec* w = findWindow(window);
    return w ? w->innerW : 0;
}

int rtWindowInnerHeight(int64_t window) {
    WindowRec* w = findWindow(window);
    return w ? w->innerH : 0;
}

int rtWindowPosX(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return 0;
    // Refreshes both coordinates while the window is visible. A hidden window has no current place
    // on the screen, so the last one stored is returned.
    if (gtk_widget_get_visible(w->window))
        gtk_window_get_position(GTK_WINDOW(w->window), &w->posX, &w->posY);
    return w->posX;
}

int rtWindowPosY(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return 0;
    if (gtk_widget_get_visible(w->window))
        gtk_window_get_position(GTK_WINDOW(w->window), &w->posX, &w->posY);
    return w->posY;
}

// Changes when the window manager's state event is handled, so just after rtWindowSetState it can
// still be the old state.
int rtWindowGetState(int64_t window) {
    WindowRec* w = findWindow(window);
    return w ? w->state : kWindowNormal;
}

void rtWindowSetState(int64_t window, int newState) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    GtkWindow* win = GTK_WINDOW(w->window);
    if (newState == kWindowMinimize) {
        gtk_window_iconify(win);
    } else if (newState == kWindowMaximize) {
        // A minimized window must be brought back first, or it would be maximized without being
        // seen. Any state other than these two means normal.
        gtk_window_deiconify(win);
        gtk_window_maximize(win);
    } else {
        gtk_window_deiconify(win);
        gtk_window_unmaximize(win);
    }
}

void rtWindowSetAlert(int64_t window, int64_t text) {
    WindowRec* w = findWindow(window);
    GadgetRec* shown = findGadget(text);
    // The text must be a gadget with a label, in this same window; anything else leaves the window
    // as it was.
    if (!w || !shown || !shown->label || shown->window != w->handle) return;
    describeAlert(w->window, shown->label, gtk_label_get_text(GTK_LABEL(shown->label)));
}

void rtWindowStayOnTop(int64_t window, int onTop) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    gtk_window_set_keep_above(GTK_WINDOW(w->window), onTop ? TRUE : FALSE);
    // Presenting would also show a hidden window, hence the check.
    if (onTop && gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
}

void rtWindowSetColor(int64_t window, uint32_t colour) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    w->colourSet = true;
    // Keeps the low 24 bits: 0xFF102030 is stored as 0x102030.
    w->colour = colour & 0xFFFFFF;
    std::string css = "* { background-color: " + cssColour(colour) + "; }";
    // Window and layout have a provider each, kept in the record so that a later colour can reuse
    // them and rtWindowClose can release them.
    setCss(w->window, &w->css, css);
    setCss(w->layout, &w->layoutCss, css);
}

int64_t rtWindowGetColor(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return -1;
    // A colour set by the program is returned as stored; otherwise the theme's background is read
    // from the style, with its transparency dropped.
    if (w->colourSet) return w->colour;
    GtkStyleContext* context = gtk_widget_get_style_context(w->window);
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &rgba,
                          nullptr);
    if (!rgba) return 0xFFFFFF;
    // Adding 0.5 rounds to the nearest step: 0.5 * 255 is 127.5 and becomes 128, where plain
    // truncation would give 127.
    uint32_t c = rtColorRgb(int(rgba->red * 255 + 0.5), int(rgba->green * 255 + 0.5),
                            int(rgba->blue * 255 + 0.5));
    // The style context hands out a copy, which the caller has to free.
    gdk_rgba_free(rgba);
    return c;
}

// Gives the window's id, not its handle; -1 when no window is active or the call comes from
// another thread.
int64_t rtWindowActive() {
    if (!rtGuiIsMainThread()) return -1;
    WindowRec* w = state().windows.find(state().activeWindow);
    return w ? w->id : -1;
}

void rtWindowActivate(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    if (gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
    state().activeWindow = w->handle;
}

// Three places act together: the blocker stops the mouse, onKey swallows the keys and onDelete
// drops the close request.
void rtWindowDisableInput(int64_t window, int disable) {
    WindowRec* w = findWindow(window);
    if (!w) return;
    w->inputDisabled = disable != 0;
    gtk_widget_set_visible(w->blocker, w->inputDisabled);
}

bool rtWindowInputDisabled(int64_t window) {
    WindowRec* w = findWindow(window);
    return w && w->inputDisabled;
}

namespace {

// Measures the pointer against the layout's inner window, so 0,0 is the corner of the gadget area.
// x and y may be filled in even when the result is false, so callers must check it. A layout 300
// wide accepts 0 to 299.
bool mousePosition(int64_t window, int* x, int* y) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->layout)) return false;
    GdkWindow* gw = gtk_layout_get_bin_window(GTK_LAYOUT(w->layout));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->layout));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return false;
    gdk_window_get_device_position(gw, pointer, x, y, nullptr);
    GtkAllocation a;
    gtk_widget_get_allocation(w->layout, &a);
    return *x >= 0 && *y >= 0 && *x < a.width && *y < a.height;
}

// Takes the monitor the window is on, else the primary one, else the first, since some desktops
// name no primary. The area is the whole monitor, panels included; it stays all zero without a
// display or on another thread.
GdkRectangle screenArea(int64_t window) {
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !rtGuiIsMainThread()) return area;
    WindowRec* w = window ? findWindow(window) : nullptr;
    GdkMonitor* monitor = nullptr;
    if (w && gtk_widget_get_realized(w->window))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(w->window));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

}  // namespace

int rtWindowMouseX(int64_t window) {
    int x = -1, y = -1;
    return mousePosition(window, &x, &y) ? x : -1;
}

int rtWindowMouseY(int64_t window) {
    int x = -1, y = -1;
    return mousePosition(window, &x, &y) ? y : -1;
}

int rtScreenWidth(int64_t window) {
    return screenArea(window).width;
}
int rtScreenHeight(int64_t window) {
    return screenArea(window).height;
}

}  // namespace rt
