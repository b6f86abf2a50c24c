/*
 * Opens a library session with the stored account, logs it in and brings the stored account values
 * up to date. RunSessionPrologue creates the session, sets its proxy and logs in, and the refresh
 * helpers run only after that login. They change program().settings when the library reports a
 * non-empty value that differs. The session handle is shared through program().session and goes
 * back to 0 when the login fails.
 */
#include "client/app/session_prologue.h"

#include "client/app/client_globals.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"

namespace kv::client {

namespace {

// Returns the code it has shown, so that a failing step can report and leave in one statement.
int64_t fail(int64_t code) {
    tell::failure(code);
    return code;
}

// An empty answer keeps the stored name. An equal one returns early, which spares encrypting and
// writing the whole settings file at each login.
void refreshUserName(int64_t session) {
    const std::string name = kessvoGetUsernameStr(session);
    if (name.empty() || name == program().settings.kessvoUsername) return;
    program().settings.kessvoUsername = name;
    SaveSettings();
}

void refreshHolderName(int64_t session) {
    const std::string name = kessvoGetRealUsernameStr(session);
    if (name.empty() || name == program().settings.kessvoSenderName) return;
    program().settings.kessvoSenderName = name;
    SaveSettings();
}

// Downloads only when the library's checksum is non-empty and differs from the stored one. The
// checksum is not stored here, so after a failed download the next prologue finds the difference
// again and retries. The proxy is the one the session uses.
void refreshConfiguration(int64_t session, const ResolvedProxy& proxy, const PrologueSteps& steps) {
    const std::string sum = kessvoGetConfigCheckSumStr(session);
    if (sum.empty() || sum == program().settings.configChecksum) return;
    LogAt(kLogVerb, steps.proc, steps.file, steps.configurationLine,
          "Detected new provider configuration (different config checksums). Start update...");
    const std::string& server = program().settings.kessvoServer;
    const std::string conf =
        kessvoGetConfigurationStr("", "", server, proxy.proxy, proxy.username, proxy.password);
    if (!conf.empty() && conf[0] == '{') {
        frameServices().ProcessNewConfiguration(conf);
    } else {
        LogMessage(kLogCrit, "Could not get new configuration. kessvoGetConfiguration(" + server +
                                 ") returned: [" + conf + "]");
    }
}

}  // namespace

std::string identityFileForSession() {
    return rt::fileSize(program().identityFile) > 0 ? program().identityFile : std::string();
}

// The result is non-zero as long as the fallback is, so callers pass a real error code to keep a
// failure from reading as success.
int64_t failureCode(int64_t fallback) {
    const int64_t code = program().library.kessvoLastError();
    return code != 0 ? code : fallback;
}

// The returned value is what the session really uses, because the configuration download is given
// the same proxy.
ResolvedProxy applySessionProxy(int64_t session, const std::string& url, const LogPlace& place) {
    ResolvedProxy proxy;
    frameServices().getProxyForUrl(url, proxy, program().settings.proxy);
    if (callSetProxy(session, proxy.proxy, proxy.username, proxy.password) != 0) return proxy;
    LogAt(kLogWarn, place.proc, place.file, place.line,
          "WARNING: Can not set proxy! Check your values.");
    // A refused proxy must not leave the session without a connection: go on directly.
    callSetProxy(session, "", "", "");
    return ResolvedProxy{};
}

int64_t RunSessionPrologue(const PrologueSteps& steps, PrologueStep* failedStep) {
    if (failedStep) *failedStep = PrologueStep::None;
    const ClientSettings& s = program().settings;
    const int64_t session = callNewSession(s.kessvoServer, s.kessvoProviderData, s.kessvoUsername,
                                           s.kessvoPassword, identityFileForSession());
    if (session == 0) {
        // Fetched first, before logging and the error box, so that no later library call can
        // replace the code.
        const int64_t code = failureCode(kSdkInternalError);
        if (steps.logCreationFailure)
            LogAt(kLogCrit, steps.proc, steps.file, steps.creationLine,
                  "ERROR: Session creation failed [" + std::to_string(code) + "]");
        if (failedStep) *failedStep = PrologueStep::Creation;
        return fail(code);
    }
    program().session = session;
    callSetAppData(session, kApplicationName, kVersionConstant);
    program().library.kessvoSetProgressCallbacks(session, &program().progress);
    // Set ahead of kessvoLogin so that the login itself already goes through the proxy.
    const ResolvedProxy proxy =
        applySessionProxy(session, s.kessvoServer, {steps.proc, steps.file, steps.proxyLine});
    // The library reports a failed login with 0, whereas this function returns 0 for success.
    if (program().library.kessvoLogin(session) == 0) {
        const int64_t code = failureCode(kSdkInternalError);
        if (steps.logLoginFailure)
            LogAt(kLogCrit, steps.proc, steps.file, steps.loginLine,
                  "ERROR: Login failed (" + std::to_string(code) + ")");
        // A retry makes a session of its own; this one would otherwise live on unreachable.
        program().library.kessvoFreeSession(session);
        program().session = 0;
        if (failedStep) *failedStep = PrologueStep::Login;
        return fail(code);
    }
    // From here on nothing makes the prologue fail: a refresh that gets no usable answer keeps the
    // old value, and 0 is returned.
    refreshUserName(session);
    if (steps.refreshHolderName) refreshHolderName(session);
    if (steps.refreshConfiguration) refreshConfiguration(session, proxy, steps);
    // The advertisement is fetched only where a window can show it: runs without a display never
    // ask the advertising host. A command-line operation at a display loads the windows for it.
    if (steps.showAdvertisement && displayNamed() &&
        program().library.kessvoDisplayAds(session) != 0)
        frameServices().ShowAdWindow(kessvoGetAdsStr(session));
    return 0;
}

}  // namespace kv::client
