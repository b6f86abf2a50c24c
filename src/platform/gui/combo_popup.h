// The pop-up of a combo box with a long list of entries (some thousand providers, say).
//
// The toolkit's own pop-ups do not serve such a list: its menu makes a menu item per row, with
// work per row in proportion to the rows already there, and a window as tall as all rows, which
// the X server refuses past 32,767 pixels (the program ends); its list form fills fast but sizes
// its window from the whole list too. A combo box of kComboListRows rows or more therefore keeps
// the toolkit's list form for its rows and opens a pop-up of its own instead: a window no taller
// than the room on the screen, a scrolled list over the same rows with the chosen one in view,
// type-ahead, the mouse and the keys (Return takes, Escape leaves, a click outside closes it).
// The highlight is what Return takes: it moves with the keys, with what is typed and with the
// pointer when the pointer moves, never because the list scrolled under a pointer at rest. The
// list moves to a row found by typing in one step, so that it stands still from the moment the
// row is highlighted and a click takes the row it is aimed at.
// Below kComboListRows it is the toolkit's ordinary combo box again.
//
// The combo box stays what the program and its users see: its name, its entries, its state and
// its change event. A row taken in the pop-up is set as the combo box's active entry, as a choice
// in the toolkit's own pop-up is.
//
// Main thread only, like all of the windowing layer.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace rt::gui {

// From this many rows on the combo box opens its own pop-up.
inline constexpr int kComboListRows = 100;

// Makes `combo` (a GtkComboBox just created) open the own pop-up whenever it is long.
void comboWatchPopups(GtkWidget* combo);

// Gives `combo` the form for `rows` rows: called before rows are added (with the count they
// make) and after rows are taken away, so that a list being filled turns long before the
// toolkit's menu would hold many rows.
void comboFitForm(GtkWidget* combo, int rows);

// Type-ahead: the first row at or after `from` of `model` (text in its column 0) that starts with
// `typed`, letter case and the forms of a letter set aside ("STRASSE" finds "Straße"); -1 when
// none does or `typed` is empty. Rows that are not UTF-8 start with nothing.
int comboRowStartingWith(GtkTreeModel* model, const std::string& typed, int from);

// True while the combo box's own pop-up is shown; its list's place on the screen in `area`, the
// first and last rows it shows (wholly or in part) in `rows` (-1 while it has not been drawn).
bool comboListShown(GtkWidget* combo, GdkRectangle* area = nullptr, int rows[2] = nullptr);

// The row highlighted in the combo box's shown pop-up (what Return takes), its place on the
// screen in `area` (empty while it is out of view); -1 when the pop-up is not shown or highlights
// nothing.
int comboListHighlight(GtkWidget* combo, GdkRectangle* area);

}  // namespace rt::gui
