/*
 * Attaches a provider to a session once the provider's public key has proved to be signed by one
 * of the built-in lookup keys. The old provider is cleared first, then the data is split and
 * checked, which stores the key, and the URL and the set flag follow last.
 */
#include "session/provider_data.h"

#include <vector>

#include "crypto/public_key.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/numbers.h"
#include "session/library_globals.h"

namespace kv {
namespace {

constexpr const char* kSource = "provider_data.cpp";

// Field `n` (1-based) of the "|"-separated provider data; "" when missing.
std::string field(const std::vector<std::string>& fields, size_t n) {
    return n < fields.size() ? fields[n] : "";
}

}  // namespace

int setSessionProvider(SdkSession* session, const std::string& providerURL,
                       const std::string& providerData) {
    if (!isValidSession(session)) return 0;
    // Clearing comes before the check, so data that fails leaves the session with no provider, not
    // with the former one.
    clearProvider(session);
    const int64_t code = verifyProviderData(session, providerData);
    if (code != 0) {
        setLastError(code);
        return 0;
    }
    std::string url = providerURL;
    if (!url.empty() && url.back() == '/') url.pop_back();
    session->providerURL = url;
    session->providerSet = 1;
    return 1;
}

int64_t verifyProviderData(SdkSession* session, const std::string& providerData) {
    std::vector<std::string> fields;
    splitToArray(providerData, "|", fields);
    const int64_t index = rt::parseInteger(field(fields, 1));
    const std::string keySig = field(fields, 2);
    const std::string key = field(fields, 3);
    // Starting from an error makes a missing field or an index out of range fail without further
    // tests; only the signature check can turn this into 0.
    int64_t result = kSdkInternalError;
    KV_LOG(kLogVerb, kSource, __LINE__, "checking providerData:" + providerData);
    // The range test must precede the narrowing to int and the key lookup, since the index comes
    // from the data. The keys are loaded on first use.
    if (!key.empty() && !keySig.empty() && index >= plsKeyMinIndex() && index <= plsKeyMaxIndex()) {
        if (!plsKeysLoaded()) loadPlsKeys();
        RSAVerify(key, keySig, plsKey(static_cast<int>(index)), &result);
    }
    if (result != 0) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Failed to verify provider index [" + std::to_string(index) + "] Key [" + key +
                   "] keySig [" + keySig + "]");
        return result;
    }
    session->providerKey = key;
    return 0;
}

}  // namespace kv
