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

}  // namespace rt::gui
