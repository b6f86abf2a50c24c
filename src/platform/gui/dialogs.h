// The dialog engine: windows built from dialog definitions (dialog_definition.h).
//
// A dialog object opens one window of a definition, creates its controls with the gadgets of
// gadgets.h (so every gadget operation, event and test hook works on them), names each control
// and places it by the definition's boxes. The window is made as large as the size asked for or
// as its content needs, whichever is larger; when the user resizes it, the boxes share out the
// new space again.
//
// Definitions the program carries are embedded from resources/dialogs/NAME.xml at build time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/gui_core.h"

namespace rt {

// The embedded definition NAME (the file name without ".xml"), "" when there is none.
std::string rtDialogDefinition(const std::string& name);
std::vector<std::string> rtDialogDefinitionNames();

// A new dialog object (a handle), 0 off the windows' thread.
int64_t rtDialogCreate();

// Closes the dialog's window (when open) and forgets the dialog.
void rtDialogFree(int64_t dialog);

// Opens the window `windowName` ("" = the first) of a parsed definition. Position and size that
// are kGuiKeep come from the definition; without a position the window is centred on `parent`
// (a window, 0 = none) or on the screen. Returns the window's handle, 0 on failure with the
// reason in rtDialogError. A dialog holds one window: opening again closes the previous one.
int64_t rtDialogOpen(int64_t dialog, const DialogDocument& document, const std::string& windowName,
                     int64_t parent = 0, int x = kGuiKeep, int y = kGuiKeep, int width = kGuiKeep,
                     int height = kGuiKeep);

// Reads `xml` and opens the window; a definition that does not read gives 0 and its message with
// the line in rtDialogError.
int64_t rtDialogOpenXml(int64_t dialog, const std::string& xml, const std::string& windowName,
                        int64_t parent = 0, int x = kGuiKeep, int y = kGuiKeep,
                        int width = kGuiKeep, int height = kGuiKeep);

// The gadget of the control named `name` in the dialog's open window, 0 when none.
int64_t rtDialogGadget(int64_t dialog, const std::string& name);

// The dialog's window (its handle), 0 when it is not open.
int64_t rtDialogWindow(int64_t dialog);

// Why the last open failed ("" after a success).
std::string rtDialogError(int64_t dialog);

// Filling a window the program opened itself from a window of a definition, for windows whose
// parts the program places by rules of its own (a display scale, the toolkit's corrections): the
// controls are made in the gadget list open now, in document order, each at the rectangle its
// boxes give it (nothing is measured: a control takes the width and height it is given), and a
// panel's tabs become its pages, each laid out from the page's corner. Nothing is placed again
// later; the window and its size are the program's.
struct DialogFill {
    // The rectangle a control is made at, from the one its boxes give it; none: as given.
    std::function<DialogRect(const DialogNode& control, const DialogRect& given)> place;
    // What a text written "@key" reads (in text, tooltip and accessible; "@@" starts a text
    // with @).
    std::function<std::string(const std::string& key)> text;
    // A tab this answers false for gets no page: its controls are made in a hidden container of
    // the page before, so that the program reads and sets them as on a page.
    std::function<bool(const DialogNode& tab)> showTab;
    // Runs for every control just made (fonts, colours).
    std::function<void(const DialogNode& control, int64_t gadget)> made;
    // Asked first for every control, with the rectangle its boxes give it (before `place`) and
    // its text read: the gadget (0: it could not be made, and the fill fails) when the program
    // makes this control itself (a web view of its own kind, a <canvasbutton>, which only the
    // program can draw), nothing to leave it to the engine.
    std::function<std::optional<int64_t>(const DialogNode& control, const DialogRect& given,
                                         const std::string& text)>
        make;
};

// Fills the window with the controls of `window` (the definition must have passed rtDialogParse)
// and gives the gadgets by their names. False with the reason in `error` (the controls made so
// far stay) when a control could not be made or there is no display.
bool rtDialogFill(const DialogNode& window, const DialogFill& fill,
                  std::map<std::string, int64_t>* gadgets, std::string* error);

// Measures the controls again (after their texts, fonts or images changed), grows the window
// when the content needs more room and places everything again.
void rtDialogRefresh(int64_t dialog);

}  // namespace rt
