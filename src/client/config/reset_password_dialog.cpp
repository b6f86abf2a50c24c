#include "client/config/reset_password_dialog.h"

#include <memory>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/config/config_dialog_window.h"
#include "client/config/password_reset_request.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/email_checks.h"
#include "foundation/error_box.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kDefinition = "getconfig_ResetPassword";
constexpr int64_t kEscapeId = 778;
constexpr int64_t kReturnId = 779;

bool validAddress(const std::string& text) {
    const std::string trimmed = trimSpaces(text);
    return !trimmed.empty() && checkMailaddress(trimmed, false).empty();
}

// Sends the reset and waits for the worker while the windows keep being drawn. The request block
// is shared with the worker, so nothing here outlives it.
void sendReset(const ProxySettings& proxySettings, const std::string& address) {
    FrameServices& frame = frameServices();
    frame.ProgressWindowOpen(0, 200, 30, -1, "");
    const auto request = newPasswordResetRequest(address, proxySettings);
    if (!startPasswordReset(request)) {
        frame.ProgressWindowClose();
        ErrorBox(getConfig_Text(ConfigText::ResetFailed));
        return;
    }
    while (!request->done.load(std::memory_order_acquire)) {
        frame.ProgressWindowUpdate(0);
        // Clicks and keys that arrive meanwhile have no effect: the dialog's input is off.
        rt::rtEventWaitTimeout(100);
    }
    frame.ProgressWindowClose();
    showPasswordResetOutcome(request->resultCode.load(std::memory_order_relaxed));
}

}  // namespace

int ResetPasswordDialog(const ProxySettings& proxySettings, int64_t parentWindow,
                        const std::string& address) {
    const std::string offered = validAddress(address) ? address : std::string();
    // This dialog's two failure lines carry no procedure prefix.
    const ConfigDialogWindow opened = openConfigDialog(
        rt::rtDialogDefinition(kDefinition), kDefinition, parentWindow, nullptr, nullptr, 0, 0);
    if (!opened.window) return 0;
    const int64_t dialog = opened.dialog;
    const int64_t window = opened.window;

    const float scale = GetDisplayScale();
    const int64_t picture = rt::rtArtworkImage(-1, "padlock", scale > 1.5f ? 2 : 1);
    if (picture) {
        rt::rtImageResize(picture, int(48 * scale), int(53 * scale));
        rt::rtGadgetSetState(rt::rtDialogGadget(dialog, "imgPwd"), picture);
        rt::rtImageFree(picture);
    }
    const int64_t field = rt::rtDialogGadget(dialog, "strMail");
    const int64_t ok = rt::rtDialogGadget(dialog, "btnOK");
    const int64_t cancel = rt::rtDialogGadget(dialog, "btnCancel");
    rt::rtWindowSetTitle(window, getConfig_Text(ConfigText::ForgotPassword));
    rt::rtGadgetSetText(ok, getConfig_Text(ConfigText::Send));
    rt::rtGadgetSetText(cancel, getConfig_Text(ConfigText::Cancel));
    rt::rtGadgetSetText(rt::rtDialogGadget(dialog, "txtMail"),
                        getConfig_Text(ConfigText::EnterEmailToReset));
    rt::rtGadgetSetText(field, offered);
    rt::rtDialogRefresh(dialog);
    rt::rtShortcutAdd(window, 27, kEscapeId);
    rt::rtShortcutAdd(window, 13, kReturnId);
    rt::rtWindowHide(window, 0);
    rt::rtGadgetFocus(field);

    for (bool open = true; open;) {
        const int type = rt::rtEventWait();
        const int64_t object = rt::rtEventObject();
        const int64_t menu = rt::rtEventMenuId();
        const bool send = (type == rt::kEventGadget && object == ok &&
                           rt::rtEventSubType() == rt::kEventLeftClick) ||
                          (type == rt::kEventMenu && menu == kReturnId);
        if ((type == rt::kEventGadget && object == cancel &&
             rt::rtEventSubType() == rt::kEventLeftClick) ||
            (type == rt::kEventMenu && menu == kEscapeId) ||
            (type == rt::kEventCloseWindow && rt::rtEventWindow() == window) ||
            (type == rt::kEventNone && !rt::rtWindowIsValid(window))) {
            open = false;
        } else if (send) {
            const std::string typed = rt::rtGadgetGetText(field);
            if (!validAddress(typed)) {
                ErrorBox(getConfig_Text(ConfigText::EnterValidEmail));
                continue;
            }
            DisableWindowInput(window, 1);
            sendReset(proxySettings, typed);
            open = false;
        }
    }
    closeConfigDialog(opened);
    return 1;
}

}  // namespace kv::client
