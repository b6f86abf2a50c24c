// The printer choice window of printing.h.
#include "client/reader/identity_dialog.h"
#include "client/reader/printing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/text_utils.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr int64_t kEscapeItem = 777;
constexpr int64_t kReturnItem = 778;

int64_t named(int64_t gadget, const char* name) {
    if (gadget) rt::rtGadgetSetName(gadget, name);
    return gadget;
}

}  // namespace

std::string PrinterSelectionWindow(const std::string& windowTitle, const std::string& promptText,
                                   const std::string& confirmText, const std::string& cancelText,
                                   int64_t parentWindow) {
    // Its font is never set: the window's gadgets keep the platform's default font.
    GadgetLayout layout;
    const int64_t window = OpenScaledWindow(
        layout, 1, 1, 373, 100, windowTitle,
        rt::kWindowTool | rt::kWindowWindowCentered | rt::kWindowTitleBar | rt::kWindowSystemMenu,
        parentWindow > 0 ? GetNativeWindow(parentWindow) : 0);
    if (!window) return GetDefaultPrinter();
    layout.window = window;
    named(ScaledTextGadget(layout, 64, 5, 305, 20, promptText, 0), "txtPrinterPrompt");
    const int64_t combo = named(ScaledComboBoxGadget(layout, 64, 25, 296, 26, 0), "cmbPrinter");
    const int64_t confirm =
        named(ScaledButtonGadget(layout, 64, 65, 105, 25, confirmText, 0), "btnPrint");
    const int64_t cancel =
        named(ScaledButtonGadget(layout, 255, 65, 105, 25, cancelText, 0), "btnCancel");
    const int64_t picture = imageOnBackground("printer", rt::rtWindowGetColor(window) & 0xFFFFFF);
    named(ScaledImageGadget(layout, 8, 17, 48, 48, picture, 0), "imgPrinter");
    if (picture) rt::rtImageFree(picture);

    const std::string defaultPrinter = GetDefaultPrinter();
    const std::string list = GetPrinterNames();
    LogMessage(kLogInfo, "Default printer: " + defaultPrinter);
    LogMessage(kLogInfo, "List of printers: " + list);
    const PrinterChoices choices = printerChoices(list, defaultPrinter);
    for (const std::string& entry : choices.entries) rt::rtGadgetAddItem(combo, -1, entry);
    if (choices.selected >= 0) rt::rtGadgetSetState(combo, choices.selected);
    rt::rtGadgetFocus(combo);

    // Print and Return choose; Cancel, Escape and the close box do not.
    bool confirmed = false;
    WindowLoop loop(window);
    const auto choose = [&] {
        confirmed = true;
        loop.end();
    };
    loop.onEvent(confirm, [&](int) { choose(); })
        .onEvent(cancel, [&](int) { loop.end(); })
        .onKey(kKeyReturn, kReturnItem, choose)
        .onKey(kKeyEscape, kEscapeItem, [&] { loop.end(); });
    loop.run();
    const std::string chosen = confirmed ? rt::rtGadgetGetText(combo) : std::string();
    rt::rtWindowClose(window);
    return chosen;
}

}  // namespace kv::client
