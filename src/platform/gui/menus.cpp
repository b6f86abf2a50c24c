#include "platform/gui/menus.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "platform/gui/events.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/windows.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace {

bool isAppEntry(int64_t id) {
    return id == kMenuAbout || id == kMenuPreferences || id == kMenuQuit;
}

int normalizeKey(int key) {
    int code = key & 0xFFFF;
    int mods = key & ~0xFFFF;
    if (mods & kShortcutCommand) mods = (mods & ~kShortcutCommand) | kShortcutControl;
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    return code | mods;
}

struct ItemTarget {
    int64_t menu = 0;
    int64_t id = 0;
};

void onItemActivate(GtkMenuItem*, gpointer data) {
    auto* target = static_cast<ItemTarget*>(data);
    MenuRec* m = state().menus.find(target->menu);
    if (!m) return;
    int64_t window = m->bar ? m->window : (m->popupWindow ? m->popupWindow : m->window);
    WindowRec* w = state().windows.find(window);
    if (w && w->inputDisabled) return;
    postMenuEvent(window, target->id);
}

void onAppActivate(GtkMenuItem* item, gpointer data) {
    WindowRec* w = windowOfWidget(GTK_WIDGET(item));
    if (!w) {  // a detached menu: find the window through the item's data
        w = state().windows.find(dataHandle(g_object_get_data(G_OBJECT(item), "kv-window")));
    }
    if (w && !w->inputDisabled) postMenuEvent(w->handle, dataHandle(data));
}

struct InnerSize {
    int64_t window;
    int width, height;
};

gboolean restoreInnerSize(gpointer data) {
    auto* size = static_cast<InnerSize*>(data);
    if (WindowRec* w = state().windows.find(size->window))
        keepInnerSize(w, size->width, size->height);
    delete size;
    return G_SOURCE_REMOVE;
}

// The bar takes its height from the window: the window grows by it, keeping the gadget area.
void onBarAllocate(GtkWidget* bar, GdkRectangle* allocation, gpointer data) {
    WindowRec* w = state().windows.find(dataHandle(data));
    int before = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(bar), "kv-bar-height"));
    if (!w || allocation->height == before) return;
    g_object_set_data(G_OBJECT(bar), "kv-bar-height", GINT_TO_POINTER(allocation->height));
    g_idle_add(restoreInnerSize, new InnerSize{w->handle, w->innerW, w->innerH});
}

GtkWidget* menuBarOf(WindowRec* w) {
    if (w->menuBar) return w->menuBar;
    w->menuBar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(w->vbox), w->menuBar, FALSE, FALSE, 0);
    g_signal_connect(w->menuBar, "size-allocate", G_CALLBACK(onBarAllocate), handleData(w->handle));
    gtk_widget_show(w->menuBar);
    return w->menuBar;
}

GtkWidget* appItem(WindowRec* w, GtkWidget* menu, const std::string& text, int64_t id) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data(G_OBJECT(item), "kv-window", handleData(w->handle));
    g_object_set_data(G_OBJECT(item), "kv-app-id", handleData(id));
    g_signal_connect(item, "activate", G_CALLBACK(onAppActivate), handleData(id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// The window's application menu (About, Preferences, Quit), made on first use.
GtkWidget* appMenu(WindowRec* w) {
    GtkWidget* bar = menuBarOf(w);
    GtkWidget* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), "kv-app-menu"));
    if (menu) return menu;
    GtkWidget* title = gtk_menu_item_new_with_label(rtGuiAppName().c_str());
    menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(bar), title);
    gtk_widget_show_all(title);
    g_object_set_data(G_OBJECT(bar), "kv-app-menu", menu);
    w->appMenu = true;
    return menu;
}

GtkWidget* findAppItem(GtkWidget* menu, int64_t id) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        if (dataHandle(g_object_get_data(G_OBJECT(c->data), "kv-app-id")) == id)
            found = GTK_WIDGET(c->data);
    g_list_free(children);
    return found;
}

// The labels the program set for the application entries (empty: none set).
struct AppLabels {
    std::string about, preferences, quit;
};
AppLabels& appLabels() {
    static AppLabels labels;
    return labels;
}

void bindAppEntry(WindowRec* w, int64_t id, const std::string& text) {
    GtkWidget* menu = appMenu(w);
    if (findAppItem(menu, id)) return;
    const AppLabels& set = appLabels();
    std::string label = id == kMenuAbout ? set.about : id == kMenuQuit ? set.quit : set.preferences;
    if (label.empty()) label = text;
    label.erase(0, label.find_first_not_of(' '));
    if (label.empty())
        label = id == kMenuAbout ? "About" : id == kMenuQuit ? "Quit" : "Preferences";
    if (id == kMenuQuit) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        appItem(w, menu, label, id);
    } else {
        GtkWidget* item = appItem(w, menu, label, id);
        // About first, then Preferences, then the Quit part.
        gtk_menu_reorder_child(GTK_MENU(menu), item, id == kMenuAbout ? 0 : 1);
    }
    if (!findAppItem(menu, kMenuQuit) && id != kMenuQuit) bindAppEntry(w, kMenuQuit, "Quit");
    gtk_widget_show_all(menu);
}

void freeItemTarget(gpointer data, GClosure*) {
    delete static_cast<ItemTarget*>(data);
}

// The release of the mouse press that opened a pop-up, where the press was: the end of a click,
// after which the menu stays for the choice. The menu opens from the program's loop, after the
// press, and the toolkit took that release for a click outside the menu and closed it as the user
// let go of a right click. A release elsewhere (the pointer dragged onto an item, or off) is the
// toolkit's to handle.
gboolean onOpeningRelease(GtkWidget* menu, GdkEventButton* event, gpointer data) {
    MenuRec* m = state().menus.find(dataHandle(data));
    if (!m || !m->openingButton) return FALSE;
    const guint button = m->openingButton;
    m->openingButton = 0;
    return event->button == button &&
           !gtk_drag_check_threshold(menu, int(m->openingX), int(m->openingY), int(event->x_root),
                                     int(event->y_root));
}

}  // namespace

namespace gui {

int shortcutCode(GdkEventKey* event) {
    guint keyval = event->keyval;
    int mods = 0;
    if (event->state & GDK_SHIFT_MASK) mods |= kShortcutShift;
    if (event->state & (GDK_CONTROL_MASK | GDK_SUPER_MASK | GDK_META_MASK))
        mods |= kShortcutControl;
    if (event->state & GDK_MOD1_MASK) mods |= kShortcutAlt;
    int code = 0;
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            code = 13;
            break;
        case GDK_KEY_Escape:
            code = 27;
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            code = 9;
            break;
        case GDK_KEY_BackSpace:
            code = 8;
            break;
        case GDK_KEY_Delete:
            code = 127;
            break;
        default: {
            gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
            if (c > 127 && (mods & (kShortcutControl | kShortcutAlt))) {
                // Another keyboard layout: take the key's letter of the first layout.
                guint base = 0;
                GdkKeymap* keymap =
                    gdk_keymap_get_for_display(gdk_window_get_display(event->window));
                if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                        GdkModifierType(0), 0, &base, nullptr,
                                                        nullptr, nullptr))
                    c = gdk_keyval_to_unicode(gdk_keyval_to_lower(base));
            }
            code = int(c);
        }
    }
    if (code == 0 || code > 0xFFFF) return 0;
    return code | mods;
}

bool handleShortcut(WindowRec* w, GdkEventKey* event) {
    int code = shortcutCode(event);
    if (!code) return false;
    auto it = w->shortcuts.find(code);
    if (it != w->shortcuts.end()) {
        postMenuEvent(w->handle, it->second);
        return true;
    }
    if (code == ('q' | kShortcutControl)) {
        postMenuEvent(w->handle, kMenuQuit);
        return true;
    }
    return false;
}

void forgetWindowMenus(int64_t windowHandle) {
    GuiState& s = state();
    for (MenuRec* m : s.menus.all()) {
        if (m->window != windowHandle) continue;
        if (!m->bar && m->widget) {
            gtk_widget_destroy(m->widget);
            g_object_unref(m->widget);
        }
        s.menus.remove(m->handle);
    }
}

}  // namespace gui

int64_t rtMenuCreateBar(int64_t number, int64_t window) {
    if (!usable("rtMenuCreateBar") || number < -1 || number >= kGuiHandleBase) return 0;
    WindowRec* w = findWindow(window);
    if (!w) return 0;
    GuiState& s = state();
    if (number != -1 && s.menus.find(number)) rtMenuFree(number);
    for (MenuRec* old : s.menus.all())
        if (old->bar && old->window == w->handle) s.menus.remove(old->handle);
    MenuRec* m = s.menus.add(number, std::make_unique<MenuRec>());
    m->bar = true;
    m->window = w->handle;
    m->widget = menuBarOf(w);
    return m->handle;
}

void rtMenuAddTitle(int64_t menu, const std::string& title) {
    MenuRec* m = findMenu(menu);
    if (!m || !m->bar) return;
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(m->widget), item);
    g_object_set_data(G_OBJECT(sub), "kv-title-item", item);
    gtk_widget_show(sub);
    if (!title.empty()) gtk_widget_show(item);  // an empty title shows once it has items
    m->current = sub;
}

int64_t rtMenuCreatePopup(int64_t number) {
    if (!usable("rtMenuCreatePopup") || number < -1 || number >= kGuiHandleBase) return 0;
    GuiState& s = state();
    if (number != -1 && s.menus.find(number)) rtMenuFree(number);
    MenuRec* m = s.menus.add(number, std::make_unique<MenuRec>());
    m->widget = gtk_menu_new();
    g_object_ref_sink(m->widget);
    g_signal_connect(m->widget, "button-release-event", G_CALLBACK(onOpeningRelease),
                     handleData(m->handle));
    m->current = m->widget;
    m->window = s.lists.empty() ? 0 : s.lists.front().window;
    return m->handle;
}

void rtMenuAddItem(int64_t menu, int64_t id, const std::string& text) {
    MenuRec* m = findMenu(menu);
    if (!m || !m->current) return;
    if (isAppEntry(id)) {
        if (WindowRec* w = state().windows.find(m->window)) bindAppEntry(w, id, text);
        return;
    }
    GtkWidget* item =
        text.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(text.c_str());
    if (!text.empty()) {
        auto* target = new ItemTarget{m->handle, id};
        g_signal_connect_data(item, "activate", G_CALLBACK(onItemActivate), target, freeItemTarget,
                              GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m->current), item);
    gtk_widget_show(item);
    if (auto* title =
            static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(m->current), "kv-title-item")))
        gtk_widget_show(title);
    m->items.emplace_back(text.empty() ? 0 : id, item);
    m->texts.push_back(text);
}

void rtMenuDisableItem(int64_t menu, int64_t id, int disable) {
    MenuRec* m = findMenu(menu);
    if (!m) return;
    for (auto& [itemId, item] : m->items)
        if (item && itemId == id) gtk_widget_set_sensitive(item, disable ? FALSE : TRUE);
}

namespace {

// A menu that cannot take the pointer and keyboard is dropped at once by the toolkit. Another
// program may hold them for a moment (a window manager does while it handles a window), so a
// pop-up tries again for this long before the click goes unanswered.
constexpr int kPopupAttempts = 80;
constexpr gulong kPopupRetryUs = 25000;

void popUpOnce(MenuRec* m, WindowRec* w, const GdkRectangle& at) {
    GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(w->layout));
    gtk_widget_show_all(m->widget);
    // The click that opened the menu was handled long ago, in the program's loop: a stand-in
    // lets the menu take the pointer and keyboard as after a direct click.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(bin));
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = at.x;
    trigger->button.y = at.y;
    trigger->button.button = 3;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->layout));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(m->widget), bin, &at, GDK_GRAVITY_SOUTH_EAST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

// Where a menu opened by a key at `gadget` shows: below a button, as a menu button's menu opens,
// or below a list's current row, as a row's menu does; false when the list has no current row.
bool keyedPlace(GadgetRec* gadget, GdkWindow** in, GdkRectangle* at) {
    if (gadget->kind == GadgetKind::ListIcon) return listCurrentRowArea(gadget, in, at);
    // The button's place in the window its allocation counts in: a button with a window of its
    // own (a picture button) counts in its parent's, which the toolkit's placing at a widget
    // takes for its own and so opened the menu as far right and down again as the button stands.
    GtkWidget* widget = gadget->outer;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    *in = gtk_widget_get_has_window(widget) ? gtk_widget_get_parent_window(widget)
                                            : gtk_widget_get_window(widget);
    *at = GdkRectangle{a.x, a.y, a.width, a.height};
    return *in != nullptr;
}

// Below the gadget whose press opened it (keyedPlace), with its first item selected: opened by a
// key, the menu starts where the keys go on, and a screen reader hears that item, not a bare menu.
void popUpAtGadgetOnce(MenuRec* m, GadgetRec* gadget, GdkWindow* in, const GdkRectangle& at) {
    gtk_widget_show_all(m->widget);
    // The key that pressed the gadget was handled long ago, in the program's loop: a stand-in
    // lets the menu take the keyboard and pointer as after a direct press of a key.
    GdkEvent* trigger = gdk_event_new(GDK_KEY_PRESS);
    trigger->key.window = GDK_WINDOW(g_object_ref(in));
    trigger->key.time = gtk_get_current_event_time();
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(gadget->outer));
    if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
        gdk_event_set_device(trigger, keyboard);
    gtk_menu_popup_at_rect(GTK_MENU(m->widget), in, &at, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    if (gtk_widget_get_visible(m->widget))
        gtk_menu_shell_select_first(GTK_MENU_SHELL(m->widget), FALSE);
}

// The menu is named as the button that opens it, which a screen reader has just read.
void nameAfter(MenuRec* m, GadgetRec* button) {
    AtkObject* from = gtk_widget_get_accessible(button->inner ? button->inner : button->outer);
    const char* name = from ? atk_object_get_name(from) : nullptr;
    if (name && *name) atk_object_set_name(gtk_widget_get_accessible(m->widget), name);
}

}  // namespace

void rtMenuShowPopup(int64_t menu, int64_t window, int64_t gadget) {
    MenuRec* m = findMenu(menu);
    WindowRec* w = findWindow(window);
    if (!m || m->bar || !w || !gtk_widget_get_realized(w->layout)) return;
    m->popupWindow = w->handle;
    GadgetRec* opener = gadget ? findGadget(gadget) : nullptr;
    if (opener && (opener->window != w->handle || !gtk_widget_get_mapped(opener->outer)))
        opener = nullptr;
    // A row's menu belongs to the row: it is not named after its list.
    if (opener && opener->kind != GadgetKind::ListIcon) nameAfter(m, opener);
    const bool atGadget = opener && !opener->pressedByPointer;
    GdkWindow* in = nullptr;
    GdkRectangle place{};
    if (atGadget && !keyedPlace(opener, &in, &place)) return;
    const GadgetRec* pressed = opener && !atGadget && opener->pressButton ? opener : nullptr;
    m->openingButton = pressed ? pressed->pressButton : 0;
    m->openingX = pressed ? pressed->pressX : 0;
    m->openingY = pressed ? pressed->pressY : 0;
    int x = rtWindowMouseX(w->handle), y = rtWindowMouseY(w->handle);
    const GdkRectangle at{std::max(x, 0), std::max(y, 0), 1, 1};
    for (int attempt = 1;; ++attempt) {
        if (atGadget)
            popUpAtGadgetOnce(m, opener, in, place);
        else
            popUpOnce(m, w, at);
        if (gtk_widget_get_visible(m->widget) || attempt == kPopupAttempts) return;
        g_usleep(kPopupRetryUs);
    }
}

void rtMenuFree(int64_t menu) {
    MenuRec* m = findMenu(menu);
    if (!m) return;
    if (m->bar) {
        // The bar stays for the window's application menu; the program's menus go.
        for (auto& [id, item] : m->items)
            if (item) gtk_widget_destroy(item);
    } else if (m->widget) {
        gtk_widget_destroy(m->widget);
        g_object_unref(m->widget);
    }
    state().menus.remove(m->handle);
}

bool rtMenuIsValid(int64_t menu) {
    return findMenu(menu) != nullptr;
}

int rtMenuItemCount(int64_t menu) {
    MenuRec* m = findMenu(menu);
    return m ? int(m->texts.size()) : 0;
}

std::string rtMenuItemText(int64_t menu, int index) {
    MenuRec* m = findMenu(menu);
    if (!m || index < 0 || index >= int(m->texts.size())) return "";
    return m->texts[size_t(index)];
}

void rtMenuSetApplicationLabels(const std::string& about, const std::string& preferences,
                                const std::string& quit) {
    if (rtGuiIsMainThread())
        appLabels() = {validUtf8(about), validUtf8(preferences), validUtf8(quit)};
}

void rtShortcutAdd(int64_t window, int key, int64_t id) {
    if (WindowRec* w = findWindow(window)) w->shortcuts[normalizeKey(key)] = id;
}

void rtShortcutRemove(int64_t window, int key) {
    if (WindowRec* w = findWindow(window)) w->shortcuts.erase(normalizeKey(key));
}

}  // namespace rt
