/*
 * Serves three requests: saving a downloaded configuration to a file, opening the compose window
 * with values from the command line, and opening a portal page after a login. The compose path
 * gathers its values in program().composePrefill before it opens the window. The portal path uses
 * a session of its own, which it frees whether or not the login succeeds.
 */
#include "client/app/cmd_config.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"

namespace kv::client {

int64_t kessvoCommandlineGetConfig() {
    const CommandLineMap& map = commandLineMap();
    const std::string email = HandleComandlineParam(map.get("e"));
    const std::string password = HandleComandlineParam(map.get("p"), true);
    const std::string output = HandleComandlineParam(map.get("o"));
    const std::string url = HandleComandlineParam(map.get("U"));
    const std::string configuration = kessvoGetConfigurationStr(email, password, url, "", "", "");
    if (configuration.empty()) {
        const int64_t code = failureCode(kSdkProtocolError);
        tell::failureWithText(code, "ERROR: Failed getting configuration");
        setExitFailure(code);
        return code;
    }
    // SaveFile reports success as 1. An empty -o is noticed only here, after the download, and is
    // reported like a failed save.
    if (output.empty() || SaveFile(output, configuration, 0) != 1) {
        tell::failureWithText(kSdkHomeNotAccessible,
                              "ERROR: saving configuration to [" + output + "]");
        setExitFailure(kSdkHomeNotAccessible);
        return kSdkHomeNotAccessible;
    }
    return 0;
}

// "#CM#" stands for a double quote in the option: " #CM#Offer#CM# " becomes "Offer" with the
// quotes kept and the outer blanks gone.
std::string composeSubject(const std::string& subject) {
    return trimSpacesAndTabs(replaceAll(subject, "#CM#", "\""));
}

// Accepts 1 to 99 and falls back to 3: "99" stays 99, while "0" and "100" both give 3.
int64_t composeReminderDays(const std::string& days) {
    const int64_t value = leadingInteger(days);
    return value < 1 || value > 99 ? 3 : value;
}

std::string takeComposeBodyFile(const std::string& bodyFile) {
    const std::string text = LoadTextFile(bodyFile);
    const std::string own = getTempFolder() + kReplyFilePrefix;
    // Deletes only a file lying directly in the temp folder under the reply prefix, so a user's
    // own body file stays. A further slash after the prefix means a path leading elsewhere. An
    // empty temp folder is ruled out because the prefix alone would then match relative names.
    if (!getTempFolder().empty() && bodyFile.compare(0, own.size(), own) == 0 &&
        bodyFile.find('/', own.size()) == std::string::npos)
        rt::removeFile(bodyFile);
    return text;
}

int64_t ComposeFromCommandLine() {
    const CommandLineMap& map = commandLineMap();
    const std::string bodyFile = HandleComandlineParam(map.get("i"));
    // A size below 1 covers both a missing and an empty file.
    if (rt::fileSize(bodyFile) < 1) {
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainTextEx(MainText::BodyFileNotFound, "FILE", bodyFile));
        EndProgram(kSdkFileNotFound);
    }
    ComposePrefill prefill;
    // Plain text as it is: the editor escapes it whole. Breaks put in here would make it HTML in
    // which every "<" of the text opens a tag.
    prefill.body = takeComposeBodyFile(bodyFile);
    prefill.subject = composeSubject(HandleComandlineParam(map.get("s")));
    prefill.recipients = HandleComandlineParam(map.get("r"));
    prefill.files = map.get("list");
    prefill.reminderDays = composeReminderDays(map.get("d"));
    // Stored before the window opens, as openComposeWindow takes no arguments. The whole record is
    // replaced, so nothing of an earlier pre-fill remains.
    program().composePrefill = prefill;
    return openComposeWindow();
}

int64_t OpenPortal(const std::string& page) {
    const ClientSettings& s = program().settings;
    const int64_t session = callNewSession(s.kessvoServer, s.kessvoProviderData, s.kessvoUsername,
                                           s.kessvoPassword, identityFileForSession());
    // Proxy and application data belong to the session and must be set before the login uses it.
    applySessionProxy(session, s.kessvoServer);
    callSetAppData(session, kApplicationName, kVersionConstant);
    if (program().library.kessvoLogin(session) == 0) {
        tell::failure(failureCode(kSdkInternalError));
        program().library.kessvoFreeSession(session);
        return 0;
    }
    // The address is held in a string of its own, so the session can be freed before the browser
    // opens. The result 1 tells that the login worked, even when no address came back and nothing
    // was opened.
    const std::string url = kessvoAutoLoginStr(session, page, s.language);
    program().library.kessvoFreeSession(session);
    if (!url.empty()) frameServices().openWithSystem(url);
    return 1;
}

}  // namespace kv::client
