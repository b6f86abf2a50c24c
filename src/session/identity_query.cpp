/*
 * Answers identity queries as JSON text and parses certificate text into identity records. The
 * built-in text, a live session and an identity file each fill a local SdkIdentity. All three
 * paths end in identityAnswer, which empties the private key before identityJson writes the
 * record. identityHandleKind sorts a raw handle number, and only a number that matches no known
 * handle counts as a path text.
 */
#include "session/identity_query.h"

#include <vector>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "session/library_globals.h"

namespace kv {
namespace {

constexpr const char* kSource = "identity_query.cpp";

void queryLog(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, "kessvoGetIdentity", kSource, line, text);
}

}  // namespace

std::string identityAnswer(SdkIdentity& identity) {
    identity.PrivateKey.clear();
    std::string text = identityJson(identity);
    queryLog(kLogVerb, __LINE__, "Json'd identity [" + text + "]");
    return text;
}

// Field 0 of the split text is skipped: with the fields "a", "b" and "c", UserID becomes "b",
// PublicKey becomes "c" and the ten other targets become "".
int parseIdentityString(const std::string& certificate, SdkIdentity& identity) {
    if (certificate.empty()) return 0;
    std::vector<std::string> fields;
    splitToArray(certificate, "|", fields);
    std::string* targets[] = {&identity.UserID,       &identity.PublicKey,
                              &identity.KeyLength,    &identity.KeyType,
                              &identity.KeyDate,      &identity.ProviderID,
                              &identity.ProviderName, &identity.OwnerType,
                              &identity.OwnerName,    &identity.OwnerOrganisation,
                              &identity.AuthLevel,    &identity.VATNumber};
    for (size_t n = 1; n <= 12; ++n) *targets[n - 1] = n < fields.size() ? fields[n] : "";
    identity.PrivateKey.clear();
    return 1;
}

// PrivateKey is not among the members written, so a record passed in directly, without
// identityAnswer, does not give its key away either.
std::string identityJson(const SdkIdentity& identity) {
    rt::JsonDocumentPtr document = rt::jsonNewDocument();
    rt::JsonValue& root = document->root();
    root.putString("UserID", identity.UserID);
    root.putString("PublicKey", identity.PublicKey);
    root.putString("KeyLength", identity.KeyLength);
    root.putString("KeyType", identity.KeyType);
    root.putString("KeyDate", identity.KeyDate);
    root.putString("ProviderID", identity.ProviderID);
    root.putString("ProviderName", identity.ProviderName);
    root.putString("OwnerType", identity.OwnerType);
    root.putString("OwnerName", identity.OwnerName);
    root.putString("OwnerOrganisation", identity.OwnerOrganisation);
    root.putString("AuthLevel", identity.AuthLevel);
    root.putString("VATNumber", identity.VATNumber);
    root.putString("PublicCertificate", identity.PublicCertificate);
    root.putString("IdentityHash", identity.IdentityHash);
    return rt::jsonWrite(root);
}

IdentityHandleKind identityHandleKind(int64_t handle) {
    if (handle == 0) return IdentityHandleKind::kBuiltIn;
    if (findLiveSession(handle)) return IdentityHandleKind::kSession;
    if (findLiveOpObj(handle)) return IdentityHandleKind::kOpObj;
    // Asked only after both live lookups missed; an issued number that got this far no longer
    // belongs to a live object and must not be read as a pointer.
    if (isIssuedHandle(handle)) return IdentityHandleKind::kReleased;
    return IdentityHandleKind::kPathText;
}

std::string identityJsonOfBuiltIn() {
    queryLog(kLogVerb, __LINE__, "Using built in default identity");
    SdkIdentity identity;
    // A non-zero result is handed on as the last error; the key is cleared first because a failed
    // parse may already have filled it.
    if (const int rc = identityFileStringToStruct(identity, getDefaultIdentityText())) {
        identity.PrivateKey.clear();
        setLastError(rc);
        return "";
    }
    setLastError(kSdkOk);
    return identityAnswer(identity);
}

std::string identityJsonOfSession(SdkSession* session) {
    if (!isValidSession(session)) return "";
    queryLog(kLogVerb, __LINE__, "Identity is from session");
    // A copy is needed because identityAnswer empties PrivateKey in the record it gets, and
    // kessvoLogin signs with the session's own key.
    SdkIdentity identity = session->identity;
    return identityAnswer(identity);
}

std::string identityJsonOfFile(const std::string& path) {
    SdkIdentity identity;
    // Whatever code the read gives, the caller sees the single code kSdkIdentityUnreadable.
    if (ReadIdentityFile(identity, path) != 0) {
        identity.PrivateKey.clear();
        queryLog(kLogCrit, __LINE__, "*ptr is not null and neither seesionObj nor opObj");
        setLastError(kSdkIdentityUnreadable);
        return "";
    }
    setLastError(kSdkOk);
    return identityAnswer(identity);
}

}  // namespace kv
