/*
 * Runs a modal dialog that turns an address and a password into SMTP settings.
 * DisplayMailAssistant fills the texts, opens the dialog and then calls build, run and, if the
 * user accepted, take, all before it closes the window, because take reads the live controls. A
 * check passes through runCheck, which calls the detection and has interpretSmtpDetection turn the
 * returned text and code into values for the controls. Between a check and the acceptance those
 * values are kept nowhere but in the controls, so the caller gets whatever they hold at the end.
 */
#include "client/config/email_assistant.h"

#include <cmath>

#include "client/app/client_texts.h"
#include "client/app/tell_user.h"
#include "client/config/config_dialog_window.h"
#include "client/config/smtp_detection.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/language_tables.h"
#include "foundation/logger.h"
#include "foundation/secret_text.h"
#include "platform/gui/artwork.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {
namespace {

constexpr const char* kProc = "DisplayMailAssistant";
constexpr const char* kSource = "getSMTPSettings";

// The dialog's controls by their names in the definition.
struct AssistantGadgets {
    int64_t window, image, mail, password, check, server, username, useTls, ignoreSsl, ok, cancel;

    // Members are initialised in the order of their declaration above, so a new control goes at
    // the same position in both lists. In window(window) the outer name is the member and the
    // inner one the parameter.
    AssistantGadgets(int64_t dialog, int64_t window)
        : window(window),
          image(rt::rtDialogGadget(dialog, "imgSMTP")),
          mail(rt::rtDialogGadget(dialog, "strMail")),
          password(rt::rtDialogGadget(dialog, "strPassword")),
          check(rt::rtDialogGadget(dialog, "btnCheck")),
          server(rt::rtDialogGadget(dialog, "strServer")),
          username(rt::rtDialogGadget(dialog, "strUsername")),
          useTls(rt::rtDialogGadget(dialog, "chkUseTLS")),
          ignoreSsl(rt::rtDialogGadget(dialog, "chkIgnoreSSL")),
          ok(rt::rtDialogGadget(dialog, "btnOK")),
          cancel(rt::rtDialogGadget(dialog, "btnCancel")) {}
};

void showAssistantImage(int64_t gadget) {
    const float scale = GetDisplayScale();
    // Any scale above 1.0 asks for variant 2, which is then resized to 48 times the scale: 1.5
    // gives 72 by 72 pixels, 1.0 gives 48 by 48. Without an image the gadget is left as it is.
    const int64_t image = rt::rtArtworkImage(-1, "mail_assistant", scale > 1.0f ? 2 : 1);
    if (!image) return;
    const int side = static_cast<int>(std::lround(48.0 * scale));
    rt::rtImageResize(image, side, side);
    rt::rtGadgetSetState(gadget, image);
    rt::rtImageFree(image);
}

// Runs the detection for what the user typed and shows what it found.
void runCheck(const AssistantGadgets& g) {
    const std::string address = rt::rtGadgetGetText(g.mail);
    SecretText password(rt::rtGadgetGetText(g.password));
    // The Return key leads here as well as the button, so incomplete input ends quietly, before
    // any control is changed or disabled.
    if (address.empty() || password.str().empty() || address.find('@') == std::string::npos) return;
    // The server field shows the hosts being tried; after a failed Check it shows again what it
    // held before, never a status text that "Take it" would hand over as a server.
    const std::string shownServer = rt::rtGadgetGetText(g.server);
    rt::rtGadgetSetText(g.check, getSMTP_Text(SmtpText::PleaseWait));
    // The status callback handles events in the middle of the detection. Input is therefore
    // blocked first, or a second check could start inside the running one.
    DisableWindowInput(g.window, 1);

    SmtpDetectionProbe probe;
    // The detection is called directly from an event handler, so the window loop waits until it
    // returns. Handling pending events after each text gives the window a chance to show it.
    probe.status = [&g](const std::string& text) {
        rt::rtGadgetSetText(g.server, text);
        handlePendingEvents();
    };
    probe.allowWeakerSecurity = [] {
        return tell::ask(getSMTP_Text(SmtpText::Title),
                         getSMTP_Text(SmtpText::NoSecureLoginTryPlain), true);
    };
    int64_t found = 0;
    const std::string result = CURL_getSmtpSettings(address, address, password, &found, probe);

    // Undone before the outcome is looked at, so success and failure both leave a usable dialog
    // with its button text restored.
    DisableWindowInput(g.window, 0);
    rt::rtGadgetSetText(g.check, getSMTP_Text(SmtpText::Check));
    const MailAssistantOutcome outcome = interpretSmtpDetection(result, found);
    if (!outcome.found) {
        rt::rtGadgetSetText(g.server, shownServer);
        tell::info(getSMTP_Text(outcome.message));
        return;
    }
    rt::rtGadgetSetText(g.server, outcome.server);
    // The detection was given the address and no separate user name, so the address is also what
    // belongs beside the server it found.
    rt::rtGadgetSetText(g.username, address);
    rt::rtGadgetSetState(g.useTls, outcome.useTLS);
    rt::rtGadgetSetState(g.ignoreSsl, outcome.ignoreSSL);
    tell::info(getSMTP_Text(outcome.message));
}

// The dialog: Check (or Return) runs the detection for what was typed, "Take it" hands the
// fields over, Cancel, Escape and the close box leave the result as it was.
class MailAssistantWindow {
  public:
    explicit MailAssistantWindow(const ConfigDialogWindow& opened)
        : opened_(opened), g_(opened.dialog, opened.window) {}

    void build(const MailAssistantResult& result) {
        showAssistantImage(g_.image);
        rt::rtWindowSetTitle(opened_.window, getSMTP_Text(SmtpText::Title));
        rt::rtGadgetSetText(g_.mail, result.username);
        rt::rtGadgetSetText(g_.password, result.password);
        rt::rtDialogRefresh(opened_.dialog);
    }

    // True when the user took the fields.
    bool run() {
        // The handlers hold references to this local loop. That works because loop.run() returns
        // before the loop goes out of scope.
        WindowLoop loop(opened_.window);
        loop.onEvent(g_.check, [this](int) { runCheck(g_); })
            .onKey(kKeyReturn, kMailAssistantReturn, [this] { runCheck(g_); })
            .onKey(kKeyEscape, kMailAssistantEscape, [&loop] { loop.end(); })
            .onClick(g_.cancel, [&loop] { loop.end(); })
            .onClick(g_.ok, [this, &loop] {
                // Set nowhere else, so every other way of ending the loop makes run return false
                // and the caller's result stays untouched.
                taken_ = true;
                loop.end();
            });
        rt::rtGadgetFocus(g_.mail);
        loop.run();
        return taken_;
    }

    // Needs the dialog still open. It copies the controls without checking them, so an empty
    // server field gives an empty server.
    void take(MailAssistantResult& result) const {
        result.ignoreSSL = rt::rtGadgetGetState(g_.ignoreSsl);
        result.useTLS = rt::rtGadgetGetState(g_.useTls);
        result.username = rt::rtGadgetGetText(g_.username);
        result.server = rt::rtGadgetGetText(g_.server);
        result.password = rt::rtGadgetGetText(g_.password);
    }

  private:
    const ConfigDialogWindow opened_;
    const AssistantGadgets g_;
    bool taken_ = false;
};

}  // namespace

// Only a code of exactly 1 counts as success, and then the text is a server with an optional
// five-character tag. "host:587[TLS]" becomes server "host:587" with TLS on, "host[ERR]" becomes
// "host" with TLS on and SSL errors ignored, and a plain "host" leaves both at 0. With any other
// code the text is only searched for "denied" to choose the message.
MailAssistantOutcome interpretSmtpDetection(const std::string& result, int64_t found) {
    MailAssistantOutcome outcome;
    if (found != 1) {
        outcome.message = result.find("denied") != std::string::npos ? SmtpText::LoginFailed
                                                                     : SmtpText::DetectionFailed;
        return outcome;
    }
    outcome.found = true;
    outcome.message = SmtpText::DetectionSucceeded;
    outcome.server = result;
    if (result.ends_with("[TLS]")) {
        outcome.server.resize(result.size() - 5);
        outcome.useTLS = 1;
    } else if (result.ends_with("[ERR]")) {
        outcome.server.resize(result.size() - 5);
        outcome.useTLS = 1;
        outcome.ignoreSSL = 1;
    }
    return outcome;
}

int DisplayMailAssistant(MailAssistantResult& result, const std::string& language,
                         int64_t parentWindow) {
    // Has to come before the definition is filled, because the texts inserted below are taken from
    // the group loaded here.
    if (!language.empty()) getSMTP_LoadLanguage(language);
    const std::string xml =
        insertLanguageTexts(getSMTPLanguageGroup(), rt::rtDialogDefinition("getSMTP"), '~');
    const ConfigDialogWindow opened =
        openConfigDialog(xml, "getSMTP", parentWindow, kProc, kSource, logTag(60), logTag(75));
    if (!opened.window) return 0;
    MailAssistantWindow assistant(opened);
    assistant.build(result);
    // Cancelling skips take but still ends in 1, so the return value tells the caller that the
    // dialog was shown, not that anything was accepted.
    if (assistant.run()) assistant.take(result);
    closeConfigDialog(opened);
    return 1;
}

}  // namespace kv::client
