// Operations common to all gadget kinds.
#include <algorithm>

#include "platform/gui/combo_box.h"
#include "platform/gui/combo_popup.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/picture_button.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace gui {

// Gives up what the record owns besides its widgets and takes the gadget out of the open gadget
// lists. It neither removes the record from the table nor destroys a widget: the callers do that
// afterwards, in that order.
void releaseGadget(GadgetRec* g) {
    if (g->kind == GadgetKind::WebView) releaseWebData(g);
    if (g->css) g_object_unref(g->css);
    if (g->outerCss) g_object_unref(g->outerCss);
    if (g->surface) cairo_surface_destroy(g->surface);
    g->css = g->outerCss = nullptr;
    g->surface = nullptr;
    GuiState& s = state();
    // Lists whose container is this gadget go, wherever they stand, so that new gadgets are not
    // put into a layout about to be destroyed. The others keep their order.
    std::vector<GadgetList> lists;
    for (const GadgetList& l : s.lists)
        if (l.container != g->handle) lists.push_back(l);
    s.lists.swap(lists);
    // The option group ends with its last made option, so that the next one does not join through
    // a widget that is going away.
    if (s.lastOptionHandle == g->handle) s.optionGroup = 0;
}

}  // namespace gui

namespace {

// Forgets the gadgets placed in a gadget list (recursively); their widgets go with the list.
void releaseChildren(GtkWidget* layout) {
    GuiState& s = state();
    std::vector<int64_t> handles;
    for (GadgetRec* g : s.gadgets.all())
        if (g->parentLayout == layout) handles.push_back(g->handle);
    for (int64_t h : handles) {
        GadgetRec* g = s.gadgets.find(h);  // an earlier child's release may have taken it
        if (!g) continue;
        // Contents go before their container, because ownLayout and pages are read from the record
        // that is removed below.
        if (g->ownLayout) releaseChildren(g->ownLayout);
        for (GtkWidget* page : g->pages) releaseChildren(page);
        int64_t handle = g->handle;
        releaseGadget(g);
        s.gadgets.remove(handle);
    }
}

std::string buttonText(GadgetRec* g) {
    const char* t = gtk_button_get_label(GTK_BUTTON(g->inner));
    return t ? t : "";
}

std::string editorText(GadgetRec* g) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g->inner));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Reads the text column of the row. An index of -1, which the toolkit gives for no choice, yields
// "", so callers may pass the active index unchecked.
std::string comboItem(GadgetRec* g, int index) {
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(g->inner));
    GtkTreeIter iter;
    if (index < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return "";
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

int comboCount(GadgetRec* g) {
    return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(g->inner)),
                                          nullptr);
}

// The pages vector mirrors the notebook's tabs index for index; addTab and removeTab keep the two
// in step, and every lookup by tab number relies on it.
std::string tabTitle(GadgetRec* g, int index) {
    if (index < 0 || index >= int(g->pages.size())) return "";
    const char* t = gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(g->inner), g->pages[index]);
    return t ? t : "";
}

// Replaces the gadget's picture; an image of 0, or one without a surface, leaves it empty. The
// gadget owns the surface it shows, and releaseGadget destroys it.
void showImage(GadgetRec* g, int64_t image) {
    if (g->surface) cairo_surface_destroy(g->surface);
    g->surface = nullptr;
    cairo_surface_t* source = image ? imageSurfaceRef(image) : nullptr;
    if (source) {
        // A copy: the program may draw into its image again without changing the gadget.
        int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
        g->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(g->surface);
        cairo_set_source_surface(cr, source, 0, 0);
        // Writes the source's pixels with their alpha as they are instead of blending them onto
        // the new surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Gives back the reference imageSurfaceRef took; the copy no longer needs it.
        cairo_surface_destroy(source);
    }
    if (GTK_IS_IMAGE(g->inner))
        gtk_image_set_from_surface(GTK_IMAGE(g->inner), g->surface);
    else
        pictureButtonShow(g->inner, g->surface);
}

// Adds a page and makes it the place where the next gadgets are created. A position of -1 appends:
// with three tabs the notebook answers index 3, and the page goes to the end of pages as well.
void addTab(GadgetRec* g, int position, const std::string& title) {
    GtkWidget* page = gtk_layout_new(nullptr, nullptr);
    gtk_widget_show(page);
    GtkWidget* tab = gtk_label_new(title.c_str());
    // The first page of a notebook becomes current at once and the toolkit emits its signal during
    // the call. The mark is a counter because rtGadgetAddItem has already raised it, and a flag
    // cleared here would end the caller's quiet too early.
    g->quiet++;
    int index = gtk_notebook_insert_page(GTK_NOTEBOOK(g->inner), page, tab, position);
    g->quiet--;
    g->pages.insert(g->pages.begin() + std::clamp(index, 0, int(g->pages.size())), page);
    // The new tab has a label widget of its own, which has to get the gadget's font and colours.
    applyGadgetStyle(g);
    GuiState& s = state();
    // When the innermost list already belongs to this panel, its entry is exchanged instead of
    // stacked: three tabs added in a row leave one entry, for the third page.
    GadgetList list{g->window, g->handle, page};
    if (!s.lists.empty() && s.lists.back().container == g->handle)
        s.lists.back() = list;
    else
        s.lists.push_back(list);
    // Options on the new page start a group of their own instead of continuing that of the page
    // before.
    s.optionGroup = 0;
}

// The order matters. The children's records are released while the page still exists to find them
// by, then the page leaves the list stack and the vector, and last the notebook drops the page,
// which takes the child widgets with it. An index outside the tabs changes nothing.
void removeTab(GadgetRec* g, int index) {
    if (index < 0 || index >= int(g->pages.size())) return;
    GtkWidget* page = g->pages[index];
    releaseChildren(page);
    GuiState& s = state();
    if (!s.lists.empty() && s.lists.back().layout == page) s.lists.pop_back();
    g->pages.erase(g->pages.begin() + index);
    g->quiet++;
    gtk_notebook_remove_page(GTK_NOTEBOOK(g->inner), index);
    g->quiet--;
}

}  // namespace

bool rtGadgetIsValid(int64_t gadget) {
    return findGadget(gadget) != nullptr;
}

// Frees from the inside out: nested gadgets, then this record, and the widget last. The widget and
// the handle are copied first, since the record is gone after the removal. A signal sent while the
// widget is destroyed then finds no record under the handle.
void rtGadgetFree(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    if (g->ownLayout) releaseChildren(g->ownLayout);
    for (GtkWidget* page : g->pages) releaseChildren(page);
    GtkWidget* outer = g->outer;
    int64_t handle = g->handle;
    releaseGadget(g);
    state().gadgets.remove(handle);
    if (outer) gtk_widget_destroy(outer);
}

// Turns whatever names a gadget, number or handle, into its handle; 0 when there is no such
// gadget.
int64_t rtGadgetNative(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->handle : 0;
}

// Answers with the window's id, not the handle stored in the gadget; -1 when the gadget or its
// window is gone.
int64_t rtGadgetWindow(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    WindowRec* w = g ? state().windows.find(g->window) : nullptr;
    return w ? w->id : -1;
}

// The position and size accessors give the rectangle last asked for, not the one the toolkit has
// allotted, so they are right even before the window is laid out.
int rtGadgetPosX(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->x : 0;
}

int rtGadgetPosY(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->y : 0;
}

int rtGadgetBoxWidth(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->w : 0;
}

int rtGadgetBoxHeight(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->h : 0;
}

void rtGadgetResize(int64_t gadget, int x, int y, int w, int h) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    if (x != kGuiKeep) g->x = x;
    if (y != kGuiKeep) g->y = y;
    // Negative sizes become 0, because the toolkit reads -1 as a wish for the widget's natural
    // size.
    if (w != kGuiKeep) g->w = std::max(w, 0);
    if (h != kGuiKeep) g->h = std::max(h, 0);
    gtk_layout_move(GTK_LAYOUT(g->parentLayout), g->outer, g->x, g->y);
    gtk_widget_set_size_request(g->outer, g->w, g->h);
    if (g->kind == GadgetKind::Canvas && g->surface) {
        // A canvas keeps its drawing: the new surface starts white and the old one is painted at
        // its top left corner. Going from 100 to 200 pixels in width leaves the right half white;
        // shrinking cuts off what lies outside for good. The surface is at least one pixel each
        // way, even for an empty box.
        cairo_surface_t* bigger =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(g->w, 1), std::max(g->h, 1));
        cairo_t* cr = cairo_create(bigger);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_surface(cr, g->surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(g->surface);
        g->surface = bigger;
        gtk_widget_queue_draw(g->inner);
    }
}

void rtGadgetSetText(int64_t gadget, const std::string& given) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // The toolkit takes only well-formed UTF-8; text from outside may hold any bytes.
    const std::string text = g->kind == GadgetKind::WebView ? given : validUtf8(given);
    // The toolkit emits its change signals during the calls below, for the program's text as for
    // the user's; the raised count marks these as the program's own. Each path must reach the
    // matching decrement, which is why the cases break and do not return.
    g->quiet++;
    switch (g->kind) {
        case GadgetKind::Text:
            gtk_label_set_text(GTK_LABEL(g->label), text.c_str());
            break;
        case GadgetKind::HyperLink:
            gtk_label_set_text(GTK_LABEL(g->label), text.c_str());
            // The spoken name may come from the caption, so it is worked out again. A Text gadget
            // needs no such call: the fields it names listen to its label (rtGadgetSetLabel).
            refreshAccessibleName(g);
            break;
        case GadgetKind::String:
            gtk_entry_set_text(GTK_ENTRY(g->inner), text.c_str());
            break;
        case GadgetKind::Button:
        case GadgetKind::CheckBox:
        case GadgetKind::Option:
            gtk_button_set_label(GTK_BUTTON(g->inner), text.c_str());
            refreshAccessibleName(g);
            break;
        case GadgetKind::Editor:
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g->inner)),
                                     text.c_str(), -1);
            break;
        case GadgetKind::ComboBox:
            // An editable box takes any text into its entry. A fixed one chooses the first item
            // that equals the text, and keeps its choice when none does.
            if (g->flags & kComboBoxEditable) {
                gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(g->inner))), text.c_str());
            } else {
                for (int i = 0, n = comboCount(g); i < n; ++i)
                    if (comboItem(g, i) == text) {
                        gtk_combo_box_set_active(GTK_COMBO_BOX(g->inner), i);
                        break;
                    }
            }
            break;
        case GadgetKind::WebView:
            rtWebLoad(g->handle, text);
            break;
        default:
            break;
    }
    g->quiet--;
}

std::string rtGadgetGetText(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return "";
    switch (g->kind) {
        case GadgetKind::Text:
        case GadgetKind::HyperLink:
            return gtk_label_get_text(GTK_LABEL(g->label));
        case GadgetKind::String:
            return gtk_entry_get_text(GTK_ENTRY(g->inner));
        case GadgetKind::Button:
        case GadgetKind::CheckBox:
        case GadgetKind::Option:
            return buttonText(g);
        case GadgetKind::Editor:
            return editorText(g);
        case GadgetKind::ComboBox:
            if (g->flags & kComboBoxEditable)
                return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(g->inner))));
            return comboItem(g, gtk_combo_box_get_active(GTK_COMBO_BOX(g->inner)));
        case GadgetKind::Panel:
            // Without pages the current index is -1, for which tabTitle gives "".
            return tabTitle(g, gtk_notebook_get_current_page(GTK_NOTEBOOK(g->inner)));
        case GadgetKind::ListIcon:
            return listCellText(g, listCurrentRow(g), 0);
        case GadgetKind::WebView:
            return webGetUrl(g);
        default:
            return "";
    }
}

void rtGadgetSetState(int64_t gadget, int64_t value) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    g->quiet++;
    switch (g->kind) {
        // The in-between look is a mark beside the on/off state, not a third value of it. Setting
        // it leaves that state alone, and setting 0 or 1 clears the mark first. Reading therefore
        // asks for the mark before the state.
        case GadgetKind::CheckBox: {
            GtkToggleButton* t = GTK_TOGGLE_BUTTON(g->inner);
            gtk_toggle_button_set_inconsistent(t, value == kCheckInbetween);
            if (value != kCheckInbetween) gtk_toggle_button_set_active(t, value != 0);
            break;
        }
        case GadgetKind::Option:
            // A radio button goes off only when another one of its group goes on, so 0 switches on
            // noneOption instead. An option that is already off is left alone, otherwise the
            // group's real choice would be lost.
            if (value)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g->inner), TRUE);
            else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g->inner)))
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g->noneOption), TRUE);
            break;
        case GadgetKind::ComboBox:
            // An index outside the items removes the choice, whereas the panel below ignores an
            // unknown page and stays where it is.
            gtk_combo_box_set_active(GTK_COMBO_BOX(g->inner),
                                     value >= 0 && value < comboCount(g) ? int(value) : -1);
            break;
        case GadgetKind::Panel:
            if (value >= 0 && value < int64_t(g->pages.size()))
                gtk_notebook_set_current_page(GTK_NOTEBOOK(g->inner), int(value));
            break;
        case GadgetKind::ListIcon:
            listSelectOnly(g, int(value));
            break;
        case GadgetKind::ProgressBar:
            // The value is held inside the range before the bar's share is computed: with a range
            // of 0 to 200, a value of 50 fills 0.25 of the bar, and 500 is stored as 200 and fills
            // it.
            g->value = int(std::clamp<int64_t>(value, g->rangeMin, g->rangeMax));
            gtk_progress_bar_set_fraction(
                GTK_PROGRESS_BAR(g->inner),
                double(g->value - g->rangeMin) / double(g->rangeMax - g->rangeMin));
            break;
        case GadgetKind::Image:
            showImage(g, value);
            break;
        default:
            break;
    }
    g->quiet--;
}

// For an unknown gadget the answer is -1, which is also what a combo box or panel without a
// current entry gives.
int64_t rtGadgetGetState(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return -1;
    switch (g->kind) {
        case GadgetKind::CheckBox: {
            GtkToggleButton* t = GTK_TOGGLE_BUTTON(g->inner);
            if (gtk_toggle_button_get_inconsistent(t)) return kCheckInbetween;
            return gtk_toggle_button_get_active(t) ? 1 : 0;
        }
        case GadgetKind::Option:
            return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g->inner)) ? 1 : 0;
        case GadgetKind::ComboBox:
            return gtk_combo_box_get_active(GTK_COMBO_BOX(g->inner));
        case GadgetKind::Panel:
            return gtk_notebook_get_current_page(GTK_NOTEBOOK(g->inner));
        case GadgetKind::ListIcon:
            return listCurrentRow(g);
        case GadgetKind::ProgressBar:
            return g->value;
        default:
            // An image gadget ends up here too: it holds a copy of the pixels, not the image that
            // was set.
            return 0;
    }
}

void rtGadgetAddItem(int64_t gadget, int position, const std::string& text) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    g->quiet++;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            // The form is fitted to the count the box is about to have, before the row goes in;
            // removing does it the other way round, with the count that is left. A negative
            // position appends the item.
            comboFitForm(g->inner, comboCount(g) + 1);
            gtk_combo_box_text_insert(GTK_COMBO_BOX_TEXT(g->inner), position, nullptr,
                                      text.c_str());
            break;
        case GadgetKind::Panel:
            addTab(g, position, text);
            break;
        case GadgetKind::ListIcon:
            listAddRow(g, position, text);
            break;
        default:
            break;
    }
    g->quiet--;
}

void rtGadgetRemoveItem(int64_t gadget, int position) {
    GadgetRec* g = findGadget(gadget);
    if (!g || position < 0) return;
    g->quiet++;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            if (position < comboCount(g))
                gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(g->inner), position);
            comboFitForm(g->inner, comboCount(g));
            break;
        case GadgetKind::Panel:
            removeTab(g, position);
            break;
        case GadgetKind::ListIcon:
            listRemoveRow(g, position);
            break;
        default:
            break;
    }
    g->quiet--;
}

void rtGadgetClearItems(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    g->quiet++;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(g->inner));
            comboFitForm(g->inner, 0);
            break;
        // Goes from the last page to the first, since removeTab shortens the vector at every turn.
        case GadgetKind::Panel:
            while (!g->pages.empty()) removeTab(g, int(g->pages.size()) - 1);
            break;
        case GadgetKind::ListIcon:
            listClear(g);
            break;
        default:
            break;
    }
    g->quiet--;
}

int rtGadgetItemCount(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return 0;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            return comboCount(g);
        case GadgetKind::Panel:
            return int(g->pages.size());
        case GadgetKind::ListIcon:
            return int(g->list->rows.size());
        default:
            return 0;
    }
}

// The column counts only for a list; combo boxes and panels have one text per item.
std::string rtGadgetGetItemText(int64_t gadget, int item, int column) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return "";
    switch (g->kind) {
        case GadgetKind::ComboBox:
            return comboItem(g, item);
        case GadgetKind::Panel:
            return tabTitle(g, item);
        case GadgetKind::ListIcon:
            return listCellText(g, item, column);
        case GadgetKind::WebView:
            return item == 4 ? rtWebSelectedText(g->handle) : "";
        default:
            return "";
    }
}

void rtGadgetSetItemText(int64_t gadget, int item, const std::string& text, int column) {
    GadgetRec* g = findGadget(gadget);
    if (!g || item < 0) return;
    g->quiet++;
    switch (g->kind) {
        case GadgetKind::ComboBox:
            if (item < comboCount(g)) {
                // The item is replaced by removing it and inserting the new text at its place.
                // Removing the chosen row loses the choice, so it is made again: with item 2
                // chosen and rewritten, the box has no choice until the last call. A choice
                // further down moves up and back with the rows, 3 to 2 to 3 when item 1 is
                // rewritten.
                int active = gtk_combo_box_get_active(GTK_COMBO_BOX(g->inner));
                gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(g->inner), item);
                gtk_combo_box_text_insert(GTK_COMBO_BOX_TEXT(g->inner), item, nullptr,
                                          text.c_str());
                if (active == item) gtk_combo_box_set_active(GTK_COMBO_BOX(g->inner), item);
            }
            break;
        case GadgetKind::Panel:
            if (item < int(g->pages.size()))
                gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(g->inner), g->pages[item],
                                                text.c_str());
            // Setting the text gives the tab a new label widget, so the gadget's style has to be
            // applied again.
            applyGadgetStyle(g);
            break;
        case GadgetKind::ListIcon:
            listSetCellText(g, item, column, text);
            break;
        default:
            break;
    }
    g->quiet--;
}

int rtGadgetGetItemState(int64_t gadget, int item) {
    GadgetRec* g = findGadget(gadget);
    if (!g || g->kind != GadgetKind::ListIcon) return 0;
    return listRowSelected(g, item);
}

void rtGadgetSetItemState(int64_t gadget, int item, int value) {
    GadgetRec* g = findGadget(gadget);
    if (!g || g->kind != GadgetKind::ListIcon) return;
    g->quiet++;
    listSetRowSelected(g, item, value != 0);
    g->quiet--;
}

namespace {

// The accessible that carries the gadget's name (rtGadgetSetName) and what it is.
AtkObject* accessibleOf(GadgetRec* g) {
    GtkWidget* widget = g->inner ? g->inner : g->outer;
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

// Read from the outer widget, where rtGadgetSetToolTip puts it; the toolkit hands over a copy to
// be freed.
std::string toolTipOf(GadgetRec* g) {
    gchar* t = gtk_widget_get_tooltip_text(g->outer);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// Tells a caption that can be spoken from one made of signs: "..." or "+" has none of these
// characters, "A+" has one. Digits and letters of every script count.
bool hasLetterOrDigit(const std::string& text) {
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_isalnum(g_utf8_get_char(p))) return true;
    return false;
}

// These are the kinds whose inner widget is a GTK button, so buttonText may be called only for
// them.
bool captioned(GadgetKind kind) {
    return kind == GadgetKind::Button || kind == GadgetKind::CheckBox || kind == GadgetKind::Option;
}

// A control with a caption says its caption; a combo box says what it chooses, its choice being
// its value.
bool takesLabelAsName(GadgetRec* g) {
    return !captioned(g->kind) || buttonText(g).empty();
}

// The signal carries the gadget's handle instead of a pointer, as the label can outlive the gadget
// it names; the lookup then finds nothing.
void onLabelChanged(GObject*, GParamSpec*, gpointer data) {
    if (GadgetRec* g = state().gadgets.find(dataHandle(data))) refreshAccessibleName(g);
}

}  // namespace

namespace gui {

// Chooses what a screen reader says, the first source with a text winning: the name the program
// set, the labelling gadget, the own caption, the tooltip, and for a link its text. To be called
// whenever one of these changes.
void refreshAccessibleName(GadgetRec* g) {
    std::string name = g->accessibleName;
    GadgetRec* label = g->labelledBy ? state().gadgets.find(g->labelledBy) : nullptr;
    // A label without a label widget is a button kind, which rtGadgetSetLabel has made sure of, so
    // its caption can be read. A label that was freed is not found and counts as none.
    if (name.empty() && label && takesLabelAsName(g))
        name = label->label ? gtk_label_get_text(GTK_LABEL(label->label)) : buttonText(label);
    if (name.empty() && captioned(g->kind)) {
        name = buttonText(g);
        // A button that shows "..." with the tooltip "Browse" is called "Browse"; without a
        // tooltip it keeps its signs as the name.
        if (!hasLetterOrDigit(name) && !toolTipOf(g).empty()) name = toolTipOf(g);
    }
    if (name.empty() && (g->accessibleButton || g->kind == GadgetKind::Image)) name = toolTipOf(g);
    if (name.empty() && g->kind == GadgetKind::HyperLink && g->label)
        name = gtk_label_get_text(GTK_LABEL(g->label));
    name = rtAccessibleName(name);
    AtkObject* accessible = accessibleOf(g);
    // With nothing to say, the accessible keeps the name it has.
    if (!accessible || name.empty()) return;
    const char* now = atk_object_get_name(accessible);
    // Set only when it differs, so that assistive programs are not told of a change that is none.
    if (!now || name != now) atk_object_set_name(accessible, name.c_str());
    if (g->kind == GadgetKind::ComboBox) comboBoxNameParts(g->inner, name.c_str());
}

}  // namespace gui

// Makes a caption fit to be spoken: runs of white space become one blank, those at the ends
// vanish, and one closing colon goes with the blanks before it. "  File \n name : " first becomes
// "File name :" and then "File name".
std::string rtAccessibleName(const std::string& given) {
    const std::string text = validUtf8(given);
    std::string out;
    bool blank = false;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c) || c == 0x2028 || c == 0x2029) {
            // A blank is only remembered here and written before the next visible character, so
            // none is left at the end; at the start, with nothing written yet, it is not even
            // remembered.
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out.append(p, size_t(g_utf8_next_char(p) - p));
    }
    for (const char* colon : {":", "\xEF\xBC\x9A"}) {  // ":" and the full-width one
        const std::string end = colon;
        // The text must be longer than the colon, so a lone ":" stays instead of leaving an empty
        // name. Sizes are in bytes, the full-width colon having three. Only one colon is taken:
        // "a::" gives "a:".
        if (out.size() > end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0) {
            out.erase(out.size() - end.size());
            while (!out.empty() && out.back() == ' ') out.pop_back();
            break;
        }
    }
    return out;
}

void rtGadgetSetToolTip(int64_t gadget, const std::string& text) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // NULL takes the tooltip away, where an empty string is how callers ask for that. The name is
    // refreshed because it can come from the tooltip.
    gtk_widget_set_tooltip_text(g->outer, text.empty() ? nullptr : validUtf8(text).c_str());
    refreshAccessibleName(g);
}

// Presents a gadget the program draws itself as a push button. The flag must be set before the
// refresh, as it lets the tooltip serve as the name; an empty name keeps one set earlier.
void rtGadgetSetAccessibleButton(int64_t gadget, const std::string& name) {
    GadgetRec* g = findGadget(gadget);
    AtkObject* accessible = g ? accessibleOf(g) : nullptr;
    if (!accessible) return;
    g->accessibleButton = true;
    atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
    if (!name.empty()) g->accessibleName = name;
    refreshAccessibleName(g);
}

void rtGadgetSetAccessibleName(int64_t gadget, const std::string& name) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // An empty name hands the choice back to the other sources in refreshAccessibleName.
    g->accessibleName = name;
    refreshAccessibleName(g);
}

void rtGadgetSetLabel(int64_t gadget, int64_t label) {
    GadgetRec* g = findGadget(gadget);
    GadgetRec* l = findGadget(label);
    // A gadget cannot label itself, and naming the present label again does nothing, so no second
    // relation or signal handler is added.
    if (!g || !l || g == l || g->labelledBy == l->handle) return;
    // Only a gadget with a text can label another: one with a label widget, or a button, check box
    // or option with its caption.
    if (!l->label && !captioned(l->kind)) return;
    g->labelledBy = l->handle;
    if (l->label) {
        // The toolkit's own pairing of a label and its field: both accessibles get the relation.
        gtk_label_set_mnemonic_widget(GTK_LABEL(l->label), g->inner);
    } else {
        // An option or check box whose caption names the field below it. Only the field holds
        // the relation: one added to a radio button's own set is met freed by the toolkit's
        // accessibility layer while the window closes (an Atk-CRITICAL per relation).
        atk_object_add_relationship(accessibleOf(g), ATK_RELATION_LABELLED_BY, accessibleOf(l));
    }
    // Both GtkLabel and GtkButton call their text property "label", so one signal name serves both
    // kinds, and a later change of the text renames the field.
    g_signal_connect(l->label ? l->label : l->inner, "notify::label", G_CALLBACK(onLabelChanged),
                     handleData(g->handle));
    refreshAccessibleName(g);
}

std::string rtGadgetGetToolTip(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? toolTipOf(g) : "";
}

namespace {

// The way of focusing differs only for a String gadget: as a tab it selects the whole text,
// otherwise the selection is left as it was.
void focusGadget(int64_t gadget, bool asTab) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // A text field's own grab is the one its Tab takes: it selects the text.
    if (g->kind == GadgetKind::String && !asTab)
        gtk_entry_grab_focus_without_selecting(GTK_ENTRY(g->inner));
    else
        gtk_widget_grab_focus(g->inner);
    // A drawn button given the focus shows it at once: it has no caret to tell where keys go.
    GtkWidget* top = gtk_widget_get_toplevel(g->inner);
    // Shown only if the grab took effect; a button that cannot take the focus leaves the window's
    // setting alone.
    if (isPictureButton(g->inner) && GTK_IS_WINDOW(top) &&
        gtk_window_get_focus(GTK_WINDOW(top)) == g->inner)
        gtk_window_set_focus_visible(GTK_WINDOW(top), TRUE);
}

}  // namespace

void rtGadgetFocus(int64_t gadget) {
    focusGadget(gadget, false);
}

void rtGadgetFocusAsTab(int64_t gadget) {
    focusGadget(gadget, true);
}

// The first gadget found decides which gadget list is ordered; unknown gadgets and those of other
// lists are passed over. Given a and c on one page and b on another, the order a, b, c becomes a,
// c.
void rtGadgetSetTabOrder(const std::vector<int64_t>& gadgets) {
    GtkWidget* list = nullptr;
    GList* chain = nullptr;
    for (int64_t gadget : gadgets) {
        GadgetRec* g = findGadget(gadget);
        if (!g || (list && g->parentLayout != list)) continue;
        list = g->parentLayout;
        chain = g_list_append(chain, g->outer);
    }
    // The toolkit's own way for a container's order; it forgets a widget once it is destroyed.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (list) gtk_container_set_focus_chain(GTK_CONTAINER(list), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
}

// A window of -1 means the active one. The focus can sit on a part inside a gadget, so the widget
// is traced back to its gadget. A window in the background answers with the gadget that would get
// the keys once it is active.
int64_t rtGadgetFocused(int64_t window) {
    if (!rtGuiIsMainThread()) return -1;
    WindowRec* w = window == -1 ? state().windows.find(state().activeWindow) : findWindow(window);
    if (!w) return -1;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->window));
    GadgetRec* g = focus ? gadgetOfWidget(focus) : nullptr;
    return g ? g->id : -1;
}

void rtGadgetDisable(int64_t gadget, int disable) {
    if (GadgetRec* g = findGadget(gadget))
        gtk_widget_set_sensitive(g->outer, disable ? FALSE : TRUE);
}

// Asks for the gadget's own setting: one inside a disabled container does not count as disabled
// unless it was disabled itself.
bool rtGadgetIsDisabled(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g && !gtk_widget_get_sensitive(g->outer);
}

void rtGadgetHide(int64_t gadget, int hide) {
    if (GadgetRec* g = findGadget(gadget)) gtk_widget_set_visible(g->outer, hide ? FALSE : TRUE);
}

// Likewise the gadget's own setting, so a gadget on a page that is not in front is not hidden.
bool rtGadgetIsHidden(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g && !gtk_widget_get_visible(g->outer);
}

void rtGadgetSetColor(int64_t gadget, int kind, uint32_t colour) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // The top byte is dropped, so 0xFF102030 is kept as 0x102030.
    if (kind == kColorFront) g->front = colour & 0xFFFFFF;
    if (kind == kColorBack) g->back = colour & 0xFFFFFF;
    applyGadgetStyle(g);
}

int64_t rtGadgetGetColor(int64_t gadget, int kind) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return -1;
    return kind == kColorFront ? g->front : kind == kColorBack ? g->back : -1;
}

void rtGadgetSetFont(int64_t gadget, int64_t font) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    // The font is copied as CSS text, so freeing it later does not change the gadget. A font of 0,
    // or one that is not loaded, gives an empty text and takes the earlier font away.
    g->fontCss = font ? fontCss(font) : "";
    applyGadgetStyle(g);
}

void rtGadgetSetSystemFont(int64_t gadget, double points) {
    GadgetRec* g = findGadget(gadget);
    if (!g || points <= 0) return;
    char buf[64];
    g_ascii_formatd(buf, sizeof buf, "%.1f", points);
    // Written in pixels, like the sizes of loaded fonts: 12 gives " font-size: 12.0px;". Neither
    // family nor weight is named, so those of the theme stay.
    g->fontCss = std::string(" font-size: ") + buf + "px;";
    applyGadgetStyle(g);
}

void rtGadgetSetDefaultFont(int64_t font) {
    if (rtGuiIsMainThread()) state().defaultFont = font;
}

void rtGadgetSetName(int64_t gadget, const std::string& name) {
    GadgetRec* g = findGadget(gadget);
    if (!g) return;
    g->name = name;
    // The same name as the accessible id, by which programs that drive the windows from outside
    // (over the accessibility bus) find the gadget; the accessible name stays the visible text.
    if (GtkWidget* widget = g->inner ? g->inner : g->outer)
        atk_object_set_accessible_id(gtk_widget_get_accessible(widget), name.c_str());
}

std::string rtGadgetGetName(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    return g ? g->name : "";
}

int64_t rtGadgetByName(const std::string& name) {
    // An empty name finds nothing, as it would otherwise match gadgets that were never named.
    if (!rtGuiIsMainThread() || name.empty()) return 0;
    int64_t found = 0;
    for (GadgetRec* g : state().gadgets.all())
        if (g->name == name) found = g->id;  // handles ascend: the last is the newest
    return found;
}

// Positions come in UTF-16 units while the entry counts characters, so each is turned into a byte
// offset and then into a character. Take "a", a character of four bytes and two units, then "b":
// start 3 with length 1 is bytes 5 to 6 and selects characters 2 to 3, the "b".
void rtStringSelect(int64_t gadget, int start, int length) {
    GadgetRec* g = findGadget(gadget);
    if (!g || g->kind != GadgetKind::String) return;
    std::string text = gtk_entry_get_text(GTK_ENTRY(g->inner));
    int units = int(utf16Length(text));
    start = std::clamp(start, 0, units);
    // A negative length selects nothing and only places the caret at the start. Too long a one
    // ends with the text: start 2 and length 100 in five units give 2 to 5.
    int end = std::clamp(length < 0 ? start : start + length, start, units);
    auto chars = [&](int unit) {
        size_t byte = utf8OffsetOfUnit(text, size_t(unit));
        return int(g_utf8_pointer_to_offset(text.c_str(), text.c_str() + byte));
    };
    gtk_editable_select_region(GTK_EDITABLE(g->inner), chars(start), chars(end));
}

bool rtStringGetSelection(int64_t gadget, int* start, int* length) {
    GadgetRec* g = findGadget(gadget);
    if (!g || g->kind != GadgetKind::String) return false;
    int a = 0, b = 0;
    // Without a selection both ends are the caret's position, so the length comes out as 0 and the
    // start tells where the caret is.
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(g->inner), &a, &b))
        a = b = gtk_editable_get_position(GTK_EDITABLE(g->inner));
    std::string text = gtk_entry_get_text(GTK_ENTRY(g->inner));
    // Counts the UTF-16 units of the text before a character, the reverse of the conversion in
    // rtStringSelect.
    auto units = [&](int chars) {
        const char* p = g_utf8_offset_to_pointer(text.c_str(), chars);
        return int(utf16Length(std::string_view(text.c_str(), size_t(p - text.c_str()))));
    };
    *start = units(a);
    *length = units(b) - units(a);
    return true;
}

void rtEditorSetWrap(int64_t gadget, int wrap) {
    GadgetRec* g = findGadget(gadget);
    if (!g || g->kind != GadgetKind::Editor) return;
    // Lines break between words, and inside a word that is wider than the editor.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(g->inner), wrap ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
    // Wrapped lines leave nothing to scroll sideways, so the horizontal bar is switched off; the
    // vertical one comes when needed in both modes.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(g->outer),
                                   wrap ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
}

// When Tab is not accepted it moves the focus on instead of entering a tab character.
void rtEditorSetAcceptsTab(int64_t gadget, int accepts) {
    GadgetRec* g = findGadget(gadget);
    if (g && g->kind == GadgetKind::Editor)
        gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(g->inner), accepts ? TRUE : FALSE);
}

}  // namespace rt
