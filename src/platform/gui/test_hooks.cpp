/*
 * Lets tests drive the GUI and read back what it shows, in builds that define KV_TEST_HOOKS.
 * Gadgets are looked up by name or id, windows and menus by handle; input then goes in as a direct
 * toolkit call, as a synthetic GDK event handled before the hook returns, or as XTest input that
 * comes back through the X server and needs the main loop to run, for instance in
 * rtTestSettleUntil. Message boxes, choosers and printing share one script: tests queue answers,
 * the gui functions take them in order, and recordShown keeps a log for later checks.
 */
#include "platform/gui/test_hooks.h"

#ifdef KV_TEST_HOOKS

#include <dlfcn.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <utility>
#include <vector>

#include "platform/gui/combo_popup.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace {

// The three queues are independent: a box never uses up a chooser's answer. `shown` is a log, not
// a queue; it grows with each record until rtTestClearShown, and rtTestClearAnswers leaves it
// alone.
struct Script {
    std::deque<int> boxes;
    std::deque<std::vector<std::string>> choosers;
    std::deque<std::string> prints;
    std::vector<ShownRecord> shown;
};

// The script is built at its first use and lives as long as the process, so answers left over from
// one test are still there for the next unless cleared. No lock guards it.
Script& script() {
    static Script s;
    return s;
}

// The lookup follows rtTestGadget, so a name wins over an id. The callers below test the result
// for null, directly or through takesInput.
GadgetRec* target(const std::string& nameOrId) {
    return findGadget(rtTestGadget(nameOrId));
}

// Accepts a null gadget and answers false. Sensitivity is the effective one, so a disabled parent
// blocks the gadget too; visibility is the gadget's own flag, so a hidden parent does not.
bool takesInput(GadgetRec* g) {
    WindowRec* w = g ? state().windows.find(g->window) : nullptr;
    return w && !w->inputDisabled && gtk_widget_is_sensitive(g->outer) &&
           gtk_widget_get_visible(g->outer);
}

// The device belongs to the seat and must not be released. It is null when the display has no
// seat, and callers then send their event without a device or give up.
GdkDevice* pointerDevice(GtkWidget* widget) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Sends a synthetic button event of `type` to `widget`, at (x, y) of `window`.
void sendButton(GtkWidget* widget, GdkWindow* window, GdkEventType type, int button, double x,
                double y, guint modifiers = 0) {
    // A new event is zeroed, and freeing it drops a reference on its window. That is why the
    // window is referenced as it is stored: without it, gdk_event_free would take a reference that
    // the widget still counts on.
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = guint(button);
    event->button.state = modifiers;
    if (GdkDevice* device = pointerDevice(widget)) {
        // The toolkit looks up the device of pointer events when it checks for grabs, so both the
        // logical and the source device are filled in.
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
    }
    gtk_main_do_event(event);  // as the toolkit delivers a real event: grabs, current event
    gdk_event_free(event);
}

// A click (or double click) in the middle of a gadget with a window of its own.
bool clickWidget(GtkWidget* widget, int button, bool twice) {
    // A widget that is not realized has no GdkWindow to address the event to.
    if (!gtk_widget_get_realized(widget)) return false;
    GdkWindow* window = gtk_widget_get_window(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    // The point is relative to the widget's window, so the allocation's own x and y are left out:
    // a gadget of 100 x 30 is clicked at (50, 15).
    double x = a.width / 2.0, y = a.height / 2.0;
    sendButton(widget, window, GDK_BUTTON_PRESS, button, x, y);
    sendButton(widget, window, GDK_BUTTON_RELEASE, button, x, y);
    // GDK reports a double click as press, release, press, double press, release. The second plain
    // press has to be there too, because handlers may count on seeing it before GDK_2BUTTON_PRESS.
    if (twice) {
        sendButton(widget, window, GDK_BUTTON_PRESS, button, x, y);
        sendButton(widget, window, GDK_2BUTTON_PRESS, button, x, y);
        sendButton(widget, window, GDK_BUTTON_RELEASE, button, x, y);
    }
    return true;
}

// A click on a list row through the tree view's own event handling, which selects the row (with
// `extend`, as a Control-click: the row's selection is toggled).
bool clickListRow(GadgetRec* g, int row, int button, bool twice, bool extend) {
    // Serves both row clicks and, with a negative row, a click on the empty part of the list. A
    // row at or past the item count is refused before anything is sent.
    GtkTreeView* view = GTK_TREE_VIEW(g->inner);
    if (!gtk_widget_get_realized(g->inner)) return false;
    // This 1 x 1 area stands in when no row is given. With a list 200 high, y becomes 196 and the
    // click lands at (4, 196.5).
    GdkRectangle area{0, 0, 1, 1};
    if (row >= 0) {
        if (row >= rtGadgetItemCount(g->handle)) return false;
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        // Scrolling comes before measuring, because the row's area is given in bin window
        // coordinates and those shift as the list scrolls. Alignment is off, so the list moves no
        // further than it takes to bring the row into view.
        gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
        gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), &area);
        gtk_tree_path_free(path);
    } else {
        area.y = gtk_widget_get_allocated_height(g->inner) - 4;  // below the rows
    }
    GdkWindow* bin = gtk_tree_view_get_bin_window(view);
    double x = area.x + 4, y = area.y + area.height / 2.0;
    guint mods = extend ? GDK_CONTROL_MASK : 0;
    // The state before the click is what tells, after a Control-click, whether the toggle took
    // place.
    int before = row >= 0 ? listRowSelected(g, row) : 0;
    sendButton(g->inner, bin, GDK_BUTTON_PRESS, button, x, y, mods);
    sendButton(g->inner, bin, GDK_BUTTON_RELEASE, button, x, y, mods);
    if (twice) {
        sendButton(g->inner, bin, GDK_BUTTON_PRESS, button, x, y, mods);
        sendButton(g->inner, bin, GDK_2BUTTON_PRESS, button, x, y, mods);
        sendButton(g->inner, bin, GDK_BUTTON_RELEASE, button, x, y, mods);
    }
    // Rows not laid out yet (a busy machine) take no click: make the selection the click makes.
    if (row >= 0 && button == 1) {
        // A plain click must leave the row both selected and current. A Control-click must have
        // flipped it: if the row was selected before and still is, it is now deselected. Where the
        // events did their work, neither branch changes anything. Other buttons skip this step.
        if (!extend && (!listRowSelected(g, row) || listCurrentRow(g) != row))
            listSelectOnly(g, row);
        else if (extend && listRowSelected(g, row) == before)
            listSetRowSelected(g, row, !before);
    }
    return true;
}

// The low 16 bits of `key` are the key itself and the modifier flags are tested apart from them.
// Shift is looked at here because it changes which keyval arrives; sendKey turns the other
// modifiers into event state.
guint keyvalOf(int key) {
    int code = key & 0xFFFF;
    bool shift = key & kShortcutShift;
    switch (code) {
        case 13:
            return GDK_KEY_Return;
        case 27:
            return GDK_KEY_Escape;
        case 9:
            // With Shift held, the X keyboard reports Tab under a keyval of its own, and handlers
            // for backward focus movement look for that one.
            return shift ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
        case 8:
            return GDK_KEY_BackSpace;
        case 127:
            return GDK_KEY_Delete;
        case kTestKeyLeft:
            return GDK_KEY_Left;
        case kTestKeyRight:
            return GDK_KEY_Right;
        case kTestKeyUp:
            return GDK_KEY_Up;
        case kTestKeyDown:
            return GDK_KEY_Down;
        case kTestKeyHome:
            return GDK_KEY_Home;
        case kTestKeyEnd:
            return GDK_KEY_End;
        case kTestKeyF10:
            return GDK_KEY_F10;
        case kTestKeyMenu:
            return GDK_KEY_Menu;
        default: {
            // Shift raises letters and leaves other characters as they are: code 97 with Shift
            // gives the keyval of A, while code 49 with Shift stays the keyval of 1.
            guint v = gdk_unicode_to_keyval(gunichar(code));
            return shift ? gdk_keyval_to_upper(v) : v;
        }
    }
}

}  // namespace

namespace gui {

// False means that no answer is queued, and `answer` is then left as it was. Otherwise the oldest
// answer is handed over and removed, so each one serves a single box.
bool takeMsgBoxAnswer(int* answer) {
    auto& q = script().boxes;
    if (q.empty()) return false;
    *answer = q.front();
    q.pop_front();
    return true;
}

// An empty path list is still an answer: it returns true and uses up its place in the queue. False
// is kept for a queue with nothing in it, and `paths` is then untouched.
bool takeChooserAnswer(std::vector<std::string>* paths) {
    auto& q = script().choosers;
    if (q.empty()) return false;
    *paths = q.front();
    q.pop_front();
    return true;
}

// Works as the two above: the oldest path goes out once, and `path` keeps its value when the queue
// is empty.
bool takePrintFile(std::string* path) {
    auto& q = script().prints;
    if (q.empty()) return false;
    *path = q.front();
    q.pop_front();
    return true;
}

// The record is copied to the end of the log, so rtTestShownRequesters lists records in the order
// they came.
void recordShown(const ShownRecord& record) {
    script().shown.push_back(record);
}

}  // namespace gui

// The name is tried first, so a gadget named "12" hides the gadget whose id is 12. Text that is
// neither a known name nor a valid id gives 0.
int64_t rtTestGadget(const std::string& nameOrId) {
    if (int64_t byName = rtGadgetByName(nameOrId)) return byName;
    // Eighteen digits always fit in 64 bits (the largest value has nineteen), so std::stoll below
    // cannot throw for range. The check for digits keeps out signs, spaces and letters, on which
    // it could throw or stop early.
    if (nameOrId.empty() || nameOrId.size() > 18) return 0;
    for (char c : nameOrId)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    int64_t id = std::stoll(nameOrId);
    return rtGadgetIsValid(id) ? id : 0;
}

// Chooses the route by kind: buttons are activated directly, gadgets that watch the pointer get
// real button events, and a list is clicked off its rows. Other kinds, and gadgets that take no
// input, give false.
bool rtTestClick(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    if (!takesInput(g)) return false;
    switch (g->kind) {
        case GadgetKind::Button:
        case GadgetKind::CheckBox:
        case GadgetKind::Option:
            // This emits the button's "clicked" signal without any pointer event, so it works
            // wherever the button lies, even scrolled out of view. Check boxes and options change
            // state through the same signal.
            gtk_button_clicked(GTK_BUTTON(g->inner));
            return true;
        case GadgetKind::HyperLink:
        case GadgetKind::Image:
        case GadgetKind::Canvas:
            return clickWidget(g->outer, 1, false);
        case GadgetKind::ListIcon:
            // Row -1 aims below the rows, so this click is meant for the list as a whole.
            // rtTestClickRow is the hook for a particular row.
            return clickListRow(g, -1, 1, false, false);
        default:
            return false;
    }
}

// `row` counts for lists alone, where a negative one means the empty area; the others are clicked
// in the middle with button 3. The fallback that corrects a list's selection acts for button 1, so
// here the selection is whatever the events made it.
bool rtTestRightClick(const std::string& gadget, int row) {
    GadgetRec* g = target(gadget);
    if (!takesInput(g)) return false;
    if (g->kind == GadgetKind::ListIcon) return clickListRow(g, row, 3, false, false);
    return clickWidget(g->outer, 3, false);
}

// As with the right click, `row` is ignored for gadgets other than lists. True tells that the
// events were sent, not that a handler answered them.
bool rtTestDoubleClick(const std::string& gadget, int row) {
    GadgetRec* g = target(gadget);
    if (!takesInput(g)) return false;
    if (g->kind == GadgetKind::ListIcon) return clickListRow(g, row, 1, true, false);
    return clickWidget(g->outer, 1, true);
}

// A negative row passes through and clicks the empty area; `extend` then still holds Control but
// no selection is corrected.
bool rtTestClickRow(const std::string& gadget, int row, bool extend) {
    GadgetRec* g = target(gadget);
    if (!takesInput(g) || g->kind != GadgetKind::ListIcon) return false;
    return clickListRow(g, row, 1, false, extend);
}

// The text replaces the whole content in one step instead of being added at the cursor, and no key
// events are sent. Handlers of the toolkit's change signals run before this returns.
bool rtTestType(const std::string& gadget, const std::string& typed) {
    GadgetRec* g = target(gadget);
    // What a keyboard or a paste delivers is well-formed.
    const std::string text = validUtf8(typed);
    if (!takesInput(g)) return false;
    switch (g->kind) {
        case GadgetKind::String:
            // The toolkit lets a program set the text of a read-only field, so the check is made
            // here: a user could not type into it, and the hook must not either. The editor below
            // is held to the same rule.
            if (!gtk_editable_get_editable(GTK_EDITABLE(g->inner))) return false;
            gtk_entry_set_text(GTK_ENTRY(g->inner), text.c_str());
            return true;
        case GadgetKind::Editor:
            if (!gtk_text_view_get_editable(GTK_TEXT_VIEW(g->inner))) return false;
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g->inner)),
                                     text.c_str(), -1);
            return true;
        case GadgetKind::ComboBox:
            // The child of the combo box is an entry just for the editable sort, so the cast below
            // depends on this flag.
            if (!(g->flags & kComboBoxEditable)) return false;
            gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(g->inner))), text.c_str());
            return true;
        default:
            return false;
    }
}

// The index is checked against the gadget's own item count, so the toolkit calls below never get
// -1, which would clear a combo box or pick a notebook's last page.
bool rtTestChoose(const std::string& gadget, int index) {
    GadgetRec* g = target(gadget);
    if (!takesInput(g) || index < 0 || index >= rtGadgetItemCount(g->handle)) return false;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            gtk_combo_box_set_active(GTK_COMBO_BOX(g->inner), index);
            return true;
        case GadgetKind::Panel:
            gtk_notebook_set_current_page(GTK_NOTEBOOK(g->inner), index);
            return true;
        case GadgetKind::ListIcon:
            return clickListRow(g, index, 1, false, false);
        default:
            return false;
    }
}

// Reports the open list of a combo box, with kind "list" and full geometry for the program's own
// list, or "menu" alone when the toolkit's popup is up. A gadget that is no combo box, or has
// nothing open, gives the default values. It looks without asking whether the gadget takes input.
ComboPopupShown rtTestComboPopup(const std::string& gadget) {
    ComboPopupShown shown;
    GadgetRec* g = target(gadget);
    if (!g || g->kind != GadgetKind::ComboBox) return shown;
    GdkRectangle area{};
    gboolean toolkits = FALSE;
    g_object_get(g->inner, "popup-shown", &toolkits, nullptr);
    WindowRec* w = findWindow(g->window);
    int rows[2] = {-1, -1};
    GdkRectangle row{};
    // The highlighted row is read before the list is known to be shown; its rectangle is used
    // below only when it has a height.
    const int highlighted = comboListHighlight(g->inner, &row);
    if (w && comboListShown(g->inner, &area, rows)) {
        GdkRectangle screen;
        GdkWindow* gadgets = gtk_layout_get_bin_window(GTK_LAYOUT(w->layout));
        gdk_monitor_get_workarea(
            gdk_display_get_monitor_at_window(gtk_widget_get_display(w->layout), gadgets), &screen);
        // Screen positions become positions in the window's content by taking off the content's
        // origin: a list at x = 500 with the origin at 420 is reported at 80. The test against the
        // monitor's work area uses the values before this subtraction, since both are then screen
        // coordinates.
        int ox = 0, oy = 0;
        gdk_window_get_origin(gadgets, &ox, &oy);
        shown = {"list",
                 area.x - ox,
                 area.y - oy,
                 area.width,
                 area.height,
                 area.x >= screen.x && area.y >= screen.y &&
                     area.x + area.width <= screen.x + screen.width &&
                     area.y + area.height <= screen.y + screen.height,
                 rows[0],
                 rows[1],
                 highlighted};
        // A height of 0 means that no row rectangle was filled in. Otherwise the centre of the row
        // is given, again relative to the content, so that a test can pass it on to
        // rtTestPointerClick.
        if (row.height > 0) {
            shown.highlightedX = row.x + row.width / 2 - ox;
            shown.highlightedY = row.y + row.height / 2 - oy;
        }
    } else if (toolkits)
        shown.kind = "menu";
    return shown;
}

// Calls the drop handler with the URIs a file manager would deliver; no drag takes place on
// screen. Gadgets not set up for file drops are refused.
bool rtTestDropFiles(const std::string& gadget, const std::vector<std::string>& paths) {
    GadgetRec* g = target(gadget);
    if (!g || !g->dropFiles) return false;
    std::vector<std::string> uris;
    for (const std::string& path : paths) {
        // The conversion fails for a relative path, and such a path is left out of the drop. The
        // string is ours to free, and g_free accepts null.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) uris.emplace_back(uri);
        g_free(uri);
    }
    // The handler's effect is judged by the event queue: true means that it grew, so a drop that
    // posts nothing counts as not taken.
    size_t before = state().queue.size();
    handleDrop(g, uris);
    return state().queue.size() > before;
}

namespace {

// A key press as the keyboard delivers it to a toplevel window of the toolkit.
void sendKey(GtkWidget* toplevel, int key, guint32 time = GDK_CURRENT_TIME) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // As in sendButton, the event owns a reference to its window and gives it up when freed.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->key.send_event = TRUE;
    event->key.time = time;
    event->key.keyval = keyvalOf(key);
    guint state = 0;
    if (key & kShortcutShift) state |= GDK_SHIFT_MASK;
    // Command and Control both arrive as the Control modifier, so a shortcut defined with either
    // one can be tested by the same key value.
    if (key & (kShortcutControl | kShortcutCommand)) state |= GDK_CONTROL_MASK;
    if (key & kShortcutAlt) state |= GDK_MOD1_MASK;
    event->key.state = state;
    // Accelerator matching also looks at the hardware key, so the first key that can type the
    // keyval is looked up. If the keyboard has none, the code stays 0 and the event is sent all
    // the same.
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(toplevel));
    if (gdk_keymap_get_entries_for_keyval(keymap, event->key.keyval, &keys, &n) && n > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(toplevel));
    // Key events carry the seat's keyboard, as pointer events carry its pointer. Without a seat
    // the event goes out with no device set.
    if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
        gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// The message box on screen, null when none shows.
GtkWidget* shownBox() {
    // The list is ours to free but the windows in it are not, so the box returned is borrowed and
    // may go away once the main loop runs. Asking for a mapped window passes over a dialog that is
    // built but not yet on screen.
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* t = toplevels; t && !found; t = t->next)
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
            found = GTK_WIDGET(t->data);
    g_list_free(toplevels);
    return found;
}

// A button's caption as the user reads it: without the underline of its access key.
std::string caption(GtkWidget* button) {
    // The label is borrowed from the button and may be null. Erasing gives "Yes" for "_Yes", so
    // tests can compare plain captions.
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    std::string text = label ? label : "";
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    return text;
}

// The shown buttons under a widget, in the order of the widget tree.
void collectButtons(GtkWidget* widget, gpointer data) {
    // Matches the toolkit's callback type so that it can pass itself down the tree. A hidden
    // widget ends the search of its branch, and a button is not searched for more buttons inside
    // it. The walk covers internal children too, such as the parts a dialog builds for itself.
    if (!gtk_widget_get_visible(widget)) return;
    if (GTK_IS_BUTTON(widget))
        static_cast<std::vector<GtkWidget*>*>(data)->push_back(widget);
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), collectButtons, data);
}

}  // namespace

// The key goes to the toplevel, which passes it to its focused widget or an accelerator. `time` is
// stored as the event's timestamp. True means that the key was sent, not that it was used.
bool rtTestKey(int64_t window, int key, uint32_t time) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->window)) return false;
    sendKey(w->window, key, time);
    return true;
}

// Asks the X server for its present time, which can serve as the timestamp of rtTestKey. It is 0
// for an unknown or unrealized window and on displays other than X11, where the call does not
// apply.
uint32_t rtTestServerTime(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->window)) return 0;
    GdkWindow* drawn = gtk_widget_get_window(w->window);
    return GDK_IS_X11_WINDOW(drawn) ? gdk_x11_get_server_time(drawn) : 0;
}

// Gives a snapshot as copied strings, which stay valid after the box closes. When no box is up,
// `shown` in the result keeps its default.
BoxShown rtTestBoxShown() {
    BoxShown shown;
    GtkWidget* box = shownBox();
    if (!box) return shown;
    shown.shown = true;
    const char* title = gtk_window_get_title(GTK_WINDOW(box));
    shown.title = title ? title : "";
    gchar* text = nullptr;
    // A property read this way is a fresh copy and has to be freed, unlike the title and the
    // accessible texts, which are borrowed.
    g_object_get(box, "text", &text, nullptr);
    shown.text = text ? text : "";
    g_free(text);
    AtkObject* accessible = gtk_widget_get_accessible(box);
    const char* name = atk_object_get_name(accessible);
    shown.accessibleName = name ? name : "";
    const char* description = atk_object_get_description(accessible);
    shown.accessibleDescription = description ? description : "";
    std::vector<GtkWidget*> buttons;
    gtk_container_forall(GTK_CONTAINER(box), collectButtons, &buttons);
    for (GtkWidget* button : buttons) {
        shown.buttons.push_back(caption(button));
        // This is the real input focus, so `focused` stays empty while the window manager has not
        // yet made the box the active window.
        if (gtk_widget_has_focus(button)) shown.focused = caption(button);
    }
    shown.width = gtk_widget_get_allocated_width(box);
    shown.height = gtk_widget_get_allocated_height(box);
    return shown;
}

// Goes to whichever box is on screen. It must be called from within the box's own loop, for
// example from a timer, since a modal box blocks the code that opened it.
bool rtTestBoxKey(int key) {
    GtkWidget* box = shownBox();
    if (!box) return false;
    sendKey(box, key);
    return true;
}

// Sends the event that the window manager's close button causes. The toolkit destroys the window
// unless a handler claims the event, so the outcome is up to the window's own handlers.
bool rtTestCloseBox(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->window)) return false;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w->window)));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    return true;
}

// The about, preferences and quit entries are looked for in the application menu attached to the
// window's menu bar; other ids are looked for in the menu's own items. False covers an unknown
// menu, an absent item and, among the menu's own items, a greyed one.
bool rtTestChooseMenuItem(int64_t menu, int64_t id) {
    MenuRec* m = findMenu(menu);
    if (!m) return false;
    if (id == kMenuAbout || id == kMenuPreferences || id == kMenuQuit) {
        WindowRec* w = state().windows.find(m->window);
        GtkWidget* bar = w ? w->menuBar : nullptr;
        // The application menu hangs on the bar as object data, so it is reached through the
        // window. A menu whose window has no bar, or a bar without that data, has none.
        GtkWidget* app =
            bar ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), "kv-app-menu"))
                : nullptr;
        if (!app) return false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(app));
        bool found = false;
        for (GList* c = children; c && !found; c = c->next)
            if (dataHandle(g_object_get_data(G_OBJECT(c->data), "kv-app-id")) == id) {
                gtk_menu_item_activate(GTK_MENU_ITEM(c->data));
                found = true;
            }
        g_list_free(children);
        return found;
    }
    for (auto& [itemId, item] : m->items) {
        // Items may have no widget, hence the null test. The loop is left right after the
        // activation, so changes that a handler makes to the item list cannot disturb it.
        if (item && itemId == id && gtk_widget_is_sensitive(item)) {
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            // Activating an item by call does not close the popup as a click would, so it is taken
            // down here. A menu bar has nothing to close.
            if (!m->bar) gtk_menu_popdown(GTK_MENU(m->widget));
            return true;
        }
    }
    return false;
}

// A menu bar gives false even while it is on screen.
bool rtTestPopupShown(int64_t menu) {
    MenuRec* m = findMenu(menu);
    return m && !m->bar && gtk_widget_get_visible(m->widget);
}

// Closes the popup without choosing an item. An unknown menu or a menu bar is quietly left alone.
void rtTestDismissPopup(int64_t menu) {
    MenuRec* m = findMenu(menu);
    if (m && !m->bar) gtk_menu_popdown(GTK_MENU(m->widget));
}

// Reports the first visible popup that was opened over the given window: its place, highlighted
// item and accessible name. The defaults come back when there is none.
PopupMenuShown rtTestPopupMenu(int64_t window) {
    PopupMenuShown shown;
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->layout)) return shown;
    for (MenuRec* m : state().menus.all()) {
        if (m->bar || m->popupWindow != w->handle || !gtk_widget_get_visible(m->widget)) continue;
        GtkWidget* top = gtk_widget_get_toplevel(m->widget);
        GdkWindow* drawn = top ? gtk_widget_get_window(top) : nullptr;
        if (!drawn) continue;
        shown.shown = true;
        int mx = 0, my = 0, ox = 0, oy = 0;
        // Both origins are in screen coordinates, so their difference is the menu's place within
        // the content: a menu at (340, 220) over content that starts at (300, 180) is reported at
        // (40, 40).
        gdk_window_get_origin(drawn, &mx, &my);
        gdk_window_get_origin(gtk_layout_get_bin_window(GTK_LAYOUT(w->layout)), &ox, &oy);
        shown.x = mx - ox;
        shown.y = my - oy;
        if (GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(m->widget))) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            shown.selected = label ? label : "";
        }
        AtkObject* accessible = gtk_widget_get_accessible(m->widget);
        const char* name = atk_object_get_name(accessible);
        // Written as "role: name"; rtTestGadgetAccessible uses the same form. A menu without a
        // name ends after the colon and space.
        shown.accessible = std::string(atk_role_get_name(atk_object_get_role(accessible))) + ": " +
                           (name ? name : "");
        break;
    }
    return shown;
}

// x and y count from the content's corner, as in rtTestPointerClick. The real pointer moves, so
// the motion reaches the program as an event that the main loop has still to handle.
bool rtTestMovePointer(int64_t window, int x, int y) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->layout)) return false;
    GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(w->layout));
    int ox = 0, oy = 0;
    gdk_window_get_origin(bin, &ox, &oy);
    GdkDevice* pointer = pointerDevice(w->layout);
    if (!pointer) return false;
    // Warping takes screen coordinates, hence the added origin. The sync after it waits until the
    // server has carried out the move.
    gdk_device_warp(pointer, gtk_widget_get_screen(w->layout), ox + x, oy + y);
    gdk_display_sync(gtk_widget_get_display(w->layout));
    return true;
}

namespace {

// rtTestSettleUntil lets the toolkit work for a round between two askings of its condition, and
// wakes at least once a tick within a round.
constexpr int kSettleRoundMs = 20;
// Must stay below the length of a round: it bounds how long one blocking turn of the main loop can
// last when nothing else happens.
constexpr guint kSettleTickMs = 5;

// Has no work to do: being called is what wakes the loop. Continuing keeps the timer alive until
// rtTestSettleUntil removes it.
gboolean tick(gpointer) {
    return G_SOURCE_CONTINUE;
}

// The XTest calls, looked up at run time: the test hooks need no build-time X libraries.
struct XTest {
    // Each pointer stays null when the library or its symbol is missing, so callers test the ones
    // they use before calling.
    int (*button)(Display*, unsigned int, Bool, unsigned long) = nullptr;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*key)(Display*, unsigned int, Bool, unsigned long) = nullptr;
};

// The lookup runs once, at the first call, and its result is kept even when it failed. The library
// is not closed again, because the pointers are good only while it is loaded.
const XTest& xtest() {
    static XTest x = [] {
        XTest found;
        if (void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
            found.button =
                reinterpret_cast<decltype(found.button)>(dlsym(lib, "XTestFakeButtonEvent"));
            found.motion =
                reinterpret_cast<decltype(found.motion)>(dlsym(lib, "XTestFakeMotionEvent"));
            found.key = reinterpret_cast<decltype(found.key)>(dlsym(lib, "XTestFakeKeyEvent"));
        }
        return found;
    }();
    return x;
}

}  // namespace

// Sends the click through the X server, so window stacking, grabs and the toolkit's own double
// click detection all take part. The events reach the program after this returns, when the main
// loop runs.
bool rtTestPointerClick(int64_t window, int x, int y, int button, int clicks) {
    WindowRec* w = findWindow(window);
    const XTest& x11 = xtest();
    if (!w || !x11.button || !x11.motion || !gtk_widget_get_mapped(w->layout)) return false;
    GdkDisplay* display = gtk_widget_get_display(w->layout);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_layout_get_bin_window(GTK_LAYOUT(w->layout)), &ox, &oy);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // Screen -1 means the one the pointer is on, and the last argument is a delay in milliseconds.
    // The pointer has to move first, since button events happen wherever it stands.
    x11.motion(xdisplay, -1, ox + x, oy + y, 0);
    // Two clicks are sent as plain press and release pairs without a pause; the toolkit makes the
    // double click out of their closeness in time.
    for (int i = 0; i < clicks; ++i) {
        x11.button(xdisplay, unsigned(button), True, 0);
        x11.button(xdisplay, unsigned(button), False, 0);
    }
    gdk_display_flush(display);
    return true;
}

namespace {

// The key that types `keyval` in the keyboard's first group, and whether it needs Shift; false
// when the keyboard has no such key.
bool keyFor(GdkKeymap* keymap, guint keyval, guint* code, bool* shift) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    bool found = false;
    // Level 0 is the bare key and level 1 the key with Shift, so a capital letter usually gives
    // `shift` as true. Characters on higher levels or in another group count as not found, and the
    // outputs are then untouched.
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n))
        for (gint i = 0; i < n && !found; ++i)
            if (keys[i].group == 0 && keys[i].level <= 1) {
                *code = keys[i].keycode;
                *shift = keys[i].level == 1;
                found = true;
            }
    g_free(keys);
    return found;
}

// The parts of Xlib that change the keyboard's map (loaded as XTest is: the toolkit's own link
// to the X library is no promise to ours).
struct XKeyMap {
    int (*keycodes)(Display*, int*, int*) = nullptr;
    KeySym* (*get)(Display*, KeyCode, int, int*) = nullptr;
    int (*change)(Display*, int, int, KeySym*, int) = nullptr;
    int (*release)(void*) = nullptr;
};

// Follows the pattern of xtest: one lookup, kept for the life of the process, with null for what
// is missing.
const XKeyMap& xkeymap() {
    static XKeyMap x = [] {
        XKeyMap found;
        if (void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) {
            found.keycodes =
                reinterpret_cast<decltype(found.keycodes)>(dlsym(lib, "XDisplayKeycodes"));
            found.get = reinterpret_cast<decltype(found.get)>(dlsym(lib, "XGetKeyboardMapping"));
            found.change =
                reinterpret_cast<decltype(found.change)>(dlsym(lib, "XChangeKeyboardMapping"));
            found.release = reinterpret_cast<decltype(found.release)>(dlsym(lib, "XFree"));
        }
        return found;
    }();
    return x;
}

// Puts `keyval` on a key that the map leaves empty, on both levels, so that it types without
// Shift (a person's keyboard of that script has it where this one has nothing); that key's code,
// 0 when none is left. The map change reaches every client before the keys that follow it, so
// the toolkit reads them with the new map.
guint mapOnEmptyKey(Display* xdisplay, guint keyval) {
    const XKeyMap& x = xkeymap();
    // All four calls are needed, the release included, so one missing symbol means that no key can
    // be given out.
    if (!x.keycodes || !x.get || !x.change || !x.release) return 0;
    int first = 0, last = 0;
    x.keycodes(xdisplay, &first, &last);
    int perKey = 0;
    // The map is one flat array with `perKey` symbols for each code. For codes 8 to 255 and 7
    // symbols a key, 248 codes are asked for and those of code 255 start at 247 * 7 = 1729.
    KeySym* map = x.get(xdisplay, KeyCode(first), last - first + 1, &perKey);
    if (!map) return 0;
    guint empty = 0;
    // From the top: the low codes are the keys a keyboard has.
    for (int code = last; code >= first && !empty; --code) {
        const KeySym* syms = map + (code - first) * perKey;
        bool none = true;
        for (int i = 0; i < perKey; ++i) none = none && syms[i] == NoSymbol;
        if (none) empty = guint(code);
    }
    x.release(map);
    if (!empty) return 0;
    // The same symbol stands on both levels, so the key types it whether or not Shift is down. The
    // call below changes one key code, with two symbols for it.
    KeySym both[2] = {KeySym(keyval), KeySym(keyval)};
    x.change(xdisplay, int(empty), 2, both, 1);
    return empty;
}

}  // namespace

// Types into whatever has the keyboard focus, through the X server. It works in two passes: the
// whole text is turned into key strokes first, so a character that cannot be typed gives false
// before any key is pressed.
bool rtTestKeyboardType(const std::string& text, int pauseMs) {
    const XTest& x11 = xtest();
    GdkDisplay* display = gdk_display_get_default();
    if (!x11.key || !display || !GDK_IS_X11_DISPLAY(display) ||
        !g_utf8_validate(text.c_str(), -1, nullptr))
        return false;
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    guint shiftCode = 0;
    bool unused = false;
    if (!keyFor(keymap, GDK_KEY_Shift_L, &shiftCode, &unused)) return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // Each stroke is a key code and whether Shift is held around it.
    std::vector<std::pair<guint, bool>> strokes;
    // Keys given a character here: the toolkit's map learns of them only with the events to come.
    std::vector<std::pair<guint, guint>> mapped;
    for (const char* c = text.c_str(); *c; c = g_utf8_next_char(c)) {
        // These three control characters stand for keys and not for text, so they are given the
        // keyvals of Return, BackSpace and Escape.
        const gunichar u = g_utf8_get_char(c);
        const guint keyval = u == '\n'   ? GDK_KEY_Return
                             : u == '\b' ? GDK_KEY_BackSpace
                             : u == 0x1b ? GDK_KEY_Escape
                                         : gdk_unicode_to_keyval(u);
        guint code = 0;
        bool shift = false;
        // Keys assigned in this call are searched first. The toolkit's map does not know them yet,
        // so without this a character used twice would take up a second empty key.
        const auto known = std::find_if(mapped.begin(), mapped.end(),
                                        [keyval](const auto& m) { return m.first == keyval; });
        if (known != mapped.end()) {
            code = known->second;
        } else if (!keyFor(keymap, keyval, &code, &shift)) {
            code = mapOnEmptyKey(xdisplay, keyval);
            if (!code) return false;
            mapped.emplace_back(keyval, code);
        }
        strokes.emplace_back(code, shift);
    }
    // The server waits `delay` before the event it is given with it.
    unsigned long delay = pauseMs > 0 ? unsigned(pauseMs) : 0;
    // Clearing the delay after its first use puts the whole pause before the first event; the
    // others follow at once.
    auto send = [&](guint code, bool press) {
        x11.key(xdisplay, code, press, delay);
        delay = 0;
    };
    // Shift is pressed and released around each stroke that needs it. "Ab" becomes Shift down, a
    // down, a up, Shift up, b down, b up, so no stroke inherits Shift from the one before.
    for (const auto& [code, shift] : strokes) {
        if (shift) send(shiftCode, true);
        send(code, true);
        send(code, false);
        if (shift) send(shiftCode, false);
    }
    gdk_display_flush(display);
    return true;
}

// Runs the main loop until `done` is true or the limit has passed, and returns the last answer.
// Without a GUI, or off the main thread, it asks once and does not wait, since the loop must not
// be run there.
bool rtTestSettleUntil(const std::function<bool()>& done, int limitMs) {
    if (!rtGuiAvailable() || !rtGuiIsMainThread()) return done();
    const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
    // A blocking turn of the loop may sleep until some event arrives. This timer ends that sleep,
    // so the end of a round and the deadline are noticed even when nothing happens.
    const guint ticker = g_timeout_add(kSettleTickMs, tick, nullptr);
    bool held = false;
    for (;;) {
        // Asking comes before the look at the clock, so a limit of 0 still asks once and a
        // condition met in the last round still counts. With a limit of 50 and quick work the
        // askings fall near 0, 20, 40 and 60 ms, so the limit can be overrun by about a round.
        held = done();
        if (held || g_get_monotonic_time() >= deadline) break;
        // A round of work between askings: a condition that is slow to ask (a look at every
        // process) must not starve the exchanges it waits for.
        const gint64 roundEnd = g_get_monotonic_time() + gint64(kSettleRoundMs) * 1000;
        while (g_get_monotonic_time() < roundEnd) g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(ticker);
    return held;
}

// Answers are used first in, first out, so they must be queued before the box opens and in the
// order in which the boxes will come.
void rtTestQueueMsgBoxAnswer(int answer) {
    script().boxes.push_back(answer);
}

// One list answers one chooser; several paths are the several files of a single answer. An empty
// list also takes a place in the queue.
void rtTestQueueChooserAnswer(const std::vector<std::string>& paths) {
    script().choosers.push_back(paths);
}

void rtTestQueuePrintFile(const std::string& pdfPath) {
    script().prints.push_back(pdfPath);
}

// Drops answers that no requester has used, so that they cannot answer a box in a later test.
void rtTestClearAnswers() {
    script().boxes.clear();
    script().choosers.clear();
    script().prints.clear();
}

// Returns copies in the order shown. The log is not emptied by reading it, so the same records
// come back until rtTestClearShown.
std::vector<ShownRequester> rtTestShownRequesters() {
    std::vector<ShownRequester> out;
    for (const ShownRecord& r : script().shown)
        out.push_back(ShownRequester{r.kind, r.title, r.text, r.flags, r.answer, r.paths});
    return out;
}

void rtTestClearShown() {
    script().shown.clear();
}

namespace {

// Compares bytes, not colours: an alpha channel counts too, so a pixel with alpha 255 is not black
// here. Padding at the end of a row is left out, since its content means nothing: 101 pixels of 3
// channels use 303 bytes of a longer row.
bool allBlack(GdkPixbuf* pixbuf) {
    const int rowLength = gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < rowLength; ++x)
            if (pixels[size_t(y) * size_t(stride) + size_t(x)] != 0) return false;
    return true;
}

gboolean noteDrawn(GtkWidget*, cairo_t*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    // False lets the drawing signal go on to other handlers; this one just watches.
    return FALSE;
}

// The window's pixels once the X server has them. A window mapped a moment ago on a busy machine
// reads black, or shows what lay beneath it, until the window manager has mapped it and the
// toolkit has drawn its first frame; so a frame is asked for and awaited (up to ten seconds)
// before the server is read. Null when it cannot be read.
GdkPixbuf* shownPixels(GtkWidget* window, int width, int height) {
    // Both waits below share this one deadline, so a slow first frame leaves less time for the
    // black check.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    bool drawn = false;
    // Connected after the default handler, so the flag is set once the window has drawn itself and
    // not at the start of drawing.
    const gulong handler = g_signal_connect_after(window, "draw", G_CALLBACK(noteDrawn), &drawn);
    gtk_widget_queue_draw(window);
    while (!drawn && g_get_monotonic_time() < deadline) {
        // The loop is not allowed to block, because a frame that never comes would then hold it
        // past the deadline. The short sleep keeps an idle wait from using the processor fully.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    // The handler writes to a local variable, so it must be gone before this function returns.
    g_signal_handler_disconnect(window, handler);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        gdk_display_sync(gtk_widget_get_display(window));
        GdkPixbuf* shown =
            gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, width, height);
        // An all-black picture is taken as not ready and read again after 10 ms. A window that
        // really is black is therefore returned too, but after the deadline. The caller owns the
        // picture it gets.
        if (!shown || !allBlack(shown) || g_get_monotonic_time() > deadline) return shown;
        g_object_unref(shown);
        g_usleep(10000);
    }
}

}  // namespace

// Gives a new image with the gadget's present pixels, or 0 when the gadget is no image gadget or
// has no picture. Later changes to the gadget do not reach the copy.
int64_t rtTestGadgetImage(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    if (!g || g->kind != GadgetKind::Image || !g->surface) return 0;
    cairo_surface_flush(g->surface);
    cairo_surface_t* copy =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(g->surface),
                                   cairo_image_surface_get_height(g->surface));
    cairo_t* cr = cairo_create(copy);
    // Source mode copies colour and alpha as they are, where the default would blend them over
    // what is there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, g->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy);
    return addImageSurface(-1, copy, 32);
}

// Describes the font in force after all styling, not just one the program set. The description is
// read for the widget's present state and is a copy to be freed.
std::string rtTestGadgetFont(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    if (!g) return "";
    GtkWidget* widget = g->inner ? g->inner : g->outer;
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), GTK_STYLE_PROPERTY_FONT,
                          &font, nullptr);
    if (!font) return "";
    char* text = pango_font_description_to_string(font);
    std::string description = text ? text : "";
    g_free(text);
    pango_font_description_free(font);
    return description;
}

namespace {

// The room a gadget leaves its text: its size less what the toolkit draws around the text (a
// button's frame and padding, a check box's mark), both as the toolkit measures them.
struct Room {
    int width = 0, height = 0;
};
Room textRoom(GadgetRec* g, GtkWidget* label) {
    // Wide enough that ordinary captions stay on one line while heights are compared, so the
    // difference is the frame alone and not the effect of wrapping.
    constexpr int kWide = 10000;
    int outerW = 0, labelW = 0, outerH = 0, labelH = 0, natural = 0;
    // The gadget's fixed size would hide what its content needs, so it is lifted for measuring and
    // put back below. If a button of 80 x 30 needs 60 x 28 and its label 40 x 17, the surroundings
    // take 20 x 11 and the text has 60 x 19.
    gtk_widget_set_size_request(g->outer, -1, -1);
    gtk_widget_get_preferred_width(g->outer, &outerW, &natural);
    gtk_widget_get_preferred_width(label, &labelW, &natural);
    const int aroundW = std::max(0, outerW - labelW);
    gtk_widget_get_preferred_height_for_width(g->outer, kWide, &outerH, &natural);
    gtk_widget_get_preferred_height_for_width(label, kWide - aroundW, &labelH, &natural);
    gtk_widget_set_size_request(g->outer, g->w, g->h);
    return {g->w - aroundW, g->h - std::max(0, outerH - labelH)};
}

// The text laid out in the gadget's font (`styled`: the widget the program styles): on one line,
// or wrapped at word boundaries to `width` (-1: not wrapped). `brokenWord` tells that a line starts
// where the text offers no break.
struct Laid {
    int width = 0, height = 0;
    bool brokenWord = false;
    std::string font;
};
Laid layText(GtkWidget* styled, GtkWidget* label, const std::string& text, int width) {
    // The label's layout (its attributes and direction) in the font the program gave the gadget,
    // which the label inherits once the toolkit has styled it.
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(label)));
    pango_layout_set_text(layout, text.c_str(), -1);
    // An ellipsis would make cut text appear to fit, so it is turned off in the copy to measure
    // the full text; the label on screen is not touched.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    // Pango counts in units of 1/1024 pixel. A width of 0 is raised to 1 pixel, and a negative one
    // turns wrapping off; with a negative room, the single line then counts as too wide in
    // captionMisfit.
    pango_layout_set_width(layout, width >= 0 ? std::max(width, 1) * PANGO_SCALE : -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    Laid laid;
    GtkStyleContext* context = gtk_widget_get_style_context(styled);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), GTK_STYLE_PROPERTY_FONT,
                          &font, nullptr);
    if (font) {
        pango_layout_set_font_description(layout, font);
        char* description = pango_font_description_to_string(font);
        laid.font = description ? description : "";
        g_free(description);
        pango_font_description_free(font);
    }
    pango_layout_get_pixel_size(layout, &laid.width, &laid.height);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    const char* start = pango_layout_get_text(layout);
    GSList* lines = pango_layout_get_lines_readonly(layout);
    // The first line starts with the text and needs no check. Line starts are byte indexes while
    // break attributes go by character, hence the conversion: in "é b" the b is at byte 3 but is
    // character 2.
    for (GSList* l = lines ? lines->next : nullptr; l; l = l->next) {
        const int index = static_cast<PangoLayoutLine*>(l->data)->start_index;
        const long offset = g_utf8_pointer_to_offset(start, start + index);
        if (offset < count && !attrs[offset].is_line_break && !attrs[offset].is_mandatory_break)
            laid.brokenWord = true;
    }
    g_object_unref(layout);
    return laid;
}

// Names the gadget in the reports below; one without a name shows its handle, such as "#42".
std::string gadgetTitle(const GadgetRec* g) {
    return g->name.empty() ? "#" + std::to_string(g->handle) : g->name;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The caption of a text, button, check box or option gadget that does not fit, "" when it fits.
std::string captionMisfit(GadgetRec* g) {
    // The label is either the gadget's own or the child of its button. A button that holds
    // something else, such as a picture, has no caption to check and counts as fitting.
    GtkWidget* label = g->label;
    if (!label && g->inner && GTK_IS_BIN(g->inner)) label = gtk_bin_get_child(GTK_BIN(g->inner));
    if (!label || !GTK_IS_LABEL(label)) return "";
    const std::string text = gtk_label_get_text(GTK_LABEL(label));
    if (text.empty()) return "";
    const Room room = textRoom(g, label);
    // A wrapping label is laid out to the room's width and can then fail by its height; a single
    // line is measured at full length and usually fails by its width.
    const bool wraps = gtk_label_get_line_wrap(GTK_LABEL(label));
    const Laid laid = layText(g->label ? g->label : g->inner, label, text, wraps ? room.width : -1);
    if (laid.width <= room.width && laid.height <= room.height && !laid.brokenWord) return "";
    return gadgetTitle(g) + " \"" + text + "\" needs " + sizeText(laid.width, laid.height) +
           (laid.brokenWord ? " (a word broken)" : "") + ", has " +
           sizeText(room.width, room.height) + " (" + laid.font + ")";
}

// The widest entry of a combo box that does not fit, "" when all fit.
std::string comboMisfit(GadgetRec* g) {
    // Lifts the fixed size, reads the smallest width the toolkit accepts and puts the size back.
    // The answer is one line for the whole box and does not name the entry.
    int minimum = 0, natural = 0;
    gtk_widget_set_size_request(g->outer, -1, -1);
    gtk_widget_get_preferred_width(g->outer, &minimum, &natural);
    gtk_widget_set_size_request(g->outer, g->w, g->h);
    if (minimum <= g->w) return "";
    return gadgetTitle(g) + " entries need a width of " + std::to_string(minimum) + ", has " +
           std::to_string(g->w);
}

// A row of tabs wider than its panel (the toolkit then shows scroll arrows), "" when it fits.
std::string tabRowMisfit(GadgetRec* g) {
    GtkNotebook* notebook = GTK_NOTEBOOK(g->inner);
    int minimum = 0, natural = 0;
    gtk_widget_set_size_request(g->outer, -1, -1);
    // A scrollable notebook asks for little more than its arrows, so scrolling is turned off while
    // measuring; the minimum then covers the whole row of tabs. It is turned on again before the
    // gadget gets its size back.
    gtk_notebook_set_scrollable(notebook, FALSE);
    gtk_widget_get_preferred_width(g->outer, &minimum, &natural);
    gtk_notebook_set_scrollable(notebook, TRUE);
    gtk_widget_set_size_request(g->outer, g->w, g->h);
    if (minimum <= g->w) return "";
    std::string titles;
    for (GtkWidget* page : g->pages) {
        GtkWidget* tab = gtk_notebook_get_tab_label(notebook, page);
        // Tabs of hidden pages take no room in the row and are left out of the message. A tab that
        // is not a plain label is listed as "?".
        if (!tab || !gtk_widget_get_visible(page)) continue;
        titles += std::string(titles.empty() ? "" : " | ") +
                  (GTK_IS_LABEL(tab) ? gtk_label_get_text(GTK_LABEL(tab)) : "?");
    }
    return gadgetTitle(g) + " tabs \"" + titles + "\" need a width of " + std::to_string(minimum) +
           ", has " + std::to_string(g->w);
}

}  // namespace

// Checks the gadgets of one window and gives a line for each that does not fit; an empty list
// means that none was found. Visibility here includes the parents, so gadgets in a hidden
// container are passed over, and kinds without a check add nothing.
std::vector<std::string> rtTestTextsThatDoNotFit(int64_t window) {
    std::vector<std::string> misfits;
    WindowRec* w = findWindow(window);
    if (!w) return misfits;
    for (GadgetRec* g : state().gadgets.all()) {
        if (g->window != w->handle || !g->outer || !gtk_widget_is_visible(g->outer)) continue;
        std::string misfit;
        switch (g->kind) {
            case GadgetKind::Text:
            case GadgetKind::HyperLink:
            case GadgetKind::Button:
            case GadgetKind::CheckBox:
            case GadgetKind::Option:
                misfit = captionMisfit(g);
                break;
            case GadgetKind::ComboBox:
                misfit = comboMisfit(g);
                break;
            case GadgetKind::Panel:
                misfit = tabRowMisfit(g);
                break;
            default:
                break;
        }
        if (!misfit.empty()) misfits.push_back(misfit);
    }
    return misfits;
}

// Empty means that the text fits. A gadget that is no text field gives a message instead, so a
// misspelt name in a test fails and does not pass as a fit.
std::string rtTestFieldTextMisfit(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    if (!g || g->kind != GadgetKind::String) return "no text field " + gadget;
    GtkEntry* entry = GTK_ENTRY(g->inner);
    GdkRectangle inside{};
    gtk_entry_get_text_area(entry, &inside);
    int width = 0, offset = 0;
    pango_layout_get_pixel_size(gtk_entry_get_layout(entry), &width, nullptr);
    g_object_get(entry, "scroll-offset", &offset, nullptr);
    // A scroll offset means that the start of the text is pushed out of view, which counts as a
    // misfit even when the width would do.
    if (width <= inside.width && offset == 0) return "";
    return g->name + " \"" + gtk_entry_get_text(entry) + "\" needs " + std::to_string(width) +
           ", has " + std::to_string(inside.width);
}

// Reads the inner widget where there is one, since that is what assistive tools meet. A button
// named Save might read "push button: Save"; an unknown gadget gives "".
std::string rtTestGadgetAccessible(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    GtkWidget* widget = g ? (g->inner ? g->inner : g->outer) : nullptr;
    if (!widget) return "";
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    const char* name = atk_object_get_name(accessible);
    return std::string(atk_role_get_name(atk_object_get_role(accessible))) + ": " +
           (name ? name : "");
}

// The position of a name in the list is the index that rtTestGadgetDoAction takes. An action
// without a name keeps its place as an empty string, so later indexes do not shift.
std::vector<std::string> rtTestGadgetActions(const std::string& gadget) {
    std::vector<std::string> names;
    GadgetRec* g = target(gadget);
    GtkWidget* widget = g ? (g->inner ? g->inner : g->outer) : nullptr;
    AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr;
    if (!accessible || !ATK_IS_ACTION(accessible)) return names;
    const int n = atk_action_get_n_actions(ATK_ACTION(accessible));
    for (int i = 0; i < n; ++i) {
        const char* name = atk_action_get_name(ATK_ACTION(accessible), i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

// Acts as an assistive tool would, through the accessible object. It does not check takesInput, so
// whether a disabled gadget reacts is up to the toolkit.
bool rtTestGadgetDoAction(const std::string& gadget, int index) {
    GadgetRec* g = target(gadget);
    GtkWidget* widget = g ? (g->inner ? g->inner : g->outer) : nullptr;
    AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr;
    return accessible && ATK_IS_ACTION(accessible) &&
           atk_action_do_action(ATK_ACTION(accessible), index);
}

// The selected entry comes with a reference of its own, and its name is copied before that is
// given up. With nothing chosen the result is "".
std::string rtTestGadgetAccessibleChoice(const std::string& gadget) {
    GadgetRec* g = target(gadget);
    if (!g || g->kind != GadgetKind::ComboBox) return "";
    AtkObject* accessible = gtk_widget_get_accessible(g->inner);
    if (!ATK_IS_SELECTION(accessible)) return "";
    AtkObject* chosen = atk_selection_ref_selection(ATK_SELECTION(accessible), 0);
    if (!chosen) return "";
    const char* name = atk_object_get_name(chosen);
    std::string out = name ? name : "";
    g_object_unref(chosen);
    return out;
}

// Lists the captions in menu order without the separators. A window with no menu bar, or a bar
// with no application menu attached, gives an empty list.
std::vector<std::string> rtTestApplicationMenuLabels(int64_t window) {
    std::vector<std::string> labels;
    WindowRec* w = findWindow(window);
    if (!w || !w->menuBar) return labels;
    auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w->menuBar), "kv-app-menu"));
    if (!menu) return labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next)
        if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data))
            labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
    g_list_free(children);
    return labels;
}

// Finds the window's menu bar by searching the menus, so that tests can pass its handle to
// rtTestChooseMenuItem. 0 means that the window has none.
int64_t rtTestMenuBar(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return 0;
    for (MenuRec* m : state().menus.all())
        if (m->bar && m->window == w->handle) return m->handle;
    return 0;
}

// Makes an image of the window at its allocated size, or gives 0 when it is unknown, hidden or
// empty. It runs the main loop while it waits for a frame, so pending events and timers are
// handled during the call.
int64_t rtTestScreenshotImage(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w || !gtk_widget_get_realized(w->window) || !gtk_widget_get_visible(w->window)) return 0;
    GtkAllocation a;
    gtk_widget_get_allocation(w->window, &a);
    if (a.width <= 0 || a.height <= 0) return 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
    cairo_t* cr = cairo_create(surface);
    // What the X server shows (the window is mapped and, in the tests, on top); when it cannot be
    // read, the window drawn offscreen, which lacks a few parts such as list column titles.
    GdkPixbuf* shown = shownPixels(w->window, a.width, a.height);
    if (shown) {
        gdk_cairo_set_source_pixbuf(cr, shown, 0, 0);
        cairo_paint(cr);
        g_object_unref(shown);
    } else {
        gtk_widget_draw(w->window, cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return addImageSurface(-1, surface, 32);
}

// Gives 77 when there is no picture to save, and otherwise the result of rtImageSavePng. The image
// is temporary and is freed whether or not saving worked.
int rtTestScreenshot(int64_t window, const std::string& pngPath) {
    int64_t image = rtTestScreenshotImage(window);
    if (!image) return 77;
    int result = rtImageSavePng(image, pngPath);
    rtImageFree(image);
    return result;
}

}  // namespace rt

#endif  // KV_TEST_HOOKS
