/*
 * Turns a connected session into encrypted text and builds a new session from such a text. On the
 * way out, exportJson gathers the fields, EncryptString seals them under the machine code, and the
 * session is marked exported only once sealed text exists. On the way in, decodeExport and
 * readIdentity finish before kvNewSession runs, so a bad text or identity never leaves a session
 * to clean up. setSessionProxy and restoreFields then fill the new session, in that order.
 * Failures reach the caller as an empty string or null, with the code in the thread's last error.
 */
#include "session/session_export.h"

#include <cstdint>

#include "crypto/identity.h"
#include "crypto/machine_code.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "session/library_globals.h"

namespace kv {
namespace {

constexpr const char* kSource = "session_export.cpp";
// Named by both the sealing and the opening call; a change here makes texts exported earlier
// unreadable.
constexpr const char* kExportCipher = "ecb-aes-256";

// The session fields an export text carries.
struct ExportedState {
    std::string webSession;
    int64_t connected = 0;
    int64_t currentCredits = 0;
    std::string userRealName;
    std::string userMailaddress;
    std::string userName;
    std::string userState;
    std::string replyAddress;
    int64_t providerID = 0;
    std::string providerName;
    std::string providerURL;
    std::string proxyServer;
    std::string proxyUsername;
    std::string proxyPassword;
    std::string identityFile;
    std::string sessionKey;

    // Runs on every way out of kessvoSetSession, early returns included, so neither secret
    // outlives the restore in this struct.
    ~ExportedState() {
        wipeText(proxyPassword);
        wipeText(sessionKey);
    }
};

// Dereferences session unchecked, so the caller validates it first. The key names must stay equal
// to those in readState: a key renamed on one side only would be restored as its default, without
// an error.
std::string exportJson(const SdkSession* session) {
    rt::JsonDocumentPtr document = rt::jsonNewDocument();
    rt::JsonValue& root = document->root();
    root.putString("webSession", session->webSession);
    root.putInteger("connected", session->connected);
    root.putInteger("currentCredits", session->currentCredits);
    root.putString("userRealName", session->userRealName);
    root.putString("userMailaddress", session->userMailaddress);
    root.putString("userName", session->userName);
    root.putString("userState", session->userState);
    root.putString("replyAddress", session->replyAddress);
    root.putInteger("providerID", session->providerID);
    root.putString("providerName", session->providerName);
    root.putString("providerURL", session->providerURL);
    root.putString("proxyServer", session->proxyServer);
    root.putString("proxyUsername", session->proxyUsername);
    root.putString("proxyPassword", session->proxyPassword);
    root.putString("identityFile", session->identityFile);
    root.putString("sessionKey", session->sessionKey);
    // Written before the two secrets in the tree are overwritten; the other order would export
    // them empty. The returned text still holds both, which is why kessvoGetSession keeps it in a
    // SecretText.
    std::string text = rt::jsonWrite(root);
    root.putString("proxyPassword", "");
    root.putString("sessionKey", "");
    return text;
}

// Passes "" or 0 as the fallback for each field, so a missing key is not an error here.
void readState(const rt::JsonValue* root, ExportedState& state) {
    state.webSession = jsonGetString(root, "webSession", "");
    state.userRealName = jsonGetString(root, "userRealName", "");
    state.userMailaddress = jsonGetString(root, "userMailaddress", "");
    state.userName = jsonGetString(root, "userName", "");
    state.userState = jsonGetString(root, "userState", "");
    state.replyAddress = jsonGetString(root, "replyAddress", "");
    state.providerName = jsonGetString(root, "providerName", "");
    state.providerURL = jsonGetString(root, "providerURL", "");
    state.proxyServer = jsonGetString(root, "proxyServer", "");
    state.proxyUsername = jsonGetString(root, "proxyUsername", "");
    state.proxyPassword = jsonGetString(root, "proxyPassword", "");
    state.sessionKey = jsonGetString(root, "sessionKey", "");
    state.identityFile = jsonGetString(root, "identityFile", "");
    state.currentCredits = jsonGetInteger(root, "currentCredits", 0);
    state.providerID = jsonGetInteger(root, "providerID", 0);
    // Keeps the low byte, so the later cast to uint8_t loses nothing more: 1 stays 1, 257 becomes
    // 1 and 256 becomes 0.
    state.connected = jsonGetInteger(root, "connected", 0) & 0xFF;
}

// Decrypts and reads the export text. 0 or the last error to set.
int64_t decodeExport(const std::string& exportText, ExportedState& state) {
    // Computed afresh rather than taken from the text, which ties opening to the computer the text
    // was made on.
    SecretText machineCode = computeMachineCode();
    int64_t error = 0;
    SecretText plain = DecryptString(kExportCipher, exportText, machineCode, &error, "");
    if (error != 0) return error;
    rt::JsonDocumentPtr document = rt::jsonParse(plain.str());
    if (!document || !document->root().isObject()) {
        // The decrypted text may hold the session key and the proxy password: never logged.
        KV_LOG(kLogCrit, kSource, __LINE__, "Unable to parse [***] from decrypted session");
        return kSdkProtocolError;
    }
    readState(&document->root(), state);
    // Has to follow readState, because a member set to null here can no longer be read from the
    // document.
    for (const char* secret : {"proxyPassword", "sessionKey"}) {
        rt::JsonValue* value = document->root().member(secret);
        if (value && value->isString()) {
            std::string text = value->stringValue();
            value->setNull();
            wipeText(text);
        }
    }
    return 0;
}

// The identity the restored session signs with. 0 or 65.
int64_t readIdentity(const std::string& identityFile, SdkIdentity& identity) {
    // Both branches report through rc, and any non-zero value becomes the same code 65; the finer
    // reason is dropped.
    int rc = 0;
    // An export without an "identityFile" key also arrives here as empty and gets the default
    // identity.
    if (identityFile.empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Using built in default identity");
        rc = identityFileStringToStruct(identity, getDefaultIdentityText());
    } else {
        KV_LOG(kLogVerb, kSource, __LINE__, "Identity file is: " + identityFile);
        rc = ReadIdentityFile(identity, identityFile);
    }
    if (rc == 0) return 0;
    // A failed read may have filled part of the identity, so the key is dropped before the error
    // goes up.
    identity.PrivateKey.clear();
    return kSdkIdentityUnreadable;
}

// Copies everything except the proxy settings, which setSessionProxy has already been given by the
// time this runs.
void restoreFields(SdkSession* session, ExportedState& state, SdkIdentity& identity) {
    session->webSession = state.webSession;
    session->currentCredits = state.currentCredits;
    session->userRealName = state.userRealName;
    session->userMailaddress = state.userMailaddress;
    session->userName = state.userName;
    session->userState = state.userState;
    session->replyAddress = state.replyAddress;
    session->providerID = state.providerID;
    session->providerName = state.providerName;
    session->providerURL = state.providerURL;
    session->identityFile = state.identityFile;
    session->sessionKey = state.sessionKey;
    session->identity = identity;
    // The session has been assigned its identity by now, so the caller's object need not keep the
    // private key.
    identity.PrivateKey.clear();
    session->connected = static_cast<uint8_t>(state.connected);
}

}  // namespace

std::string kessvoGetSession(SdkSession* session) {
    if (!isValidSession(session)) return "";
    if (session->connected == 0) {
        setLastError(kSdkNotConnected);
        return "";
    }
    // Held as SecretText because this is the complete export in readable form, both secrets
    // included.
    SecretText text = exportJson(session);
    SecretText machineCode = computeMachineCode();
    int64_t error = 0;
    std::string sealed = EncryptString(kExportCipher, text, machineCode, &error, "");
    // Empty output counts as failure even when the cipher reports no error; kSdkInternalError is
    // the fallback code for that case.
    if (error != 0 || sealed.empty()) {
        // Not handed out, so the provider session still belongs to this session alone.
        setLastError(codeOr(error, kSdkInternalError));
        return "";
    }
    session->exported = 1;
    return sealed;
}

SdkSession* kessvoSetSession(const std::string& exportText) {
    InitGlobals();
    ExportedState state;
    if (const int64_t code = decodeExport(exportText, state)) {
        setLastError(code);
        return nullptr;
    }
    SdkIdentity identity;
    if (const int64_t code = readIdentity(state.identityFile, identity)) {
        setLastError(code);
        return nullptr;
    }
    // Resets what an earlier call left on this thread. The check after kvNewSession reads 0 as "no
    // reason given", which would not hold with a stale code still set.
    setLastError(kSdkOk);
    // Starts blank on purpose: the real values arrive in restoreFields, once the proxy has been
    // accepted.
    SdkSession* session = kvNewSession("", "", "", "", "");
    if (!session) {
        identity.PrivateKey.clear();
        if (lastError() == 0) setLastError(kSdkMissingDependency);
        return nullptr;
    }
    if (!setSessionProxy(session, state.proxyServer, state.proxyUsername, state.proxyPassword)) {
        // Taken before the session is freed and set again afterwards, so the clean-up cannot
        // replace the reason the caller sees.
        const int64_t code = codeOr(lastError(), kSdkMissingDependency);
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Could not create curl context. Ec:" + std::to_string(code));
        identity.PrivateKey.clear();
        kessvoFreeSession(session);  // not connected yet: nothing reaches the provider
        setLastError(code);
        return nullptr;
    }
    // Comes last because it sets `connected`; the failure path above relies on the session not
    // being connected yet.
    restoreFields(session, state, identity);
    return session;
}

}  // namespace kv
