/*
 * Parses an XML definition, opens its dialog and later undoes that, with the returned record
 * carrying what closing needs. A failed parse or open is logged and gives a record whose window is
 * 0. The same record goes back for closing, so a parent is unblocked only if it was blocked here.
 */
#include "client/config/config_dialog_window.h"

#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

void logFailure(const char* proc, const char* source, int line, const std::string& message) {
    if (proc == nullptr)
        LogMessage(kLogCrit, message);
    else
        LogAt(kLogCrit, proc, source, line, message);
}

}  // namespace

ConfigDialogWindow openConfigDialog(const std::string& xml, const std::string& name,
                                    int64_t parentWindow, const char* proc, const char* source,
                                    int parseLine, int openLine) {
    ConfigDialogWindow opened;
    rt::DialogDocument document;
    std::string message;
    int line = 0;
    if (!rt::rtDialogParse(xml, &document, &message, &line)) {
        logFailure(proc, source, parseLine,
                   name + " XML error: " + message + " (Line: " + std::to_string(line) + ")");
        return opened;
    }
    // A parent of -1, or one already closed, gives a dialog without a parent.
    opened.overParent = parentWindow != -1 && rt::rtWindowIsValid(parentWindow);
    opened.parentWindow = parentWindow;
    opened.dialog = rt::rtDialogCreate();
    opened.window = opened.overParent ? rt::rtDialogOpen(opened.dialog, document, "", parentWindow,
                                                         rt::kGuiKeep, rt::kGuiKeep, 10, 10)
                                      : rt::rtDialogOpen(opened.dialog, document, "");
    if (!opened.window) {
        logFailure(proc, source, openLine,
                   "Can not open XML " + name + " dialog: " + rt::rtDialogError(opened.dialog));
        rt::rtDialogFree(opened.dialog);
        return ConfigDialogWindow{};
    }
    // Comes after both failure returns, so neither leaves the parent blocked with no dialog to
    // unblock it.
    if (opened.overParent) DisableWindowInput(parentWindow, 1);
    return opened;
}

void closeConfigDialog(const ConfigDialogWindow& opened) {
    rt::rtDialogFree(opened.dialog);
    // Checked again because the parent may have closed while the dialog was open.
    if (opened.overParent && rt::rtWindowIsValid(opened.parentWindow)) {
        DisableWindowInput(opened.parentWindow, 0);
        rt::rtWindowActivate(opened.parentWindow);
    }
}

}  // namespace kv::client
