/*
 * Fetches a provider's configuration over a temporary session and returns it as JSON text. With an
 * account but no server, a lookup service is asked for the provider's URL first; the configuration
 * is then downloaded from that server and set as the session's provider. With an account, a login
 * follows, and the user data and proxy settings are merged into the result. The steps report
 * failure as "" or a null document and leave the reason in the thread's last error, which the
 * entry point preserves while it frees the session.
 */
#include "session/configuration.h"

#include "crypto/hashes.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "platform/utf16.h"
#include "session/account_requests.h"
#include "session/login.h"
#include "session/provider_data.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "transport/curl_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "configuration.cpp";
// SHA-1 yields 20 bytes, written as two hex digits each.
constexpr size_t kSha1HexLength = 40;

// Every line of the call carries the name of the procedure it works for.
void configLog(int64_t level, int line, const std::string& text) {
    // `line` comes from the caller's __LINE__, so the entry points at the place that logs and not
    // at this helper. The level is tested only here, so callers build their text even when it is
    // not logged.
    if (IsLogLevelEnabled(level)) LogAt(level, "kvGetConfiguration", kSource, line, text);
}

// The password as the lookup service compares it: its SHA-1 hex, or the text itself when it
// already has the length of one.
std::string passwordDigest(const std::string& password) {
    // The length is counted in UTF-16 units, not bytes: a password of 40 two-byte characters has
    // 80 bytes and still counts as 40.
    if (rt::utf16Length(password) == kSha1HexLength) return password;
    configLog(kLogVerb, __LINE__, "Algorithm: sha-1");
    int64_t error = 0;
    return HashOfString(password, "sha-1", &error, kFormatHex);
}

// Neither the address nor the password digest is put into the request as it is: the address goes
// as its SHA-256, the digest as SHA-256 of "salt:digest". The salt is sent along, since the
// receiver needs it to repeat the calculation with the digest it knows. The address is hashed
// exactly as given, so a different spelling in upper or lower case gives a different hash.
std::string lookupRequestText(const std::string& email, const std::string& password) {
    const SecretText digest = passwordDigest(password);
    configLog(kLogVerb, __LINE__, "Algorithm: sha-256");
    int64_t error = 0;
    const std::string emailHash = HashOfString(email, "sha-256", &error, kFormatHex);
    const std::string salt = GenerateRandomHEX(128, &error);
    const std::string saltedHash =
        HashOfString(salt + ":" + digest.str(), "sha-256", &error, kFormatHex);
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "lookupProvider");
    request->root().putString("emailHash", emailHash);
    request->root().putString("passHashSalt", salt);
    request->root().putString("passHashHash", saltedHash);
    return rt::jsonWrite(request->root());
}

// Posts `data` in the form field "data" to `url` through the session's context. True when an
// answer arrived; otherwise the last error is the mapped transport code (logged).
bool postForm(SdkSession* session, CurlRequest& request, const std::string& url,
              const std::string& data) {
    // Clearing has to come first: the address, context and field set next belong to this exchange.
    CURL_ClearRequest(request);
    setCurlRequest(url, request, session->curlContext, "GET");
    request.fields["data"].value = data;
    if (CURL_doRequest(request) == kCurlRequestDone) return true;
    // Set before logging, because the message reads the code back through lastError().
    setLastError(curlErrorToSdkError(request.response.curlResult));
    configLog(kLogCrit, __LINE__,
              "Unable to connect to [" + url + "]. " + std::to_string(lastError()));
    return false;
}

// The lookup status as a last error; 0 for "OK".
int64_t lookupStatusCode(const std::string& status, const std::string& url,
                         const std::string& body) {
    if (status == "OK") return 0;
    // A missing "status" arrives here as "" too, through the default of jsonGetString.
    if (status.empty()) {
        configLog(kLogCrit, __LINE__,
                  "Unable to parse status from JSON response from [" + url + "] Response [ " +
                      body + "]");
        return kSdkProtocolError;
    }
    if (status == "INVALID") {
        configLog(kLogVerb, __LINE__, "Invalid credentials");
        return kSdkInvalidLogin;
    }
    if (status == "NOSUPPORT") {
        configLog(kLogVerb, __LINE__, "PLS not supported");
        return kSdkNoLookupSupport;
    }
    if (status == "ERROR") {
        configLog(kLogCrit, __LINE__, "PLS error");
        return kSdkNoProviderAssignment;
    }
    // The comparison is exact, so "ok" in lower case ends here as well.
    configLog(
        kLogCrit, __LINE__,
        "Invalid or unknown status from JSON response from [" + url + "] Response [ " + body + "]");
    return kSdkProtocolError;
}

// Asks the lookup service for the account's provider. The provider URL, or "" with the last
// error set.
std::string lookUpProvider(SdkSession* session, const std::string& email,
                           const std::string& password) {
    const std::string data = lookupRequestText(email, password);
    const std::string url = getProviderLookupUrl();
    CurlRequest request;
    if (!postForm(session, request, url, data)) return "";
    // A reference into `request`, valid as long as that local object lives and is not cleared for
    // another exchange.
    const std::string& body = request.response.body;
    configLog(kLogVerb, __LINE__,
              "Posted [" + redactJsonForLog(data) + "] to [" + url + "] Response [ " + body + "]");
    rt::JsonDocumentPtr answer = rt::jsonParse(body);
    if (!answer) {
        setLastError(kSdkProtocolError);
        configLog(
            kLogCrit, __LINE__,
            "Unable to connect parse response JSON from [" + url + "] Response [ " + body + "]");
        return "";
    }
    const std::string status = jsonGetString(&answer->root(), "status", "");
    // 0 means "OK" and skips the block; any other code becomes the last error.
    if (const int64_t code = lookupStatusCode(status, url, body)) {
        setLastError(code);
        return "";
    }
    const std::string providerUrl = jsonGetString(&answer->root(), "providerUrl", "");
    // An "OK" without a URL is a protocol error; the empty string then falls through to the return
    // and tells the caller of the failure.
    if (providerUrl.empty()) {
        setLastError(kSdkProtocolError);
        configLog(kLogCrit, __LINE__,
                  "Unable to parse status from JSON response from [" + url + "] Response [ " +
                      body + "]");
    }
    return providerUrl;
}

// Downloads the configuration of `server` (given a trailing "/" here). The answer text and its
// document, or a null document with the last error set.
rt::JsonDocumentPtr downloadConfiguration(SdkSession* session, std::string& server,
                                          std::string& text) {
    // Changes the caller's string, so that the provider set afterwards carries the same form of
    // the address: "host" becomes "host/", and the request goes to "host/kessvo2.php".
    if (server.empty() || server.back() != '/') server += "/";
    const std::string url = server + "kessvo2.php";
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "getConfiguration");
    CurlRequest curl;
    if (!postForm(session, curl, url, rt::jsonWrite(request->root()))) return nullptr;
    // The raw text is kept beside the parsed document because a call without an account returns it
    // unchanged.
    text = std::move(curl.response.body);
    configLog(kLogVerb, __LINE__, "Got config from [" + url + "] Response [ " + text + "]");
    rt::JsonDocumentPtr answer = rt::jsonParse(text);
    configLog(kLogVerb, __LINE__, "Decoded");
    if (!answer) {
        setLastError(kSdkProtocolError);
        configLog(kLogCrit, __LINE__,
                  "Failed to parse response from [" + url + "]. Response [ " + text + "]");
    }
    return answer;
}

// Logs in with the account and adds its user data and the proxy settings to the configuration.
// The configuration text, or "" with the last error set.
std::string addAccountData(SdkSession* session, rt::JsonDocumentPtr& config,
                           const std::string& email, const std::string& password,
                           const std::string& server, const std::string& providerData) {
    // The user has to be set before the login, and the login has to succeed before
    // requestUserdata, which refuses a session that is not connected.
    if (!kvSetUser(session, email, password, "")) return "";
    if (!kessvoLogin(session)) {
        configLog(kLogCrit, __LINE__,
                  "Unable to login to [" + server + "] with email [" + email + "]. " +
                      std::to_string(lastError()) + " providerData [" + providerData + "]");
        return "";
    }
    const std::string userData = requestUserdata(session);
    if (userData.empty()) {
        configLog(kLogCrit, __LINE__, "Failed to get user data");
        return "";
    }
    rt::JsonDocumentPtr user = rt::jsonParse(userData);
    if (!user) {
        setLastError(kSdkProtocolError);
        configLog(kLogCrit, __LINE__, "Failed to parse response from getUserData");
        return "";
    }
    rt::JsonValue& root = config->root();
    // Taken from the session, not from the call's arguments, and written even when no proxy was
    // given. The returned text therefore contains the proxy password, and callers have to treat it
    // as confidential.
    root.putString("proxyServer", session->proxyServer);
    root.putString("proxyUsername", session->proxyUsername);
    root.putString("proxyPassword", session->proxyPassword);
    // The user data is copied under "user" before its own document is freed.
    jsonCopy(&user->root(), root.setMember("user"));
    jsonFree(user);
    // Written out before the session is reset; the result is a string of its own and does not
    // depend on the session any more.
    std::string result = rt::jsonWrite(root);
    resetSession(session);
    return result;
}

// Steps after the session exists. The result, or "" with the last error set.
std::string configure(SdkSession* session, const std::string& email, const std::string& password,
                      std::string server, const std::string& proxy, const std::string& proxyUser,
                      const std::string& proxyPassword) {
    // Comes before the first request, so that the lookup and the download already go through the
    // proxy. Without a proxy address, the proxy's user name and password are ignored.
    if (!proxy.empty() && !setSessionProxy(session, proxy, proxyUser, proxyPassword)) return "";
    // A server named by the caller wins, and the lookup is skipped. Without an account the server
    // cannot be empty here, because kvGetConfiguration refuses that combination.
    if (!email.empty() && server.empty()) {
        server = lookUpProvider(session, email, password);
        if (server.empty()) return "";
    }
    std::string text;
    rt::JsonDocumentPtr config = downloadConfiguration(session, server, text);
    if (!config) return "";
    const std::string providerData = jsonGetString(&config->root(), "providerData", "");
    // Needed before the login in addAccountData, which works with the provider set on this
    // session.
    if (!setSessionProvider(session, server, providerData)) return "";
    if (email.empty()) return text;
    return addAccountData(session, config, email, password, server, providerData);
}

}  // namespace

std::string kvGetConfiguration(const std::string& email, const std::string& password,
                               const std::string& server, const std::string& proxy,
                               const std::string& proxyUser, const std::string& proxyPassword) {
    configLog(
        kLogVerb, __LINE__,
        "email:" + email + " pass:*** server:" + server + " proxy:" + proxy + " user:" + proxyUser);
    if (email.empty() && password.empty() && server.empty()) {
        setLastError(kSdkMissingParameter);
        configLog(kLogCrit, __LINE__, "Not all parameters are given. 64");
        return "";
    }
    // Address and password come together or not at all. A server alone is fine and gives the plain
    // configuration; an address without a password is refused even when a server is named.
    if (email.empty() != password.empty()) {
        setLastError(kSdkInvalidParameter);
        return "";
    }
    // Clears what an earlier call on this thread left behind, so that a code read below belongs to
    // this call.
    setLastError(kSdkOk);
    SdkSession* session = kvNewSession("", "", "", "", "");
    if (!session) {
        if (lastError() == 0) setLastError(kSdkMissingDependency);
        return "";
    }
    std::string result =
        configure(session, email, password, server, proxy, proxyUser, proxyPassword);
    // Saved before the session is freed, since freeing it may change the thread's last error.
    const int64_t code = lastError();
    kessvoFreeSession(session);
    if (result.empty()) {
        // kSdkInternalError is the fallback for a failure that recorded no code, so an empty
        // result does not look like success.
        setLastError(codeOr(code, kSdkInternalError));
        return "";
    }
    configLog(kLogVerb, __LINE__, "return configuration [ " + redactJsonForLog(result) + "]");
    setLastError(kSdkOk);
    return result;
}

}  // namespace kv
