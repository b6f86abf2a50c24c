/*
 * Takes a received container from its command-line path to a filled message through a fixed series
 * of checks, each of which can end the run with an exit code. The file is examined first, then the
 * program password is asked, and only after that is the plain header read. That header alone
 * decides whether the container is a payment request, which leaves before any login. Other
 * containers need a session, kept in the shared program state, in which they are decrypted and
 * their fields copied into the message.
 */
#include "client/reader/open_container.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_extract.h"
#include "client/app/command_line.h"
#include "client/app/container_opening.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/base64_hex.h"
#include "foundation/email_checks.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/gui/requesters.h"

namespace kv::client {

namespace {

// The search resumes behind the inserted text, so a replacement that contains `search` is not
// replaced again. `search` must not be empty: an empty string matches everywhere and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& search, const std::string& by) {
    for (size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + by.size()))
        text.replace(at, search.size(), by);
    return text;
}

}  // namespace

// There is no limit on the tries: the loop ends with a login, with a failure that a new password
// cannot mend, or with a "No" to the question.
bool logInWithRetry(const PrologueSteps& steps, const std::function<void()>& openSettings) {
    for (;;) {
        // Cleared before each try, so that a session number from the failed round is not taken for
        // the new one.
        program().session = 0;
        PrologueStep failed = PrologueStep::None;
        const int64_t code = RunSessionPrologue(steps, &failed);
        if (code == 0) return true;
        // The program ends with the code its box named.
        setExitFailure(code);
        // A session that could not even be created has nothing to retry with new settings.
        if (failed != PrologueStep::Login) return false;
        // Only a wrong or outdated password leads to the settings; any other login error ends the
        // loop without the question.
        if (code != kSdkInvalidLogin && code != kSdkOldPassword) return false;
        if (!tell::ask(GetMainText(MainText::ClientTitle),
                       GetMainText(MainText::PasswordWrongOpenSettings)))
            return false;
        if (openSettings)
            openSettings();
        else
            openSettingsDialog(-1);
    }
}

namespace {

void readMessage(OpenedMessage& m) {
    const int64_t op = m.container;
    m.senderIdentity = kessvoGetIdentityStr(op);
    m.subject = kessvoParseHeaderStr(op, "Subject");
    m.body = kessvoParseBodyStr(op);
    m.bodyFormat = kessvoParseHeaderStr(op, "BodyFormat");
    m.recipients = kessvoParseHeaderStr(op, "Recipient");
    m.sender = kessvoParseHeaderStr(op, "Sender");
    m.senderAddress = kessvoParseHeaderStr(op, "SenderAddress");
    m.creationDate = kessvoParseHeaderStr(op, "CreationDate");
    m.fileList = kessvoParseFileListStr(op);
    // `recipients` keeps the header's own form and only this copy is spaced for reading: "a;b"
    // becomes "a, b".
    m.recipientsDisplay = replaceAll(m.recipients, ";", ", ");
    // A container without a SenderAddress header still gets an address when its Sender passes the
    // e-mail check, for which 0 is the passing result.
    if (m.senderAddress.empty() && !m.sender.empty() && isValidEmail(m.sender, false) == 0)
        m.senderAddress = m.sender;
}

}  // namespace

std::string containerPathFromArgument(const std::string& argument) {
    const size_t scheme = argument.find("://");
    if (scheme == std::string::npos) return argument;
    const size_t start = scheme + 3;
    const size_t next = argument.find("://", start);
    return argument.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

bool isPaymentRequestHeader(const std::string& plainHeader) {
    return getHeaderValue(plainHeader, "Type") == "dunrix" &&
           leadingInteger(getHeaderValue(plainHeader, "FileCount")) > 1;
}

OpenOutcome openReceivedContainer(OpenedMessage& message,
                                  const std::function<void()>& openSettings) {
    OpenedMessage& m = message;
    // Stored before the checks because both the failure messages and the payment-request window
    // need the path.
    m.containerFile = containerPathFromArgument(HandleComandlineParam(commandLineMap().get("i")));
    const int64_t problem = containerProblem(m.containerFile);
    if (problem == kSdkFileNotFound) {
        LogAt(kLogCrit, "kessvoOpen", "dlgOpenKVC", logTag(342),
              "File " + m.containerFile + " does not exist or is not readable.");
        tell::notice(GetMainText(MainText::ClientErrorTitle),
                     GetMainText(MainText::CannotOpenFile));
        setExitFailure(kSdkFileNotFound);
        return OpenOutcome::Failed;
    }
    // Refused before anything reads it, as the extraction does: a FIFO would hold the program
    // without a window until someone writes to it.
    if (problem != 0) {
        tell::failure(problem, m.containerFile);
        setExitFailure(problem);
        return OpenOutcome::Failed;
    }
    // Asked before any content of the container is read; a result of 0 ends the opening.
    if (frameServices().CheckProgramPassword() == 0) {
        setExitFailure(kSdkInvalidParameter);
        return OpenOutcome::Failed;
    }
    m.plainHeader = getHeadersFromKVC(m.containerFile);
    // An empty file reads as the end mark alone: it has no header either.
    if (m.plainHeader.empty() || m.plainHeader == "\xc3\xbf") {
        tell::notice(GetMainText(MainText::ClientTitle), GetMainText(MainText::CannotOpenFile));
        setExitFailure(kSdkHeaderMissing);
        return OpenOutcome::Failed;
    }
    // Leaves before the prologue, so no session has been opened here and `message` holds only the
    // path and the plain header.
    if (isPaymentRequestHeader(m.plainHeader)) return OpenOutcome::PaymentRequest;
    PrologueSteps steps;
    steps.proc = "kessvoOpen";
    steps.file = "dlgOpenKVC";
    steps.creationLine = logTag(377);
    steps.proxyLine = logTag(388);
    steps.configurationLine = logTag(417);
    if (!logInWithRetry(steps, openSettings)) return OpenOutcome::Failed;
    const int64_t session = program().session;
    m.container = callDecryptContainer(session, m.containerFile);
    if (m.container == 0) {
        // The failure is worked out and explained while the session still exists. Then the logout
        // follows and the shared session number returns to 0, so that later code does not use a
        // closed session.
        setExitFailure(explainOpenFailure(failureCode(kSdkInternalError), m.containerFile,
                                          program().settings.kessvoServer));
        program().library.kessvoLogout(session);
        program().session = 0;
        return OpenOutcome::Failed;
    }
    // From here the container handle stays in `message` and the session stays open; neither is
    // released in this function on success.
    readMessage(m);
    return OpenOutcome::Ready;
}

}  // namespace kv::client
