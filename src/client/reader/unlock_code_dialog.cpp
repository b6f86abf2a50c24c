/*
 * Runs a modal password window and returns the cleaned code typed into it. SdkGuiDialog opens the
 * window, a WindowLoop waits until it is ended, and the text is then read from the field while the
 * dialog still exists. An empty result can mean Escape, a failed opening or an empty field, and
 * the caller cannot tell these apart.
 */
#include "client/reader/unlock_code_dialog.h"

#include "client/reader/identity_info.h"
#include "client/reader/sdkgui_dialog.h"
#include "client/toolkit/window_loop.h"
#include "foundation/secret_text.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr int64_t kEscapeItem = 998;
constexpr int64_t kReturnItem = 999;

}  // namespace

std::string askUnlockCode(const std::string& title, const std::string& prompt,
                          int64_t /*parentWindow*/) {
    SdkGuiDialog dialog("password", {prompt});
    const int64_t window = dialog.window();
    if (!window) return "";
    rt::rtWindowSetColor(window, 0xFFFFFF);
    dialog.setColours("txtEnter", 0x222222, 0xFFFFFF);
    dialog.setPicture("imgPass", "padlock");
    rt::rtWindowSetTitle(window, title);
    rt::rtWindowStayOnTop(window, 1);
    dialog.refresh();
    const int64_t input = dialog.gadget("strEnter");
    const int64_t ok = dialog.gadget("btnOk");
    rt::rtGadgetFocus(input);
    // OK and Return take what was typed, and so does the close box; Escape cancels.
    bool cancelled = false;
    // Declared after dialog, so it is destroyed before the window it runs on.
    WindowLoop loop(window);
    loop.onEvent(ok, [&loop](int) { loop.end(); })
        .onKey(kKeyEscape, kEscapeItem,
               [&] {
                   cancelled = true;
                   loop.end();
               })
        .onKey(kKeyReturn, kReturnItem, [&loop] { loop.end(); });
    loop.run();
    if (cancelled) {
        rt::rtGadgetSetText(input, "");
        return "";
    }
    // The field is read before it is emptied, and both happen before dialog closes the window on
    // return.
    SecretText typed(rt::rtGadgetGetText(input));
    rt::rtGadgetSetText(input, "");
    return cleanUnlockCode(typed.str());
}

}  // namespace kv::client
