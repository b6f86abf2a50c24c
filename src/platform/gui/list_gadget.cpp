// Multi-column lists over GtkTreeView. The rows live in ListData; the view's GtkListStore mirrors
// them with three store columns per list column (text, text colour, background colour) and is
// rebuilt when columns are added or removed.
#include "platform/gui/list_gadget.h"

#include <algorithm>

#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_internal.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace {

// Runs multi-column lists in which ListData is the authority and a GtkListStore is the copy the
// tree view draws. Public calls resolve their gadget through findList, so an id that isn't a list
// is ignored or gets a neutral result. Row and cell changes update ListData and then the matching
// store row, while adding or removing a column goes through rebuild, which replaces the store. Two
// things must hold throughout: each row has as many cells as there are columns, and store rows
// stay in the same order as ListData rows. Signal handlers carry the gadget's handle and turn
// clicks and keys into posted gadget events.
GadgetRec* findList(int64_t list) {
    GadgetRec* g = findGadget(list);
    return g && g->kind == GadgetKind::ListIcon ? g : nullptr;
}

GtkTreeSelection* selectionOf(GadgetRec* g) {
    return gtk_tree_view_get_selection(GTK_TREE_VIEW(g->inner));
}

bool validRow(GadgetRec* g, int row) {
    return row >= 0 && row < int(g->list->rows.size());
}

// List column c occupies store columns 3c to 3c + 2, so column 2 uses 6, 7 and 8. The cells must
// not outnumber the columns the store was built with.
void setStoreRow(GadgetRec* g, GtkTreeIter* iter, const std::vector<ListCell>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
        const ListCell& cell = cells[c];
        // A negative colour means none is set, and null is stored so the renderer uses the theme's
        // colour. The strings are named locals because their c_str() pointers must last through
        // the call below.
        std::string front = cell.front >= 0 ? cssColour(uint32_t(cell.front)) : "";
        std::string back = cell.back >= 0 ? cssColour(uint32_t(cell.back)) : "";
        gtk_list_store_set(g->list->store, iter, int(3 * c), validUtf8(cell.text).c_str(),
                           int(3 * c + 1), cell.front >= 0 ? front.c_str() : nullptr,
                           int(3 * c + 2), cell.back >= 0 ? back.c_str() : nullptr, -1);
    }
}

// Gives the selected row numbers in ascending order; listCurrentRow relies on the first being the
// topmost.
std::vector<int> selectedRows(GadgetRec* g) {
    std::vector<int> rows;
    GList* paths = gtk_tree_selection_get_selected_rows(selectionOf(g), nullptr);
    for (GList* p = paths; p; p = p->next) {
        GtkTreePath* path = static_cast<GtkTreePath*>(p->data);
        // The model is flat, so a path has a single index and that index is the row number.
        rows.push_back(gtk_tree_path_get_indices(path)[0]);
    }
    // The caller owns both the list and its paths, so each path is freed along with the list.
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A GtkListStore's column types are fixed at creation, so a changed column count needs a new
// store, refilled from ListData. It works from g->inner and g->list, which must both be set
// beforehand.
void rebuild(GadgetRec* g) {
    // Selection belongs to the old model, so it is saved as row numbers before that model is
    // replaced. On the first call there is no store yet and nothing to save.
    std::vector<int> selected = g->list->store ? selectedRows(g) : std::vector<int>();
    GtkTreeView* view = GTK_TREE_VIEW(g->inner);
    while (GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0))
        gtk_tree_view_remove_column(view, column);
    // GTK refuses a store with no columns, so a list whose last column was removed still gets one
    // unused group of three.
    size_t n = std::max<size_t>(g->list->columns.size(), 1);
    std::vector<GType> types(3 * n, G_TYPE_STRING);
    // The previous store is still referenced by the view and is released when set_model replaces
    // it below. Filling the new one before it is attached spares the view a signal for each row.
    g->list->store = gtk_list_store_newv(int(types.size()), types.data());
    for (const auto& row : g->list->rows) {
        GtkTreeIter iter;
        gtk_list_store_append(g->list->store, &iter);
        setStoreRow(g, &iter, row);
    }
    for (size_t c = 0; c < g->list->columns.size(); ++c) {
        const ListColumn& col = g->list->columns[c];
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        // Binds the renderer to this column's three store columns; a null in either colour column
        // leaves that property unset.
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
            col.title.c_str(), renderer, "text", int(3 * c), "foreground", int(3 * c + 1),
            "cell-background", int(3 * c + 2), nullptr);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        // The view gets at least 1 pixel, while ListData may hold 0.
        gtk_tree_view_column_set_fixed_width(column, std::max(col.width, 1));
        gtk_tree_view_column_set_resizable(column, TRUE);
        // Hidden columns are still appended, just not shown. That keeps view column numbers equal
        // to ListData indices, which rtListColumnHide and rtGadgetSetCellAttribute depend on.
        gtk_tree_view_column_set_visible(column, !col.hidden);
        gtk_tree_view_append_column(view, column);
    }
    // Swapping the model and reselecting change the selection without any action by the user, so
    // quiet is raised around both. It is a counter, so nested raises balance.
    g->quiet++;
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(g->list->store));
    // Drops the creation reference, leaving the view as owner. g->list->store is then a borrowed
    // pointer, valid while the view keeps this model.
    g_object_unref(g->list->store);  // the view holds it
    for (int row : selected)
        if (validRow(g, row)) listSetRowSelected(g, row, true);
    g->quiet--;
}

gboolean onListButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    // The signal carries a handle and not a pointer, so a handler that runs after the record has
    // gone finds nothing and returns.
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g) return FALSE;
    // GDK sends a plain press for both clicks of a double click and then the 2BUTTON one, so a
    // double click posts two left clicks followed by one double click.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) postGadgetEvent(g, kEventLeftClick);
    if (event->type == GDK_BUTTON_PRESS && event->button == 3) postGadgetEvent(g, kEventRightClick);
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
        postGadgetEvent(g, kEventLeftDoubleClick);
    // FALSE lets the tree view's own handler run next; it moves the cursor and selection, which
    // haven't changed yet when the events above are posted.
    return FALSE;
}

// Shift+F10 and the Menu key ask for the menu of the list's current row, as a right click does.
gboolean onListPopupMenu(GtkWidget*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g) return FALSE;
    postGadgetEvent(g, kEventRightClick);
    // TRUE marks the key as handled, so it isn't offered to parent widgets too.
    return TRUE;
}

// Delete on the selected rows, when the list had no use for it (its search field takes it while
// it shows).
gboolean onListKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    // The mask leaves out lock states such as Caps Lock and Num Lock, so these don't stop Delete
    // from working, while Shift, Ctrl or Alt do.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (!g || modifiers != 0 ||
        (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete))
        return FALSE;
    // With nothing selected the key is passed on, so a parent may still use it.
    if (gtk_tree_selection_count_selected_rows(selectionOf(g)) == 0) return FALSE;
    postGadgetEvent(g, kEventDeleteKey);
    return TRUE;
}

// Always returns count cells, which keeps a new row as wide as the column list. For 3 columns
// "a\nb" gives "a", "b" and an empty cell; for 1 column it gives "a" and drops the rest.
std::vector<ListCell> splitCells(const std::string& text, size_t count) {
    std::vector<ListCell> cells(count);
    size_t start = 0;
    for (size_t c = 0; c < count; ++c) {
        size_t end = text.find('\n', start);
        cells[c].text =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        // Text ending in a newline puts start at the string's length, which substr accepts, giving
        // an empty cell.
        start = end + 1;
    }
    return cells;
}

}  // namespace

namespace gui {

// g->handle and g->flags must be set before this call, since the signals and the selection mode
// use them. Returns the scroller to place in a window, while g->inner keeps the tree view the
// other functions work on.
GtkWidget* createListWidget(GadgetRec* g, const std::string& title, int width) {
    g->list = std::make_unique<ListData>();
    g->list->columns.push_back(ListColumn{title, width, false});
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    GtkWidget* view = gtk_tree_view_new();
    g->inner = view;
    gtk_tree_selection_set_mode(
        gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
        (g->flags & kListMultiSelect) ? GTK_SELECTION_MULTIPLE : GTK_SELECTION_SINGLE);
    if (g->flags & kListGridLines)
        gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_BOTH);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onListButton), handleData(g->handle));
    g_signal_connect(view, "popup-menu", G_CALLBACK(onListPopupMenu), handleData(g->handle));
    // Connected after the default handler, so it sees the keys the tree view didn't consume
    // itself.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(onListKey), handleData(g->handle));
    // Comes last because it needs g->inner and the first column; it also creates the store that
    // later row calls use.
    rebuild(g);
    return scroller;
}

// A position that is negative or past the end appends. With 3 rows, -1 and 7 both become 3, and
// the same index is then used for ListData and the store.
void listAddRow(GadgetRec* g, int position, const std::string& text) {
    auto& rows = g->list->rows;
    if (position < 0 || position > int(rows.size())) position = int(rows.size());
    rows.insert(rows.begin() + position, splitCells(text, g->list->columns.size()));
    GtkTreeIter iter;
    gtk_list_store_insert(g->list->store, &iter, position);
    setStoreRow(g, &iter, rows[size_t(position)]);
}

void listRemoveRow(GadgetRec* g, int row) {
    if (!validRow(g, row)) return;
    // ListData shrinks before the store does, so a handler triggered by the store's removal
    // already sees the shorter rows.
    g->list->rows.erase(g->list->rows.begin() + row);
    GtkTreeIter iter;
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(g->list->store), &iter, nullptr, row))
        gtk_list_store_remove(g->list->store, &iter);
}

void listClear(GadgetRec* g) {
    g->list->rows.clear();
    gtk_list_store_clear(g->list->store);
}

// Prefers the cursor row, but only while it is selected: in a multi-select list Ctrl+click can
// leave the cursor on a row it has just deselected. Otherwise the topmost selected row is used,
// and -1 means none is selected.
int listCurrentRow(GadgetRec* g) {
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(g->inner), &cursor, nullptr);
    int row = -1;
    if (cursor) {
        if (gtk_tree_selection_path_is_selected(selectionOf(g), cursor))
            row = gtk_tree_path_get_indices(cursor)[0];
        gtk_tree_path_free(cursor);
    }
    if (row >= 0) return row;
    std::vector<int> rows = selectedRows(g);
    return rows.empty() ? -1 : rows.front();
}

// Gives the current row's rectangle in the coordinates of the tree view's bin window, returned
// alongside it. The outputs should be used only when the result is true.
bool listCurrentRowArea(GadgetRec* g, GdkWindow** window, GdkRectangle* area) {
    const int row = listCurrentRow(g);
    GtkTreeView* view = GTK_TREE_VIEW(g->inner);
    // The bin window exists only once the widget is realized, so an unrealized list has no area to
    // report.
    if (row < 0 || !gtk_widget_get_realized(g->inner)) return false;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    // Asks for the row to be brought into view before its area is read, as the rectangle may
    // otherwise lie outside the visible part.
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
    gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), area);
    gtk_tree_path_free(path);
    *window = gtk_tree_view_get_bin_window(view);
    return *window != nullptr;
}

void listSelectOnly(GadgetRec* g, int row) {
    // Done before the range check, so passing -1 or another invalid row clears the selection.
    gtk_tree_selection_unselect_all(selectionOf(g));
    if (!validRow(g, row)) return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    // Moving the cursor as well makes listCurrentRow report this row and keyboard movement start
    // from it.
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(g->inner), path, nullptr, FALSE);
    gtk_tree_selection_select_path(selectionOf(g), path);
    gtk_tree_path_free(path);
}

int listRowSelected(GadgetRec* g, int row) {
    if (!validRow(g, row)) return 0;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    int selected = gtk_tree_selection_path_is_selected(selectionOf(g), path) ? 1 : 0;
    gtk_tree_path_free(path);
    return selected;
}

// Leaves the cursor where it is. In a single-select list, selecting a row replaces the previous
// selection; in a multi-select list it adds to it.
void listSetRowSelected(GadgetRec* g, int row, bool selected) {
    if (!validRow(g, row)) return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    if (selected)
        gtk_tree_selection_select_path(selectionOf(g), path);
    else
        gtk_tree_selection_unselect_path(selectionOf(g), path);
    gtk_tree_path_free(path);
}

// Reads ListData and not the store, so the caller gets the text as it was set, before validUtf8 is
// applied for display.
std::string listCellText(GadgetRec* g, int row, int column) {
    if (!validRow(g, row) || column < 0) return "";
    const auto& cells = g->list->rows[size_t(row)];
    return size_t(column) < cells.size() ? cells[size_t(column)].text : "";
}

void listSetCellText(GadgetRec* g, int row, int column, const std::string& text) {
    if (!validRow(g, row) || column < 0 || size_t(column) >= g->list->columns.size()) return;
    auto& cells = g->list->rows[size_t(row)];
    cells[size_t(column)].text = text;
    GtkTreeIter iter;
    // Rewrites the whole store row from its cells, so the colours already set are carried along
    // with the new text.
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(g->list->store), &iter, nullptr, row))
        setStoreRow(g, &iter, cells);
}

}  // namespace gui

void rtGadgetAddColumn(int64_t list, int position, const std::string& title, int width) {
    GadgetRec* g = findList(list);
    if (!g) return;
    auto& columns = g->list->columns;
    // An out-of-range position appends, as in listAddRow.
    if (position < 0 || position > int(columns.size())) position = int(columns.size());
    columns.insert(columns.begin() + position, ListColumn{title, std::max(width, 0), false});
    // Each row must gain its cell at the same position before the rebuild. Inserting at 1 moves
    // the old column 1 from store columns 3-5 to 6-8, which is why the store can't simply be
    // patched.
    for (auto& row : g->list->rows) row.insert(row.begin() + position, ListCell());
    rebuild(g);
}

void rtGadgetRemoveColumn(int64_t list, int column) {
    GadgetRec* g = findList(list);
    if (!g || column < 0 || column >= int(g->list->columns.size())) return;
    g->list->columns.erase(g->list->columns.begin() + column);
    // Keeps the rows as wide as the column list. Removing the last column leaves rows with no
    // cells, but the rows themselves remain and get empty cells when a column is added again.
    for (auto& row : g->list->rows) row.erase(row.begin() + column);
    rebuild(g);
}

int rtGadgetColumnCount(int64_t list) {
    GadgetRec* g = findList(list);
    return g ? int(g->list->columns.size()) : 0;
}

std::string rtGadgetGetColumnTitle(int64_t list, int column) {
    GadgetRec* g = findList(list);
    if (!g || column < 0 || column >= int(g->list->columns.size())) return "";
    return g->list->columns[size_t(column)].title;
}

void rtListColumnHide(int64_t list, int column, int hide) {
    GadgetRec* g = findList(list);
    if (!g || column < 0 || column >= int(g->list->columns.size())) return;
    // Recorded in ListData as well as applied to the view, so a later rebuild creates the column
    // in the same state.
    g->list->columns[size_t(column)].hidden = hide != 0;
    GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(g->inner), column);
    if (c) gtk_tree_view_column_set_visible(c, hide ? FALSE : TRUE);
}

bool rtListColumnHidden(int64_t list, int column) {
    GadgetRec* g = findList(list);
    if (!g || column < 0 || column >= int(g->list->columns.size())) return false;
    return g->list->columns[size_t(column)].hidden;
}

std::string rtGadgetGetCellText(int64_t list, int row, int column) {
    GadgetRec* g = findList(list);
    return g ? listCellText(g, row, column) : "";
}

void rtGadgetSetCellText(int64_t list, int row, int column, const std::string& text) {
    if (GadgetRec* g = findList(list)) listSetCellText(g, row, column, text);
}

void rtGadgetSetCellAttribute(int64_t list, int row, int attribute, int value, int column) {
    GadgetRec* g = findList(list);
    if (!g || attribute != kListColumnWidth) return;
    if (column < 0 || column >= int(g->list->columns.size())) return;
    // ListData keeps a width of 0 as given while the view gets at least 1, so reading the
    // attribute back returns 0. The width belongs to the whole column, and row isn't used.
    g->list->columns[size_t(column)].width = std::max(value, 0);
    GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(g->inner), column);
    if (c) gtk_tree_view_column_set_fixed_width(c, std::max(value, 1));
}

int rtGadgetGetCellAttribute(int64_t list, int row, int attribute, int column) {
    GadgetRec* g = findList(list);
    if (!g || attribute != kListColumnWidth) return 0;
    if (column < 0 || column >= int(g->list->columns.size())) return 0;
    return g->list->columns[size_t(column)].width;
}

void rtGadgetSetItemColor(int64_t list, int row, int kind, uint32_t colour, int column) {
    GadgetRec* g = findList(list);
    if (!g || !validRow(g, row) || (kind != kColorFront && kind != kColorBack)) return;
    auto& cells = g->list->rows[size_t(row)];
    for (size_t c = 0; c < cells.size(); ++c) {
        // A negative column colours every cell of the row. A column past the end matches no cell
        // and changes nothing.
        if (column >= 0 && size_t(column) != c) continue;
        (kind == kColorFront ? cells[c].front : cells[c].back) = colour & 0xFFFFFF;
    }
    // The store row is refreshed once, after the loop, whether one cell changed or all of them.
    GtkTreeIter iter;
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(g->list->store), &iter, nullptr, row))
        setStoreRow(g, &iter, cells);
}

// Answers -1 for a bad row, column or kind. A negative column reads the first cell, which stands
// for the row after a whole-row rtGadgetSetItemColor. Set colours are masked to 24 bits and so are
// never negative: 0xFF0000FF reads back as 255.
int64_t rtGadgetGetItemColor(int64_t list, int row, int kind, int column) {
    GadgetRec* g = findList(list);
    if (!g || !validRow(g, row)) return -1;
    const auto& cells = g->list->rows[size_t(row)];
    size_t c = column < 0 ? 0 : size_t(column);
    if (c >= cells.size()) return -1;
    return kind == kColorFront ? cells[c].front : kind == kColorBack ? cells[c].back : -1;
}

}  // namespace rt
