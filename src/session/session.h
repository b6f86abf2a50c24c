// Sessions and operation objects.
//
// A session (SdkSession) holds one provider, one account, its network settings and, after login,
// the session key. Every container being composed or opened is an operation object (OpObj) that
// belongs to one session. Callers outside the library hold either only as an opaque 64-bit
// handle; the registry below hands out the handles and knows which objects are alive, so a
// handle check never reads memory through a value that is not a live object of its kind:
// 0 gives 64, an unknown, freed or wrong-kind handle gives 77.
//
// The procedures named like exports (kessvoLogout, kessvoFreeSession, kessvoCleanup) do the
// work behind the exported functions of the same names; they take the object, not the handle.
// The exports resolve the handle first (sessionFromHandle, opObjFromHandle).
//
// Threads: a session and its operation objects are used by one thread at a time; the registry
// itself may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/identity.h"
#include "transport/curl_records.h"

namespace kv {

// The host's progress display: four procedures, any of which may be null (skipped).
struct ProgressCallbacks {
    int64_t (*begin)();                                     // result becomes callbackContext
    void (*percent)(int64_t context, int64_t percent);      // 0 to 100
    void (*status)(int64_t context, const char16_t* text);  // zero-terminated UTF-16
    void (*end)(int64_t context);
};

// The library-wide record with four empty slots.
const ProgressCallbacks* defaultProgressCallbacks();

struct OpObj;
struct OpenedContainer;  // an opened container file (container/opened_container.h)

// One file uploaded with a transaction: its upload name and its meta texts.
struct UploadEntry {
    std::string uploadName;
    std::vector<std::string> meta;
};

inline constexpr uint16_t kSessionMagic = 0xDEAD;
inline constexpr uint16_t kOpObjMagic = 0xBEEF;

struct SdkSession {
    SdkSession() = default;
    SdkSession(const SdkSession&) = delete;
    SdkSession& operator=(const SdkSession&) = delete;

    const ProgressCallbacks* callbacks = nullptr;  // never null in a live session
    int64_t callbackContext = 0;                   // what begin() returned
    std::string proxyServer;
    std::string proxyUsername;
    SecretText proxyPassword;
    CurlContext* curlContext = nullptr;  // owned
    uint8_t providerSet = 0;
    std::string providerURL;  // without a trailing "/"
    std::string providerKey;  // provider's RSA public key (hex DER) from verified provider data
    int64_t providerID = 0;
    std::string providerName;
    std::string providerVersion;
    std::string confChkSum;
    uint8_t userSet = 0;
    std::string userName;
    SecretText password;
    std::string identityFile;
    SdkIdentity identity;
    std::string userRealName;
    std::string userMailaddress;
    std::string userState;
    int64_t currentCredits = 0;
    std::string replyAddress;
    std::string webSession;  // appended to every request address after login
    SecretText sessionKey;   // 64 hex digits after login
    uint8_t connected = 0;
    uint8_t exported = 0;
    std::string deviceName;
    std::string deviceHash;
    std::string appVersion;
    std::string appName;
    std::vector<OpObj*> opObjects;  // owned; every element's session points back here
    // Progress callbacks of the host running now, inside a call of this session: while it is
    // above 0, calls that would release or reset the session or its operation objects are
    // refused (the running call still uses them).
    std::atomic<int> callbacksRunning{0};
    uint16_t magic = 0;
};

struct OpObj {
    OpObj() = default;
    OpObj(const OpObj&) = delete;
    OpObj& operator=(const OpObj&) = delete;

    SdkSession* session = nullptr;  // the owning session (not owned)
    std::string tids;               // transaction ids joined by "|"
    SecretText messageKey;
    std::string containerHash;
    std::string recipients;
    std::string subject;
    std::string containerPath;
    int64_t dataSize = 0;             // bytes of `data` in use
    std::vector<unsigned char> data;  // the opened container; wiped before release
    int64_t dataOffset = 0;           // first byte after the header's 0xFF end mark
    std::vector<UploadEntry> uploadFiles;
    std::string cipher;
    std::string iv;
    std::shared_ptr<OpenedContainer>
        opened;  // set by opening a container; released with the object
    uint16_t magic = 0;
};

// ---- Handle registry ----------------------------------------------------------------------

// The handle of a live session or operation object; 0 for anything else.
int64_t sessionHandle(const SdkSession* session);
int64_t opObjHandle(const OpObj* op);

// The live object behind a handle, after the handle check (0: 64 "*sess not set"; unknown,
// freed or another kind: 77 "*sess not a session object"; both logged at level 1). Null on
// failure.
SdkSession* sessionFromHandle(int64_t handle);
OpObj* opObjFromHandle(int64_t handle);

// The live object behind a handle, or null, without any check side effect (no last error, no
// log line): for callers that tell handle kinds apart before choosing one.
SdkSession* findLiveSession(int64_t handle);
OpObj* findLiveOpObj(int64_t handle);
// The live object behind a handle, taken for release with the same checks as sessionFromHandle:
// afterwards the handle resolves for no one (77), so of callers racing to release one handle
// exactly one gets the object. The caller must release it.
SdkSession* claimSessionForRelease(int64_t handle);
OpObj* claimOpObjForRelease(int64_t handle);
// The live session behind a handle for a call that changes it (provider, user, proxy, login,
// logout): as sessionFromHandle, and refused with 77 ("*sess in a call of its own", level 1)
// while a progress callback of the session runs. The claims above refuse the same way, for a
// session or an operation object of such a session, and leave the handle live.
SdkSession* sessionForChange(int64_t handle);

// True when the registry handed out this value at some time (live or released).
bool isIssuedHandle(int64_t handle);

// Handle checks on objects: 1 when the pointer is a live object of its kind; otherwise 0 with
// last error 64 (null) or 77 (not a live object of its kind), last error text and a level-1 log
// line. The pointer is never dereferenced unless it is live.
int isValidSession(const SdkSession* session);
int isValidOpObj(const OpObj* op);

// Number of live sessions and operation objects (tests).
size_t liveSessionCount();
size_t liveOpObjCount();

// ---- Sessions -------------------------------------------------------------------------------

// A new session; provider and user are set when given. Null on failure (last error set).
SdkSession* kvNewSession(const std::string& providerURL, const std::string& providerData,
                         const std::string& userName, const std::string& password,
                         const std::string& identityFile);

// Sets the account (identityFile "" = the built-in default identity). 1 or 0.
int kvSetUser(SdkSession* session, const std::string& userName, const std::string& password,
              const std::string& identityFile);

// Logout, release of the operation objects, and the user cleared (identityFile and the provider
// stay). Only for a valid session.
void resetSession(SdkSession* session);

// resetSession, then the provider fields cleared (providerVersion and confChkSum stay).
void clearProvider(SdkSession* session);

// Stores the proxy settings and makes a new curl context with them. 1 or 0; last error set to
// the transport's code in both cases.
int setSessionProxy(SdkSession* session, const std::string& proxyServer,
                    const std::string& proxyUsername, const std::string& proxyPassword);

// Replaces the session's progress record; null restores the library-wide empty one. Returns 0.
int setSessionProgressCallbacks(SdkSession* session, const ProgressCallbacks* callbacks);

// providerURL + "/kessvo2.php" (+ "?" + webSession); "" for an invalid session.
std::string getApiUrl(const SdkSession* session);

// Ends the login state ("disconnect" is sent when connected and not exported). 1 for a valid
// session, 0 otherwise.
int kessvoLogout(SdkSession* session);

// Releases the session with all its operation objects. 0 when freed, 1 for an invalid session.
int kessvoFreeSession(SdkSession* session);

// ---- Operation objects ----------------------------------------------------------------------

// A new, empty operation object in the session's list; null on failure (last error set).
OpObj* newOpObj(SdkSession* session);

// Removes the object from its session, wipes its data and frees it; last error 0 and the
// thread's result text emptied. 1 when released, 0 for an invalid object.
int kessvoCleanup(OpObj* op);

// ---- Progress ---------------------------------------------------------------------------------
// No handle check: callers pass a session they have checked. Each callback runs with the
// session's callbacksRunning raised.

void progressBegin(SdkSession* session);
void progressPercent(SdkSession* session, int64_t percent);
void progressStatus(SdkSession* session, const std::string& text);  // handed on as UTF-16
void progressEnd(SdkSession* session);

}  // namespace kv
