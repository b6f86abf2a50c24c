// Dialog definitions: windows described in XML by their layout boxes and controls, read into a
// checked tree. Reading needs no display (it runs in tests and in the fuzzer); dialogs.h builds
// windows from the tree.
//
// A definition's root is one `window`, or `dialogs` holding several. A window holds one child: a
// layout box or a control.
//
//   window    id name text xpos ypos width height minwidth minheight maxwidth maxheight
//             ("auto": as the content needs) flags margin
//   vbox      children top to bottom; spacing, expand ("yes" every child takes a share of the
//   hbox      extra space, "no" none does, "equal" the children get equal sizes, "item:N" the
//             N-th child (from 1) takes all of it)
//   gridbox   fills rows of `columns` cells left to right; colspacing rowspacing; colexpand
//             (default "yes") and rowexpand (default "no") with the values of expand
//   fixed     each child at its own x and y (from the box's corner) with its own size; the box
//             is as large as its children reach
//   panel     a tab panel: id name width height flags accessible; holds only `tab` elements
//   tab       one page of its panel: name text; holds one layout box or control, laid out from
//             the page's corner
//   empty     a spacer; width and height are its minimum size
//   image text string button editor option checkbox combobox progressbar
//             id name text width height flags disabled tooltip accessible; option: group;
//             progressbar: min max
//   accessible  the name a screen reader says for a control that shows none (a tab panel, a web
//             view); a control with a caption or a label says that
//
// Every element may carry colspan (cells it takes in its gridbox's row), and x and y inside a
// fixed box (nowhere else). Sizes are minimum sizes:
// a control is never made smaller than its content needs. Boxes keep 5 pixels between children,
// the window 10 around its content, unless the definition says otherwise. Flags are named
// constants ("#DG_Window_SystemMenu | #DG_Window_SizeGadget") or numbers; ids are "#DG_Any",
// a number or a constant registered with rtDialogSetConstant.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rt {

struct DialogNode {
    std::string element;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<DialogNode> children;
    int line = 0;  // where the element starts

    // The attribute's value, nullptr when absent.
    const std::string* attribute(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback = "") const;
};

struct DialogDocument {
    std::vector<DialogNode> windows;  // in document order
};

// Reads and checks a definition: well-formed XML, known elements and attributes, numbers where
// numbers belong, known flag names, colspan within its gridbox, expansion items that exist. On
// failure returns false with the message and the line (1-based) it refers to; `out` is left
// empty. Never throws.
bool rtDialogParse(const std::string& xml, DialogDocument* out, std::string* message, int* line);

// The message and line of a failed parse as one text: message + " (Line: N)".
std::string rtDialogErrorText(const std::string& message, int line);

// A number as definitions write it: decimal (a leading zero too), or hexadecimal after "0x";
// false for anything else ("auto", a name).
bool rtDialogNumber(const std::string& text, int64_t* value);

// The window of that name (the first window for ""), nullptr when none.
const DialogNode* rtDialogFindWindow(const DialogDocument& document, const std::string& name);

// Values of named flags and identifiers. "#DG_Any" is -1, the window and gadget flags are built
// in; the program adds its own identifiers. Lookups ignore blanks around the name.
void rtDialogSetConstant(const std::string& name, int64_t value);
bool rtDialogConstant(const std::string& name, int64_t* value);

// A flags text ("#A | #B | 4") as one value; false when a part is neither a known name nor a
// number.
bool rtDialogFlags(const std::string& text, int64_t* value, std::string* unknown = nullptr);

}  // namespace rt
