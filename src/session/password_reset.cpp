/*
 * Asks a lookup host to start a password reset for one e-mail address and turns the answer into an
 * error code. The address is normalized first, then a temporary session is made for its curl
 * context, given the proxy if there is one, and used to send a small JSON text that holds the hash
 * of the address. The helpers here return their codes, and the outer function stores the final one
 * as the last error after the session is freed.
 */
#include "session/password_reset.h"

#include <algorithm>

#include "crypto/hashes.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "platform/utf16.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "transport/curl_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "password_reset.cpp";

void resetLog(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, "kessvoResetPassword", kSource, line, text);
}

// Spellings that differ only in outer blanks or letter case must give the same hash, so "  ABC "
// becomes "abc" before it is hashed.
std::string trimmedLowerCase(const std::string& text) {
    // Letter case is folded the way the library folds it everywhere (UTF-16 unit by unit).
    std::u16string wide = rt::utf8ToUtf16(trimSpaces(text));
    std::transform(wide.begin(), wide.end(), wide.begin(), lowerUnit);
    return rt::utf16ToUtf8(wide);
}

// The service's status as a last error.
int64_t resetStatusCode(const std::string& status, const std::string& url,
                        const std::string& body) {
    // An answer without a status member arrives here as "" too, because the caller reads it with
    // that default.
    if (status.empty()) {
        resetLog(kLogCrit, __LINE__,
                 "Unable to parse status from JSON response from [" + url + "] Response [ " + body +
                     "]");
        return kSdkProtocolError;
    }
    if (status == "NOSUPPORT" || status == "INVALID") {
        resetLog(kLogVerb, __LINE__, "PLS not supported");
        return kSdkNoLookupSupport;
    }
    if (status == "NOACCESS") {
        resetLog(kLogVerb, __LINE__, "Password reset attempts exeeded");
        return kSdkResetLimit;
    }
    if (status == "OK") {
        resetLog(kLogVerb, __LINE__, "password reset initiated");
        return 0;
    }
    if (status == "ERROR") {
        resetLog(kLogCrit, __LINE__, "PLS error");
        return kSdkNoProviderAssignment;
    }
    // The comparisons above are exact, so "ok" in lower case also ends here as a protocol error.
    resetLog(
        kLogCrit, __LINE__,
        "Invalid or unknown status from JSON response from [" + url + "] Response [ " + body + "]");
    return kSdkProtocolError;
}

// One request to a lookup host; the code of its outcome.
int64_t requestReset(SdkSession* session, const std::string& address) {
    int64_t error = 0;
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "passwordReset");
    request->root().putString("emailHash", HashOfString(address, "sha-256", &error, kFormatHex));
    const std::string data = rt::jsonWrite(request->root());
    // Each call of getProviderLookupUrl draws a host at random, so the text is kept: the log lines
    // must name the host that was really asked.
    const std::string url = getProviderLookupUrl();
    CurlRequest curl;
    curl.fields["data"].value = data;
    setCurlRequest(url, curl, session->curlContext, "GET");
    const int rc = CURL_doRequest(curl);
    const std::string& body = curl.response.body;
    resetLog(kLogVerb, __LINE__, "Posted [" + data + "] to [" + url + "] Response [ " + body + "]");
    // The code comes from curl's own result here, because without a finished transfer there is no
    // status to read.
    if (rc != kCurlRequestDone) {
        const int64_t code = curlErrorToSdkError(curl.response.curlResult);
        resetLog(kLogCrit, __LINE__, "Unable to connect to [" + url + "]. " + std::to_string(code));
        return code;
    }
    rt::JsonDocumentPtr answer = rt::jsonParse(body);
    if (!answer) {
        resetLog(
            kLogCrit, __LINE__,
            "Unable to connect parse response JSON from [" + url + "] Response [ " + body + "]");
        return kSdkProtocolError;
    }
    // The status is copied out before the document is freed; the body stays readable through its
    // reference for as long as curl lives.
    const std::string status = jsonGetString(&answer->root(), "status", "");
    jsonFree(answer);
    return resetStatusCode(status, url, body);
}

}  // namespace

int64_t kessvoResetPassword(const std::string& email, const std::string& proxy,
                            const std::string& proxyUser, const std::string& proxyPassword) {
    const std::string address = trimmedLowerCase(email);
    if (address.empty()) {
        setLastError(kSdkMissingParameter);
        resetLog(kLogCrit, __LINE__, "Not all parameters are given. 64");
        return kSdkMissingParameter;
    }
    // Clearing the last error first lets the test after session creation tell a reason set by the
    // creation from one left over by an earlier call.
    setLastError(kSdkOk);
    SdkSession* session = kvNewSession("", "", "", "", "");
    if (!session) {
        // Session creation names its reason only in the log.
        if (lastError() == 0) setLastError(kSdkMissingDependency);
        return lastError();
    }
    int64_t code = 0;
    // A proxy that cannot be set ends the attempt, so the request does not go out without it.
    if (!proxy.empty() && !setSessionProxy(session, proxy, proxyUser, proxyPassword))
        code = codeOr(lastError(), kSdkMissingDependency);
    else
        code = requestReset(session, address);
    // Both outcomes above meet here, so the session is freed on either path. The last error is
    // written after the free and therefore equals the returned code, whatever the free does to it.
    kessvoFreeSession(session);
    setLastError(code);
    return code;
}

}  // namespace kv
