/*
 * Asks for an e-mail address and has a worker send a password reset for it. ResetPasswordDialog
 * builds the window, runs its loop and closes it; a valid address leads from onSend to sendReset,
 * which starts the worker, keeps the progress window turning until the worker reports that it is
 * done and then shows the outcome. The request block is the only state shared with the worker, and
 * its atomic members carry the result back. Once a reset has been tried the dialog closes, whether
 * it succeeded or not.
 */
#include "client/config/reset_password_dialog.h"

#include <memory>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/tell_user.h"
#include "client/config/config_dialog_window.h"
#include "client/config/password_reset_request.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/email_checks.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kDefinition = "getconfig_ResetPassword";
constexpr int64_t kEscapeId = 778;
constexpr int64_t kReturnId = 779;

// checkMailaddress answers with a text, and an empty one means that it found no fault. Blanks at
// both ends are ignored for this test only; the caller's text keeps them.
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
        // The progress window goes before the message on this path as well, so the error is not
        // shown together with a busy display for work that never started.
        frame.ProgressWindowClose();
        tell::error(getConfig_Text(ConfigText::ResetFailed));
        return;
    }
    // Clicks and keys that arrive meanwhile have no effect: the dialog's input is off.
    waitWhileBusy([&request] { return request->done.load(std::memory_order_acquire); }, 100,
                  [&frame] { frame.ProgressWindowUpdate(0); });
    frame.ProgressWindowClose();
    // A relaxed load is enough here, because the acquire load of done that ended the wait comes
    // first. This relies on the worker storing resultCode before it sets done with release order.
    showPasswordResetOutcome(request->resultCode.load(std::memory_order_relaxed));
}

// The dialog over the wizard: Send (or Return) sends the reset for a valid address and closes;
// Cancel, Escape and the close box close without sending.
class ResetPasswordWindow {
  public:
    explicit ResetPasswordWindow(const ProxySettings& proxySettings)
        : proxySettings_(proxySettings) {}
    // Covers the paths that leave without an explicit close(). After one, close() finds an empty
    // record and does nothing.
    ~ResetPasswordWindow() { close(); }

    // False when the dialog could not be opened.
    bool build(int64_t parentWindow, const std::string& offered) {
        // This dialog's two failure lines carry no procedure prefix.
        opened_ = openConfigDialog(rt::rtDialogDefinition(kDefinition), kDefinition, parentWindow,
                                   nullptr, nullptr, 0, 0);
        if (!opened_.window) return false;
        const int64_t dialog = opened_.dialog;
        const float scale = GetDisplayScale();
        // The larger artwork is taken only above scale 1.5. The size is cut to whole pixels, so
        // scale 1.25 gives 60 by 66, the height being 66.25 before the cut.
        const int64_t picture = rt::rtArtworkImage(-1, "padlock", scale > 1.5f ? 2 : 1);
        if (picture) {
            rt::rtImageResize(picture, int(48 * scale), int(53 * scale));
            rt::rtGadgetSetState(rt::rtDialogGadget(dialog, "imgPwd"), picture);
            rt::rtImageFree(picture);
        }
        field_ = rt::rtDialogGadget(dialog, "strMail");
        ok_ = rt::rtDialogGadget(dialog, "btnOK");
        cancel_ = rt::rtDialogGadget(dialog, "btnCancel");
        rt::rtWindowSetTitle(opened_.window, getConfig_Text(ConfigText::ForgotPassword));
        rt::rtGadgetSetText(ok_, getConfig_Text(ConfigText::Send));
        rt::rtGadgetSetText(cancel_, getConfig_Text(ConfigText::Cancel));
        rt::rtGadgetSetText(rt::rtDialogGadget(dialog, "txtMail"),
                            getConfig_Text(ConfigText::EnterEmailToReset));
        rt::rtGadgetSetText(field_, offered);
        rt::rtDialogRefresh(dialog);
        return true;
    }

    void run() {
        WindowLoop loop(opened_.window);
        loop.onClick(ok_, [this, &loop] { onSend(loop); })
            .onKey(kKeyReturn, kReturnId, [this, &loop] { onSend(loop); })
            .onClick(cancel_, [&loop] { loop.end(); })
            .onKey(kKeyEscape, kEscapeId, [&loop] { loop.end(); });
        // The flag 0 makes the window visible. This happens after build() has filled the controls,
        // and before the focus is set on the address field.
        rt::rtWindowHide(opened_.window, 0);
        rt::rtGadgetFocus(field_);
        loop.run();
    }

    void close() {
        if (opened_.window) closeConfigDialog(opened_);
        // Emptying the record makes a second call harmless, which matters because
        // ResetPasswordDialog closes explicitly and the destructor calls this again.
        opened_ = ConfigDialogWindow{};
    }

  private:
    // Serves both the Send button and the Return key. An invalid address only brings a message and
    // leaves the dialog open with the text as typed.
    void onSend(WindowLoop& loop) {
        const std::string typed = rt::rtGadgetGetText(field_);
        if (!validAddress(typed)) {
            tell::error(getConfig_Text(ConfigText::EnterValidEmail));
            return;
        }
        // Input goes off before the wait, which keeps drawing windows and handling events;
        // otherwise a second click on Send could start another reset. It is not turned on again,
        // because the dialog ends right after.
        DisableWindowInput(opened_.window, 1);
        sendReset(proxySettings_, typed);
        loop.end();
    }

    // Held by reference, so the caller's proxy settings must live until the dialog has closed.
    const ProxySettings& proxySettings_;
    ConfigDialogWindow opened_;
    int64_t field_ = 0, ok_ = 0, cancel_ = 0;
};

}  // namespace

int ResetPasswordDialog(const ProxySettings& proxySettings, int64_t parentWindow,
                        const std::string& address) {
    ResetPasswordWindow dialog(proxySettings);
    // An address that fails the check is replaced by an empty field, so the user starts afresh
    // instead of correcting a faulty offer.
    if (!dialog.build(parentWindow, validAddress(address) ? address : std::string())) return 0;
    dialog.run();
    dialog.close();
    return 1;
}

}  // namespace kv::client
