// The printer choice window of printing.h.
#include "client/app/client_texts.h"
#include "client/app/tell_user.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/printing.h"
#include "client/toolkit/scaled_dialog.h"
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

}  // namespace

// Fills the combo box from the system's printer list, then runs its own loop until a handler ends
// it; the handlers only set the flag or end the loop, and the result is worked out afterwards.
std::string PrinterSelectionWindow(int64_t parentWindow) {
    const rt::DialogNode* definition = ScaledDialogDefinition("printerChoice");
    // Its font is never set: the window's gadgets keep the platform's default font.
    GadgetLayout layout;
    const int64_t window =
        definition ? OpenScaledDialog(layout, *definition, 0,
                                      parentWindow > 0 ? GetNativeWindow(parentWindow) : 0)
                   : 0;
    // The caller cannot tell this name from a chosen one, so the payment window goes on to print
    // with it.
    if (!window) return GetDefaultPrinter();
    layout.window = window;
    const auto gadgets = FillScaledDialog(layout, *definition);
    // A gadget the definition lacks gives 0, and the lookup adds nothing to the map.
    const auto take = [&](const char* name) {
        const auto it = gadgets.find(name);
        return it == gadgets.end() ? int64_t(0) : it->second;
    };
    const int64_t combo = take("cmbPrinter"), confirm = take("btnPrint"),
                  cancel = take("btnCancel");
    // The mask keeps the 24 colour bits of the window's background, on which the icon is drawn.
    const int64_t picture = imageOnBackground("printer", rt::rtWindowGetColor(window) & 0xFFFFFF);
    if (picture) {
        rt::rtGadgetSetState(take("imgPrinter"), picture);
        rt::rtImageFree(picture);
    }

    const std::string defaultPrinter = GetDefaultPrinter();
    const std::string list = GetPrinterNames();
    LogMessage(kLogInfo, "Default printer: " + defaultPrinter);
    LogMessage(kLogInfo, "List of printers: " + list);
    const PrinterChoices choices = printerChoices(list, defaultPrinter);
    // Added in the order of the vector, because choices.selected is a position in it and serves as
    // the combo box's row.
    for (const std::string& entry : choices.entries) rt::rtGadgetAddItem(combo, -1, entry);
    if (choices.selected >= 0) rt::rtGadgetSetState(combo, choices.selected);
    rt::rtGadgetFocus(combo);

    // Print and Return choose; Cancel, Escape and the close box do not.
    bool confirmed = false;
    WindowLoop loop(window);
    // Shared by the button and the Return key; without the flag, the end of the loop would look
    // the same as a cancel.
    const auto choose = [&] {
        confirmed = true;
        loop.end();
    };
    loop.onEvent(confirm, [&](int) { choose(); })
        .onEvent(cancel, [&](int) { loop.end(); })
        .onKey(kKeyReturn, kReturnItem, choose)
        .onKey(kKeyEscape, kEscapeItem, [&] { loop.end(); });
    loop.run();
    // Read while the window and its combo box still exist, so this must stay before the close. A
    // cancel gives "", on which PaymentRequestWindow::print returns without printing.
    const std::string chosen = confirmed ? rt::rtGadgetGetText(combo) : std::string();
    rt::rtWindowClose(window);
    // With no printer the list holds one empty entry; Print then prints nothing, and says why.
    if (confirmed && chosen.empty())
        tell::notice(GetMainText(MainText::SelectPrinter),
                     GetMainText(MainText::NoPrinterAvailable));
    return chosen;
}

}  // namespace kv::client
