// Menus, the application menu and keyboard shortcuts. A chosen item and a pressed shortcut both
// arrive as kEventMenu with the id given here.
//
// The application menu's entries About (kMenuAbout, -3) and Preferences (kMenuPreferences, -2)
// are bound to a window by adding an item with that id to one of its menus; they then appear in
// an application menu of that window's menu bar (one is added when the window has none), together
// with Quit (kMenuQuit, -4, also Ctrl+Q). Ctrl+Q raises kMenuQuit in every window.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

// A menu bar in the window; returns the menu's handle, 0 on failure.
int64_t rtMenuCreateBar(int64_t number, int64_t window);
// Adds a menu with a title to a menu bar; the items added next go into it.
void rtMenuAddTitle(int64_t menu, const std::string& title);
// A pop-up menu (it belongs to the window whose gadget list is current).
int64_t rtMenuCreatePopup(int64_t number);
// Adds an item; "" adds a separator.
void rtMenuAddItem(int64_t menu, int64_t id, const std::string& text);
void rtMenuDisableItem(int64_t menu, int64_t id, int disable);
// Shows a pop-up menu at the mouse position over the window (number, handle or rtWindowNative
// value); the chosen item arrives as a menu event of that window. While another program holds
// the pointer or keyboard it tries again, for up to two seconds; then the menu stays closed.
// With `gadget`, the button of the window whose press opens the menu: the menu is named after the
// button for assistive technology, and when a key or an assistive technology pressed the button
// (not the mouse) the menu opens below the button with its first item selected, so that the keys
// and a screen reader start on an item. `gadget` may also be the list whose row's menu it is
// (rtGadgetCreateListIcon): asked for by a key, it opens below the list's current row with its
// first item selected (and not at all when no row is current). Opened by a mouse press on
// `gadget`, the menu stays open when the press's button is let go where it was pressed (a click,
// however long held); let go after a drag, the toolkit decides as for any menu.
void rtMenuShowPopup(int64_t menu, int64_t window, int64_t gadget = 0);
void rtMenuFree(int64_t menu);
bool rtMenuIsValid(int64_t menu);
// Item texts of a menu in order (separators as ""), for checks; the application entries that a
// menu only binds are not listed.
int rtMenuItemCount(int64_t menu);
std::string rtMenuItemText(int64_t menu, int index);

// What the application menu's entries read from now on, in the interface's language (the ids
// bind them; an empty label keeps the text the entry was added with, or the English word).
void rtMenuSetApplicationLabels(const std::string& about, const std::string& preferences,
                                const std::string& quit);

// Keyboard shortcut modifiers and keys. The key code is in the low 16 bits: a letter as its
// lower-case character, 9 Tab, 13 Return, 27 Escape.
enum : int {
    kShortcutShift = 0x10000,
    kShortcutControl = 0x20000,
    kShortcutAlt = 0x40000,
    kShortcutCommand = 0x80000,  // the same as Control on this system
};
// Adds a shortcut; it is delivered while the window has the keyboard, also while its input is
// disabled, and takes precedence over the focused gadget (Return does not press a default
// button, Tab does not move the focus).
void rtShortcutAdd(int64_t window, int key, int64_t id);
void rtShortcutRemove(int64_t window, int key);

}  // namespace rt
