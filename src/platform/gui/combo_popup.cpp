// The own pop-up of a long combo box (see combo_popup.h).
#include "platform/gui/combo_popup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace rt::gui {

namespace {

const char* const kLongKey = "kv-combo-long";
const char* const kListFormCssKey = "kv-combo-list-form";

// Rows the pop-up shows where the screen has room for them.
constexpr int kShownRows = 20;

// Keys typed no further apart than this (by the X server's clock, which a busy program does not
// stretch) make one text to look for; after a longer pause typing starts a new one.
constexpr guint32 kTypingPauseMs = 1000;

struct ComboPopup {
    ComboPopup() = default;
    ComboPopup(const ComboPopup&) = delete;
    ComboPopup& operator=(const ComboPopup&) = delete;
    ~ComboPopup() {
        if (typing) g_object_unref(typing);
    }

    GtkWidget* combo = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* scrolled = nullptr;
    GtkWidget* list = nullptr;
    GtkCellRenderer* text = nullptr;
    GdkSeat* grabbed = nullptr;

    // Type-ahead: the keys go through an input method, so that composed letters and other
    // scripts are looked for as typed.
    GtkIMContext* typing = nullptr;
    std::string typed;
    int typedRow = -1;  // the row `typed` found, -1 when none
    guint32 keyTime = 0, typedTime = 0;

    // Where the pointer was last seen on the screen: the highlight follows the pointer only when
    // it moves, not when the list scrolls under a pointer at rest.
    double pointerX = -1, pointerY = -1;

    // The row under the last press of the primary button, -1 when none: the click takes it when
    // the button is let go over the same row.
    int pressedRow = -1;
};

// The pop-ups made so far, by combo box; each goes with its combo box.
std::map<GtkWidget*, std::unique_ptr<ComboPopup>>& popups() {
    static std::map<GtkWidget*, std::unique_ptr<ComboPopup>> all;
    return all;
}

ComboPopup* popupOf(GtkWidget* combo) {
    auto it = popups().find(combo);
    return it == popups().end() ? nullptr : it->second.get();
}

bool isLong(GtkWidget* combo) {
    return g_object_get_data(G_OBJECT(combo), kLongKey) != nullptr;
}

bool isShown(const ComboPopup* p) {
    return p && p->window && gtk_widget_get_visible(p->window);
}

void findToggleButton(GtkWidget* widget, gpointer found) {
    GtkWidget** out = static_cast<GtkWidget**>(found);
    if (*out) return;
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        *out = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget) && !GTK_IS_ENTRY(widget))
        gtk_container_forall(GTK_CONTAINER(widget), findToggleButton, found);
}

// The button that opens the pop-up: the toolkit keeps it among the combo box's own children.
GtkWidget* openButton(GtkWidget* combo) {
    GtkWidget* found = nullptr;
    gtk_container_forall(GTK_CONTAINER(combo), findToggleButton, &found);
    return found;
}

void hidePopup(ComboPopup* p) {
    if (!isShown(p)) return;
    if (p->grabbed) gdk_seat_ungrab(p->grabbed);
    p->grabbed = nullptr;
    gtk_im_context_focus_out(p->typing);
    gtk_im_context_reset(p->typing);
    p->typed.clear();
    p->pressedRow = -1;
    gtk_widget_hide(p->window);
    if (gtk_widget_in_destruction(p->combo)) return;
    if (GtkWidget* button = openButton(p->combo))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
    if (gtk_widget_get_mapped(p->combo)) gtk_widget_grab_focus(p->combo);
}

void choose(ComboPopup* p, GtkTreePath* path) {
    const int* indices = path ? gtk_tree_path_get_indices(path) : nullptr;
    const int index = indices ? indices[0] : -1;
    hidePopup(p);
    if (index >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(p->combo), index);
}

// What the user sees highlighted is what Return takes.
void chooseSelectedRow(ComboPopup* p) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    GtkTreePath* path = nullptr;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(p->list)), &model,
                                        &row))
        path = gtk_tree_model_get_path(model, &row);
    choose(p, path);
    if (path) gtk_tree_path_free(path);
}

void onRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
    choose(static_cast<ComboPopup*>(data), path);
}

// The row at a point of the list's rows window, -1 when the point is on none (or elsewhere).
int rowAtPoint(GtkWidget* list, GdkWindow* window, double x, double y) {
    GtkTreePath* path = nullptr;
    if (window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list)) ||
        !gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list), int(x), int(y), &path, nullptr, nullptr,
                                       nullptr))
        return -1;
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

// A click takes the row it is on: pressed and let go over the same row. The toolkit's own
// single-click activation is not used: it takes a row only when the list marked it as under the
// pointer by the pointer's motion, and forgets that mark at every leave event of the list, also
// at the one the pop-up's grab sends when it takes effect. A pop-up opened by the keyboard under
// a pointer at rest gets that leave event at the pointer's first motion, with the pointer on the
// list, so that a click on the row the pointer then went to was ignored, and so was every
// further click until the pointer moved again.
gboolean onListPress(GtkWidget* list, GdkEventButton* event, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    p->pressedRow = event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY
                        ? rowAtPoint(list, event->window, event->x, event->y)
                        : -1;
    return FALSE;
}

gboolean onListRelease(GtkWidget* list, GdkEventButton* event, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    const int pressed = p->pressedRow;
    p->pressedRow = -1;
    if (event->button != GDK_BUTTON_PRIMARY || pressed < 0 ||
        rowAtPoint(list, event->window, event->x, event->y) != pressed)
        return FALSE;
    // The list still sees the release, which ends the press it began.
    GtkTreePath* path = gtk_tree_path_new_from_indices(pressed, -1);
    choose(p, path);
    gtk_tree_path_free(path);
    return FALSE;
}

// Scrolls the list so that the row is in its middle, in one step. The toolkit's own scrolling
// glides there over a fifth of a second and so goes on moving the list after the row is
// highlighted and drawn: a click aimed at the row as it showed took a row beside it (on a busy
// machine the glide's last step alone moved the list by two rows).
void centreRow(ComboPopup* p, GtkTreePath* path) {
    GtkTreeView* list = GTK_TREE_VIEW(p->list);
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(p->list));
    const double page = adjustment ? gtk_adjustment_get_page_size(adjustment) : 0;
    GdkRectangle area{};
    if (gtk_widget_get_realized(p->list))
        gtk_tree_view_get_background_area(list, path, nullptr, &area);
    if (page <= 0 || area.height <= 0) {
        // Not laid out yet: the toolkit scrolls there when it lays the list out.
        gtk_tree_view_scroll_to_cell(list, path, nullptr, TRUE, 0.5f, 0.0f);
        return;
    }
    int top = 0;  // the row's top in the list's coordinates
    gtk_tree_view_convert_bin_window_to_tree_coords(list, 0, area.y, nullptr, &top);
    const double lower = gtk_adjustment_get_lower(adjustment);
    const double last = std::max(lower, gtk_adjustment_get_upper(adjustment) - page);
    gtk_adjustment_set_value(adjustment, std::clamp(top + (area.height - page) / 2, lower, last));
}

// Highlights the row, and with `centred` scrolls it to the middle of the list first, so that the
// highlight (then in view) scrolls nothing itself.
void highlightRow(ComboPopup* p, int row, bool centred) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    if (centred) centreRow(p, path);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(p->list), path, nullptr, FALSE);
    gtk_tree_path_free(path);
}

// The text as it is compared with what is typed: letter case and the forms of a letter (composed
// or not, full-width or not) set aside. Empty for text that is not UTF-8.
std::string foldedForTyping(const char* text) {
    std::string out;
    if (gchar* normal = g_utf8_normalize(text, -1, G_NORMALIZE_ALL)) {
        gchar* folded = g_utf8_casefold(normal, -1);
        out = folded;
        g_free(folded);
        g_free(normal);
    }
    return out;
}

void findTyped(ComboPopup* p, int from) {
    p->typedRow =
        comboRowStartingWith(gtk_tree_view_get_model(GTK_TREE_VIEW(p->list)), p->typed, from);
    if (p->typedRow >= 0)
        highlightRow(p, p->typedRow, true);
    else
        gtk_widget_error_bell(p->list);
}

void onTypingCommit(GtkIMContext*, const gchar* text, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    const bool goesOn = !p->typed.empty() && p->keyTime - p->typedTime <= kTypingPauseMs;
    p->typedTime = p->keyTime;
    if (!goesOn) {
        p->typed.clear();
        p->typedRow = -1;
        // Blanks begin no name.
        while (g_unichar_isspace(g_utf8_get_char_validated(text, -1)))
            text = g_utf8_next_char(text);
        if (!*text) return;
    } else if (p->typedRow < 0) {
        // Nothing started with the text so far (the bell said so once): nothing starts with more
        // of it either.
        p->typed += text;
        return;
    }
    // A row that starts with the longer text starts with the shorter one too, so the first such
    // row is at or after the one found so far.
    p->typed += text;
    findTyped(p, goesOn ? p->typedRow : 0);
}

gboolean onListKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    p->keyTime = event->time;
    if (gtk_im_context_filter_keypress(p->typing, event)) return TRUE;
    if (event->type != GDK_KEY_PRESS || event->is_modifier) return FALSE;
    if (event->keyval == GDK_KEY_BackSpace && !p->typed.empty()) {
        p->typed.erase(
            size_t(g_utf8_find_prev_char(p->typed.c_str(), p->typed.c_str() + p->typed.size()) -
                   p->typed.c_str()));
        p->typedTime = event->time;
        if (!p->typed.empty()) findTyped(p, 0);
        return TRUE;
    }
    // Any other key (an arrow, Page Down) ends the typing.
    p->typed.clear();
    return FALSE;
}

gboolean onListMotion(GtkWidget* list, GdkEventMotion* event, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    const bool moved = event->x_root != p->pointerX || event->y_root != p->pointerY;
    p->pointerX = event->x_root;
    p->pointerY = event->y_root;
    GtkTreePath* path = nullptr;
    if (moved && event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list)) &&
        gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list), int(event->x), int(event->y), &path,
                                      nullptr, nullptr, nullptr)) {
        highlightRow(p, gtk_tree_path_get_indices(path)[0], false);
        p->typed.clear();
    }
    if (path) gtk_tree_path_free(path);
    return FALSE;
}

gboolean onPopupKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    ComboPopup* p = static_cast<ComboPopup*>(data);
    switch (event->keyval) {
        case GDK_KEY_Escape:
            hidePopup(p);
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_KP_Enter:
            chooseSelectedRow(p);
            return TRUE;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            // Alt with an arrow opens and closes a combo box's pop-up.
            if (!(event->state & GDK_MOD1_MASK)) return FALSE;
            hidePopup(p);
            return TRUE;
        default:
            return FALSE;
    }
}

// A press that reaches the pop-up's window itself: one outside it (in another of the program's
// windows, which the pop-up's grab sends here, or anywhere on the screen) closes it.
gboolean onPopupPress(GtkWidget* window, GdkEventButton* event, gpointer data) {
    GtkWidget* target = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
    bool inside = target && (target == window || gtk_widget_is_ancestor(target, window));
    if (inside && target == window) {
        GtkAllocation a;
        gtk_widget_get_allocation(window, &a);
        inside = event->window == gtk_widget_get_window(window) && event->x >= 0 && event->y >= 0 &&
                 event->x < a.width && event->y < a.height;
    }
    if (inside) return FALSE;
    hidePopup(static_cast<ComboPopup*>(data));
    return TRUE;
}

gboolean onGrabBroken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
    if (!event->grab_window) hidePopup(static_cast<ComboPopup*>(data));
    return TRUE;
}

ComboPopup* buildPopup(GtkWidget* combo) {
    auto made = std::make_unique<ComboPopup>();
    ComboPopup* p = made.get();
    p->combo = combo;
    p->window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(p->window), GDK_WINDOW_TYPE_HINT_COMBO);
    gtk_window_set_modal(GTK_WINDOW(p->window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(p->window), FALSE);

    // A scroll bar the user sees and can take with the mouse, not one that shows on hovering.
    p->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p->scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(p->scrolled), FALSE);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(p->scrolled), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(p->window), p->scrolled);

    GtkTreeView* list =
        GTK_TREE_VIEW(gtk_tree_view_new_with_model(gtk_combo_box_get_model(GTK_COMBO_BOX(combo))));
    p->list = GTK_WIDGET(list);
    gtk_tree_view_set_headers_visible(list, FALSE);
    // The toolkit's own search, hover selection and single-click activation are not used: its
    // search field is a window of its own that takes the keys and the next click (Return and that
    // click then acted on the row under the pointer, not on the row found, or not at all), its
    // hover selection moves the highlight whenever the list scrolls under the pointer, and its
    // single click can be lost (onListPress). The list does all three itself.
    gtk_tree_view_set_enable_search(list, FALSE);
    gtk_tree_view_set_hover_selection(list, FALSE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(list), GTK_SELECTION_BROWSE);
    p->text = gtk_cell_renderer_text_new();
    g_object_set(p->text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_tree_view_insert_column_with_attributes(list, -1, "", p->text, "text", 0, nullptr);
    gtk_container_add(GTK_CONTAINER(p->scrolled), p->list);
    gtk_widget_show_all(p->scrolled);

    // Found from outside by the combo box's name.
    const char* id = atk_object_get_accessible_id(gtk_widget_get_accessible(combo));
    if (id && *id)
        atk_object_set_accessible_id(gtk_widget_get_accessible(p->list),
                                     (std::string(id) + ".list").c_str());

    p->typing = gtk_im_multicontext_new();
    g_signal_connect(p->typing, "commit", G_CALLBACK(onTypingCommit), p);
    g_signal_connect(p->list, "key-press-event", G_CALLBACK(onListKey), p);
    g_signal_connect(p->list, "key-release-event", G_CALLBACK(onListKey), p);
    g_signal_connect(p->list, "motion-notify-event", G_CALLBACK(onListMotion), p);
    g_signal_connect(p->list, "button-press-event", G_CALLBACK(onListPress), p);
    g_signal_connect(p->list, "button-release-event", G_CALLBACK(onListRelease), p);
    g_signal_connect(p->list, "row-activated", G_CALLBACK(onRowActivated), p);
    g_signal_connect(p->window, "key-press-event", G_CALLBACK(onPopupKey), p);
    g_signal_connect(p->window, "button-press-event", G_CALLBACK(onPopupPress), p);
    g_signal_connect(p->window, "grab-broken-event", G_CALLBACK(onGrabBroken), p);
    popups()[combo] = std::move(made);
    return p;
}

// The height of a row of the list, as its font draws the tallest scripts it may hold.
int rowHeight(ComboPopup* p) {
    g_object_set(p->text, "text", "Ag Ёё 提 🙂", nullptr);
    int minimum = 0, natural = 0, separator = 0;
    gtk_cell_renderer_get_preferred_height(p->text, p->list, &minimum, &natural);
    gtk_widget_style_get(p->list, "vertical-separator", &separator, nullptr);
    return std::max(natural, 1) + separator;
}

// Below the combo box where the screen has room for the rows, else above it, else on the side
// with more room, as tall as that room: never past the screen's work area.
void placePopup(ComboPopup* p) {
    GtkAllocation a;
    gtk_widget_get_allocation(p->combo, &a);
    GdkWindow* parent = gtk_widget_get_window(p->combo);
    int x = 0, y = 0;
    gdk_window_get_root_coords(parent, a.x, a.y, &x, &y);
    GdkRectangle area;
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(p->combo), parent), &area);

    const int wanted = kShownRows * rowHeight(p) + 4;
    const int below = area.y + area.height - (y + a.height), above = y - area.y;
    int top = y + a.height, height = wanted;
    if (below < wanted) {
        if (above >= wanted)
            top = y - wanted;
        else if (below >= above)
            height = below;
        else
            top = area.y, height = above;
    }
    const int width = std::min(a.width, area.width);
    const int left = std::clamp(x, area.x, area.x + area.width - width);
    gtk_widget_set_size_request(p->scrolled, width, std::max(height, 1));
    gtk_window_move(GTK_WINDOW(p->window), left, top);
}

void showPopup(GtkWidget* combo) {
    ComboPopup* p = popupOf(combo);
    if (isShown(p) || !gtk_widget_get_mapped(combo)) return;
    if (!p) p = buildPopup(combo);

    GtkWidget* toplevel = gtk_widget_get_toplevel(combo);
    if (GTK_IS_WINDOW(toplevel)) {
        gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(toplevel)),
                                    GTK_WINDOW(p->window));
        gtk_window_set_transient_for(GTK_WINDOW(p->window), GTK_WINDOW(toplevel));
    }
    gtk_window_set_screen(GTK_WINDOW(p->window), gtk_widget_get_screen(combo));
    placePopup(p);
    gtk_widget_show(p->window);

    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
    if (active >= 0) highlightRow(p, active, true);
    gtk_widget_grab_focus(p->list);
    gtk_im_context_set_client_window(p->typing, gtk_widget_get_window(p->list));
    gtk_im_context_focus_in(p->typing);

    // The pointer and the keys go to the pop-up until it closes, as with the toolkit's own.
    GdkDevice* device = gtk_get_current_event_device();
    GdkSeat* seat = device ? gdk_device_get_seat(device)
                           : gdk_display_get_default_seat(gtk_widget_get_display(combo));
    // A pointer at rest where the list opens highlights nothing until it moves.
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
        gdk_device_get_position_double(pointer, nullptr, &p->pointerX, &p->pointerY);
    if (gdk_seat_grab(seat, gtk_widget_get_window(p->window), GDK_SEAT_CAPABILITY_ALL, TRUE,
                      nullptr, nullptr, nullptr, nullptr) != GDK_GRAB_SUCCESS) {
        hidePopup(p);
        return;
    }
    p->grabbed = seat;
    if (GtkWidget* button = openButton(combo))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
}

// The toolkit's "popup" (Alt+Down, Space on the button, an assistive technology's press).
void onPopupSignal(GtkComboBox* combo, gpointer) {
    if (!isLong(GTK_WIDGET(combo))) return;
    g_signal_stop_emission_by_name(combo, "popup");
    showPopup(GTK_WIDGET(combo));
}

// Connected before the toolkit's list form connects its own, so that a press of the mouse on a
// long combo box opens the own pop-up and not the toolkit's.
gboolean onButtonPress(GtkWidget* button, GdkEventButton* event, gpointer data) {
    GtkWidget* combo = GTK_WIDGET(data);
    if (!isLong(combo) || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        if (gtk_widget_get_focus_on_click(combo) && !gtk_widget_has_focus(button))
            gtk_widget_grab_focus(button);
        showPopup(combo);
    }
    return TRUE;
}

void onComboUnmap(GtkWidget* combo, gpointer) {
    hidePopup(popupOf(combo));
}

void onComboDestroy(GtkWidget* combo, gpointer) {
    auto it = popups().find(combo);
    if (it == popups().end()) return;
    hidePopup(it->second.get());
    gtk_im_context_set_client_window(it->second->typing, nullptr);
    gtk_widget_destroy(it->second->window);
    popups().erase(it);
}

}  // namespace

void comboWatchPopups(GtkWidget* combo) {
    g_signal_connect(combo, "popup", G_CALLBACK(onPopupSignal), nullptr);
    g_signal_connect(combo, "unmap", G_CALLBACK(onComboUnmap), nullptr);
    g_signal_connect(combo, "destroy", G_CALLBACK(onComboDestroy), nullptr);
    if (GtkWidget* button = openButton(combo))
        g_signal_connect(button, "button-press-event", G_CALLBACK(onButtonPress), combo);
}

void comboFitForm(GtkWidget* combo, int rows) {
    const bool wanted = rows >= kComboListRows;
    if (wanted == isLong(combo)) return;
    GtkStyleContext* style = gtk_widget_get_style_context(combo);
    if (wanted) {
        // The toolkit's list form takes rows in linear time; its pop-up is never shown.
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "combobox { -GtkComboBox-appears-as-list: true; }", -1,
                                        nullptr);
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_set_data_full(G_OBJECT(combo), kListFormCssKey, css, g_object_unref);
        g_object_set_data(G_OBJECT(combo), kLongKey, GINT_TO_POINTER(1));
    } else {
        hidePopup(popupOf(combo));
        auto* css =
            static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(combo), kListFormCssKey));
        if (css) gtk_style_context_remove_provider(style, css);
        g_object_set_data(G_OBJECT(combo), kListFormCssKey, nullptr);
        g_object_set_data(G_OBJECT(combo), kLongKey, nullptr);
    }
    // The combo box looks at its style again only when told: before the next row, not at the
    // next frame, which a window being filled does not reach until it is full.
    g_signal_emit_by_name(combo, "style-updated");
}

int comboRowStartingWith(GtkTreeModel* model, const std::string& typed, int from) {
    const std::string wanted = foldedForTyping(typed.c_str());
    GtkTreeIter row;
    if (wanted.empty() || gtk_tree_model_get_n_columns(model) < 1 ||
        gtk_tree_model_get_column_type(model, 0) != G_TYPE_STRING ||
        !gtk_tree_model_iter_nth_child(model, &row, nullptr, std::max(from, 0)))
        return -1;
    int index = std::max(from, 0);
    do {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, 0, &text, -1);
        const bool found = text && foldedForTyping(text).starts_with(wanted);
        g_free(text);
        if (found) return index;
        ++index;
    } while (gtk_tree_model_iter_next(model, &row));
    return -1;
}

bool comboListShown(GtkWidget* combo, GdkRectangle* area, int rows[2]) {
    ComboPopup* p = popupOf(combo);
    if (!isShown(p)) return false;
    if (rows) {
        rows[0] = rows[1] = -1;
        GtkTreePath *first = nullptr, *last = nullptr;
        if (gtk_widget_get_realized(p->list) &&
            gtk_tree_view_get_visible_range(GTK_TREE_VIEW(p->list), &first, &last)) {
            rows[0] = gtk_tree_path_get_indices(first)[0];
            rows[1] = gtk_tree_path_get_indices(last)[0];
        }
        if (first) gtk_tree_path_free(first);
        if (last) gtk_tree_path_free(last);
    }
    if (area) {
        GtkAllocation a;
        gtk_widget_get_allocation(p->scrolled, &a);
        gdk_window_get_root_coords(gtk_widget_get_window(p->window), a.x, a.y, &area->x, &area->y);
        area->width = a.width;
        area->height = a.height;
    }
    return true;
}

int comboListHighlight(GtkWidget* combo, GdkRectangle* area) {
    *area = GdkRectangle{};
    ComboPopup* p = popupOf(combo);
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!isShown(p) || !gtk_tree_selection_get_selected(
                           gtk_tree_view_get_selection(GTK_TREE_VIEW(p->list)), &model, &row))
        return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &row);
    const int index = gtk_tree_path_get_indices(path)[0];
    GtkTreeView* list = GTK_TREE_VIEW(p->list);
    GdkRectangle cell, shown;
    gtk_tree_view_get_cell_area(list, path, nullptr, &cell);
    gtk_tree_view_get_visible_rect(list, &shown);
    gtk_tree_path_free(path);
    int top = 0;  // the row's top in the list's coordinates
    gtk_tree_view_convert_bin_window_to_tree_coords(list, 0, cell.y, nullptr, &top);
    if (gtk_widget_get_realized(p->list) && cell.height > 0 && top >= shown.y &&
        top + cell.height <= shown.y + shown.height) {
        gdk_window_get_root_coords(gtk_tree_view_get_bin_window(list), cell.x, cell.y, &area->x,
                                   &area->y);
        area->width = shown.width;
        area->height = cell.height;
    }
    return index;
}

}  // namespace rt::gui
