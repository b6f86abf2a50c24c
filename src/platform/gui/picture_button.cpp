// The picture button of the gadgets (see picture_button.h).
#include "platform/gui/picture_button.h"

#include <gtk/gtk-a11y.h>

#include <cmath>

#include "platform/gui/gui_internal.h"

namespace rt::gui {

namespace {

// The button's surface hangs on the widget under this key, together with the function that
// releases it.
constexpr const char* kPictureKey = "kv-picture";

// The focus mark: a ring inside the button's edge, white over a darker line, so that it shows on
// the blue of the program's buttons and on a light picture alike.
constexpr double kMarkInset = 3.5;
constexpr double kMarkRadius = 3.0;
constexpr double kMarkWidth = 2.0;
// Twice the white line's width on the same path, so one pixel of the darker line shows on either
// side of the white one.
constexpr double kMarkShadowWidth = 4.0;

// GObject casts between a type and its parent, so the parent must stay the first member. The
// picture is kept as object data, which is why there is no field for it.
struct KvPictureButton {
    GtkEventBox parent;
};
struct KvPictureButtonClass {
    GtkEventBoxClass parent;
};
// The toolkit wants the accessible of an event box's kind: a container's, here without children.
struct KvPictureButtonAccessible {
    GtkContainerAccessible parent;
};
struct KvPictureButtonAccessibleClass {
    GtkContainerAccessibleClass parent;
};

// Set when the class is initialised, which happens before the first button exists; press relies on
// that.
guint clickedSignal = 0;
GtkWidgetClass* eventBoxClass = nullptr;  // the parent class, whose drawing and keys go first

// A press by key or by assistive technology, as a click of the mouse would press it.
bool press(GtkWidget* widget) {
    // Both tests take the parents into account, so a button inside a disabled or hidden container
    // isn't pressed either. The result tells assistive technology whether the action was carried
    // out.
    if (!gtk_widget_is_sensitive(widget) || !gtk_widget_is_visible(widget)) return false;
    g_signal_emit(widget, clickedSignal, 0);
    return true;
}

bool isPressKey(const GdkEventKey* event) {
    // Shift and the lock keys are left out of the mask, so Shift+Space still presses, while
    // Control+Return stays free for shortcuts.
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK))
        return false;
    switch (event->keyval) {
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return true;
        default:
            return false;
    }
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Four arcs, clockwise from the top right, which cairo joins with straight sides. The radius
    // may be at most half of each side; drawFocusMark checks this before the call.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The place the mark goes round: the button's own, or the text of a label it holds (a link's
// place may be far wider than its words), with room for the mark, within the button.
GdkRectangle markPlace(GtkWidget* widget) {
    GdkRectangle place{0, 0, gtk_widget_get_allocated_width(widget),
                       gtk_widget_get_allocated_height(widget)};
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (!child || !GTK_IS_LABEL(child)) return place;
    PangoRectangle text;
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(child)), nullptr, &text);
    int x = 0, y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(child), &x, &y);
    // Room for the inset plus the half of the wide line that lies outside the path: 3.5 + 2,
    // rounded up to 6.
    const int room = int(std::ceil(kMarkInset + kMarkShadowWidth / 2));
    GdkRectangle around{x + text.x - room, y + text.y - room, text.width + 2 * room,
                        text.height + 2 * room};
    GdkRectangle within{};
    // For text at (40, 4) of 30 x 16 the place is (34, -2) of 42 x 28; in a button of 120 x 24 it
    // is cut to (34, 0) of 42 x 24. With no overlap at all the mark goes round the whole button.
    return gdk_rectangle_intersect(&place, &around, &within) ? within : place;
}

void drawFocusMark(GtkWidget* widget, cairo_t* cr) {
    const GdkRectangle place = markPlace(widget);
    const double w = place.width - 2 * kMarkInset;
    const double h = place.height - 2 * kMarkInset;
    // Below 6 pixels a side the corner arcs would overlap, so a place under 13 pixels wide or high
    // gets no mark.
    if (w < 2 * kMarkRadius || h < 2 * kMarkRadius) return;
    cairo_save(cr);
    roundedRect(cr, place.x + kMarkInset, place.y + kMarkInset, w, h, kMarkRadius);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_set_line_width(cr, kMarkShadowWidth);
    // Keeps the path, so the white line runs exactly over the middle of the dark one.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, kMarkWidth);
    cairo_stroke(cr);
    cairo_restore(cr);
}

gboolean drawButton(GtkWidget* widget, cairo_t* cr) {
    // The order sets what lies on top: the event box with its child first, then the picture
    // unscaled from the corner, and the focus mark last so that the picture can't hide it.
    eventBoxClass->draw(widget, cr);
    auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), kPictureKey));
    if (picture) {
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
    }
    if (gtk_widget_has_visible_focus(widget)) drawFocusMark(widget, cr);
    return FALSE;
}

gboolean keyPress(GtkWidget* widget, GdkEventKey* event) {
    // A press key counts as handled even when press refuses it, so it doesn't travel on to other
    // handlers. The remaining keys go to the event box's own handler.
    if (isPressKey(event)) {
        press(widget);
        return TRUE;
    }
    return eventBoxClass->key_press_event(widget, event);
}

// --- the accessible: a push button with the action "click" ---

gboolean doAction(AtkAction* action, gint i) {
    // The accessible can outlive its widget, in which case this is null and the action reports
    // failure.
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    return i == 0 && widget && press(widget);
}

gint actionCount(AtkAction*) {
    // One action, at index 0; doAction, the name and the description test for the same index and
    // must change together with this count.
    return 1;
}

const gchar* actionName(AtkAction*, gint i) {
    return i == 0 ? "click" : nullptr;
}

const gchar* actionDescription(AtkAction*, gint i) {
    return i == 0 ? "Clicks the button" : nullptr;
}

const gchar* actionKeybinding(AtkAction*, gint) {
    return nullptr;
}

void actionInit(gpointer table, gpointer) {
    auto* iface = static_cast<AtkActionIface*>(table);
    iface->do_action = doAction;
    iface->get_n_actions = actionCount;
    iface->get_name = actionName;
    iface->get_localized_name = actionName;
    iface->get_description = actionDescription;
    iface->get_keybinding = actionKeybinding;
}

void accessibleInitialize(AtkObject* accessible, gpointer data) {
    // The parent is found from the object's own class, which leads to the container's accessible
    // as long as no type derives from this one.
    auto* parent = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(accessible)));
    parent->initialize(accessible, data);
    // Set after the parent's initialisation, which may assign a role of its own.
    accessible->role = ATK_ROLE_PUSH_BUTTON;
}

void accessibleClassInit(gpointer klass, gpointer) {
    ATK_OBJECT_CLASS(klass)->initialize = accessibleInitialize;
}

GType accessibleType() {
    // A type name can be registered just once per process, so the static holds the result. The
    // action interface is added before the type is handed out, so no accessible is made without
    // it.
    static const GType type = [] {
        const GType made = registerType(GTK_TYPE_CONTAINER_ACCESSIBLE, "KvPictureButtonAccessible",
                                        sizeof(KvPictureButtonAccessibleClass), accessibleClassInit,
                                        sizeof(KvPictureButtonAccessible));
        const GInterfaceInfo action{actionInit, nullptr, nullptr};
        g_type_add_interface_static(made, ATK_TYPE_ACTION, &action);
        return made;
    }();
    return type;
}

// --- the widget ---

void buttonClassInit(gpointer klass, gpointer) {
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    // Saved for drawButton and keyPress, which replace the parent's handlers but still call them.
    eventBoxClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    widgetClass->draw = drawButton;
    widgetClass->key_press_event = keyPress;
    // The action flag allows outside code to emit the signal by name. There is no default handler,
    // so a press does only what the connected handlers do.
    clickedSignal = g_signal_new("clicked", G_TYPE_FROM_CLASS(klass),
                                 GSignalFlags(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), 0, nullptr,
                                 nullptr, nullptr, G_TYPE_NONE, 0);
    // Makes gtk_widget_activate emit the same signal as a key press.
    widgetClass->activate_signal = clickedSignal;
    gtk_widget_class_set_accessible_type(widgetClass, accessibleType());
}

void buttonInit(GTypeInstance* instance, gpointer) {
    GtkWidget* widget = GTK_WIDGET(instance);
    // An event box doesn't take the focus by default, and without it no key press would arrive.
    gtk_widget_set_can_focus(widget, TRUE);
    gtk_widget_add_events(widget, GDK_KEY_PRESS_MASK);
}

GType buttonType() {
    static const GType type =
        registerType(GTK_TYPE_EVENT_BOX, "KvPictureButton", sizeof(KvPictureButtonClass),
                     buttonClassInit, sizeof(KvPictureButton), buttonInit);
    return type;
}

}  // namespace

GtkWidget* pictureButtonNew() {
    // As with other new widgets the reference is floating: the container it is put in takes it
    // over.
    return GTK_WIDGET(g_object_new(buttonType(), nullptr));
}

bool isPictureButton(GtkWidget* widget) {
    // Accepts null. The first call may register the type, which does no harm before any button
    // exists.
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, buttonType());
}

void pictureButtonShow(GtkWidget* button, cairo_surface_t* picture) {
    if (!isPictureButton(button)) return;
    // Setting the data releases the picture held before, after the new reference has been taken,
    // so showing the same surface again works. Null removes the entry, and drawButton then paints
    // no picture.
    g_object_set_data_full(G_OBJECT(button), kPictureKey,
                           picture ? cairo_surface_reference(picture) : nullptr,
                           reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
    gtk_widget_queue_draw(button);
}

bool pressesPictureButton(GtkWidget* focus, const GdkEventKey* event) {
    // Shares its key test with keyPress, so a key that the window lets through is one the button
    // handles.
    return isPictureButton(focus) && isPressKey(event);
}

}  // namespace rt::gui
