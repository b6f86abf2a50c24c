// Creation of gadgets and the signal handlers that turn user actions into events.
#include "platform/gui/gadgets.h"

#include <cctype>

#include "platform/gui/combo_box.h"
#include "platform/gui/combo_popup.h"
#include "platform/gui/events.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/picture_button.h"
#include "platform/gui/windows.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace gui {

namespace {

// Consulted by placeGadget before it applies the default font. A kind not listed here falls to the
// default branch and gets the font, so a new kind that should not have it needs its own case.
bool takesFont(GadgetKind kind) {
    switch (kind) {
        case GadgetKind::Image:
        case GadgetKind::Canvas:
        case GadgetKind::WebView:
        case GadgetKind::Container:
        case GadgetKind::ProgressBar:
            return false;
        default:
            return true;
    }
}

// The widget whose text colour and font the program sets.
GtkWidget* styledWidget(GadgetRec* g) {
    return g->label ? g->label : g->inner;
}

}  // namespace

// Rebuilds the whole style from the record on each call, so a caller changes a field first and
// then calls this. A negative front or back means no colour is set: with both at -1 and an empty
// fontCss the text is just "* { }".
void applyGadgetStyle(GadgetRec* g) {
    std::string css = "* {";
    // While the pointer is over a link its hover colour takes the place of front; once hovered is
    // cleared, the next call falls back to front, or to no colour rule at all.
    if (g->kind == GadgetKind::HyperLink && g->hovered)
        css += " color: " + cssColour(g->hover) + ";";
    else if (g->front >= 0)
        css += " color: " + cssColour(uint32_t(g->front)) + ";";
    // A gadget with a separate label has its background put on the outer widget, through a second
    // provider, so that the colour fills the whole gadget and not merely the area of the label.
    bool backOnOuter = g->label != nullptr;
    if (g->back >= 0 && !backOnOuter)
        css += " background-color: " + cssColour(uint32_t(g->back)) + "; background-image: none;";
    css += g->fontCss + " }";
    // A text view paints the area behind its text through a CSS node of its own named "text", so
    // the colour is given to that node as well.
    if (g->kind == GadgetKind::Editor && g->back >= 0)
        css += " text { background-color: " + cssColour(uint32_t(g->back)) + "; }";
    setCss(styledWidget(g), &g->css, css);
    if (backOnOuter && g->back >= 0)
        setCss(g->outer, &g->outerCss,
               "* { background-color: " + cssColour(uint32_t(g->back)) + "; }");
    // Tab labels are widgets of their own, and a provider added to one widget's style context does
    // not reach other widgets. Each page's label therefore gets its own provider, which carries
    // the font but no colours.
    if (g->kind == GadgetKind::Panel) {
        for (GtkWidget* page : g->pages) {
            GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(g->inner), page);
            GtkCssProvider* provider =
                static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(tab), "kv-css"));
            // The provider is kept on the label and reused. Without that, every style change would
            // stack one more provider on the same label.
            if (!provider) {
                provider = gtk_css_provider_new();
                gtk_style_context_add_provider(gtk_widget_get_style_context(tab),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
                // The label takes over the reference from gtk_css_provider_new and drops it when
                // it is finalized; the style context holds a reference of its own.
                g_object_set_data_full(G_OBJECT(tab), "kv-css", provider, g_object_unref);
            }
            // Loading replaces whatever the provider held before, so an earlier font does not
            // linger.
            gtk_css_provider_load_from_data(provider, ("* {" + g->fontCss + " }").c_str(), -1,
                                            nullptr);
        }
    }
}

namespace {

// The signal data carries a handle, not a pointer to the record, so a signal that arrives after
// the gadget is gone finds nothing and is ignored. Single clicks wait for the release. A left
// double click with both releases inside the widget thus posts left click, double click, left
// click. FALSE lets the toolkit go on handling the press.
gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g) return FALSE;
    if (event->type == GDK_2BUTTON_PRESS)
        postGadgetEvent(g, event->button == 3 ? kEventRightDoubleClick : kEventLeftDoubleClick);
    return FALSE;
}

gboolean onButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g) return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    // The widget that got the press also gets the release, even if the pointer has left it by
    // then. Such a release is no click: in a widget 80 pixels wide, x = 79.5 counts and x = 80
    // does not.
    if (event->x < 0 || event->y < 0 || event->x >= a.width || event->y >= a.height) return FALSE;
    if (event->button == 1) postGadgetEvent(g, kEventLeftClick);
    if (event->button == 3) postGadgetEvent(g, kEventRightClick);
    return FALSE;
}

gboolean onLinkCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    // GDK_NOTIFY_INFERIOR means the pointer moved between the widget's window and a child window
    // of it. It is still over the link, so the hover state must not change.
    if (!g || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    // applyGadgetStyle reads this field to choose the colour, so it is set before the call below.
    g->hovered = event->type == GDK_ENTER_NOTIFY;
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    if (g->hovered)
        gtk_style_context_add_class(context, "kv-link-hover");
    else
        gtk_style_context_remove_class(context, "kv-link-hover");
    applyGadgetStyle(g);
    return FALSE;
}

// The cursor belongs to the GdkWindow, which exists only once the widget is realized; that is why
// this is a signal handler and not a step in rtGadgetCreateHyperLink.
void onLinkRealize(GtkWidget* widget, gpointer) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkCursor* cursor = gdk_cursor_new_from_name(display, "pointer");
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    // The window keeps its own reference. The cursor is null if the theme has none by that name,
    // and the link then shows its parent window's cursor.
    if (cursor) g_object_unref(cursor);
}

// A nonzero quiet count marks changes made by the program itself, which must not come back to it
// as user events.
void onClicked(GtkButton*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && !g->quiet) postGadgetEvent(g, kEventLeftClick);
}

// Space, Return or the accessible's action on a picture button: the click the mouse would give.
// A window whose input is off takes neither.
void onPictureButtonPressed(GtkWidget*, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    WindowRec* w = g ? state().windows.find(g->window) : nullptr;
    if (g && !g->quiet && w && !w->inputDisabled) postGadgetEvent(g, kEventLeftClick);
}

void onToggled(GtkToggleButton* button, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || g->quiet) return;
    // Choosing an option emits "toggled" twice, once for the button that loses the mark and once
    // for the one that gains it. Posting only for the active one gives a single event per choice.
    if (g->kind == GadgetKind::Option) {
        if (gtk_toggle_button_get_active(button)) postGadgetEvent(g, kEventLeftClick);
        return;
    }
    // GTK does not clear the inconsistent mark on a click. Left alone, the box would go on showing
    // the third state whatever its active state is.
    if (gtk_toggle_button_get_inconsistent(button))
        gtk_toggle_button_set_inconsistent(button, FALSE);
    postGadgetEvent(g, kEventLeftClick);
}

// The first parameter is untyped because entries, combo boxes and text buffers all connect their
// "changed" signal here.
void onChanged(gpointer, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && !g->quiet) postGadgetEvent(g, kEventChange);
}

// The notebook emits "switch-page" for changes made by code too, including the first page added,
// so code that does this without raising quiet causes a change event.
void onSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && !g->quiet) postGadgetEvent(g, kEventChange);
}

// While a notebook is destroyed, the toolkit's accessible of each tab asks it for the tab's
// label after the page has left it ("gtk_notebook_get_tab_label: assertion 'list != NULL'
// failed" once per tab, whenever an accessibility tool listens); with the tabs hidden it does
// not ask. Runs before the notebook takes its pages out.
void onPanelDestroy(GtkWidget* notebook, gpointer) {
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook), FALSE);
}

// Case and digit filters of text fields: the text is changed before it is inserted.
void onInsertText(GtkEditable* editable, const gchar* text, gint length, gint* position,
                  gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g || !(g->flags & (kStringUpperCase | kStringLowerCase | kStringNumeric))) return;
    // The text need not end in a null byte when a length is given, so it is copied by length
    // before it goes to functions that expect a terminated string.
    std::string in(text, length < 0 ? strlen(text) : size_t(length));
    std::string out;
    // The digit filter takes precedence over the case flags, and it keeps digits alone: "a1-2.5"
    // becomes "125", without sign or decimal point.
    if (g->flags & kStringNumeric) {
        for (char c : in)
            if (c >= '0' && c <= '9') out += c;
    } else {
        // Upper case wins if both case flags are set. The text is converted as a whole because one
        // character may become several, as "ß" becomes "SS".
        gchar* converted = (g->flags & kStringUpperCase) ? g_utf8_strup(in.c_str(), -1)
                                                         : g_utf8_strdown(in.c_str(), -1);
        out = converted;
        g_free(converted);
    }
    // Text that already fits is left to the entry's own handler.
    if (out == in) return;
    // The replacement goes through the same signal, so this handler is blocked meanwhile to keep
    // it from being entered again. Function and data must match those used to connect, or nothing
    // is blocked.
    g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(onInsertText), data);
    // The nested insertion moves the caller's position past the new text, so the cursor ends up
    // after what was really inserted.
    gtk_editable_insert_text(editable, out.c_str(), int(out.size()), position);
    g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(onInsertText), data);
    // Stops the outer emission; otherwise the unfiltered text would be inserted as well. If the
    // filter left nothing, the typed text is simply dropped.
    g_signal_stop_emission_by_name(editable, "insert-text");
}

void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (!g) return;
    // The result is null when the data holds no URIs. The loop then does nothing, g_strfreev
    // accepts null, and handleDrop posts no event for the empty list.
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> list;
    for (gchar** u = uris; u && *u; ++u) list.emplace_back(*u);
    g_strfreev(uris);
    handleDrop(g, list);
}

// Copies the stored surface at its own size to the top left corner, so whatever is drawn on the
// surface appears at the next redraw of the widget.
gboolean onCanvasDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    GadgetRec* g = state().gadgets.find(dataHandle(data));
    if (g && g->surface) {
        cairo_set_source_surface(cr, g->surface, 0, 0);
        cairo_paint(cr);
    }
    return FALSE;
}

}  // namespace

void connectClicks(GadgetRec* g, GtkWidget* widget) {
    // Widgets such as drawing areas do not ask for button events by themselves; without these
    // masks the two handlers might not be called.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(onButtonPress),
                     handleData(g->handle));
    g_signal_connect(widget, "button-release-event", G_CALLBACK(onButtonRelease),
                     handleData(g->handle));
}

// Posts one event for the whole drop, provided that dropping was enabled for the gadget and its
// window still exists and takes input.
void handleDrop(GadgetRec* g, const std::vector<std::string>& uris) {
    WindowRec* w = state().windows.find(g->window);
    if (!g->dropFiles || !w || w->inputDisabled) return;
    std::string files;
    for (const std::string& uri : uris) {
        // A URI that does not name a local file gives null and is skipped. The others are decoded
        // to paths and joined by line breaks without a trailing one: /tmp/a and /tmp/b become
        // "/tmp/a\n/tmp/b".
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path) continue;
        if (!files.empty()) files += '\n';
        files += path;
        g_free(path);
    }
    if (files.empty()) return;
    Event e;
    e.type = kEventGadgetDrop;
    e.object = g->id;
    e.window = w->id;
    e.dropKind = kDropFiles;
    e.dropFiles = files;
    postEvent(e);
}

}  // namespace gui

namespace {

// First half of creating a gadget: checks the request and registers a record tied to the current
// gadget list. The creator then builds its widgets and hands them to placeGadget. On null the
// creator returns 0 and has nothing to undo. The returned pointer is borrowed, as the gadget table
// owns the record.
GadgetRec* beginGadget(const char* operation, int64_t number, GadgetKind kind, int x, int y, int w,
                       int h, int flags) {
    if (!usable(operation)) return nullptr;
    // -1 stands for a gadget without a number of the caller's choosing; otherwise the number must
    // lie from 0 to kGuiHandleBase - 1.
    if (number < -1 || number >= kGuiHandleBase) return nullptr;
    GuiState& s = state();
    // Checked before the old gadget is freed, so a request refused here leaves an existing gadget
    // with that number in place.
    if (s.lists.empty() || !s.windows.find(s.lists.back().window)) return nullptr;
    // Reusing a number replaces the gadget that had it.
    if (number != -1 && s.gadgets.find(number)) rtGadgetFree(number);
    if (s.lists.empty()) return nullptr;  // the freed gadget held the current list
    // The reference is taken only now because freeing the old gadget may have changed the list
    // stack.
    const GadgetList& list = s.lists.back();
    GadgetRec* g = s.gadgets.add(number, std::make_unique<GadgetRec>());
    g->kind = kind;
    g->window = list.window;
    g->container = list.container;
    g->parentLayout = list.layout;
    g->x = x;
    g->y = y;
    // GTK reads a size request of -1 as "natural size", so negative sizes are brought to 0 first.
    g->w = w < 0 ? 0 : w;
    g->h = h < 0 ? 0 : h;
    g->flags = flags;
    // Any other kind of gadget ends the current run of options, so the next option starts a new
    // group.
    if (kind != GadgetKind::Option) s.optionGroup = 0;
    return g;
}

// Second half of creating a gadget. The outer widget is the one positioned and sized; the inner
// one is the control itself, and for many kinds both are the same. The record's widgets are stored
// first because the font and accessible name calls below work on this gadget. A label, if there is
// one, must be set before the call.
int64_t placeGadget(GadgetRec* g, GtkWidget* outer, GtkWidget* inner) {
    g->outer = outer;
    g->inner = inner;
    // Leads from a widget back to its gadget's handle.
    g_object_set_data(G_OBJECT(outer), "kv-gadget", handleData(g->handle));
    g_object_set_data(G_OBJECT(inner), "kv-gadget", handleData(g->handle));
    gtk_widget_set_size_request(outer, g->w, g->h);
    gtk_layout_put(GTK_LAYOUT(g->parentLayout), outer, g->x, g->y);
    gtk_widget_show_all(outer);
    GuiState& s = state();
    // A default font of 0 means none has been chosen.
    if (s.defaultFont && takesFont(g->kind)) rtGadgetSetFont(g->handle, s.defaultFont);
    // A caption on two lines would be read with its line break.
    if (g->kind == GadgetKind::Button || g->kind == GadgetKind::CheckBox ||
        g->kind == GadgetKind::Option)
        refreshAccessibleName(g);
    return g->handle;
}

float alignOf(int flags) {
    // Centring wins if both alignment flags are set; newLabel tests them in the same order.
    if (flags & kTextCenter) return 0.5f;
    if (flags & kTextRight) return 1.0f;
    return 0.0f;
}

GtkWidget* newLabel(const std::string& text, int flags) {
    GtkWidget* label = gtk_label_new(validUtf8(text).c_str());
    // The alignment places the text block within the label, while the justification below lines up
    // wrapped lines with each other. Text of several lines needs both.
    gtk_label_set_xalign(GTK_LABEL(label), alignOf(flags));
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Breaks inside a word too when it is longer than the line.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(GTK_LABEL(label), (flags & kTextCenter)  ? GTK_JUSTIFY_CENTER
                                            : (flags & kTextRight) ? GTK_JUSTIFY_RIGHT
                                                                   : GTK_JUSTIFY_LEFT);
    return label;
}

void addBorder(GtkWidget* widget) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "kv-border");
}

}  // namespace

int64_t rtGadgetCreateText(int64_t number, int x, int y, int w, int h, const std::string& text,
                           int flags) {
    GadgetRec* g = beginGadget("rtGadgetCreateText", number, GadgetKind::Text, x, y, w, h, flags);
    if (!g) return 0;
    // A label has no window of its own; the event box around it provides one and carries the
    // border and background.
    GtkWidget* box = gtk_event_box_new();
    g->label = newLabel(text, flags);
    gtk_container_add(GTK_CONTAINER(box), g->label);
    if (flags & kTextBorder) addBorder(box);
    return placeGadget(g, box, g->label);
}

int64_t rtGadgetCreateString(int64_t number, int x, int y, int w, int h, const std::string& text,
                             int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateString", number, GadgetKind::String, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* entry = gtk_entry_new();
    // An entry asks for room for many characters by default, which would override a small
    // requested width.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    if (flags & kStringPassword) gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    if (flags & kStringReadOnly) gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
    if (flags & kStringBorderless) gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    // Connected before the initial text is set so that the filters apply to it too: with
    // kStringNumeric, "a1b2" starts out as "12".
    g_signal_connect(entry, "insert-text", G_CALLBACK(onInsertText), handleData(g->handle));
    g->quiet++;
    gtk_entry_set_text(GTK_ENTRY(entry), validUtf8(text).c_str());
    g->quiet--;
    // Connected after the initial text is set, so creating the field posts no change event.
    g_signal_connect(entry, "changed", G_CALLBACK(onChanged), handleData(g->handle));
    return placeGadget(g, entry, entry);
}

int64_t rtGadgetCreateButton(int64_t number, int x, int y, int w, int h, const std::string& text,
                             int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateButton", number, GadgetKind::Button, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
    if (GTK_IS_LABEL(child) && (flags & kButtonMultiLine)) {
        gtk_label_set_line_wrap(GTK_LABEL(child), TRUE);
        gtk_label_set_justify(GTK_LABEL(child), GTK_JUSTIFY_CENTER);
    }
    g_signal_connect(button, "clicked", G_CALLBACK(onClicked), handleData(g->handle));
    int64_t handle = placeGadget(g, button, button);
    // Done after placeGadget, when the button is inside its window. The button must be marked as
    // able to be the default before the window accepts it.
    if (flags & kButtonDefault) {
        gtk_widget_set_can_default(button, TRUE);
        if (WindowRec* win = state().windows.find(g->window))
            gtk_window_set_default(GTK_WINDOW(win->window), button);
    }
    return handle;
}

int64_t rtGadgetCreateCheckBox(int64_t number, int x, int y, int w, int h, const std::string& text,
                               int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateCheckBox", number, GadgetKind::CheckBox, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* check = gtk_check_button_new_with_label(text.c_str());
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(check));
    if (GTK_IS_LABEL(child)) {
        gtk_label_set_line_wrap(GTK_LABEL(child), TRUE);
        gtk_label_set_xalign(GTK_LABEL(child), alignOf(flags));
    }
    g_signal_connect(check, "toggled", G_CALLBACK(onToggled), handleData(g->handle));
    return placeGadget(g, check, check);
}

int64_t rtGadgetCreateOption(int64_t number, int x, int y, int w, int h, const std::string& text) {
    GadgetRec* g = beginGadget("rtGadgetCreateOption", number, GadgetKind::Option, x, y, w, h, 0);
    if (!g) return 0;
    GuiState& s = state();
    // The group goes on only if no other kind of gadget and no list change came in between and the
    // last option still exists. With options A and B, then a text, then option C, A and B share a
    // group and C starts another.
    GadgetRec* previous = s.optionGroup ? s.gadgets.find(s.lastOptionHandle) : nullptr;
    if (previous && previous->parentLayout == g->parentLayout) {
        g->group = previous->group;
        g->noneOption = previous->noneOption;
    } else {
        // A hidden member that is selected while none of the visible options is.
        g->group = g->handle;
        g->noneOption = gtk_radio_button_new(nullptr);
        // Keeps a later gtk_widget_show_all on a parent from revealing the hidden member.
        gtk_widget_set_no_show_all(g->noneOption, TRUE);
        gtk_layout_put(GTK_LAYOUT(g->parentLayout), g->noneOption, 0, 0);
    }
    // A radio group has one active button, and that is at first the hidden one. A visible option
    // joins it unselected, so creating options selects none of them.
    GtkWidget* option =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(g->noneOption), text.c_str());
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(option));
    if (GTK_IS_LABEL(child)) gtk_label_set_line_wrap(GTK_LABEL(child), TRUE);
    g_signal_connect(option, "toggled", G_CALLBACK(onToggled), handleData(g->handle));
    int64_t handle = placeGadget(g, option, option);
    // Remembered for the next rtGadgetCreateOption call, which joins this group through the last
    // option made.
    s.optionGroup = g->group;
    s.lastOptionHandle = g->handle;
    return handle;
}

int64_t rtGadgetCreateComboBox(int64_t number, int x, int y, int w, int h, int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateComboBox", number, GadgetKind::ComboBox, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* combo = comboBoxNew(flags & kComboBoxEditable);
    // The child of an editable combo box is an entry, whose default width would override a small
    // requested one.
    if (flags & kComboBoxEditable)
        gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))), 1);
    g_signal_connect(combo, "changed", G_CALLBACK(onChanged), handleData(g->handle));
    comboWatchPopups(combo);
    return placeGadget(g, combo, combo);
}

int64_t rtGadgetCreateProgressBar(int64_t number, int x, int y, int w, int h, int minimum,
                                  int maximum) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateProgressBar", number, GadgetKind::ProgressBar, x, y, w, h, 0);
    if (!g) return 0;
    g->rangeMin = minimum;
    // Keeps the range from being empty or reversed: minimum 10 with maximum 5 gives 10 to 11. A
    // fraction taken over an empty range would divide by zero.
    g->rangeMax = maximum > minimum ? maximum : minimum + 1;
    g->value = minimum;
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    return placeGadget(g, bar, bar);
}

int64_t rtGadgetCreateImage(int64_t number, int x, int y, int w, int h, int64_t image, int flags) {
    GadgetRec* g = beginGadget("rtGadgetCreateImage", number, GadgetKind::Image, x, y, w, h, flags);
    if (!g) return 0;
    if (flags & kImageButton) {
        GtkWidget* button = pictureButtonNew();
        // Mouse clicks arrive through these handlers, and keyboard or accessibility activation
        // through "clicked" below.
        connectClicks(g, button);
        g_signal_connect(button, "clicked", G_CALLBACK(onPictureButtonPressed),
                         handleData(g->handle));
        g->accessibleButton = true;
        const int64_t handle = placeGadget(g, button, button);
        // The picture is set through the public call, which takes the handle, so it has to follow
        // placeGadget. An image of 0 leaves the gadget without a picture.
        if (image) rtGadgetSetState(handle, image);
        return handle;
    }
    GtkWidget* box = gtk_event_box_new();
    GtkWidget* picture = gtk_image_new();
    // Keeps the picture in the top left corner at its own size; by default it would be centred in
    // the box.
    gtk_widget_set_halign(picture, GTK_ALIGN_START);
    gtk_widget_set_valign(picture, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(box), picture);
    if (flags & kImageBorder) addBorder(box);
    connectClicks(g, box);
    int64_t handle = placeGadget(g, box, picture);
    if (image) rtGadgetSetState(handle, image);
    return handle;
}

int64_t rtGadgetCreateImagePlain(int64_t number, int x, int y, int w, int h, int64_t image) {
    return rtGadgetCreateImage(number, x, y, w, h, image, 0);
}

int64_t rtGadgetCreateListIcon(int64_t number, int x, int y, int w, int h,
                               const std::string& firstTitle, int firstWidth, int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateListIcon", number, GadgetKind::ListIcon, x, y, w, h, flags);
    if (!g) return 0;
    // createListWidget returns the outer widget and leaves the list itself in g->inner, which is
    // why that field is read only in the next statement.
    GtkWidget* scroller = createListWidget(g, firstTitle, firstWidth);
    return placeGadget(g, scroller, g->inner);
}

int64_t rtGadgetCreateEditor(int64_t number, int x, int y, int w, int h, int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateEditor", number, GadgetKind::Editor, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    GtkWidget* view = gtk_text_view_new();
    if (flags & kEditorReadOnly) gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    if (flags & kEditorWordWrap)
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    // The signal belongs to the text buffer, not to the view. A buffer put in its place later
    // would not report changes.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                     G_CALLBACK(onChanged), handleData(g->handle));
    return placeGadget(g, scroller, view);
}

// The notebook starts without pages and, unlike rtGadgetCreateContainer, this opens no gadget
// list.
int64_t rtGadgetCreatePanel(int64_t number, int x, int y, int w, int h) {
    GadgetRec* g = beginGadget("rtGadgetCreatePanel", number, GadgetKind::Panel, x, y, w, h, 0);
    if (!g) return 0;
    GtkWidget* notebook = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
    g_signal_connect(notebook, "switch-page", G_CALLBACK(onSwitchPage), handleData(g->handle));
    g_signal_connect(notebook, "destroy", G_CALLBACK(onPanelDestroy), nullptr);
    return placeGadget(g, notebook, notebook);
}

int64_t rtGadgetCreateContainer(int64_t number, int x, int y, int w, int h, int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateContainer", number, GadgetKind::Container, x, y, w, h, flags);
    if (!g) return 0;
    GtkWidget* area = gtk_layout_new(nullptr, nullptr);
    if (flags & kContainerBorder) addBorder(area);
    g->ownLayout = area;
    int64_t handle = placeGadget(g, area, area);
    // Makes the container the current list: gadgets created from here on go into its layout, with
    // positions relative to it, until rtGadgetListClose.
    state().lists.push_back(GadgetList{g->window, g->handle, area});
    return handle;
}

// Pixels left free beside a link's words (see picture_button.cpp's mark).
constexpr int kLinkFocusRoom = 6;

int64_t rtGadgetCreateHyperLink(int64_t number, int x, int y, int w, int h, const std::string& text,
                                uint32_t hoverColour, int flags) {
    GadgetRec* g =
        beginGadget("rtGadgetCreateHyperLink", number, GadgetKind::HyperLink, x, y, w, h, flags);
    if (!g) return 0;
    g->hover = hoverColour;
    // The keyboard reaches it as it reaches a picture button (Tab, then Space or Return); a
    // screen reader hears a link called by its text.
    GtkWidget* box = pictureButtonNew();
    g->label = newLabel(text, flags);
    // Room beside the words for the mark of the focus, which goes round them.
    gtk_widget_set_margin_start(g->label, kLinkFocusRoom);
    gtk_widget_set_margin_end(g->label, kLinkFocusRoom);
    gtk_container_add(GTK_CONTAINER(box), g->label);
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(onLinkCrossing), handleData(g->handle));
    g_signal_connect(box, "leave-notify-event", G_CALLBACK(onLinkCrossing), handleData(g->handle));
    g_signal_connect(box, "realize", G_CALLBACK(onLinkRealize), nullptr);
    g_signal_connect(box, "clicked", G_CALLBACK(onPictureButtonPressed), handleData(g->handle));
    connectClicks(g, box);
    // The box is both outer and inner widget, but text colour and font go to the label, because
    // styledWidget prefers it.
    const int64_t handle = placeGadget(g, box, box);
    atk_object_set_role(gtk_widget_get_accessible(box), ATK_ROLE_LINK);
    // placeGadget does this for buttons, check boxes and options but not for links.
    refreshAccessibleName(g);
    return handle;
}

int64_t rtGadgetCreateCanvas(int64_t number, int x, int y, int w, int h) {
    GadgetRec* g = beginGadget("rtGadgetCreateCanvas", number, GadgetKind::Canvas, x, y, w, h, 0);
    if (!g) return 0;
    // A canvas of zero width or height still gets a surface of at least one pixel each way, so
    // there is something to draw on. The record keeps the surface; the widget only shows it.
    g->surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, g->w > 0 ? g->w : 1, g->h > 0 ? g->h : 1);
    cairo_t* cr = cairo_create(g->surface);
    // A new ARGB surface is fully transparent, so it is painted white to start as a blank sheet.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(onCanvasDraw), handleData(g->handle));
    connectClicks(g, area);
    return placeGadget(g, area, area);
}

int64_t rtGadgetCreateWeb(int64_t number, int x, int y, int w, int h, const std::string& url) {
    GadgetRec* g = beginGadget("rtGadgetCreateWeb", number, GadgetKind::WebView, x, y, w, h, 0);
    if (!g) return 0;
    GtkWidget* view = createWebWidget(g);
    if (!view) {
        // beginGadget has already registered the record, so it is taken out again; otherwise the
        // number would refer to a gadget without widgets.
        state().gadgets.remove(g->handle);
        return 0;
    }
    int64_t handle = placeGadget(g, view, view);
    rtGadgetSetText(handle, url);
    return handle;
}

void rtGadgetListClose() {
    if (!rtGuiIsMainThread()) return;
    GuiState& s = state();
    // The bottom list stays, so one call too many does not leave the program without a place for
    // new gadgets. The option group ends even when nothing is popped.
    if (s.lists.size() > 1) s.lists.pop_back();
    s.optionGroup = 0;
}

bool rtGadgetListUse(int64_t window) {
    WindowRec* w = findWindow(window);
    if (!w) return false;
    // Replaces the whole stack, so containers still open are left behind. The 0 says that the list
    // belongs to the window itself and not to a container.
    state().lists.assign(1, GadgetList{w->handle, 0, w->layout});
    state().optionGroup = 0;
    return true;
}

void rtDropEnable(int64_t gadget, int kind) {
    GadgetRec* g = findGadget(gadget);
    // A repeated call stops here; connecting the handler twice would report each drop twice.
    if (!g || kind != kDropFiles || g->dropFiles) return;
    g->dropFiles = true;
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // With GTK_DEST_DEFAULT_ALL the toolkit checks the type, requests the data and finishes the
    // drag itself, so onDragData just reads what arrives.
    gtk_drag_dest_set(g->outer, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(g->outer, "drag-data-received", G_CALLBACK(onDragData), handleData(g->handle));
}

}  // namespace rt
