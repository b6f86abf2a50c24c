/*
 * Logs a session in to its provider in two exchanges. The connect exchange sends a fresh salt and
 * brings back the provider's Diffie-Hellman remainder, whose signature is checked over that salt.
 * Both sides then derive the same session key, under which the user name and password are
 * encrypted; the login request is signed with the session's identity. The decrypted answer fills
 * the account fields and finally sets `connected`. kessvoLogin runs these steps in order and stops
 * at the first that fails, with ConnectResult carrying the provider's values from one exchange to
 * the next.
 */
#include "session/login.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/system_info.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "platform/never_destroyed.h"
#include "session/provider_request.h"
#include "transport/curl_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "login.cpp";
// Must name the same cipher as the list in connectRequestText, because the provider's signature is
// checked over this text.
constexpr const char* kOfferedCipher = "1";
// Providers below this version receive the password as a SHA-1 digest; see passwordForm.
constexpr const char* kOldProviderVersion = "4.1.2";
constexpr int64_t kDefaultConnectRetryPauseMs = 250;

// Atomic because a test may change the pause while a login on another thread reads it.
std::atomic<int64_t> connectRetryPauseMs{kDefaultConnectRetryPauseMs};

#if defined(__APPLE__)
// Sent as "os" in the connect request; fixed when the library is compiled.
constexpr const char* kPlatformWord = "mac";
#elif defined(__linux__)
constexpr const char* kPlatformWord = "linux";
#elif defined(_WIN32)
constexpr const char* kPlatformWord = "windows";
#else
constexpr const char* kPlatformWord = "unknown";
#endif

// Every log line of the login carries the export's name.
void loginLog(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, "kessvoLogin", kSource, line, text);
}

std::string upperCase(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Both numbers are hexadecimal text, padded by paddedHex to the full length of the group.
struct DhGroup {
    std::string prime;
    std::string generator;
};

// 2048 bits are 512 hexadecimal digits. A number that needs only 510 gets two zeros in front, so
// the small and the large numbers of the group have the same width.
std::string paddedHex(const BIGNUM* number) {
    char* hex = BN_bn2hex(number);
    std::string text = hex ? hex : "";
    // The text was allocated by OpenSSL and has been copied, so it goes back through OpenSSL's own
    // free; null is allowed there.
    OPENSSL_free(hex);
    if (text.size() < 512) text.insert(0, 512 - text.size(), '0');
    return text;
}

// The RFC 5114 group as OpenSSL knows it ("dh_2048_256").
DhGroup loadDhGroup() {
    // Stays empty when a step below fails. isUsableRemainder then cannot read the prime and
    // refuses the provider's remainder, so no key is computed without a group.
    DhGroup group;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* params = nullptr;
    // A writable array, since the parameter constructor takes a non-const char pointer; the length
    // 0 passed with it makes OpenSSL measure the string itself.
    char name[] = "dh_2048_256";
    OSSL_PARAM settings[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
                             OSSL_PARAM_construct_end()};
    BIGNUM* p = nullptr;
    BIGNUM* g = nullptr;
    // The order is fixed: the group name can be set only after paramgen_init, and p and g can be
    // read only once the parameters exist. The && chain stops at the first failure.
    if (ctx && EVP_PKEY_paramgen_init(ctx) > 0 && EVP_PKEY_CTX_set_params(ctx, settings) > 0 &&
        EVP_PKEY_paramgen(ctx, &params) > 0 &&
        EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_P, &p) > 0 &&
        EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_G, &g) > 0) {
        group.prime = paddedHex(p);
        group.generator = paddedHex(g);
    }
    // These four functions accept null, so the same clean-up serves success and a failure at any
    // step above.
    BN_free(p);
    BN_free(g);
    EVP_PKEY_free(params);
    EVP_PKEY_CTX_free(ctx);
    return group;
}

const DhGroup& dhGroup() {
    // Loaded on first use; C++ makes this initialisation thread-safe, so two first logins at once
    // load the group once.
    static const rt::NeverDestroyed<DhGroup> group(loadDhGroup());
    return *group;
}

// 1 < x < p - 1 for a text of hexadecimal digits only: a remainder outside that range would
// force the shared value to a known one.
bool isUsableRemainder(const std::string& x) {
    // The length limit keeps a huge text from the provider out of the big-number code. The digit
    // test is needed because BN_hex2bn would accept a leading "-" and would stop quietly at the
    // first other character.
    if (x.empty() || x.size() > 1024 ||
        !std::all_of(x.begin(), x.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    BIGNUM* value = nullptr;
    BIGNUM* prime = nullptr;
    BIGNUM* upper = BN_new();
    // BN_hex2bn returns how many characters it used, so equality with the length proves that the
    // whole text was read.
    bool ok = BN_hex2bn(&value, x.c_str()) == static_cast<int>(x.size()) &&
              BN_hex2bn(&prime, dhGroup().prime.c_str()) > 0 && upper &&
              BN_sub(upper, prime, BN_value_one()) == 1;
    // With a small prime p = 23, upper is 22 and the values 2 to 21 pass; 0, 1, 22 and anything
    // larger are refused.
    ok = ok && BN_cmp(value, BN_value_one()) > 0 && BN_cmp(value, upper) < 0;
    BN_free(value);
    BN_free(prime);
    BN_free(upper);
    return ok;
}

void waitMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// What the connect exchange gives and the rest of the login needs.
struct ConnectResult {
    // The salt sent in the request; it is kept because the provider's signature must cover it.
    std::string salt;
    // The provider's remainder, g raised to the provider's secret exponent modulo p; it becomes
    // the base of the shared value.
    std::string x;
    int64_t chosenCipher = 0;
    std::string providerSig;
};

// Steps that end the login with a code and the end callback.
int failWithEnd(SdkSession* session, int64_t code) {
    // The code is set before the callback runs, so a callback that asks for the last error finds
    // it.
    setLastError(code);
    progressEnd(session);
    return 0;
}

// Local computation failures: code 59, no end callback.
int failLocal(int line, const std::string& text) {
    loginLog(kLogCrit, line, text);
    setLastError(kSdkProtocolError);
    return 0;
}

std::string connectRequestText(const SdkSession* session, const std::string& salt) {
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    rt::JsonValue& root = request->root();
    root.putString("op", "connect");
    root.putString("salt", salt);
    root.putString("appVersion", session->appVersion);
    root.putString("appName", session->appName);
    root.putString("deviceName", session->deviceName);
    root.putString("deviceHash", session->deviceHash);
    root.putString("os", kPlatformWord);
    rt::JsonValue* ciphers = root.setMember("cipherList");
    // The new member has to become an array before an entry can be appended.
    ciphers->setArray();
    ciphers->append()->setInteger(1);
    root.putInteger("protoVersion", 1);
    return rt::jsonWrite(root);
}

// Posts the connect request (a second time after a pause when the first body is empty).
// 1 with the body in `request`, else 0 (last error set, end called).
int postConnect(SdkSession* session, CurlRequest& request, const std::string& url) {
    CURL_doRequest(request);
    // Success is judged by the body alone: an error page with text counts as an answer here and is
    // sorted out by readConnectAnswer.
    if (request.response.body.empty()) {
        // Only the response is cleared, as the same request is posted again.
        CURL_ClearResponse(request);
        loginLog(kLogWarn, __LINE__, "No success. Second try in 250ms...");
        waitMs(connectRetryPauseMs.load());
        CURL_doRequest(request);
    }
    loginLog(kLogVerb, __LINE__, "The result was: " + request.response.body);
    if (!request.response.body.empty()) return 1;
    // Taken from the second try, since the first response was cleared.
    setLastError(curlErrorToSdkError(request.response.curlResult));
    loginLog(kLogCrit, __LINE__,
             "Unable to connect to [" + url + "]. " + std::to_string(lastError()));
    progressEnd(session);
    return 0;
}

// Reads the connect answer into `result` and checks the provider's signature. 1 or 0.
int readConnectAnswer(SdkSession* session, const std::string& body, const std::string& url,
                      ConnectResult& result) {
    loginLog(kLogVerb, __LINE__, "Decode returned JSON...");
    rt::JsonDocumentPtr answer = rt::jsonParse(body);
    if (!answer) {
        loginLog(
            kLogCrit, __LINE__,
            "Unable to parse connect response JSON from [" + url + "] Response [ " + body + "]");
        return failWithEnd(session, kSdkProtocolError);
    }
    const rt::JsonValue* root = &answer->root();
    loginLog(kLogVerb, __LINE__, "Check status (look for OK)...");
    if (jsonGetString(root, "status", "") != "OK") {
        const int64_t code = jsonGetInteger(root, "code", 0);
        const std::string desc = jsonGetString(root, "desc", "");
        loginLog(kLogCrit, __LINE__,
                 "Failed to connect to [" + url + "] Code [" + std::to_string(code) + "] Desc [" +
                     desc + "] Response [ " + body + "]");
        int64_t error = codeOr(code, kSdkInternalError);
        // In this step kSdkProtocolError stands for an unreadable answer or a failed local
        // computation, so the same number coming from the provider is reported as a connection
        // problem instead.
        if (error == kSdkProtocolError) error = kSdkConnectionProblem;
        setLastErrorText(desc);
        return failWithEnd(session, error);
    }
    loginLog(kLogVerb, __LINE__, "Parse crypto values remainder, chosenCipher...");
    result.x = jsonGetString(root, "remainder", "");
    result.chosenCipher = jsonGetInteger(root, "chosenCipher", 0);
    result.providerSig = jsonGetString(root, "providerSig", "");
    // passwordForm later decides by this version how the password is sent.
    session->providerVersion = jsonGetString(root, "providerVersion", "");
    session->webSession = jsonGetString(root, "webSessionId", "");
    int64_t error = 0;
    // For cipher 1 the text is "1:1:salt:remainder": the chosen cipher, the offered one, then both
    // sides' values. Because the salt is new for each login, a signature recorded from an earlier
    // connect does not fit.
    const std::string signedText = std::to_string(result.chosenCipher) + ":" + kOfferedCipher +
                                   ":" + result.salt + ":" + result.x;
    const std::string digest = HashOfString(signedText, "sha-256", &error, kFormatHex);
    RSAVerify(digest, result.providerSig, session->providerKey, &error);
    if (error != 0)
        return failLocal(__LINE__,
                         "Failed to verify provider signature ec [" + std::to_string(error) + "]");
    // A valid signature says who sent the remainder, not that it is usable, so its range is
    // checked before agreeSessionKey computes with it.
    if (!isUsableRemainder(result.x)) return failLocal(__LINE__, "Provider remainder refused");
    return 1;
}

// Steps 3 to 11: progress start, salt, connect and the provider's signature.
int connectToProvider(SdkSession* session, ConnectResult& result) {
    // Provider id, provider name and web session of an earlier login are dropped first;
    // readConnectAnswer and storeAccount set them again once the provider has answered.
    session->providerID = 0;
    session->providerName.clear();
    progressBegin(session);
    progressPercent(session, 8);
    progressStatus(session, "connecting...");
    session->webSession.clear();
    int64_t error = 0;
    result.salt = GenerateRandomHEX(256, &error);
    if (error != 0) {
        setLastError(error);
        return 0;
    }
    const std::string request = connectRequestText(session, result.salt);
    const std::string url = session->providerURL + "/kessvo2.php";
    CurlRequest curl;
    setCurlRequest(url, curl, session->curlContext, "GET");
    curl.fields["data"].value = request;
    loginLog(kLogVerb, __LINE__, "Connecting to URL: " + url + " Posting :[" + request + "]");
    if (!postConnect(session, curl, url)) return 0;
    return readConnectAnswer(session, curl.response.body, url, result);
}

// Steps 12 to 16: own remainder y and session key SK. 1 or 0.
int agreeSessionKey(SdkSession* session, const ConnectResult& connect, std::string& y,
                    std::string& sessionKey) {
    // Diffie-Hellman with small numbers: p = 23, g = 5 and our exponent 6 give y = 5^6 mod 23 = 8.
    // A provider with exponent 15 sends x = 19. We compute 19^6 mod 23 = 2 and the provider 8^15
    // mod 23 = 2, so both hold the same K although neither exponent was sent.
    progressPercent(session, 12);
    progressStatus(session, "calculating parameters...");
    int64_t error = 0;
    // The same exponent must serve both powers below; with a second one the two sides would reach
    // different keys.
    const SecretText exponent = GenerateRandomHEX(1536, &error);
    if (error != 0)
        return failLocal(__LINE__,
                         "Failed to generate random key Y ec [" + std::to_string(error) + "]");
    loginLog(kLogVerb, __LINE__, "Calculate remainder...");
    y = GetRemainderFromGEM(dhGroup().generator, exponent, dhGroup().prime, &error);
    if (error != 0 || y.empty()) {
        return failLocal(__LINE__, "Failed to calculate the modulus y = g^Y % p ec [" +
                                       std::to_string(error) + "]");
    }
    loginLog(kLogVerb, __LINE__, "Calculate k...");
    const SecretText shared = GetRemainderFromGEM(connect.x, exponent, dhGroup().prime, &error);
    if (error != 0 || shared.empty())
        return failLocal(
            __LINE__, "Failed to calculate the key K = x^Y % p ec [" + std::to_string(error) + "]");
    loginLog(kLogVerb, __LINE__, "Calculate session key...");
    // The hash is taken over K as text, so both sides must write its digits the same way to arrive
    // at the same key.
    sessionKey = HashOfString(shared, "sha-256", &error, kFormatHex);
    if (error != 0)
        return failLocal(__LINE__, "Failed to calculate session key SK = SKHASH(K) ec [" +
                                       std::to_string(error) + "]");
    loginLog(kLogVerb, __LINE__, "Established session key!");
    progressPercent(session, 16);
    progressStatus(session, "connected & logging in...");
    return 1;
}

// Step 18: the password as sent; old providers get the upper-case SHA-1 hex. 1 or 0.
int passwordForm(const SdkSession* session, std::string& form) {
    form = session->password;
    // Only -1, a provider older than 4.1.2, leads on to the digest; version 4.1.2 itself gets the
    // password unchanged.
    if (compareVersions(session->providerVersion, kOldProviderVersion) != -1) return 1;
    int64_t error = 0;
    const SecretText digest = HashOfString(session->password, "sha-1", &error, kFormatHex);
    // The plain password copied in above is wiped before the hash result is looked at, so a
    // failure does not leave it in the caller's string.
    wipeText(form);
    if (error != 0) {
        setLastError(kSdkInternalError);
        setLastErrorText("failed to get sha1 of password");
        loginLog(kLogCrit, __LINE__, "failed to get sha1 of password");
        return 0;
    }
    form = upperCase(digest);
    return 1;
}

// Step 19: the LoginData text (holds the password form).
std::string loginDataText(const SdkSession* session, const std::string& password) {
    rt::JsonDocumentPtr data = rt::jsonNewDocument();
    rt::JsonValue& root = data->root();
    root.putString("username", session->userName);
    root.putString("password", password);
    root.putString("NtUsername", GetUserName());
    root.putString("NtHostname", GetComputerName());
    // atoll gives 0 for an empty or non-numeric UserID. So "" sends keyId 0 and "1" sends keyId 1,
    // both without identityHash, while "57" sends keyId 57 together with the hash.
    const int64_t keyId = std::atoll(session->identity.UserID.c_str());
    root.putInteger("keyId", keyId);
    if (keyId > 1) root.putString("identityHash", session->identity.IdentityHash);
    std::string text = rt::jsonWrite(root);
    root.putString("password", "");  // the document's copy goes away now
    return text;
}

// Steps 18 to 25: the LoginRequest text. "" with the last error set on failure.
std::string buildLoginRequest(SdkSession* session, const ConnectResult& connect,
                              const std::string& y, std::string& sessionKey) {
    std::string password;
    if (!passwordForm(session, password)) return "";
    // Holds the password in clear text, hence the wipe of the separate copy right after it and the
    // redacted log line.
    const SecretText loginData = loginDataText(session, password);
    wipeText(password);
    loginLog(kLogVerb, __LINE__, "Raw Login Data: " + redactJsonForLog(loginData));
    int64_t error = 0;
    // A new vector for each login; it travels in the request in clear because the provider needs
    // it to decrypt encData.
    const std::string iv = GenerateRandomHEX(128, &error);
    if (error != 0) {
        failLocal(__LINE__,
                  "Failed to generated initialization vector ec [" + std::to_string(error) + "]");
        return "";
    }
    // The session takes over the key here, since the encryption below, the decryption in
    // readLoginAnswer and later requests work with the session's copy.
    session->sessionKey = sessionKey;
    wipeText(sessionKey);
    loginLog(kLogVerb, __LINE__, "Using session key:***");
    const std::string encData =
        EncryptString("cbc-aes-256", loginData, session->sessionKey, &error, iv);
    if (error != 0) {
        failLocal(__LINE__, "Failed to encrypt the login data [" + std::to_string(error) + "]");
        return "";
    }
    // Covering both remainders as well as the encrypted data ties the signature to this key
    // exchange; the same encData cannot be moved to another one.
    const std::string mac =
        HashOfString(iv + ":" + encData + ":" + connect.x + ":" + y, "sha-256", &error, kFormatHex);
    if (error != 0) {
        failLocal(__LINE__, "Failed to generated hash of mac [" + std::to_string(error) + "]");
        return "";
    }
    // Only the signature is sent, not the digest, so the provider has to rebuild "iv:encData:x:y"
    // from the request and its own x in order to check it.
    const std::string clientSig = RSASign(mac, session->identity.PrivateKey, &error);
    if (error != 0) {
        failLocal(__LINE__, "Failed to sign hmac [" + std::to_string(error) + "]");
        return "";
    }
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "login");
    // The provider needs our y to compute the shared value and, from it, the key that opens
    // encData.
    request->root().putString("remainder", y);
    request->root().putString("iv", iv);
    request->root().putString("encData", encData);
    request->root().putString("clientSig", clientSig);
    return rt::jsonWrite(request->root());
}

// Step 31: the account data of the decrypted answer.
void storeAccount(SdkSession* session, const rt::JsonValue* data) {
    session->providerName = jsonGetString(data, "providerName", "");
    progressPercent(session, 20);
    progressStatus(session, "successfully connected " + session->providerName);
    session->providerID = jsonGetInteger(data, "providerId", 0);
    session->userRealName = jsonGetString(data, "userRealName", "");
    session->userMailaddress = jsonGetString(data, "userMainEmail", "");
    session->userState = jsonGetString(data, "memberInfo", "");
    session->replyAddress.clear();
    session->confChkSum = jsonGetString(data, "confChkSum", "");
    const std::string name = jsonGetString(data, "username", "");
    // The provider may answer with another spelling or name for the account, which then replaces
    // the one typed in; a missing name leaves the user's entry alone.
    if (!name.empty() && name != session->userName) session->userName = name;
    // Set last, after the account fields are filled; kessvoRequestIdentityFile refuses to work
    // while it is 0.
    session->connected = 1;
}

// Steps 27 to 31: the login answer.
int readLoginAnswer(SdkSession* session, const std::string& body, const std::string& url) {
    loginLog(kLogVerb, __LINE__, "The result was: " + body);
    rt::JsonDocumentPtr answer = rt::jsonParse(body);
    if (!answer) {
        loginLog(kLogCrit, __LINE__,
                 "Unable to parse login response JSON from [" + url + "] Response [ " + body + "]");
        return failWithEnd(session, kSdkProtocolError);
    }
    const rt::JsonValue* root = &answer->root();
    const std::string status = jsonGetString(root, "status", "");
    if (status != "OK") {
        progressEnd(session);
        const int64_t code = jsonGetInteger(root, "code", 0);
        const std::string desc = jsonGetString(root, "desc", "");
        loginLog(kLogVerb, __LINE__,
                 "Login FAILED. status: [" + status + "] ec: [" + std::to_string(code) +
                     "] desc: [" + desc + "]");
        setLastError(codeOr(code, kSdkInternalError));
        // A refused login has no further use for the key that buildLoginRequest stored.
        session->sessionKey.clear();
        return 0;
    }
    const std::string encData = jsonGetString(root, "encData", "");
    const std::string iv = jsonGetString(root, "iv", "");
    // encData and iv are copies, so the document can go; `root` points into it and must not be
    // used after this line.
    answer.reset();
    int64_t error = 0;
    // The answer is encrypted under the same session key but brings its own vector.
    const std::string plain =
        DecryptString("cbc-aes-256", encData, session->sessionKey, &error, iv);
    if (error != 0)
        return failLocal(__LINE__,
                         "Failed to decrypt the encoded data [" + std::to_string(error) + "]");
    loginLog(kLogVerb, __LINE__, "Raw Login Response: " + redactJsonForLog(plain));
    rt::JsonDocumentPtr data = rt::jsonParse(plain);
    if (!data) {
        loginLog(kLogCrit, __LINE__,
                 "Unable to parse decrypted login response JSON from [" + url + "] Response [ " +
                     redactJsonForLog(plain) + "]");
        return failWithEnd(session, kSdkProtocolError);
    }
    storeAccount(session, &data->root());
    return 1;
}

// Steps 25 to 31: posts the login request once and reads its answer.
int postLogin(SdkSession* session, const std::string& request) {
    CurlRequest curl;
    CURL_ClearRequest(curl);
    curl.fields["data"].value = request;
    const std::string url = getApiUrl(session);
    setCurlRequest(url, curl, session->curlContext, "GET");
    loginLog(kLogVerb, __LINE__, "Login URL: " + url);
    // Unlike the connect step, this one relies on the transfer result and does not try again, so
    // the credentials are posted once per login.
    if (CURL_doRequest(curl) != kCurlRequestDone) {
        setLastError(curlErrorToSdkError(curl.response.curlResult));
        loginLog(kLogCrit, __LINE__,
                 "Unable to connect to [" + url + "]. " + std::to_string(lastError()));
        progressEnd(session);
        return 0;
    }
    return readLoginAnswer(session, curl.response.body, url);
}

}  // namespace

const std::string& dhGroupPrime() {
    return dhGroup().prime;
}
const std::string& dhGroupGenerator() {
    return dhGroup().generator;
}

#ifdef KV_TEST_HOOKS
void setConnectRetryPauseForTesting(int64_t milliseconds) {
    // A negative value restores the default of 250 ms; 0 makes the second try follow at once.
    connectRetryPauseMs = milliseconds < 0 ? kDefaultConnectRetryPauseMs : milliseconds;
}
#endif

int kessvoLogin(SdkSession* session) {
    if (!isValidSession(session)) return 0;
    // Both set-up checks come before any progress callback or network traffic. They share one
    // error code, and only the log line tells which part is missing.
    if (!session->providerSet) {
        setLastError(kSdkInvalidLogin);
        loginLog(
            kLogVerb, __LINE__,
            "need provider URL and providerData to operate! One of the values has been empty!");
        return 0;
    }
    if (!session->userSet) {
        setLastError(kSdkInvalidLogin);
        loginLog(kLogVerb, __LINE__,
                 "need username and password to operate! One of the values has been empty!");
        return 0;
    }
    ConnectResult connect;
    if (!connectToProvider(session, connect)) return 0;
    std::string y;
    std::string sessionKey;
    if (!agreeSessionKey(session, connect, y, sessionKey)) return 0;
    const std::string request = buildLoginRequest(session, connect, y, sessionKey);
    // buildLoginRequest wipes the key when it hands it to the session, but it can fail before that
    // point; this second wipe covers those exits.
    wipeText(sessionKey);
    // A request that was built is a JSON object and thus not empty, so "" can only mean a failure
    // whose error is already set.
    if (request.empty()) return 0;
    return postLogin(session, request);
}

}  // namespace kv
