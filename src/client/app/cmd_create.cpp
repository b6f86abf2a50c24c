/*
 * Turns command-line values into one container file in a fixed order: refuse incomplete or blocked
 * calls, load the body, fill in the sender, ask for the program password, run the session
 * prologue, then compose and rename. The values travel in one CreateValues, while settings,
 * session and library binding are shared through program(). Once the prologue has succeeded,
 * composeAndName logs the session out whether it succeeds or fails. The transaction ids can be
 * asked for only after composing, so the library writes under a name that may hold the mark TID,
 * and the finished file is renamed.
 */
#include "client/app/cmd_create.h"

#include <cstdio>
#include <optional>

#include "client/app/attachment_room.h"
#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/html_charset.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "foundation/file_io.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"

namespace kv::client {

namespace {

// Applies `change` to the part after the last "/" only.
template <typename Change>
std::string inFileName(const std::string& path, Change change) {
    const size_t slash = path.rfind('/');
    // For "/TID/a#id" the slash is at 4 and the name starts at 5, so "/TID/" is kept and only
    // "a#id" is changed. Without a slash the whole path counts as the name.
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + change(path.substr(start));
}

// The days stay text until the compose call, so that an empty value can still be told from a
// number.
struct CreateValues {
    std::string target, bodyFile, subject, recipients, days, senderName, senderAddress, list;
};

CreateValues readValues() {
    const CommandLineMap& map = commandLineMap();
    CreateValues v;
    v.target = HandleComandlineParam(map.get("o"));
    v.subject = HandleComandlineParam(map.get("s"));
    v.recipients = HandleComandlineParam(map.get("r"));
    v.senderName = HandleComandlineParam(map.get("n"));
    v.bodyFile = HandleComandlineParam(map.get("i"));
    v.days = map.get("d");
    v.list = map.get("list");
    v.senderAddress = HandleComandlineParam(map.get("c"));
    return v;
}

// The user name and server come from the settings, the rest from the command line. Sender name,
// sender address and attachment list are left out because each has a substitute later.
bool anyRequiredMissing(const CreateValues& v) {
    const ClientSettings& s = program().settings;
    return v.target.empty() || s.kessvoUsername.empty() || v.bodyFile.empty() ||
           s.kessvoServer.empty() || v.recipients.empty() || v.subject.empty() || v.days.empty();
}

// Hands the code back unchanged, so one return statement sets the exit status and the result.
int64_t failed(int64_t code) {
    setExitFailure(code);
    return code;
}

// The message body; "" when the file is missing, empty or not a regular file (a FIFO would hold
// the program until someone writes to it).
std::string readBody(const std::string& bodyFile) {
    if (rt::entryKind(bodyFile, true) != rt::EntryKind::File) return "";
    std::string body = LoadTextFile(bodyFile);
    if (isHtml(body)) {
        KV_LOG(kLogVerb, "cmdCreateKVC", logTag(118),
               "Converting charset value in content-type to UTF-8.");
        body = SetHtmlCharset(body, "UTF-8");
    }
    return body;
}

// Moves the written container to its final name; false (logged, box shown) when that failed.
bool moveToFinalName(const std::string& written, const std::string& finalName) {
    if (finalName == written) return true;
    // Both names lie in the same folder, as createFinalName changes only the file-name part.
    // rename replaces a file already standing there; when it fails, the container stays under its
    // written name.
    if (std::rename(written.c_str(), finalName.c_str()) == 0) return true;
    KV_LOG(kLogCrit, "cmdCreateKVC", logTag(151),
           "Unable to move the container from [" + written + "] to [" + finalName + "]");
    tell::failure(kSdkHomeNotAccessible, finalName);
    return false;
}

int64_t composeAndName(int64_t session, const CreateValues& v, const std::string& body,
                       const std::string& target) {
    int64_t operation = 0, code = 0;
    std::optional<RoomReport> room;
    {
        // The listener lives only for the compose call, and what it heard must be taken before
        // this block ends.
        const RoomListener listener(session, &program().progress);
        // An empty attachment list goes in as "{}".
        operation =
            callComposeVelmo(session, target, v.list.empty() ? "{}" : v.list, body,
                             normaliseRecipients(v.recipients), replaceAll(v.subject, "#CM#", "\""),
                             v.senderName, v.senderAddress, leadingInteger(v.days));
        // Taken right after the failed call, before the logout below makes another library call.
        if (operation == 0) code = failureCode(kSdkInternalError);
        room = listener.heard();
    }
    if (operation == 0) {
        KV_LOG(kLogCrit, "cmdCreateKVC", logTag(137), "Composing failed");
        if (code == kSdkTooManyAttachments) {
            tellRoomRefused(room);
        } else {
            tell::failure(code);
        }
        program().library.kessvoLogout(session);
        return failed(code);
    }
    // The ids are read from the operation before the session is logged out.
    const std::string finalName = createFinalName(target, kessvoGetTransactionIdsStr(operation));
    const bool moved = moveToFinalName(target, finalName);
    if (moved)
        KV_LOG(kLogVerb, "cmdCreateKVC", logTag(158), "OK: Kessvo-file successfully created.");
    program().library.kessvoLogout(session);
    return moved ? 0 : failed(kSdkHomeNotAccessible);
}

}  // namespace

std::string createTargetWithMarker(const std::string& target) {
    return inFileName(target, [](const std::string& name) {
        // "offer_#id.x" and "offer_TNR.x" both become "offer_TID.x", the mark createFinalName
        // looks for. "TNR.x" stays as it is, since the underscore is part of the match.
        return replaceAll(replaceAll(name, "#id", "TID"), "_TNR", "_TID");
    });
}

std::string createFinalName(const std::string& markedTarget, const std::string& ids) {
    // With ids "12|34", "a_TID.x" becomes "a_12_34.x". A TID typed by the user is replaced too; a
    // name without one comes back unchanged, and moveToFinalName then has nothing to do.
    const std::string joined = replaceAll(ids, "|", "_");
    return inFileName(markedTarget,
                      [&](const std::string& name) { return replaceAll(name, "TID", joined); });
}

std::string normaliseRecipients(const std::string& recipients) {
    // "a, b ;c" becomes "a; b ;c" here and "a;b;c" below. Blanks inside an entry go as well.
    const std::string text = replaceAll(trimSpaces(recipients), ",", ";");
    return replaceAll(text, " ", "");
}

int64_t kessvoCommandlineCreate() {
    CreateValues v = readValues();
    if (anyRequiredMissing(v)) {
        tell::failure(kSdkMissingParameter);
        return failed(kSdkMissingParameter);
    }
    if (IsComposeBlockedByPolicy() == 1) {
        // The info box, titled as every "Info" notice.
        tell::refusal("Info",
                      "You are not allowed to send velmos.\n\nAll velmo creation is "
                      "blocked by your IT administrator.");
        return failed(kSdkInvalidParameter);
    }
    // Read before the password is asked and the account logged in: a body that is not there
    // is told at once, and nothing of the account is touched for a job that cannot be done.
    const std::string body = readBody(v.bodyFile);
    if (body.empty()) {
        KV_LOG(kLogCrit, "cmdCreateKVC", logTag(125), "Cannot find file for message body.");
        tell::failure(kSdkFileNotFound, v.bodyFile);
        return failed(kSdkFileNotFound);
    }
    const ClientSettings& s = program().settings;
    if (v.senderAddress.empty()) v.senderAddress = s.kessvoCommAddress;
    if (v.senderName.empty()) v.senderName = s.kessvoSenderName;
    // The last fallback cannot be empty, because anyRequiredMissing has already refused an empty
    // user name.
    if (v.senderName.empty()) v.senderName = s.kessvoUsername;
    if (frameServices().CheckProgramPassword() == 0) {
        // The result of failed() is dropped on purpose: the exit status reports the refusal while
        // the return value stays 0.
        failed(kSdkInvalidParameter);
        return 0;
    }
    const std::string target = createTargetWithMarker(v.target);
    PrologueSteps steps;
    steps.logLoginFailure = true;
    steps.showAdvertisement = false;
    steps.proc = "kessvoCommandlineCreate";
    const int64_t code = RunSessionPrologue(steps);
    if (code != 0) return failed(code);
    return composeAndName(program().session, v, body, target);
}

}  // namespace kv::client
