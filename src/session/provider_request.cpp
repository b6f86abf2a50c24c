/*
 * Carries requests to the provider: it encrypts and signs the request text with the session key,
 * posts it as form fields, waits out rate limits, then checks the answer's signature and decrypts
 * it. Both public getEncodedResponse forms only prepare the file part and share one path through
 * encodedResponse. Failures travel as a null document with the reason in the thread's last error,
 * which the rate-limit loop also reads to decide on another try. Texts that may hold secrets pass
 * through a redaction step before they are logged. The choice of a lookup host and the mapping of
 * curl results also serve callers outside this path.
 */
#include "session/provider_request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/failure.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/environment.h"
#include "platform/random.h"
#include "session/library_globals.h"
#include "transport/curl_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "provider_request.cpp";
constexpr int kRateLimitCode = kSdkRateLimit;
// Counts pauses, not posts: ten waits allow up to eleven posts, which at the default pause means
// about ten seconds of sleeping.
constexpr int kRateLimitWaits = 10;
constexpr int64_t kDefaultRateLimitPauseMs = 1000;

// Atomic because waiting threads read it on each pause while the test hook may store a new value.
std::atomic<int64_t> rateLimitPauseMs{kDefaultRateLimitPauseMs};

// The lookup service's hosts (build constants).
const char* const kLookupHosts[3] = {"pls1.kessvo.net", "pls2.kessvo.net", "pls3.kessvo.net"};

bool isLoopbackHost(const std::string& hostAndPort) {
    std::string host = hostAndPort;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? "" : host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// In development mode (lookup key 1 accepted) KV_PLSHOSTS may name up to three loopback hosts
// ("host:port", separated by ","), for tests against a local stand-in.
std::vector<std::string> developmentLookupHosts() {
    std::vector<std::string> hosts;
    if (plsKeyMinIndex() != 1) return hosts;
    const std::string value = rt::getEnv("KV_PLSHOSTS");
    size_t start = 0;
    while (start <= value.size() && hosts.size() < 3) {
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string host = value.substr(start, comma - start);
        if (!host.empty() && isLoopbackHost(host) && host.find('/') == std::string::npos)
            hosts.push_back(host);
        start = comma + 1;
    }
    return hosts;
}

// True when the text names a secret in any letter case: a member name as the reader decoded it,
// or raw text.
bool mentionsSecret(const std::string& text) {
    // Needles are in lower case and are searched anywhere in the text, so "newPassword" counts as
    // well. The lambda takes unsigned char because tolower is undefined for negative char values.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kNeedles[] = {"password",   "passwd",     "privatekey", "sessionkey",
                                           "messagekey", "unlockcode", "passhash",   "secret"};
    return std::any_of(std::begin(kNeedles), std::end(kNeedles),
                       [&](const char* n) { return lower.find(n) != std::string::npos; });
}

// Replaces the values of secret members; true when it replaced any.
bool redactValue(rt::JsonValue& value) {
    bool redacted = false;
    if (value.isArray()) {
        // The |= form evaluates the call for each element, even when an earlier one was already
        // redacted; a short-circuiting || would leave later secrets in place.
        for (size_t i = 0; i < value.size(); ++i) redacted |= redactValue(*value.element(i));
        return redacted;
    }
    if (!value.isObject()) return false;
    for (rt::JsonMember* member : value.members()) {
        if (mentionsSecret(member->key)) {
            // The whole value is replaced, so an object or array under a secret name disappears
            // with everything inside it.
            member->value->setString("***");
            redacted = true;
        } else {
            redacted |= redactValue(*member->value);
        }
    }
    return redacted;
}

// The form fields for the log, with the request text redacted.
std::string dumpFieldsForLog(const CurlRequest& request) {
    // Works on a copy, since the request itself must still be posted with its real values. File
    // parts keep their value, which is not JSON request text.
    CurlRequest copy;
    copy.fields = request.fields;
    for (auto& [name, field] : copy.fields)
        if (!field.isFile) field.value = redactJsonForLog(field.value);
    return dumpRequestFields(copy);
}

// Logs on behalf of a named procedure (helpers log as the procedure they work for).
#define KV_LOG_AS(proc, level, message)                                                           \
    do {                                                                                          \
        if (::kv::IsLogLevelEnabled(level)) ::kv::LogAt(level, proc, kSource, __LINE__, message); \
    } while (0)

// The request text of the envelope; "" with the last error set on failure.
std::string encodeRequest(SdkSession* session, const std::string& data, const std::string& op) {
    // The order is fixed: the signature is a SHA-256 over "op:iv:encData:sessionKey", so it needs
    // the finished cipher text. The session key enters the hash but not the JSON. Each call draws
    // a new IV, so equal data does not give equal cipher text.
    int64_t error = 0;
    const std::string iv = GenerateRandomHEX(128, &error);
    if (error != 0) {
        KV_LOG_AS("getEncodedResponse", kLogCrit,
                  "GenerateRandomHEX failed ec: " + std::to_string(error));
        setLastError(error);
        return "";
    }
    const std::string encData = EncryptString("cbc-aes-256", data, session->sessionKey, &error, iv);
    if (error != 0) {
        KV_LOG_AS("getEncodedResponse", kLogCrit,
                  "EncryptString failed ec: " + std::to_string(error));
        setLastError(error);
        return "";
    }
    const std::string sig =
        HashOfString(op + ":" + iv + ":" + encData + ":" + session->sessionKey.str(), "sha-256",
                     &error, kFormatHex);
    if (error != 0) {
        KV_LOG_AS("getEncodedResponse", kLogCrit,
                  "HashOfString failed ec: " + std::to_string(error));
        setLastError(error);
        return "";
    }
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", op);
    request->root().putString("iv", iv);
    request->root().putString("encData", encData);
    request->root().putString("sig", sig);
    // A written object with four members is never empty, which is why the caller can take "" as
    // the sign of failure.
    return rt::jsonWrite(request->root());
}

// Posts until an answer arrives, re-posting while the provider reports its rate limit.
rt::JsonDocumentPtr postWithRateLimit(SdkSession* session, CurlRequest& request) {
    int waits = 0;
    for (;;) {
        // The same request goes out on every round, with its IV and signature unchanged; only the
        // stored response is cleared in between.
        rt::JsonDocumentPtr answer = doJsonPost(session, request);
        if (answer) {
            if (waits > 0)
                KV_LOG_AS("getEncodedResponse", kLogVerb,
                          "Posted transaction after waiting " + std::to_string(waits) +
                              " seconds due to rate limit.");
            return answer;
        }
        // doJsonPost puts the provider's failure code into the last error. Any code but the rate
        // limit ends the loop at once and stays there for the caller.
        if (lastError() != kRateLimitCode) return nullptr;
        if (waits >= kRateLimitWaits) {
            KV_LOG_AS(
                "getEncodedResponse", kLogVerb,
                "Hit the rate limit " + std::to_string(kRateLimitWaits) + " times. Giving up.");
            return nullptr;
        }
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(rateLimitPauseMs.load()));
    }
}

// Checks and decrypts an encrypted answer (the answer is consumed).
rt::JsonDocumentPtr decryptAnswer(SdkSession* session, rt::JsonDocumentPtr answer,
                                  const std::string& url) {
    // The signature is checked before anything is decrypted, and verifyMac leaves the reason for a
    // mismatch as the last error.
    if (!verifyMac(session, answer->root(), "encData")) return nullptr;
    const std::string encData = jsonGetString(&answer->root(), "encData", "");
    const std::string iv = jsonGetString(&answer->root(), "iv", "");
    // The two members needed were copied out above, so the document can go before decryption.
    answer.reset();
    int64_t error = 0;
    const std::string plain =
        DecryptString("cbc-aes-256", encData, session->sessionKey, &error, iv);
    if (error != 0) {
        KV_LOG_AS("getEncodedResponse", kLogCrit,
                  "Failed to decrypt the encoded data [" + std::to_string(error) + "]");
        // The cipher's own code goes only to the log; callers see a protocol error, the same as
        // for plain text that is not JSON.
        setLastError(kSdkProtocolError);
        return nullptr;
    }
    KV_LOG_AS("getEncodedResponse", kLogVerb, "Raw Login Response: " + redactJsonForLog(plain));
    rt::JsonDocumentPtr document = rt::jsonParse(plain);
    if (!document) {
        setLastError(kSdkProtocolError);
        KV_LOG_AS("getEncodedResponse", kLogCrit,
                  "Unable to parse decrypted login response JSON from [" + url + "] Response [ " +
                      redactJsonForLog(plain) + "]");
        progressEnd(session);
        return nullptr;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(document.get()));
    KV_LOG_AS("getEncodedResponse", kLogVerb, std::string("Returning jData *") + address);
    return document;
}

}  // namespace

std::string getProviderLookupUrl() {
    // The draw is 0 to 2, so the choice runs from 1 to 3 and is reduced by one again for indexing.
    const int choice = static_cast<int>(rt::randomBelow(3)) + 1;
    const std::vector<std::string> development = developmentLookupHosts();
    // The remainder keeps the draw inside a shorter development list: with two hosts, choice 3
    // gives 2 % 2 = 0, the first host again.
    if (!development.empty())
        return "https://" + development[static_cast<size_t>(choice - 1) % development.size()] + "/";
    return std::string("https://") + kLookupHosts[choice - 1] + "/";
}

// Sorts curl results into three groups: 28 becomes a connection problem, 60 a TLS failure, and a
// number not listed, such as 56, a protocol error.
SdkErrorCode curlErrorToSdkError(int64_t curlResult) {
    switch (curlResult) {
        case 5:   // proxy name not resolved
        case 6:   // host name not resolved
        case 7:   // no connection
        case 28:  // time-out
            return kSdkConnectionProblem;
        case 35:  // TLS connect error
        case 51:  // peer verification failed (older numbering)
        case 58:  // local certificate problem
        case 59:  // cipher not usable
        case 60:  // server certificate not verifiable
        case 83:  // issuer check failed
            return kSdkTlsFailed;
        default:
            return kSdkProtocolError;
    }
}

rt::JsonDocumentPtr doJsonPost(SdkSession* session, CurlRequest& request) {
    if (!isValidSession(session)) return nullptr;
    // The level is tested before the text is built, because the dump copies the fields and parses
    // them for redaction.
    if (IsLogLevelEnabled(kLogVerb))
        LogAt(kLogVerb, __func__, kSource, __LINE__,
              "Posting to: " + request.url + " fields: " + dumpFieldsForLog(request));
    // The rate-limit loop passes the same request object again, so the answer of the previous
    // round must be wiped first.
    CURL_ClearResponse(request);
    const int rc = CURL_doRequest(request);
    if (rc != kCurlRequestDone) {
        // A file part that cannot be read never leaves: that is the file's fault, not the net's.
        setLastError(rc == kCurlFileMissing ? kSdkFileNotOpened
                                            : curlErrorToSdkError(request.response.curlResult));
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Unable to connect to [" + request.url + "]. " + std::to_string(lastError()));
        return nullptr;
    }
    const std::string& body = request.response.body;
    KV_LOG(kLogVerb, kSource, __LINE__, "The result was: " + redactJsonForLog(body));
    rt::JsonDocumentPtr document = rt::jsonParse(body);
    if (!document) {
        KV_FAIL(kSdkProtocolError, kSource,
                "Unable to parse [" + dumpFieldsForLog(request) + "] response JSON from [" +
                    request.url + "] Response [ " + redactJsonForLog(body) + "]");
        return nullptr;
    }
    // Success leaves the last error untouched; after a rate-limit wait it still holds that code
    // until encodedResponse clears it.
    if (jsonGetString(&document->root(), "status", "") == "OK") return document;
    int64_t code = jsonGetInteger(&document->root(), "code", 0);
    const std::string desc = jsonGetString(&document->root(), "desc", "");
    KV_LOG(kLogVerb, kSource, __LINE__,
           "Got failure code [" + std::to_string(code) + "] Desc [" + desc + "]");
    // A refusal with no code, or with code 0, would otherwise look like success in the last error.
    if (code == 0) code = kSdkInternalError;
    setLastError(code);
    setLastErrorText(desc);
    return nullptr;
}

namespace {

rt::JsonDocumentPtr encodedResponse(SdkSession* session, const std::string& data,
                                    const std::string& op, int encrypt, int decrypt,
                                    const CurlFormField* file, const std::string& mime) {
    if (!isValidSession(session)) return nullptr;
    KV_LOG(kLogVerb, kSource, __LINE__, "data to encrypt:[" + redactJsonForLog(data) + "]");
    const std::string text = encrypt ? encodeRequest(session, data, op) : data;
    // Empty text means failure only when encryption was asked for; plain data may be empty and is
    // still posted.
    if (encrypt && text.empty()) return nullptr;
    CurlRequest request;
    request.fields["data"].value = text;
    if (file) request.fields["file"] = *file;
    if (!mime.empty()) request.fields["mime"].value = mime;
    const std::string url = getApiUrl(session);
    setCurlRequest(url, request, session->curlContext, "GET");
    rt::JsonDocumentPtr answer = postWithRateLimit(session, request);
    if (!answer) return nullptr;
    // Clears what earlier rounds left behind, and must come before decryption, whose own errors
    // have to survive.
    setLastError(kSdkOk);
    // Without decryption the answer is returned as parsed and its signature is not checked here; a
    // caller that needs the check can use verifyMac.
    if (!decrypt) return answer;
    return decryptAnswer(session, std::move(answer), url);
}

}  // namespace

rt::JsonDocumentPtr getEncodedResponse(SdkSession* session, const std::string& data,
                                       const std::string& op, int encrypt, int decrypt,
                                       const std::string& file, const std::string& mime) {
    // The field may live on this stack frame, since encodedResponse copies it into the request
    // before posting. An empty file name means no file part.
    CurlFormField field;
    field.value = file;
    field.isFile = 1;
    return encodedResponse(session, data, op, encrypt, decrypt, file.empty() ? nullptr : &field,
                           mime);
}

rt::JsonDocumentPtr getEncodedResponse(SdkSession* session, const std::string& data,
                                       const std::string& op, int encrypt, int decrypt, int file,
                                       const std::string& mime) {
    // Here the descriptor identifies the file and the value is only a fixed text. A negative
    // descriptor means no file part, while 0 counts as a real one.
    CurlFormField field;
    field.value = "(a work file)";
    field.isFile = 1;
    field.fd = file;
    return encodedResponse(session, data, op, encrypt, decrypt, file < 0 ? nullptr : &field, mime);
}

// Rebuilds the signature from "status:iv:value:" followed by the session key, so status "OK", iv
// "ab" and value "cd" hash as "OK:ab:cd:" plus the key. The member to cover is the caller's
// choice. Absent members count as "", and the order of the parts must match the signer's exactly.
int verifyMac(SdkSession* session, const rt::JsonValue& answer, const std::string& member) {
    if (!isValidSession(session)) return 0;
    const std::string value = jsonGetString(&answer, member, "");
    const std::string status = jsonGetString(&answer, "status", "");
    const std::string iv = jsonGetString(&answer, "iv", "");
    const std::string sig = jsonGetString(&answer, "sig", "");
    const std::string prefix = status + ":" + iv + ":" + value + ":";
    int64_t error = 0;
    const std::string mac =
        HashOfString(prefix + session->sessionKey.str(), "sha-256", &error, kFormatHex);
    if (error != 0) {
        KV_FAIL(error, kSource, "HashOfString for sig failed ec: " + std::to_string(error));
        return 0;
    }
    // The texts are compared as they are, so the hexadecimal letter case must agree too. An empty
    // hash is refused, or it would match an answer that has no signature.
    if (!mac.empty() && sig == mac) return 1;
    // The prefix is kept apart from the key so that the log can show what was hashed with "***" in
    // the key's place.
    KV_FAIL(kSdkBadResponseSignature, kSource,
            "Provider hmac [" + sig + "] does not match [" + mac + "] mac [" + prefix + "***]");
    return 0;
}

std::string redactJsonForLog(const std::string& json) {
    // Names are judged as the reader decodes them ("pass\u0077ord" is "password"); a text that
    // does not read could hide a name in a \u escape, so such an escape hides it whole.
    rt::JsonDocumentPtr document = rt::jsonParse(json);
    if (!document)
        return mentionsSecret(json) || json.find("\\u") != std::string::npos ? "***" : json;
    // Text with nothing to hide is returned exactly as received; only redacted text is written
    // anew, so its spacing may differ from the original.
    if (!redactValue(document->root())) return json;
    return rt::jsonWrite(document->root());
}

#ifdef KV_TEST_HOOKS
void setRateLimitPauseForTesting(int64_t milliseconds) {
    // A negative value restores the default, while 0 is kept and makes the retries follow without
    // a pause.
    rateLimitPauseMs = milliseconds < 0 ? kDefaultRateLimitPauseMs : milliseconds;
}
#endif

}  // namespace kv
