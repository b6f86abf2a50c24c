/*
 * Supplies the fallback entries of the frame's service table and composes the texts of its error
 * box. Callers reach an entry through frameServices(), which hands out one static table by
 * reference; it starts as defaultFrameServices() and installFrameServices overwrites it as a
 * whole. The fallbacks show plain boxes, write to the log or return a neutral result, and with a
 * display they pass progress and advertisements on to the windows module. The table has no lock,
 * so an installation must not run beside calls from other threads.
 */
#include "client/app/frame_services.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/message_texts.h"
#include "foundation/text_helpers.h"
#include "platform/gui/requesters.h"
#include "platform/process.h"

namespace kv::client {

namespace {

std::string statusLine(int64_t code) {
    return getErrorMessage(CatalogueText::StatusCode, "NO", std::to_string(code));
}

// BuildMessageBoxText and GetErrorHelpText take an empty result as the sign that the catalogue has
// no text for this code.
std::string errorText(int64_t code, const std::string& val1, const std::string& val2) {
    const std::string number = std::to_string(code);
    return getErrorMessage(code, "VAL1", val1, "VAL2", val2, "NO", number);
}

// A plain platform box with the same texts as the toolkit's error box.
int plainMessageBox(int64_t code, const std::string& text, const std::string& val1,
                    const std::string& val2) {
    std::string message, help;
    // A negative code is no catalogue number, so no text or help entry is looked up for it. val1
    // then carries the status code and val2 is not shown.
    if (code < 0) {
        message = BuildOwnTextMessage(text, val1);
        help = getErrorMessage(CatalogueText::NoAdditionalInformation);
    } else {
        message = BuildMessageBoxText(code, text, val1, val2);
        help = GetErrorHelpText(code, text, val1, val2);
    }
    frameMsgBox(
        getErrorMessage(CatalogueText::StatusBoxTitle),
        message + "\n\n" + getErrorMessage(CatalogueText::AdditionalInformation) + "\n" + help,
        rt::kMsgBoxOk | rt::kMsgBoxIconError);
    return 0;
}

int plainInfoBox(const std::string& text) {
    frameMsgBoxOk("Info", text);
    return 0;
}

// Without the password dialog only the silent check of an installation without a program
// password can pass.
int silentProgramPasswordCheck() {
    const ClientSettings& s = program().settings;
    // With a program password set the user would have to type it, which this fallback cannot ask
    // for, so it explains that and refuses.
    if (s.usePass == 1) {
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::ProgramPasswordDialogNotAvailable));
        return 0;
    }
    // secKey has to be the SHA-256 digest of clientKey followed directly by kessvoPassword. Code
    // that changes one of these three values must keep them in step, or this check refuses the
    // operation.
    const std::string digest =
        cryptoHashOfStringStr("sha-256", program().clientKey + s.kessvoPassword);
    // The test for an empty digest comes first because an empty digest would equal an empty secKey
    // and let the operation pass.
    if (!digest.empty() && digest == s.secKey) return 1;
    tell::refusal(GetMainText(MainText::ClientTitle),
                  GetMainText(MainText::PasswordInvalid) + " [security alert]");
    return 0;
}

void directOrServerProxy(const std::string& url, ResolvedProxy& result,
                         const ProxySettings& settings) {
    // Cleared first, so that a record the caller uses again keeps no proxy from an earlier
    // address. Any selection other than 1 leaves it empty, which means a direct connection.
    result = ResolvedProxy{};
    if (settings.selection == 1) {
        // The fixed server applies whatever the address is; url is not looked at here.
        result = {settings.server, settings.username, settings.password};
    } else if (settings.selection == 2) {
        LogAt(kLogWarn, "getProxyForUrl", "getProxy", 0,
              "proxy auto-configuration is not available in this build; " + url + " goes DIRECT");
    }
}

void configurationCheckNotAvailable() {
    const ClientSettings& s = program().settings;
    if (s.kessvoServer.empty() || s.kessvoUsername.empty() || s.kessvoProviderData.empty())
        LogAt(kLogWarn, "CheckConfiguration", "getConfig", 0,
              "the account configuration is incomplete and the configuration wizard is not "
              "available in this build");
}

int configurationNotApplied(const std::string&) {
    LogAt(kLogWarn, "ProcessNewConfiguration", "getConfig", 0,
          "applying a provider configuration is not available in this build; the stored one stays");
    return 0;
}

// The 0 tells the caller that no database is open, since an opened one is reported as 1.
int noContactsDatabase() {
    return 0;
}

// Until the windows' own callbacks are installed (command-line operations) the library's progress
// is logged, and shown in its window when there is a display: the window's begin loads the
// windows then.
int64_t progressBegin() {
    if (const WindowsModule* windows = windowsForDisplay()) return windows->progress.begin();
    return 1;
}
void progressPercent(int64_t context, int64_t percent) {
    LogAt(kLogVerb, "ClientProgressPercent", "progress", 0, std::to_string(percent) + "%");
    // The module pointer is used without a null test, so windowsAvailable() has to be asked before
    // it, here and in the two callbacks below. Only progressBegin goes through
    // windowsForDisplay().
    if (windowsAvailable()) loadedWindowsModule()->progress.percent(context, percent);
}
void progressStatus(int64_t context, const char16_t* text) {
    // Logged before the display is asked for, so the status reaches the log whether or not a
    // window shows it.
    LogAt(kLogVerb, "ClientProgressStatus", "progress", 0, fromKessvoText(text));
    if (windowsAvailable()) loadedWindowsModule()->progress.status(context, text);
}
void progressEnd(int64_t context) {
    if (windowsAvailable()) loadedWindowsModule()->progress.end(context);
}

int loggingProgressCallbacks(ProgressCallbacks* record) {
    *record = ProgressCallbacks{progressBegin, progressPercent, progressStatus, progressEnd};
    return 0;
}

void adWindowWhenDisplayed(const std::string& adsText) {
    if (const WindowsModule* windows = windowsForDisplay()) {
        windows->showAdWindow(adsText);
        return;
    }
    LogAt(kLogInfo, "ShowAdWindow", "adWindow", 0,
          "the advertisement window needs a display; skipped");
}

void noDefaultFont(int64_t) {}

// Positions count from 1, so only a result of 1 means that the text begins with the prefix; a
// match further on does not count.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return findStringNoCase(text, prefix, 1) == 1;
}

// Web addresses and mail links, and files inside our own temporary folder; nothing else.
void openWithXdgOpen(const std::string& target) {
    const bool link = startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://") ||
                      startsWithNoCase(target, "mailto:");
    const std::string temp = getTempFolder();
    // The folder is compared as plain text, which a path can satisfy and still lead elsewhere: the
    // folder's name followed by "a/../../x" begins correctly but climbs out of it. Hence the
    // second condition on "/../".
    const bool ownFile =
        target.compare(0, temp.size(), temp) == 0 && target.find("/../") == std::string::npos;
    if (!link && !ownFile) {
        LogAt(kLogWarn, "openWithSystem", "utils", 0, "refused to open [" + target + "]");
        return;
    }
    // Not waited for: xdg-open without a desktop runs the handler itself until it ends, and the
    // window that asked would stand still until then.
    if (rt::startDetached({"xdg-open", target}, "") != 0)
        LogAt(kLogCrit, "openWithSystem", "utils", 0, "xdg-open failed for [" + target + "]");
}

// The three overlay fallbacks do nothing and return 0, so a transfer can open, update and close
// its overlay without first asking whether there is one.
int noOverlayOpen(int, int, int, int64_t, const std::string&) {
    return 0;
}
int noOverlayUpdate(int64_t) {
    return 0;
}
int noOverlayClose() {
    return 0;
}

FrameServices& table() {
    // Built at the first call and only once, so the table is complete even when another file's
    // static initialisation asks for it.
    static FrameServices services = defaultFrameServices();
    return services;
}

}  // namespace

// The reference stays valid for the whole run. Because an installation writes into the same
// object, a caller that keeps the reference sees the new entries from then on.
FrameServices& frameServices() {
    return table();
}

// The entries are matched to the fields of FrameServices by position alone. The compiler does not
// notice a swap of two entries with the same signature, such as silentProgramPasswordCheck and
// noContactsDatabase, so a new field needs its entry at the same place here.
FrameServices defaultFrameServices() {
    return FrameServices{plainMessageBox,
                         plainInfoBox,
                         silentProgramPasswordCheck,
                         directOrServerProxy,
                         configurationCheckNotAvailable,
                         configurationNotApplied,
                         noContactsDatabase,
                         loggingProgressCallbacks,
                         adWindowWhenDisplayed,
                         noDefaultFont,
                         openWithXdgOpen,
                         noOverlayOpen,
                         noOverlayUpdate,
                         noOverlayClose};
}

FrameServices installFrameServices(const FrameServices& services) {
    // Copied before the table is overwritten; the caller can hand this copy back to
    // installFrameServices to restore the earlier state, as a test would.
    const FrameServices previous = table();
    table() = services;
    return previous;
}

// The status goes in as text and is not parsed. A text of "Cannot save" with an empty status gives
// that text, a blank line and the status line for 0.
std::string BuildOwnTextMessage(const std::string& text, const std::string& status) {
    return text + "\n\n" +
           getErrorMessage(CatalogueText::StatusCode, "NO", status.empty() ? "0" : status);
}

// The status line is added whichever text was chosen, so the number can be read even under a
// general text. For a code of 5 without a catalogue text and with an empty `text`, the
// undefined-code text stands above the status line for 5.
std::string BuildMessageBoxText(int64_t code, const std::string& text, const std::string& val1,
                                const std::string& val2) {
    std::string message = errorText(code, val1, val2);
    if (message.empty())
        message = text.empty() ? getErrorMessage(CatalogueText::UndefinedCode) : text;
    return message + "\n\n" + statusLine(code);
}

std::string GetErrorHelpText(int64_t code, const std::string&, const std::string& val1,
                             const std::string& val2) {
    // Whether the code has a text is decided before its help entry is looked up, so a help entry
    // without a matching text is not shown.
    if (errorText(code, val1, val2).empty()) return getErrorMessage(CatalogueText::GeneralHelp);
    const std::string number = std::to_string(code);
    // Help entries lie at a fixed distance from their codes: with an offset of 1000, code 12 has
    // its help at 1012.
    std::string help =
        getErrorMessage(kHelpTextOffset + code, "VAL1", val1, "VAL2", val2, "NO", number);
    return help.empty() ? getErrorMessage(CatalogueText::NoAdditionalInformation) : help;
}

}  // namespace kv::client
