// Gadgets: the controls of a window, placed at fixed positions.
//
// A gadget is created in the current gadget list: the window opened last, the tab added last to
// a panel, or an open container (rtGadgetListClose returns to the enclosing list). Creation
// returns the handle, 0 on failure. Changes made by the program (rtGadgetSetText, SetState, ...)
// never raise events; only the user's actions do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rt {

// Flags per kind.
enum : int {
    kTextRight = 1,
    kTextCenter = 2,
    kTextBorder = 4,  // label
    kStringPassword = 1,
    kStringReadOnly = 2,
    kStringUpperCase = 4,  // text field
    kStringLowerCase = 8,
    kStringNumeric = 16,
    kStringBorderless = 32,
    kButtonDefault = 8,
    kButtonMultiLine = 0x10,  // button
    kCheckBoxRight = 1,
    kCheckBoxCenter = 2,
    kCheckBoxThreeState = 4,  // check box
    kComboBoxEditable = 1,    // combo box
    kEditorReadOnly = 1,
    kEditorWordWrap = 2,  // editor
    kListMultiSelect = 1,
    kListGridLines = 2,    // list
    kImageBorder = 1,      // image
    kImageButton = 2,      // image: a push button (picture_button.h)
    kContainerBorder = 1,  // container
};

// Colour kinds of rtGadgetSetColor and rtGadgetSetItemColor.
enum : int { kColorFront = 1, kColorBack = 2 };

// Check box states.
enum : int { kCheckUnchecked = 0, kCheckChecked = 1, kCheckInbetween = 2 };

// --- creation ---
int64_t rtGadgetCreateText(int64_t number, int x, int y, int w, int h, const std::string& text,
                           int flags = 0);
int64_t rtGadgetCreateString(int64_t number, int x, int y, int w, int h, const std::string& text,
                             int flags = 0);
int64_t rtGadgetCreateButton(int64_t number, int x, int y, int w, int h, const std::string& text,
                             int flags = 0);
int64_t rtGadgetCreateCheckBox(int64_t number, int x, int y, int w, int h, const std::string& text,
                               int flags = 0);
// Options created one after another in the same gadget list form one group, in which at most one
// is selected; any other creation ends the group. A new group starts with none selected.
int64_t rtGadgetCreateOption(int64_t number, int x, int y, int w, int h, const std::string& text);
int64_t rtGadgetCreateComboBox(int64_t number, int x, int y, int w, int h, int flags = 0);
int64_t rtGadgetCreateProgressBar(int64_t number, int x, int y, int w, int h, int minimum = 0,
                                  int maximum = 100);
// An image gadget shows a copy of the image (0 = none); clicks raise gadget events. With
// kImageButton it is a push button for the keyboard and for assistive technology as well: Tab
// reaches it, a mark shows its focus, and Space, Return and the accessible's action "click" raise
// the event a left click raises (rtGadgetSetAccessibleButton gives it its name).
int64_t rtGadgetCreateImage(int64_t number, int x, int y, int w, int h, int64_t image,
                            int flags = 0);
int64_t rtGadgetCreateImagePlain(int64_t number, int x, int y, int w, int h, int64_t image);
// A multi-column list with one first column.
int64_t rtGadgetCreateListIcon(int64_t number, int x, int y, int w, int h,
                               const std::string& firstTitle, int firstWidth, int flags = 0);
int64_t rtGadgetCreateEditor(int64_t number, int x, int y, int w, int h, int flags = 0);
// A panel with tabs; rtGadgetAddItem(panel, -1, title) adds a tab whose page becomes the
// current gadget list.
int64_t rtGadgetCreatePanel(int64_t number, int x, int y, int w, int h);
// A container opens its own gadget list, closed with rtGadgetListClose.
int64_t rtGadgetCreateContainer(int64_t number, int x, int y, int w, int h, int flags = 0);
// A link label: shown in the hover colour and underlined while the mouse is over it; a click
// raises a gadget event. The keyboard reaches it as a picture button (Tab, then Space or Return
// raise the click's event), and assistive technology hears a link named by its text.
int64_t rtGadgetCreateHyperLink(int64_t number, int x, int y, int w, int h, const std::string& text,
                                uint32_t hoverColour, int flags = 0);
// A drawing surface; draw with rtPaintStart(rtCanvasDrawTarget(gadget)).
int64_t rtGadgetCreateCanvas(int64_t number, int x, int y, int w, int h);
// A web view (see web_view.h); `url` "" shows an empty page.
int64_t rtGadgetCreateWeb(int64_t number, int x, int y, int w, int h, const std::string& url);

// Gadget lists.
void rtGadgetListClose();
// Makes a window's own gadget area the current list; false when it is not a window.
bool rtGadgetListUse(int64_t window);

// --- common operations ---
bool rtGadgetIsValid(int64_t gadget);
void rtGadgetFree(int64_t gadget);
// The gadget's handle, 0 when it is not a gadget.
int64_t rtGadgetNative(int64_t gadget);
// The window that holds the gadget (as created), -1 when it is not a gadget.
int64_t rtGadgetWindow(int64_t gadget);

int rtGadgetPosX(int64_t gadget);
int rtGadgetPosY(int64_t gadget);
int rtGadgetBoxWidth(int64_t gadget);
int rtGadgetBoxHeight(int64_t gadget);
// kGuiKeep keeps a value.
void rtGadgetResize(int64_t gadget, int x, int y, int w, int h);

void rtGadgetSetText(int64_t gadget, const std::string& text);
std::string rtGadgetGetText(int64_t gadget);

// State per kind: check box 0/1/2, option 0/1, combo box and panel index (-1 none), list current
// row (-1 none), progress bar value, image gadget the image shown (set only).
void rtGadgetSetState(int64_t gadget, int64_t state);
int64_t rtGadgetGetState(int64_t gadget);

// Items: combo entries, panel tabs, list rows ("cell0\ncell1\n..."). Position -1 appends.
void rtGadgetAddItem(int64_t gadget, int position, const std::string& text);
void rtGadgetRemoveItem(int64_t gadget, int position);
void rtGadgetClearItems(int64_t gadget);
int rtGadgetItemCount(int64_t gadget);
std::string rtGadgetGetItemText(int64_t gadget, int item, int column = 0);
void rtGadgetSetItemText(int64_t gadget, int item, const std::string& text, int column = 0);
// List rows: 1 when the row is selected.
int rtGadgetGetItemState(int64_t gadget, int item);
void rtGadgetSetItemState(int64_t gadget, int item, int state);

void rtGadgetSetToolTip(int64_t gadget, const std::string& text);
std::string rtGadgetGetToolTip(int64_t gadget);

// Keyboard focus. rtGadgetFocused gives the gadget holding the focus in the key window (or in
// the window given), -1 when none.
void rtGadgetFocus(int64_t gadget);
// The focus as Tab gives it: a text field's whole text selected (where the desktop's setting for
// fields that take the focus says so), so that what the user types replaces it. rtGadgetFocus
// leaves a text field's caret and selection as they were. Other gadgets: as rtGadgetFocus.
void rtGadgetFocusAsTab(int64_t gadget);
// The order in which Tab walks the gadgets of one gadget list (a window's area, a panel's tab, a
// container), for a window whose places alone would give a muddled one: Tab otherwise goes by
// place, row by row. Gadgets of that list left out are passed over by Tab; gadgets of another
// list are ignored.
void rtGadgetSetTabOrder(const std::vector<int64_t>& gadgets);
int64_t rtGadgetFocused(int64_t window = -1);

void rtGadgetDisable(int64_t gadget, int disable);
bool rtGadgetIsDisabled(int64_t gadget);
void rtGadgetHide(int64_t gadget, int hide);
bool rtGadgetIsHidden(int64_t gadget);

// kColorFront or kColorBack, 0xAABBGGRR (alpha ignored). rtGadgetGetColor gives -1 when the
// colour was never set.
void rtGadgetSetColor(int64_t gadget, int kind, uint32_t colour);
int64_t rtGadgetGetColor(int64_t gadget, int kind);

// Font of a gadget (a font from rtFontLoad; 0 = the default). For a panel it sets the tabs.
void rtGadgetSetFont(int64_t gadget, int64_t font);
// The system's label font of the given size (in pixels, as fonts are sized on this system).
void rtGadgetSetSystemFont(int64_t gadget, double points);
// Font given to gadgets created from now on (0 = the theme's).
void rtGadgetSetDefaultFont(int64_t font);

// Tells assistive technology that the gadget is a push button named `name` (a picture the
// program draws as a button, which the toolkit would offer as an unnamed icon). An empty name
// takes the gadget's tool tip, now or when one is set.
void rtGadgetSetAccessibleButton(int64_t gadget, const std::string& name);

// The name assistive technology gives the gadget in place of the one it would take (its caption,
// its label's text, its tip); "" leaves that one. For a countdown's button, a picture that says
// something, controls that would share a name.
void rtGadgetSetAccessibleName(int64_t gadget, const std::string& name);

// `label`, a text gadget (or an option or check box by its caption), names the field `gadget` (a
// text field, editor, list, combo box, web view, or a check box or option without a caption) for
// assistive technology: the field is "labelled by" it and takes its text as name, now and whenever
// the text changes (a combo box's choice stays its value: its selected item).
void rtGadgetSetLabel(int64_t gadget, int64_t label);

// A text as a name for assistive technology: one line (line breaks and runs of blanks become one
// space), without the blanks and the colon that end a label ("Port:", "Port :", "端口：").
std::string rtAccessibleName(const std::string& text);

// A name by which tests and dialog definitions find the gadget ("" removes it).
void rtGadgetSetName(int64_t gadget, const std::string& name);
std::string rtGadgetGetName(int64_t gadget);
// The gadget of that name (the one created last when names repeat), 0 when none.
int64_t rtGadgetByName(const std::string& name);

// Text fields: selects `length` UTF-16 units from the 0-based unit `start`, clamped to the text.
void rtStringSelect(int64_t gadget, int start, int length);
// The selection of a text field as 0-based UTF-16 units; false when it is not a text field.
bool rtStringGetSelection(int64_t gadget, int* start, int* length);

// Editors: wraps the text at the view's width (1) or not (0).
void rtEditorSetWrap(int64_t gadget, int wrap);
// Editors: Tab types a tab (1, the default) or, as Shift+Tab, moves the focus on (0), so that the
// keys walk through a text that is there to be read. Control+Tab moves the focus in either case.
void rtEditorSetAcceptsTab(int64_t gadget, int accepts);

// Accepts dropped files on the gadget (kDropFiles); a drop raises kEventGadgetDrop.
void rtDropEnable(int64_t gadget, int kind);

}  // namespace rt
