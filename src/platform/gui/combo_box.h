// The combo box of the gadgets: the toolkit's text combo box, told to assistive technology as the
// user sees it.
//
// The toolkit's accessible of a combo box names its chosen entry as the entry at the same place
// among the children of its pop-up; that holds for its menu, but the children of its list form
// begin with the list's (hidden) column header, so a long combo box named the entry above the
// chosen one. This combo box's accessible names the chosen entry in either form.
//
// Main thread only, like all of the windowing layer.
#pragma once

#include <gtk/gtk.h>

namespace rt::gui {

// A new text combo box (a GtkComboBoxText), with an entry for its text when `editable`.
GtkWidget* comboBoxNew(bool editable);

// Gives the parts of the box that take the keyboard focus (its button, and its entry when it has
// one) the box's name: the focus lands on them, not on the box, and a screen reader says the name
// of what has the focus (an unnamed "toggle button" otherwise).
void comboBoxNameParts(GtkWidget* combo, const char* name);

}  // namespace rt::gui
