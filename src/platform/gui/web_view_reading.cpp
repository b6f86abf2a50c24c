#include "platform/gui/web_view_reading.h"

#include <gio/gio.h>

#include <cstring>

namespace rt::gui {

namespace {

// How long the first question to the accessibility bus may hold the window up.
constexpr int kStatusAnswerMs = 1000;

struct AssistiveStatus {
    bool asked = false;
    bool enabled = false;       // IsEnabled
    bool screenReader = false;  // ScreenReaderEnabled
};

AssistiveStatus& status() {
    static AssistiveStatus s;
    return s;
}

// Takes the status's values out of a dictionary of properties (a{sv}); others are passed over.
void takeValues(GVariant* properties) {
    GVariantIter iter;
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, properties);
    while (g_variant_iter_loop(&iter, "{&sv}", &name, &value)) {
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) continue;
        if (std::strcmp(name, "IsEnabled") == 0)
            status().enabled = g_variant_get_boolean(value);
        else if (std::strcmp(name, "ScreenReaderEnabled") == 0)
            status().screenReader = g_variant_get_boolean(value);
    }
}

void onStatusChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    takeValues(changed);
    g_variant_unref(changed);
}

// Asks the bus once and subscribes to its changes. Without a session bus's address nothing is
// asked: the library would otherwise start a bus of its own.
void askStatus() {
    status().asked = true;
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // The subscription lives as long as the program (the bus connection is shared and kept).
    g_dbus_connection_signal_subscribe(bus, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status",
                                       G_DBUS_SIGNAL_FLAGS_NONE, onStatusChanged, nullptr, nullptr);
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kStatusAnswerMs, nullptr, nullptr);
    if (!answer) return;
    GVariant* properties = g_variant_get_child_value(answer, 0);
    takeValues(properties);
    g_variant_unref(properties);
    g_variant_unref(answer);
}

}  // namespace

bool assistiveTechnologyRuns() {
    if (!status().asked) askStatus();
    return status().enabled || status().screenReader;
}

void offerPageToScreenReader(WebKitWebView* view, WebKitSettings* settings, const char* world) {
    const bool reading = assistiveTechnologyRuns();
    if (bool(webkit_settings_get_enable_caret_browsing(settings)) != reading)
        webkit_settings_set_enable_caret_browsing(settings, reading);
    if (!reading) return;
    webkit_web_view_evaluate_javascript(view, "window.kvReadAloud && window.kvReadAloud()", -1,
                                        world, nullptr, nullptr, nullptr, nullptr);
}

void placeCaretForScreenReader(WebKitWebView* view, WebKitSettings* settings, const char* world) {
    // The engine takes these in the order given: the caret hidden, put, shown again.
    const bool shown = webkit_settings_get_enable_caret_browsing(settings);
    if (shown) webkit_settings_set_enable_caret_browsing(settings, FALSE);
    webkit_web_view_evaluate_javascript(view, "window.kvPlaceCaret && window.kvPlaceCaret()", -1,
                                        world, nullptr, nullptr, nullptr, nullptr);
    if (shown) webkit_settings_set_enable_caret_browsing(settings, TRUE);
}

}  // namespace rt::gui
