// Hooks for window tests: drive gadgets as a user would (through the toolkit's own signals, so
// the same events arrive as from a person), answer boxes and choosers from a script, and take
// screenshots. Gadgets are named with rtGadgetSetName (or by number/handle as text).
//
// Compiled only where KV_TEST_HOOKS is defined (test builds): the client shipped carries none of
// them, and its boxes and choosers are then neither scripted nor recorded.
#pragma once

#ifdef KV_TEST_HOOKS

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rt {

// The gadget for a name, or for a decimal number/handle given as text; 0 when none.
int64_t rtTestGadget(const std::string& nameOrId);

// Clicks a button, check box, option, hyperlink, image or canvas. Returns false when the gadget
// does not exist or cannot be clicked (disabled, hidden, input of its window disabled).
bool rtTestClick(const std::string& gadget);
// Right click / double click on a gadget, or on a list row (row -1: the gadget itself).
bool rtTestRightClick(const std::string& gadget, int row = -1);
bool rtTestDoubleClick(const std::string& gadget, int row = -1);
// Clicks a list row (selecting it; with `extend`, adding it to the selection).
bool rtTestClickRow(const std::string& gadget, int row, bool extend = false);
// Replaces the text of a text field or editor as typing would (raises a change event).
bool rtTestType(const std::string& gadget, const std::string& text);
// Chooses an entry of a combo box or a tab of a panel as the user would.
bool rtTestChoose(const std::string& gadget, int index);
// The pop-up a combo box shows: "menu" (the toolkit's own, for a short list), "list" (the
// scrolled list of a long one), "" (none). For the list: its place in the coordinates of its
// window's gadget area (as rtTestPointerClick takes them), and whether it lies wholly within the
// work area of the screen it is on; the first and last rows it shows (-1 before it is drawn).
// The row highlighted (what Return takes; -1 none), and the middle of its place when it is wholly
// in view (else -1, -1), in the same coordinates.
struct ComboPopupShown {
    std::string kind;
    int x = 0, y = 0, width = 0, height = 0;
    bool onScreen = false;
    int firstRow = -1, lastRow = -1;
    int highlighted = -1, highlightedX = -1, highlightedY = -1;
};
ComboPopupShown rtTestComboPopup(const std::string& gadget);
// Drops files on a gadget that accepts them.
bool rtTestDropFiles(const std::string& gadget, const std::vector<std::string>& paths);

// Presses a key (the shortcut code of menus.h: key | modifiers) in a window, delivered to its
// focused gadget unless a shortcut takes it. Keys without a character have these codes (from the
// private use area, which no keyboard types).
enum : int {
    kTestKeyLeft = 0xE000,
    kTestKeyRight,
    kTestKeyUp,
    kTestKeyDown,
    kTestKeyHome,
    kTestKeyEnd,
    kTestKeyF10,
    kTestKeyMenu,
};
// `time` is the press's time stamp, 0 for none (GDK_CURRENT_TIME), as synthetic keys come.
bool rtTestKey(int64_t window, int key, uint32_t time = 0);
// The X server's time now, as a keyboard's press carries it (0 without an X display).
uint32_t rtTestServerTime(int64_t window);
// The window's close box.
bool rtTestCloseBox(int64_t window);
// The message box on screen (rtMsgBox): its title, its text, what assistive technology is told
// they are (its accessible name and description), the captions of its buttons in their order, the
// caption of the button with the keyboard focus, its size; `shown` false while no box shows.
// rtTestBoxKey presses a key in it as rtTestKey does in a window.
struct BoxShown {
    bool shown = false;
    std::string title, text;
    std::string accessibleName, accessibleDescription;
    std::vector<std::string> buttons;
    std::string focused;
    int width = 0, height = 0;
};
BoxShown rtTestBoxShown();
bool rtTestBoxKey(int key);
// Chooses a menu item (as from a menu bar or an open pop-up).
bool rtTestChooseMenuItem(int64_t menu, int64_t id);
// True while a pop-up menu is shown; rtTestDismissPopup closes it.
bool rtTestPopupShown(int64_t menu);
void rtTestDismissPopup(int64_t menu);
// The pop-up menu shown over the window as the user meets it: its place (top left corner) in the
// coordinates of the window's gadget area, the text of its selected item ("" none) and what
// assistive technology is told of it ("menu: Reply"); `shown` false while none shows.
struct PopupMenuShown {
    bool shown = false;
    int x = 0, y = 0;
    std::string selected;
    std::string accessible;
};
PopupMenuShown rtTestPopupMenu(int64_t window);
// Moves the mouse pointer to (x, y) of the window's gadget area.
bool rtTestMovePointer(int64_t window, int x, int y);
// Clicks at (x, y) of the window's gadget area through the X server (the XTest extension), as a
// person's click arrives: the window manager, the stacking of windows, a window whose input is
// disabled and web views all see it as real. `clicks` 2 is a double click. False when XTest is
// not available or the window is not on screen.
bool rtTestPointerClick(int64_t window, int x, int y, int button = 1, int clicks = 1);

// Types `text` through the X server (XTest), key by key as a person types, to whatever holds the
// keyboard (the focused window, a pop-up's grab); "\n" is Return, "\b" BackSpace, "\x1b" Escape.
// A character the keyboard's map has (with Shift at most) is typed with its key; any other one
// (Cyrillic, Chinese, emoji on a US keyboard) is first put on a key the map leaves empty, where it
// stays for the rest of the display's run. The first key comes `pauseMs` after the last event the
// server handled. False when XTest is not available or no empty key is left for a character.
bool rtTestKeyboardType(const std::string& text, int pauseMs = 0);

// Lets the toolkit handle its pending work (layout, drawing, the window manager's answers, page
// loads) without taking events from the queue, until `done` holds or `limitMs` milliseconds
// pass; returns the last answer of `done`. `done` is asked before the first round and after
// each round of work (20 ms), once each (a second asking could see a window manager halfway
// through placing a window), so conditions that no event announces (a file, another process)
// are seen too.
bool rtTestSettleUntil(const std::function<bool()>& done, int limitMs);

// Scripted answers, used first-in first-out. A box or chooser shown while an answer is queued is
// really shown and then answered as if the user had pressed the button (a path given to a chooser
// is typed in); headless the answer is taken directly.
void rtTestQueueMsgBoxAnswer(int answer);
// Paths for an open chooser (several for multiple choice), one path for save and folder
// choosers; an empty list cancels.
void rtTestQueueChooserAnswer(const std::vector<std::string>& paths);
// Path of the PDF file of the next print without a path (rtWebPrint), instead of the panel.
void rtTestQueuePrintFile(const std::string& pdfPath);
void rtTestClearAnswers();

// What was shown: one entry per box or chooser since the last clear.
struct ShownRequester {
    std::string kind;  // "box", "open", "save", "folder"
    std::string title;
    std::string text;  // box text, or the default path of a chooser
    int flags = 0;
    int answer = 0;                  // box answer
    std::vector<std::string> paths;  // chooser answer
};
std::vector<ShownRequester> rtTestShownRequesters();
void rtTestClearShown();

// What a gadget shows, as the user sees it: a copy of an image gadget's picture (a new image, 0
// when it shows none), and the font its text is drawn in ("family size", the toolkit's
// description; "" when it is no gadget).
int64_t rtTestGadgetImage(const std::string& gadget);
std::string rtTestGadgetFont(const std::string& gadget);
// The texts of a window that do not fit their gadgets, one line each ("name \"text\" needs W x H,
// has W x H"), as the toolkit's text layout measures them in each gadget's own font: a label,
// check box or option whose words do not fit its width or whose lines do not fit its height
// (a word broken across lines counts), a button whose caption is wider or taller than its
// inside, a combo box whose widest entry does not fit, a panel whose row of tabs is wider than
// the panel (the user would have to scroll it). Gadgets that are hidden, or inside a hidden
// container, are not measured; the pages of a panel behind its current one are.
std::vector<std::string> rtTestTextsThatDoNotFit(int64_t window);
// For a text field: "" when its whole text shows, else "name \"text\" needs W, has W" (the
// text's width as drawn in the field's font and the width of the field's inside).
std::string rtTestFieldTextMisfit(const std::string& gadget);
// What assistive technology is told of a gadget: "role: name" ("push button: Reply").
std::string rtTestGadgetAccessible(const std::string& gadget);
// The actions assistive technology is offered on a gadget, by name ("click"); none when its
// accessible has no actions. rtTestGadgetDoAction performs one as an assistive tool would; false
// when there is no such action or it was refused (a disabled button).
std::vector<std::string> rtTestGadgetActions(const std::string& gadget);
bool rtTestGadgetDoAction(const std::string& gadget, int index);
// What assistive technology is told a combo box has chosen: the name of its accessible selection,
// "" when it has none.
std::string rtTestGadgetAccessibleChoice(const std::string& gadget);
// The labels of the window's application menu in order (About, Preferences, Quit as bound).
std::vector<std::string> rtTestApplicationMenuLabels(int64_t window);
// The menu bar of a window (its handle), 0 when it has none.
int64_t rtTestMenuBar(int64_t window);

// Screenshot of a window (its content as drawn, without the frame) as a PNG file; 0 on success,
// 77 when it is not a visible window, 70 when the file cannot be written.
int rtTestScreenshot(int64_t window, const std::string& pngPath);
// The same as an image (a new handle), 0 on failure.
int64_t rtTestScreenshotImage(int64_t window);

}  // namespace rt

#endif  // KV_TEST_HOOKS
