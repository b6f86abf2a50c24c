// The printer choice window of printing.h.
#include "client/reader/identity_dialog.h"
#include "client/reader/printing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/text_utils.h"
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

// Its font is never set: the window's gadgets keep the platform's default font.
GadgetLayout printerWindowLayout;

int64_t named(int64_t gadget, const char* name) {
    if (gadget) rt::rtGadgetSetName(gadget, name);
    return gadget;
}

}  // namespace

std::string PrinterSelectionWindow(const std::string& windowTitle, const std::string& promptText,
                                   const std::string& confirmText, const std::string& cancelText,
                                   int64_t parentWindow) {
    const int64_t window = OpenScaledWindow(
        printerWindowLayout, 1, 1, 373, 100, windowTitle,
        rt::kWindowTool | rt::kWindowWindowCentered | rt::kWindowTitleBar | rt::kWindowSystemMenu,
        parentWindow > 0 ? GetNativeWindow(parentWindow) : 0);
    if (!window) return GetDefaultPrinter();
    printerWindowLayout.window = window;
    named(ScaledTextGadget(printerWindowLayout, 64, 5, 305, 20, promptText, 0), "txtPrinterPrompt");
    const int64_t combo =
        named(ScaledComboBoxGadget(printerWindowLayout, 64, 25, 296, 26, 0), "cmbPrinter");
    const int64_t confirm =
        named(ScaledButtonGadget(printerWindowLayout, 64, 65, 105, 25, confirmText, 0), "btnPrint");
    const int64_t cancel = named(
        ScaledButtonGadget(printerWindowLayout, 255, 65, 105, 25, cancelText, 0), "btnCancel");
    const int64_t picture = imageOnBackground("printer", rt::rtWindowGetColor(window) & 0xFFFFFF);
    named(ScaledImageGadget(printerWindowLayout, 8, 17, 48, 48, picture, 0), "imgPrinter");
    if (picture) rt::rtImageFree(picture);

    const std::string defaultPrinter = GetDefaultPrinter();
    const std::string list = GetPrinterNames();
    LogMessage(kLogInfo, "Default printer: " + defaultPrinter);
    LogMessage(kLogInfo, "List of printers: " + list);
    const PrinterChoices choices = printerChoices(list, defaultPrinter);
    for (const std::string& entry : choices.entries) rt::rtGadgetAddItem(combo, -1, entry);
    if (choices.selected >= 0) rt::rtGadgetSetState(combo, choices.selected);
    rt::rtShortcutAdd(window, 27, kEscapeItem);
    rt::rtShortcutAdd(window, 13, kReturnItem);
    rt::rtGadgetFocus(combo);

    bool cancelled = false;
    for (;;) {
        const int type = rt::rtEventWait();
        if (type == rt::kEventGadget && rt::rtEventObject() == confirm) break;
        if (type == rt::kEventGadget && rt::rtEventObject() == cancel) {
            cancelled = true;
            break;
        }
        if (type == rt::kEventMenu && rt::rtEventMenuId() == kReturnItem) break;
        if ((type == rt::kEventMenu && rt::rtEventMenuId() == kEscapeItem) ||
            (type == rt::kEventCloseWindow && rt::rtEventWindow() == window) ||
            (type == rt::kEventNone && !rt::rtWindowIsValid(window))) {
            cancelled = true;
            break;
        }
        rt::rtSleepMs(1);
    }
    const std::string chosen = cancelled ? std::string() : rt::rtGadgetGetText(combo);
    rt::rtWindowClose(window);
    printerWindowLayout.window = 0;
    return chosen;
}

}  // namespace kv::client
