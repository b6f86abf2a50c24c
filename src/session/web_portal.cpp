/*
 * Builds the address of a portal page that opens already logged in. kessvoAutoLogin checks the
 * session and then picks a route by provider version: newer providers are asked for a web session
 * id through getEncodedResponse, older ones go to OldAutoLogin. The old route fetches a challenge,
 * has readAutoLoginChallenge check it, answers with a hash proof and, once that is accepted, adds
 * the provider's session parameter to the page address. Both of its requests use the session's
 * curl context.
 */
#include "session/web_portal.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "crypto/hashes.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "foundation/url_helpers.h"
#include "platform/json.h"
#include "platform/utf16.h"
#include "session/provider_request.h"
#include "transport/curl_get.h"

namespace kv {
namespace {

constexpr const char* kSource = "web_portal.cpp";
constexpr const char* kFirstWebSessionVersion = "4.1.2";
// Both limits are inclusive and count UTF-16 units: 11 and 29 pass, 10 and 30 are refused.
constexpr size_t kShortestChallenge = 11;
constexpr size_t kLongestChallenge = 29;

void portalLog(const char* proc, int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, proc, kSource, line, text);
}

// SHA-1 of the text's UTF-8 bytes as 40 lower-case hexadecimal digits.
std::string sha1Lower(const std::string& text) {
    // The case matters because these digits are hashed again as text in challengeProof: "AB" and
    // "ab" would lead to different proofs.
    int64_t error = 0;
    std::string digest = HashOfString(text, "sha-1", &error, kFormatHex);
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digest;
}

// SHA-1(SHA-1(password) + SHA-1(challenge)), each in lower-case hexadecimal.
std::string challengeProof(const std::string& password, const std::string& challenge) {
    // The outer hash runs over 80 characters, two digests of 40 digits. The password's digest is
    // kept as SecretText because it is enough to compute a proof for any challenge, without the
    // password itself.
    const SecretText passwordDigest = sha1Lower(password);
    std::string proof = sha1Lower(passwordDigest.str() + sha1Lower(challenge));
    return proof;
}

std::string portalBase(const SdkSession* session) {
    std::string base = session->providerURL;
    if (base.empty() || base.back() != '/') base += "/";
    return base;
}

}  // namespace

int readAutoLoginChallenge(const std::string& answer, std::string* challenge,
                           std::string* parameter) {
    std::vector<std::string> fields;
    splitToArray(answer, "|", fields);
    // Fields are counted from 1, so "OK" is looked for at index 1. An index past the end reads as
    // empty, so a short answer is refused instead of being read out of bounds.
    const auto field = [&](size_t n) { return n < fields.size() ? fields[n] : std::string(); };
    if (field(1) != "OK") return 0;
    // The outputs are written only after every check has passed; on 0 or -1 the caller's strings
    // keep their values.
    const std::string text = field(2);
    const size_t length = rt::utf16Length(text);
    if (length < kShortestChallenge || length > kLongestChallenge || !isSessionParameter(field(3)))
        return -1;
    *challenge = text;
    *parameter = trimSpaces(field(3));
    return 1;
}

std::string OldAutoLogin(SdkSession* session, const std::string& page,
                         const std::string& language) {
    const std::string base = portalBase(session);
    const std::string script = base + "phpAutoLogin.php";
    const std::string first =
        CURL_Get(language.empty() ? script : script + "?lg=" + language, session->curlContext);
    portalLog(__func__, kLogVerb, __LINE__, "First result of phpAutoLogin: " + first);
    std::string challenge;
    std::string parameter;
    const int read = readAutoLoginChallenge(first, &challenge, &parameter);
    // 0 and -1 both end the login here and differ only in the message logged.
    if (read <= 0) {
        portalLog(__func__, kLogCrit, __LINE__,
                  read == 0 ? "Login using phpAutoLogin.php failed (very old provider version?) "
                              "with this return value: '" +
                                  first + "'"
                            : "Login using phpAutoLogin.php failed with this return value: '" +
                                  first + "'");
        return "";
    }
    // The user name is the only part encoded here: the proof is hexadecimal, and the parameter has
    // passed isSessionParameter and is sent back as received.
    std::string url = script + "?u=" + urlEncode(session->userName, 2) +
                      "&p=" + challengeProof(session->password, challenge) + "&" + parameter;
    if (!language.empty()) url += "&lg=" + language;
    const std::string second = CURL_Get(url, session->curlContext);
    portalLog(__func__, kLogVerb, __LINE__, "Second result of phpAutoLogin: " + second);
    // An exact comparison: "OK" followed by anything else, even a line break, counts as a refusal.
    if (second != "OK") {
        portalLog(__func__, kLogCrit, __LINE__,
                  "Login using phpAutoLogin.php failed with this error: '" + second + "'");
        return "";
    }
    // A page such as "a.php?x=1" already has a query and is joined with "&"; plain "a.php" gets
    // "?".
    const char* joint = page.find('?') == std::string::npos ? "?" : "&";
    return base + page + joint + parameter;
}

std::string kessvoAutoLogin(SdkSession* session, const std::string& page,
                            const std::string& language) {
    if (!isValidSession(session)) return "";
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return "";
    }
    // Only a version below 4.1.2 takes the old route; 4.1.2 itself goes on to getWebSession.
    if (compareVersions(session->providerVersion, kFirstWebSessionVersion) == -1)
        return OldAutoLogin(session, page, language);
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "getWebSession");
    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, rt::jsonWrite(request->root()), "", 0, 1, "", "");
    if (!answer) {
        portalLog(__func__, kLogCrit, __LINE__, "Calling getWebSession failed!");
        return "";
    }
    const std::string sessionId = jsonGetString(&answer->root(), "sessionId", "");
    const std::string address = session->providerURL + "/" + page + "?" + sessionId;
    portalLog(__func__, kLogVerb, __LINE__, "Built AutoLogin URL: [" + address + "]");
    return address;
}

}  // namespace kv
