/*
 * Asks a web page of the provider for the state of transactions and stores the JSON it answers.
 * One query is a fixed sequence over one library session: connect, login, the query, logout. The
 * connect answer supplies a challenge for the password proof and a parameter string that each
 * later request repeats, so none of them can be sent before it. A failure shows its box, sets the
 * exit status and ends the command with 0.
 */
#include "client/app/cmd_transactions.h"

#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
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
#include "foundation/url_helpers.h"
#include "platform/file.h"

namespace kv::client {

namespace {

std::string sha1Lower(const std::string& text) {
    return lowerAscii(cryptoHashOfStringStr("sha-1", text));
}

// Splits at each bar and keeps empty fields, so positions stay fixed: "OK|abc|x=1" gives "OK",
// "abc", "x=1", and "OK||x=1" has an empty second field. Empty text gives one empty field.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', start)) {
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The provider's error number from the seventh character on; a missing one becomes 59.
int64_t answerCode(const std::string& answer) {
    // The length test keeps substr from throwing on a shorter answer. "ERROR:12" is read from the
    // "1" on and gives 12; an empty answer, zero or a negative number ends as the protocol error.
    const int64_t code = answer.size() > 6 ? leadingInteger(answer.substr(6)) : 0;
    if (code > 0) return code;
    return kSdkProtocolError;
}

int64_t fail(int64_t code) {
    tell::failure(code);
    setExitFailure(code);
    return 0;
}

std::string sdkPage(const std::string& server) {
    return server.empty() || server.back() == '/' ? server + "sdk.php" : server + "/sdk.php";
}

// The query is appended as it stands, so callers must encode whatever could hold reserved
// characters.
struct SdkExchange {
    int64_t session;
    std::string page;
    std::string get(const std::string& query) const {
        return kessvoGetURLStr(session, page + "?" + query);
    }
};

}  // namespace

std::string normaliseTransactionIds(const std::string& ids) {
    std::string out;
    for (char c : ids) {
        // For example " 12;ab_3" becomes "12,ab,3". One character outside the allowed set rejects
        // the whole list, not just its id. What passes needs no URL encoding, and the state query
        // relies on that. Input of separators alone counts as no id, while a doubled separator
        // between ids stays as two commas.
        if (c == ' ') continue;
        if (c == ';' || c == '_') c = ',';
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                             (c >= 'a' && c <= 'z') || c == '-' || c == ',';
        if (!allowed) return "";
        out += c;
    }
    return out.find_first_not_of(',') == std::string::npos ? "" : out;
}

std::string sdkPasswordProof(const std::string& password, const std::string& challenge) {
    // The outer digest is taken over hex text, so the case of the inner digests matters:
    // upper-case letters there would give a different proof.
    return sha1Lower(sha1Lower(password) + sha1Lower(challenge));
}

int64_t kessvoCommandlineGetTransactionInfo() {
    const CommandLineMap& map = commandLineMap();
    const std::string rawIds = HandleComandlineParam(map.get("i"));
    const std::string path = HandleComandlineParam(map.get("o"));
    // The earlier result is removed before the ids are even checked, so that a failed query does
    // not leave old states behind that look current.
    if (!path.empty() && rt::fileSize(path) >= 0) rt::removeFile(path);
    const std::string ids = normaliseTransactionIds(rawIds);
    if (ids.empty() || path.empty()) return fail(kSdkMissingParameters);
    const ClientSettings& s = program().settings;
    const int64_t session = callNewSession("", "", "", "", "");
    if (session == 0) return fail(failureCode(kSdkInternalError));
    program().session = session;
    callSetAppData(session, kApplicationName, kVersionConstant);
    applySessionProxy(session, s.kessvoServer);
    const SdkExchange sdk{session, sdkPage(s.kessvoServer)};
    const std::string connect = sdk.get("f=connect");
    if (connect.compare(0, 2, "OK") != 0) {
        const int64_t code = program().library.kessvoLastError();
        KV_LOG(kLogCrit, "cmdGetTransactionInfo", logTag(58),
               "Provider-SDK connection failed: [" + std::to_string(code) + "] [" + connect + "]");
        // The library may have no error number although the answer was not "OK"; the general
        // connection error then stands in, because the exit status must name a failure.
        return fail(code < 1 ? int64_t{kSdkConnectionProblem} : code);
    }
    const std::vector<std::string> fields = fieldsOf(connect);
    const std::string challenge = fields.size() > 1 ? fields[1] : "";
    const std::string parameters = fields.size() > 2 ? fields[2] : "";
    const std::string login =
        sdk.get("f=login&n=" + urlEncode(s.kessvoUsername, 2) +
                "&p=" + sdkPasswordProof(s.kessvoPassword, challenge) + "&" + parameters);
    if (login.compare(0, 2, "OK") != 0) {
        KV_LOG(kLogCrit, "cmdGetTransactionInfo", logTag(74),
               "Provider-SDK login failed: [" + login + "]");
        return fail(answerCode(login));
    }
    const std::string answer = sdk.get("f=gettransactionstatearray&t=" + ids + "&" + parameters);
    // Logging out comes before the answer is examined, so the login is also ended when the query
    // failed. The logout's own answer is ignored.
    sdk.get("f=logout&" + parameters);
    // Only the first character decides whether this is JSON, an object or an array. Anything else
    // is treated as an error text and searched for its number.
    if (answer.empty() || (answer[0] != '{' && answer[0] != '[')) {
        KV_LOG(kLogCrit, "cmdGetTransactionInfo", logTag(88),
               "Provider-SDK gettransactionstatearray request failed: [" + answer + "]");
        return fail(answerCode(answer));
    }
    if (SaveFile(path, answer, 0) != 1) {
        KV_LOG(kLogCrit, "cmdGetTransactionInfo", logTag(94),
               "Unable to save json result file: [" + path + "]");
        return fail(kSdkFileNotOpened);
    }
    KV_LOG(kLogInfo, "cmdGetTransactionInfo", logTag(98),
           "Successfully saved json result file: [" + path + "]");
    return 1;
}

}  // namespace kv::client
