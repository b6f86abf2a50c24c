/*
 * Text access to the desktop's CLIPBOARD selection; when usable() refuses, a call leaves GTK alone
 * and does nothing or returns false or "".
 */
#include "platform/gui/clipboard.h"

#include "platform/gui/gui_internal.h"

namespace rt {

using namespace gui;

namespace {

GtkClipboard* clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

void rtClipboardClear() {
    if (usable("rtClipboardClear")) gtk_clipboard_clear(clipboard());
}

bool rtClipboardSetText(const std::string& text) {
    if (!usable("rtClipboardSetText")) return false;
    gtk_clipboard_set_text(clipboard(), text.data(), gint(text.size()));
    // Null with 0 marks every offered format as storable; without it gtk_clipboard_store hands
    // nothing over.
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    return true;
}

void rtClipboardStore() {
    if (usable("rtClipboardStore")) gtk_clipboard_store(clipboard());
}

std::string rtClipboardGetText() {
    if (!usable("rtClipboardGetText")) return "";
    // Runs the main loop while waiting, so other handlers can run before it returns.
    gchar* text = gtk_clipboard_wait_for_text(clipboard());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace rt
