// Windows of the client defined in resources/dialogs/ in layout units: opened and filled through
// the scaled layer (scaled_gadgets.h), so that each control stands exactly where the same
// rectangle written in code would put it (the display scale, the correction of its kind, the
// layout's font). Texts written "@Key" are the main table's text of that key in the loaded
// language, "@Table.Key" the text of another table (TextByKey). The definitions are the program's
// own and checked by tests; one that does not read opens no window. A layout anchored to the right
// edge places the controls as the wrappers do, but a text keeps the alignment its definition names
// (the wrapper would mirror it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "client/toolkit/scaled_gadgets.h"
#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialog_layout.h"

namespace kv::client {

// The window named `window` (the first for "") of the embedded definition `name`, read once and
// kept for the process; nullptr when there is none or it does not read.
const rt::DialogNode* ScaledDialogDefinition(const std::string& name,
                                             const std::string& window = "");

// The main table's text of `key` (a key of its key column); "" for a key it does not have.
std::string MainTextByKey(std::string_view key);

// The text a definition names by `key`: a main table key, or "Table.Key" for a key of another
// table (Config, Proxy, Smtp, SdkGui, AutoUpdate: the tables' enums without "Text"); "" for a
// key or table there is not.
std::string TextByKey(std::string_view key);

// An attribute of a control as the fill reads it: a number (0 when absent or not a number), a
// text with "@key" read through TextByKey.
int ScaledDialogNumber(const rt::DialogNode& node, const char* name);
std::string ScaledDialogText(const rt::DialogNode& node, const char* name);

// Opens the window at the definition's xpos, ypos, width and height with its title and flags
// (plus `extraFlags`) like OpenScaledWindow. The handle, 0 when none was opened.
int64_t OpenScaledDialog(GadgetLayout& layout, const rt::DialogNode& window, int extraFlags,
                         int64_t parent);
// The same at a place the program chose (such as where the user last left the window).
int64_t OpenScaledDialogAt(GadgetLayout& layout, const rt::DialogNode& window, int x, int y,
                           int extraFlags, int64_t parent);

// Makes a control the program draws itself (a <canvasbutton>) at its rectangle in layout units,
// with its text read; the gadget, 0 when none was made.
using MakeOwnControl = std::function<int64_t(const rt::DialogNode& control,
                                             const rt::DialogRect& at, const std::string& text)>;

// Makes the window's controls in the gadget list open now (see rtDialogFill); tabs for which
// `showTab` answers false get no page, canvas buttons are made by `makeOwn`. The gadgets by name;
// empty when a control could not be made.
std::map<std::string, int64_t> FillScaledDialog(
    GadgetLayout& layout, const rt::DialogNode& window,
    const std::function<bool(const rt::DialogNode& tab)>& showTab = {},
    const MakeOwnControl& makeOwn = {});

}  // namespace kv::client
