// The combo box of the gadgets (see combo_box.h).
#include "platform/gui/combo_box.h"

#include <gtk/gtk-a11y.h>

#include "platform/gui/gui_internal.h"

namespace rt::gui {

namespace {

struct KvComboBox {
    GtkComboBoxText parent;
};
struct KvComboBoxClass {
    GtkComboBoxTextClass parent;
};
struct KvComboBoxAccessible {
    GtkComboBoxAccessible parent;
};
struct KvComboBoxAccessibleClass {
    GtkComboBoxAccessibleClass parent;
};

// The chosen entry: the row of that index in a list, the item of that index in a menu.
AtkObject* refSelection(AtkSelection* selection, gint i) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(selection));
    if (!widget || i != 0) return nullptr;
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
    AtkObject* popup = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(widget));
    if (active < 0 || !popup) return nullptr;
    if (ATK_IS_TABLE(popup)) return atk_table_ref_at(ATK_TABLE(popup), active, 0);
    return atk_object_ref_accessible_child(popup, active);
}

void selectionInit(gpointer table, gpointer) {
    auto* iface = static_cast<AtkSelectionIface*>(table);
    // The rest as the toolkit's combo box has it.
    const auto* toolkits =
        static_cast<const AtkSelectionIface*>(g_type_interface_peek_parent(iface));
    const GTypeInterface own = iface->parent;
    if (toolkits) *iface = *toolkits;
    iface->parent = own;
    iface->ref_selection = refSelection;
}

GType accessibleType() {
    static const GType type = [] {
        const GType made =
            registerType(GTK_TYPE_COMBO_BOX_ACCESSIBLE, "KvComboBoxAccessible",
                         sizeof(KvComboBoxAccessibleClass), nullptr, sizeof(KvComboBoxAccessible));
        const GInterfaceInfo selection{selectionInit, nullptr, nullptr};
        g_type_add_interface_static(made, ATK_TYPE_SELECTION, &selection);
        return made;
    }();
    return type;
}

void comboClassInit(gpointer widgetClass, gpointer) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(widgetClass), accessibleType());
}

GType comboType() {
    static const GType type =
        registerType(GTK_TYPE_COMBO_BOX_TEXT, "KvComboBox", sizeof(KvComboBoxClass), comboClassInit,
                     sizeof(KvComboBox));
    return type;
}

// Names the focusable parts under `part` (the button sits in an internal box of the combo).
void nameIfFocusable(GtkWidget* part, gpointer name) {
    if (gtk_widget_get_can_focus(part)) {
        AtkObject* accessible = gtk_widget_get_accessible(part);
        const char* now = atk_object_get_name(accessible);
        if (!now || g_strcmp0(now, static_cast<const char*>(name)) != 0)
            atk_object_set_name(accessible, static_cast<const char*>(name));
        return;
    }
    if (GTK_IS_CONTAINER(part)) gtk_container_forall(GTK_CONTAINER(part), nameIfFocusable, name);
}

}  // namespace

void comboBoxNameParts(GtkWidget* combo, const char* name) {
    // The button is an internal child: only forall reaches it.
    gtk_container_forall(GTK_CONTAINER(combo), nameIfFocusable, const_cast<char*>(name));
}

GtkWidget* comboBoxNew(bool editable) {
    // The properties the toolkit's own constructors of a text combo box set.
    return GTK_WIDGET(g_object_new(comboType(), "has-entry", editable, "entry-text-column", 0,
                                   "id-column", 1, nullptr));
}

}  // namespace rt::gui
