/*
 * Runs the program's settings dialog, from the password check through filling the window to saving
 * what was typed. openSettingsDialogGuarded creates one SettingsDialog, whose build() makes the
 * gadgets and shows the stored values, whose run() answers events and whose close() removes the
 * window. Save collects the gadgets with read() and hands them to saveSettingsDialog, while the
 * account and identity buttons open a short session through connect and end it through disconnect.
 * Proxy, mail assistant, unlock code and identity display are reached through the replaceable
 * functions in peers.
 */
#include "client/config/settings_dialog.h"

#include <map>
#include <memory>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_reset.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/session_prologue.h"
#include "client/app/tell_user.h"
#include "client/app/update_check.h"
#include "client/config/settings_dialog_values.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/scaled_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "transport/smtp_delivery.h"

namespace kv::client {

namespace {

// No window: labels keep the toolkit's own background and nothing is anchored to a right edge.
constexpr int64_t kNoWindow = -99999999;
// Position of the e-mail tab in the panel, compared with the panel's state in onTabChosen. It has
// to follow the order of the tabs in the dialog definition.
constexpr int kEmailTab = 3;
constexpr int64_t kEscapeId = 778;

// ---- the dialogs of the buttons until the windows module installs its own ----

void proxyDialogMissing(ProxySettings&, int64_t) {
    tell::notice(GetMainText(MainText::ConfigurationTitle),
                 GetMainText(MainText::ProxyDialogNotAvailable));
}

// Leaves the answer untouched, so its server stays empty and onMailAssistant changes no field.
void mailAssistantMissing(SettingsMailAssistantAnswer&, const std::string&, int64_t) {
    tell::notice(GetMainText(MainText::ConfigurationTitle),
                 GetMainText(MainText::MailAssistantNotAvailable));
}

std::string unlockCodeMissing(const std::string&, const std::string&, int64_t) {
    tell::notice(GetMainText(MainText::ConfigurationTitle),
                 GetMainText(MainText::UnlockCodeNotAvailable));
    // The empty code reads as a cancelled question in onRequestIdentity, which then sends no
    // request.
    return "";
}

int identityDialogMissing(const std::string& identityJson, int64_t) {
    tell::info(identityJson);
    return 0;
}

SettingsDialogPeers builtInPeers() {
    return {proxyDialogMissing, mailAssistantMissing, unlockCodeMissing, identityDialogMissing};
}

// Shared by every settings dialog of the process. It starts with the built-in functions, and
// setSettingsDialogPeers puts a built-in in place of any empty entry, so the dialog calls the
// entries without testing them.
SettingsDialogPeers peers = builtInPeers();

bool askYesNo(MainText title, MainText text) {
    return tell::ask(GetMainText(title), GetMainText(text));
}

// ---- the dialog ----

// One open settings dialog: its window, its gadgets and the working copies of what its peers
// edit before Save takes them.
class SettingsDialog {
  public:
    // Opens the window over `parentWindow` and fills it; false when no window could be opened.
    bool build(int64_t parentWindow);
    // Answers the gadgets until Save, Cancel, the close box or a reset ends the dialog.
    void run();
    void close();

  private:
    // 0 means that no window is open; close() relies on this.
    int64_t window = 0;
    GadgetLayout layout;
    // Set once in build(). When true, the e-mail and signature tabs are not shown and the mail
    // assistant does not open by itself.
    bool reduced = false;
    // Working copy that the proxy dialog edits. The account check and the identity request already
    // connect through it, but the stored settings get it only through read() and Save, so Cancel
    // drops it.
    ProxySettings proxyCopy;
    SettingsMailAssistantAnswer assistant;
    // Exists only while run() is active. The handlers end the dialog through it, so they must not
    // be called outside that time.
    std::unique_ptr<WindowLoop> loop;

    // Gadget ids, filled by takeGadgets; 0 stands for a name that the built dialog does not have.
    int64_t save = 0, cancel = 0, panel = 0;
    // Account and identity-file tabs.
    int64_t username = 0, password = 0, providerName = 0, resetConfiguration = 0, proxySettings = 0,
            checkAccount = 0, commAddress = 0;
    int64_t showIdentity = 0, requestIdentity = 0, deleteIdentity = 0, startAuthentication = 0;
    // Program tab.
    int64_t language = 0, protection1 = 0, protection2 = 0, protection3 = 0, localPassword = 0,
            localPasswordRepeat = 0, keyFileFolder = 0, keyFileCaption = 0, keyFileButton = 0,
            version = 0, updateCheck = 0;
    // E-mail and signature tabs.
    int64_t systemMailer = 0, smtpServer = 0, smtpPort = 0, smtpTls = 0, senderAddress = 0,
            returnAddress = 0, smtpUsername = 0, smtpPassword = 0, copyToSender = 0,
            mailAssistant = 0, testMail = 0, copyTo = 0, signature = 0;

    // The gadgets that have no use while the system mailer sends the mail. The system mailer box
    // itself is left out, since otherwise it could not be unticked again.
    std::vector<int64_t> mailGadgets() const {
        return {smtpServer,   smtpPort,     smtpTls,      senderAddress, returnAddress,
                smtpUsername, smtpPassword, copyToSender, mailAssistant, testMail};
    }

    void takeGadgets(const std::map<std::string, int64_t>& gadgets);
    void showValues(const SettingsDialogValues& v);
    void showProtection(ProtectionChoice protection);
    void fillLanguages(const std::string& code);
    std::string selectedLanguage() const;
    SettingsDialogValues read() const;
    void answerGadgets();

    void applySystemMailer();
    void protectionClicked();
    void onSave();
    void onCheckAccount();
    void onRequestIdentity();
    void onDeleteIdentity();
    void onShowIdentity();
    void onResetConfiguration();
    void onProxySettings();
    void onMailAssistant();
    void onTestMail();
    void onTabChosen();
    void onSenderAddressChanged();
};

// Adds one item per language code, in the order of the codes, so that an item's position equals
// the index of its code. A code without a name gets an empty item to keep the two in step, and an
// unknown code leaves nothing selected.
void SettingsDialog::fillLanguages(const std::string& code) {
    const LanguageGroup& group = mainLanguageGroup();
    rt::rtGadgetClearItems(language);
    int selected = -1;
    for (size_t i = 0; i < group.languageCodes.size(); ++i) {
        rt::rtGadgetAddItem(language, -1,
                            i < group.languageNames.size() ? group.languageNames[i] : "");
        if (group.languageCodes[i] == code) selected = int(i);
    }
    if (selected > -1) rt::rtGadgetSetState(language, selected);
}

// Goes back from the displayed name to its code; the first equal name wins. The result is empty
// when nothing is selected or the text matches no name.
std::string SettingsDialog::selectedLanguage() const {
    const LanguageGroup& group = mainLanguageGroup();
    const std::string shown = rt::rtGadgetGetText(language);
    for (size_t i = 0; i < group.languageCodes.size() && i < group.languageNames.size(); ++i)
        if (group.languageNames[i] == shown) return group.languageCodes[i];
    return "";
}

// Collects the gadgets as they stand, disabled and hidden ones included, so switching the system
// mailer on does not lose the SMTP fields. Nothing is checked here; that is left to
// saveSettingsDialog.
SettingsDialogValues SettingsDialog::read() const {
    SettingsDialogValues v;
    v.username = rt::rtGadgetGetText(username);
    v.password = rt::rtGadgetGetText(password);
    v.commAddress = rt::rtGadgetGetText(commAddress);
    // The proxy has no gadgets of its own in this window, so its values come from the working
    // copy.
    v.proxy = proxyCopy;
    v.language = selectedLanguage();
    // The key-file option is read although showProtection hides it. A stored key-file protection
    // therefore survives a Save in which the user did not touch the protection options.
    if (rt::rtGadgetGetState(protection2) == 1)
        v.protection = ProtectionChoice::Password;
    else if (rt::rtGadgetGetState(protection3) == 1)
        v.protection = ProtectionChoice::KeyFile;
    else
        v.protection = ProtectionChoice::None;
    v.localPassword = rt::rtGadgetGetText(localPassword);
    v.localPasswordRepeat = rt::rtGadgetGetText(localPasswordRepeat);
    v.keyFileFolder = rt::rtGadgetGetText(keyFileFolder);
    v.useSystemMailer = rt::rtGadgetGetState(systemMailer);
    v.smtpServer = rt::rtGadgetGetText(smtpServer);
    v.smtpPort = rt::rtGadgetGetText(smtpPort);
    v.useTLS = rt::rtGadgetGetState(smtpTls);
    v.senderAddress = rt::rtGadgetGetText(senderAddress);
    v.returnAddress = rt::rtGadgetGetText(returnAddress);
    v.smtpUsername = rt::rtGadgetGetText(smtpUsername);
    v.smtpPassword = rt::rtGadgetGetText(smtpPassword);
    v.copyToSender = rt::rtGadgetGetState(copyToSender);
    v.signature = rt::rtGadgetGetText(signature);
    return v;
}

// Reads the box rather than the settings, so it serves both the first display and every later
// click.
void SettingsDialog::applySystemMailer() {
    const int disable = rt::rtGadgetGetState(systemMailer) == 1 ? 1 : 0;
    for (int64_t gadget : mailGadgets()) rt::rtGadgetDisable(gadget, disable);
}

// All dependent fields are turned off first and then only those of the chosen option turned on, so
// nothing of the previous choice stays enabled. Any state other than the password option ends with
// the first option checked.
void SettingsDialog::protectionClicked() {
    for (int64_t gadget : {localPassword, localPasswordRepeat, keyFileFolder, keyFileButton})
        rt::rtGadgetDisable(gadget, 1);
    if (rt::rtGadgetGetState(protection2) == 1) {
        rt::rtGadgetSetState(protection2, 1);
        rt::rtGadgetDisable(localPassword, 0);
        rt::rtGadgetDisable(localPasswordRepeat, 0);
    } else {
        rt::rtGadgetSetState(protection1, 1);
    }
}

void SettingsDialog::onSave() {
    const SettingsDialogValues values = read();
    // Passed on to the save so that it knows whether the customisation leaves the SMTP fields to
    // the user.
    const bool smtpTaken = program().customisation.DisableSMTP == 0;
    const SettingsSaveOutcome outcome = saveSettingsDialog(values, smtpTaken);
    // Messages are shown before the result is looked at, because each outcome can carry some. The
    // note about the local password is information; the others are reported as failures.
    for (MainText text : outcome.messages) {
        if (text == MainText::LocalPasswordInvalidAfterChange)
            tell::info(GetMainText(text));
        else
            tell::failure(GetMainText(text));
    }
    if (outcome.result == SettingsSaveResult::NotWritten) {
        // The file on disk and the settings in memory are as before; the dialog stays open so
        // that nothing typed is lost.
        tell::failure(outcome.saveCode);
        return;
    }
    // Only a completed save ends the loop. With any result other than Saved the dialog stays open,
    // so the user can correct the fields the messages were about.
    if (outcome.result == SettingsSaveResult::Saved) {
        proxyCopy = program().settings.proxy;
        loop->end();
    }
}

// Opens a session for the provider of the settings with the given account, through the dialog's
// proxy choice, and logs in. The session (also after a failed login), 0 when none was made.
int64_t connect(const ProxySettings& proxy, const std::string& user, const std::string& password,
                const std::string& identityFile, bool* loggedIn) {
    *loggedIn = false;
    const ClientSettings& s = program().settings;
    const int64_t session =
        callNewSession(s.kessvoServer, s.kessvoProviderData, user, password, identityFile);
    // Stored even when it is 0, so the program never keeps an older session number after a failed
    // attempt.
    program().session = session;
    if (session == 0) {
        tell::lastFailure();
        return 0;
    }
    callSetAppData(session, kApplicationName, kVersionConstant);
    ResolvedProxy resolved;
    // The proxy is resolved for the provider's server with the choice passed in, not the stored
    // one. That lets the user try a proxy before saving it.
    frameServices().getProxyForUrl(s.kessvoServer, resolved, proxy);
    // A refused proxy is reported but does not stop the attempt; the login below decides whether
    // the connection works.
    if (callSetProxy(session, resolved.proxy, resolved.username, resolved.password) == 0)
        tell::lastFailure();
    if (program().library.kessvoLogin(session) == 0) {
        tell::lastFailure();
        // The session is returned despite the failed login, because the caller still has to free
        // it through disconnect.
        return session;
    }
    *loggedIn = true;
    return session;
}

// Accepts 0, so callers can pass on whatever connect returned. The program's session is cleared
// only while it still names this one, so a session opened by other code in the meantime is not
// forgotten.
void disconnect(int64_t session) {
    if (session == 0) return;
    program().library.kessvoLogout(session);
    program().library.kessvoFreeSession(session);
    if (program().session == session) program().session = 0;
}

// Tests the user name and password as typed, before any Save, together with the proxy copy.
void SettingsDialog::onCheckAccount() {
    bool loggedIn = false;
    const int64_t session =
        connect(proxyCopy, rt::rtGadgetGetText(username), rt::rtGadgetGetText(password),
                identityFileForSession(), &loggedIn);
    if (loggedIn) {
        // The name the library reports after login can differ from the one typed. It then replaces
        // both the setting in memory and the field, so that a later Save does not bring the typed
        // form back.
        const std::string name = kessvoGetUsernameStr(session);
        if (!name.empty() && name != program().settings.kessvoUsername) {
            program().settings.kessvoUsername = name;
            rt::rtGadgetSetText(username, name);
        }
        tell::info(GetMainText(MainText::SettingsValidated));
    }
    disconnect(session);
}

// Logs in with the stored account rather than the typed one and without an identity file, then
// asks for the unlock code. A failed login therefore never leads to the question.
void SettingsDialog::onRequestIdentity() {
    bool loggedIn = false;
    const int64_t session = connect(proxyCopy, program().settings.kessvoUsername,
                                    program().settings.kessvoPassword, "", &loggedIn);
    bool success = false;
    if (loggedIn) {
        const std::string code = peers.askUnlockCode(GetMainText(MainText::UnlockCode),
                                                     GetMainText(MainText::EnterUnlockCode), -1);
        // An empty code means the user gave none; the request is skipped without a message.
        if (!code.empty()) {
            // Both converted texts are named variables because the library call receives pointers
            // into them, which must stay valid until it returns.
            const std::u16string target = toKessvoText(program().identityFile);
            const std::u16string unlock = toKessvoText(code);
            if (program().library.kessvoRequestIdentityFile(session, target.c_str(), 1,
                                                            unlock.c_str()) == 0)
                tell::lastFailure();
            else
                success = true;
        }
    }
    // The session is ended before the success message, so it does not stay open while the user
    // reads.
    disconnect(session);
    if (success) tell::info(GetMainText(MainText::IdentityFileActivated));
}

void SettingsDialog::onDeleteIdentity() {
    // A negative size or a folder counts as no file. A file of 0 bytes passes and can be deleted,
    // whereas onShowIdentity asks for more than 0 bytes.
    if (rt::fileSize(program().identityFile) < 0 || rt::isFolder(program().identityFile)) {
        tell::failure(GetMainText(MainText::NoIdentityFile));
        return;
    }
    if (!askYesNo(MainText::AreYouSure, MainText::ConfirmDeleteIdentityFile)) return;
    if (callRemoveIdentityFile(program().identityFile) == 0) tell::lastFailure();
}

void SettingsDialog::onShowIdentity() {
    const std::u16string path = toKessvoText(program().identityFile);
    const bool hasFile =
        rt::fileSize(program().identityFile) > 0 && !rt::isFolder(program().identityFile);
    // The library takes the address of the path as a number, so path has to live until the call
    // below is over. Without a usable file the number is 0 and no path is passed.
    const int64_t handle = hasFile ? int64_t(reinterpret_cast<intptr_t>(path.c_str())) : 0;
    const std::string json = kessvoGetIdentityStr(handle);
    if (json.empty())
        tell::lastFailure();
    else
        peers.displayIdentity(json, -1);
}

void SettingsDialog::onResetConfiguration() {
    if (!askYesNo(MainText::AreYouSure, MainText::ResetConfigurationExplained)) return;
    // The dialog takes no input while the reset runs, so no other button can work on settings that
    // are being removed.
    DisableWindowInput(window, 1);
    ResetClientIdentity(0);
    // Back only when the identity file could not be removed (the reason has been shown).
    DisableWindowInput(window, 0);
    rt::rtWindowActivate(window);
    loop->end();
}

void SettingsDialog::onProxySettings() {
    // The peer changes proxyCopy directly. This window is given as the parent and activated again
    // afterwards, so the keys come back to it.
    peers.proxyDialog(proxyCopy, window);
    rt::rtWindowActivate(window);
}

void SettingsDialog::onMailAssistant() {
    // A fresh record each time: an earlier result the user did not take again must not come
    // back over what is typed now.
    assistant = SettingsMailAssistantAnswer{};
    assistant.username = rt::rtGadgetGetText(smtpUsername);
    assistant.password = rt::rtGadgetGetText(smtpPassword);
    peers.mailAssistant(assistant, program().settings.language, window);
    // An empty server means that the assistant gave no result, so the fields keep what the user
    // typed.
    if (assistant.server.empty()) return;
    rt::rtGadgetSetText(smtpUsername, assistant.username);
    rt::rtGadgetSetText(smtpServer, assistant.server);
    // The port is emptied so that one typed for an earlier server is not combined with the new
    // server.
    rt::rtGadgetSetText(smtpPort, "");
    rt::rtGadgetSetText(smtpPassword, assistant.password);
    rt::rtGadgetSetText(senderAddress, assistant.username);
    rt::rtGadgetSetState(smtpTls, assistant.useTLS);
    rt::rtGadgetSetText(copyTo,
                        GetMainTextEx(MainText::CopyToUsername, "USERNAME", assistant.username));
    // Goes straight into the program's settings, since read() has no gadget to take it from. It
    // applies from now on, even before Save.
    program().settings.ignoreSSLError = assistant.ignoreSSL;
}

// Sends a message from the typed sender address to that same address, using the fields as they
// stand. The loop repeats the attempt after the user has accepted a certificate or agreed to go
// without TLS, and ends with a success or error message.
void SettingsDialog::onTestMail() {
    if (trimSpaces(rt::rtGadgetGetText(smtpServer)).empty()) {
        // Nothing to test without a server: ask for the account as sending does, through the
        // assistant, instead of showing the transfer library's complaint about an empty address.
        tell::info(GetMainText(MainText::SmtpExplained));
        onMailAssistant();
        if (trimSpaces(rt::rtGadgetGetText(smtpServer)).empty()) return;
    }
    // Each pass reads the gadgets and the certificate setting again; this is how a changed answer
    // from the previous pass takes effect.
    for (;;) {
        const std::string portText = rt::rtGadgetGetText(smtpPort);
        const std::string server = testMailServer(rt::rtGadgetGetText(smtpServer), portText);
        std::string errorText;
        // The port is judged before anything is sent. A text that is no valid port gets its own
        // message, and 465 is refused with the note that it is outdated, so neither reaches
        // CURL_SendMail.
        if (!portFieldValid(portText)) {
            errorText = GetMainText(kTextNoPortNumber);
        } else if (portFieldValue(portText) == 465) {
            errorText = GetMainText(MainText::Port465Outdated);
        } else {
            SmtpMail mail;
            mail.message.fromName = program().settings.kessvoSenderName;
            mail.message.fromAddress = rt::rtGadgetGetText(senderAddress);
            mail.message.replyToAddress = rt::rtGadgetGetText(returnAddress);
            mail.message.to = rt::rtGadgetGetText(senderAddress);
            mail.message.subject = "kessvo client test message";
            mail.message.body = "This is a test message from your kessvo client";
            mail.user = rt::rtGadgetGetText(smtpUsername);
            mail.password = rt::rtGadgetGetText(smtpPassword);
            mail.server = server;
            mail.ignoreSslErrors = program().settings.ignoreSSLError;
            mail.useTls = rt::rtGadgetGetState(smtpTls) == 1 ? 1 : 0;
            // An empty text means that the mail was sent; anything else describes the failure and
            // is classified below.
            errorText = CURL_SendMail(mail, nullptr, nullptr);
        }
        if (errorText.empty()) {
            tell::info(GetMainTextEx(MainText::TestEmailSent, "EMAIL",
                                     rt::rtGadgetGetText(senderAddress)));
            return;
        }
        const SendFailure failure = classifySendFailure(errorText);
        // Agreeing sets ignoreSSLError, which the next pass copies into the mail. Declining falls
        // through to the error message.
        if (failure == SendFailure::Certificate && askTrustServerCertificate(server) == 1) continue;
        if (failure == SendFailure::NoTls && askFallbackWithoutTls() == 1) {
            // Unticking the box is what changes the next attempt: useTls is read from it, so a
            // first pass with 1 is followed by one with 0. The user also sees the change, and Save
            // will store it.
            rt::rtGadgetSetState(smtpTls, 0);
            continue;
        }
        tell::error(GetMainText(MainText::EmailSendingError) + "\n\n" + errorText);
        return;
    }
}

// Offers the assistant when the user comes to the e-mail tab without a server. The system mailer
// is judged by the stored setting, not by the box, so a box ticked but not yet saved does not hold
// the assistant back.
void SettingsDialog::onTabChosen() {
    if (!reduced && rt::rtGadgetGetState(panel) == kEmailTab &&
        rt::rtGadgetGetText(smtpServer).empty() && program().settings.useSystemMailer == 0)
        onMailAssistant();
}

void SettingsDialog::onSenderAddressChanged() {
    rt::rtGadgetSetText(copyTo, GetMainTextEx(MainText::CopyToUsername, "USERNAME",
                                              rt::rtGadgetGetText(senderAddress)));
}

void SettingsDialog::answerGadgets() {
    // The loop must already exist, so run() creates it before calling this. The handlers capture
    // the dialog itself, which outlives the loop.
    WindowLoop& l = *loop;
    l.onClick(systemMailer, [this] { applySystemMailer(); });
    l.onClick(save, [this] { onSave(); });
    l.onClick(cancel, [this] { loop->end(); });
    // Escape is Cancel, as in the program's other dialogs.
    l.onKey(kKeyEscape, kEscapeId, [this] { loop->end(); });
    l.onClick(updateCheck, [] { CheckForUpdate(1); });
    l.onClick(mailAssistant, [this] { onMailAssistant(); });
    l.onClick(checkAccount, [this] { onCheckAccount(); });
    l.onClick(deleteIdentity, [this] { onDeleteIdentity(); });
    l.onClick(requestIdentity, [this] { onRequestIdentity(); });
    l.onClick(showIdentity, [this] { onShowIdentity(); });
    l.onClick(resetConfiguration, [this] { onResetConfiguration(); });
    l.onClick(startAuthentication, [] { OpenPortal("phpAuthForm.php"); });
    l.onClick(testMail, [this] { onTestMail(); });
    l.onClick(proxySettings, [this] { onProxySettings(); });
    // All three options share one handler, which finds out from their states which one was chosen.
    for (int64_t protection : {protection1, protection2, protection3})
        l.onClick(protection, [this] { protectionClicked(); });
    // A server typed anew has not been trusted yet.
    for (int64_t server : {smtpServer, smtpPort})
        l.onEvent(server, [](int subType) {
            if (subType == rt::kEventChange) program().settings.ignoreSSLError = 0;
        });
    l.onEvent(panel, [this](int subType) {
        if (subType == rt::kEventChange) onTabChosen();
    });
    l.onEvent(senderAddress, [this](int subType) {
        if (subType == rt::kEventChange) onSenderAddressChanged();
    });
}

// Returns false at several points, and the last of them comes after the window has been opened.
// The caller must therefore call close() after a failure too.
bool SettingsDialog::build(int64_t parentWindow) {
    const rt::DialogNode* definition = ScaledDialogDefinition("settings");
    if (definition == nullptr) return false;
    layout = sharedLayout;
    // A parent of -1 means none, so the window is centred on the screen instead of over another
    // window.
    const int centring = parentWindow == -1 ? rt::kWindowScreenCentered : rt::kWindowWindowCentered;
    window = OpenScaledDialog(layout, *definition, centring, GetNativeWindow(parentWindow));
    if (window == 0) return false;
    // Has to be known before the gadgets are made, because showTab reads it to decide which tabs
    // appear.
    reduced = settingsDialogReduced(commandLineMap(), program().customisation,
                                    IsComposeBlockedByPolicy() == 1);
    // Set only after the window has been opened and before the gadgets are filled in, as the
    // filling works from this layout.
    layout.window = kNoWindow;
    proxyCopy = program().settings.proxy;
    // The reduced dialogue keeps its mail gadgets, hidden, so that Save reads them as ever.
    const auto showTab = [this](const rt::DialogNode& tab) {
        const std::string name = tab.text("name");
        return !reduced || (name != "tabEmail" && name != "tabSignature");
    };
    takeGadgets(FillScaledDialog(layout, *definition, showTab));
    // A dialog without its Save gadget is treated as not built, since nothing entered in it could
    // be stored.
    if (save == 0) return false;
    SetLabelFont(panel, program().settings.fontSize);
    const SettingsDialogValues values = settingsDialogValues(program().settings);
    showValues(values);
    // Follows showValues, which fills the password and folder fields; this step then enables only
    // those that belong to the stored protection.
    showProtection(values.protection);
    fillLanguages(program().settings.language);
    // Switching the flag on and off again brings the window to the front without keeping it above
    // all others.
    rt::rtWindowStayOnTop(window, 1);
    rt::rtWindowStayOnTop(window, 0);
    // The window was shown before its gadgets were made, so the toolkit gave the focus to none:
    // keys would go nowhere, and the first Tab to the row of tabs. The first field takes them,
    // its name selected as Tab would leave it, so that typing replaces the name, not adds to it.
    rt::rtGadgetFocusAsTab(username);
    return true;
}

// Copies the ids from the name map into the members. The names must match the dialog definition
// exactly, because a misspelt one gives 0 without any message.
void SettingsDialog::takeGadgets(const std::map<std::string, int64_t>& gadgets) {
    const auto take = [&](const char* name) {
        const auto it = gadgets.find(name);
        return it == gadgets.end() ? int64_t(0) : it->second;
    };
    save = take(kSettingsSave);
    cancel = take(kSettingsCancel);
    panel = take(kSettingsPanel);
    username = take("strAccountUsername");
    password = take("strAccountPassword");
    providerName = take("txtProviderName");
    resetConfiguration = take("btnResetConfiguration");
    proxySettings = take("btnProxySettings");
    checkAccount = take("btnCheckAccount");
    commAddress = take("strCommAddress");
    showIdentity = take("btnShowIdentity");
    requestIdentity = take("btnRequestIdentity");
    deleteIdentity = take("btnDeleteIdentity");
    startAuthentication = take("btnStartAuthentication");
    language = take("cboLanguage");
    protection1 = take("cboProtection1");
    protection2 = take("cboProtection2");
    protection3 = take("cboProtection3");
    localPassword = take("strLocalPassword");
    localPasswordRepeat = take("strLocalPasswordRepeat");
    keyFileFolder = take("strKeyFileFolder");
    keyFileCaption = take("txtSelectStorageLocation");
    keyFileButton = take("btnKeyFileFolder");
    version = take("txtVersion");
    updateCheck = take("btnUpdateCheck");
    systemMailer = take("chkSystemMailer");
    smtpServer = take("strSmtpServer");
    smtpPort = take("strSmtpPort");
    smtpTls = take("chkSmtpTLS");
    senderAddress = take("strSenderAddress");
    returnAddress = take("strReturnAddress");
    smtpUsername = take("strSmtpUsername");
    smtpPassword = take("strSmtpPassword");
    copyToSender = take("chkCopyToSender");
    mailAssistant = take("btnMailAssistant");
    testMail = take("btnTestMail");
    copyTo = take("txtCopyTo");
    signature = take("edtSignature");
}

// Fills the gadgets from two sources: the account fields and the key-file folder come directly
// from the settings, the rest from the prepared values.
void SettingsDialog::showValues(const SettingsDialogValues& v) {
    const ClientSettings& s = program().settings;
    rt::rtGadgetSetText(username, s.kessvoUsername);
    rt::rtGadgetSetText(password, s.kessvoPassword);
    rt::rtGadgetSetText(providerName, s.kessvoProviderName);
    rt::rtGadgetSetText(commAddress, s.kessvoCommAddress);
    rt::rtGadgetSetText(localPassword, v.localPassword);
    rt::rtGadgetSetText(localPasswordRepeat, v.localPasswordRepeat);
    rt::rtGadgetSetText(keyFileFolder, s.useSecDrive);
    // Blanks are taken out of the version constant, so a text like "1 . 2" would be shown as
    // "1.2".
    std::string programVersionText;
    for (char c : std::string(kVersionConstant))
        if (c != ' ') programVersionText += c;
    // The library is asked for its version only when it is bound; otherwise that part of the text
    // stays empty and the dialog still opens.
    rt::rtGadgetSetText(
        version,
        GetMainTextEx(MainText::ProgramVersion, "VERSION", programVersionText + ".x86_64") + "\n" +
            GetMainTextEx(MainText::SdkVersion, "VERSION",
                          kessvoBound() ? kessvoVersionStr() : std::string()));
    rt::rtGadgetSetText(smtpServer, v.smtpServer);
    rt::rtGadgetSetText(smtpPort, v.smtpPort);
    rt::rtGadgetSetText(senderAddress, v.senderAddress);
    rt::rtGadgetSetText(returnAddress, v.returnAddress);
    rt::rtGadgetSetText(smtpUsername, v.smtpUsername);
    rt::rtGadgetSetText(smtpPassword, v.smtpPassword);
    rt::rtGadgetSetText(copyTo,
                        GetMainTextEx(MainText::CopyToUsername, "USERNAME", v.senderAddress));
    rt::rtGadgetSetState(copyToSender, v.copyToSender);
    rt::rtGadgetSetState(smtpTls, v.useTLS);
    rt::rtGadgetSetState(systemMailer, v.useSystemMailer);
    // Must follow the line above, because it reads the state of the box to enable or disable the
    // mail gadgets.
    applySystemMailer();
    if (!v.signature.empty()) rt::rtGadgetSetText(signature, v.signature);
    rt::rtGadgetSetColor(signature, rt::kColorBack, rt::rtColorRgb(235, 251, 215));
}

void SettingsDialog::showProtection(ProtectionChoice protection) {
    for (int64_t gadget : {localPassword, localPasswordRepeat, keyFileFolder, keyFileButton})
        rt::rtGadgetDisable(gadget, 1);
    // The key-file option and its gadgets are hidden for every kind of protection. When it is the
    // stored one, its state is still set below, and read() depends on that to keep it.
    for (int64_t gadget : {protection3, keyFileFolder, keyFileCaption, keyFileButton})
        rt::rtGadgetHide(gadget, 1);
    switch (protection) {
        case ProtectionChoice::KeyFile:
            rt::rtGadgetSetState(protection3, 1);
            rt::rtGadgetDisable(keyFileFolder, 0);
            rt::rtGadgetDisable(keyFileButton, 0);
            break;
        case ProtectionChoice::Password:
            rt::rtGadgetSetState(protection2, 1);
            rt::rtGadgetDisable(localPassword, 0);
            rt::rtGadgetDisable(localPasswordRepeat, 0);
            break;
        case ProtectionChoice::None:
            rt::rtGadgetSetState(protection1, 1);
            break;
    }
}

// Creates the loop first, since answerGadgets registers on it, and drops it at the end together
// with the handlers that refer to this dialog.
void SettingsDialog::run() {
    loop = std::make_unique<WindowLoop>(window);
    answerGadgets();
    loop->run();
    loop.reset();
}

// Works after a failed build as well as after a normal run. Resetting the number keeps a second
// call from closing the window again.
void SettingsDialog::close() {
    if (window != 0) rt::rtWindowClose(window);
    window = 0;
}

}  // namespace

// Returns a copy, so a caller can change one entry and hand the set back to setSettingsDialogPeers
// without losing the others.
SettingsDialogPeers settingsDialogPeers() {
    return peers;
}

// Each empty entry is replaced by its built-in function rather than by the one installed before. A
// set with only empty entries thus restores the initial state.
void setSettingsDialogPeers(const SettingsDialogPeers& replacement) {
    const SettingsDialogPeers builtIn = builtInPeers();
    peers.proxyDialog = replacement.proxyDialog ? replacement.proxyDialog : builtIn.proxyDialog;
    peers.mailAssistant =
        replacement.mailAssistant ? replacement.mailAssistant : builtIn.mailAssistant;
    peers.askUnlockCode =
        replacement.askUnlockCode ? replacement.askUnlockCode : builtIn.askUnlockCode;
    peers.displayIdentity =
        replacement.displayIdentity ? replacement.displayIdentity : builtIn.displayIdentity;
}

int askTrustServerCertificate(const std::string& server) {
    if (!tell::ask(GetMainText(MainText::CertificateErrorTitle),
                   GetMainTextEx(MainText::TrustServerCertificate, "SERVER", server)))
        return 0;
    // Set only after the user agreed and before the save, so that SaveSettings writes the new
    // value.
    program().settings.ignoreSSLError = 1;
    // The trust holds for this run either way; a file that could not take it must be told, or
    // the next start asks again without the user knowing why.
    if (const int code = SaveSettings(); code != 0) tell::failure(code);
    return 1;
}

int askFallbackWithoutTls() {
    // Only asks and changes no setting; the caller has to turn TLS off itself, as onTestMail does
    // with the box.
    return tell::ask(GetMainText(MainText::CertificateErrorTitle),
                     GetMainText(MainText::TlsNotSupportedTryPlain))
               ? 1
               : 0;
}

// False means that the program password check refused access. True means that it passed, even if
// the window then could not be built.
bool openSettingsDialogGuarded(int64_t parentWindow) {
    if (CheckProgramPassword() == 0) return false;
    SettingsDialog dialog;
    if (dialog.build(parentWindow)) dialog.run();
    // Called on both paths, because build() can fail with the window already open.
    dialog.close();
    return true;
}

// Returns 0 in every case, so the caller cannot tell from it whether the dialog was shown.
int kessvoConfig(int64_t parentWindow) {
    openSettingsDialogGuarded(parentWindow);
    return 0;
}

}  // namespace kv::client
