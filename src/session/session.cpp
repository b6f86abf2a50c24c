/*
 * Keeps sessions and their operation objects alive, reachable by number and torn down in a fixed
 * order. A registry under one mutex maps handles to objects and back: creation registers an
 * object, lookups and claims consult the maps, and the final free unregisters before it deletes.
 * Teardown nests: freeing a session clears its provider, which resets the user, which logs out and
 * then cleans up the operation objects. Host callbacks for progress run under a per-session count,
 * and while it is raised, claims and changes through a handle are refused.
 */
#include "session/session.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

#include "crypto/hashes.h"
#include "crypto/machine_code.h"
#include "foundation/failure.h"
#include "foundation/fault_injection.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/system_info.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/fork_safe_mutex.h"
#include "platform/json.h"
#include "platform/utf16.h"
#include "session/library_globals.h"
#include "session/provider_data.h"
#include "session/sdk_version.h"
#include "transport/curl_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "session.cpp";

// ---- Registry of live objects ----

enum class HandleKind { kSession, kOpObj };

// The object is stored without its type, so a lookup has to compare the kind before its result may
// be cast.
struct RegistryEntry {
    HandleKind kind;
    const void* object;
    // Set by the one caller that claimed the handle for release: from then on the handle no
    // longer resolves, while the object's own checks hold until it is unregistered.
    bool releasing = false;
};

constexpr int64_t kFirstHandle = 0x4B56000;  // the first handle is one above

// Both maps change together under the mutex: a handle in byHandle has its object in byObject and
// the reverse. liveHandleOf relies on this when it calls at() without a check.
struct Registry {
    rt::ForkSafeMutex mutex;  // a child inherits it free (fork_safe_mutex.h)
    std::unordered_map<int64_t, RegistryEntry> byHandle;
    std::unordered_map<const void*, int64_t> byObject;
    int64_t lastHandle = kFirstHandle;  // handles are never reused
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor that might free
    return *r;
}

void registerObject(const void* object, HandleKind kind) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Counting up first makes 0x4B56001 the first handle, so 0 stays free to mean "no handle". An
    // object must be registered once only, or its older handle would remain in byHandle.
    const int64_t handle = ++r.lastHandle;
    r.byHandle[handle] = {kind, object};
    r.byObject[object] = handle;
}

// Has to run before the object is deleted: the allocator may give the same address to a new
// object, and a late call would then remove that one's entry. An unknown address is ignored.
void unregisterObject(const void* object) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.byObject.find(object);
    if (it == r.byObject.end()) return;
    r.byHandle.erase(it->second);
    r.byObject.erase(it);
}

// The handle of a live object of the kind; 0 when there is none.
int64_t liveHandleOf(const void* object, HandleKind kind) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.byObject.find(object);
    if (it == r.byObject.end()) return 0;
    // The releasing mark is deliberately not looked at here. Teardown code calls isValidSession
    // and isValidOpObj on an object already claimed, and those checks must still pass.
    return r.byHandle.at(it->second).kind == kind ? it->second : 0;
}

const void* liveObjectOf(int64_t handle, HandleKind kind) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.byHandle.find(handle);
    if (it == r.byHandle.end() || it->second.kind != kind || it->second.releasing) return nullptr;
    return it->second.object;
}

// True when a progress callback of the object's session runs now: the object is in use by a
// call below that callback. Only for a live object.
bool inCallOfItsOwn(const void* object, HandleKind kind) {
    // An operation object has no count of its own, so its session's count is read. A callback
    // running for one object therefore also blocks the release of its siblings.
    const SdkSession* session = kind == HandleKind::kSession
                                    ? static_cast<const SdkSession*>(object)
                                    : static_cast<const OpObj*>(object)->session;
    return session->callbacksRunning.load(std::memory_order_relaxed) > 0;
}

enum class Claim { kClaimed, kNotLive, kInCall };

// The object behind a live handle, which no other lookup of the handle resolves afterwards: of
// callers that race to release one handle, exactly one gets the object. An object in a call of
// its own is not claimed.
Claim claimObjectOf(int64_t handle, HandleKind kind, const void** object) {
    // The test and the mark happen under one lock. If two threads release 0x4B56001, the first
    // sets the mark and gets the object; the second finds it set and gets kNotLive.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.byHandle.find(handle);
    if (it == r.byHandle.end() || it->second.kind != kind || it->second.releasing)
        return Claim::kNotLive;
    // Tested before the mark is set, so a refused claim changes nothing and can be repeated once
    // the callback has returned.
    if (inCallOfItsOwn(it->second.object, kind)) return Claim::kInCall;
    it->second.releasing = true;
    *object = it->second.object;
    return Claim::kClaimed;
}

// Walks the whole map; an object that is claimed but not yet unregistered still counts.
size_t liveCount(HandleKind kind) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<size_t>(std::count_if(r.byHandle.begin(), r.byHandle.end(),
                                             [&](const auto& e) { return e.second.kind == kind; }));
}

// The line number comes from the caller, so the report points to the check that failed and not to
// this helper.
void failCheck(const char* proc, int line, int64_t code, const char* text) {
    failStatus(code, proc, kSource, line, text);
    setLastErrorText(text);
}

// Takes two flags instead of a pointer so that handle lookups and pointer checks share the same
// errors. Null is tested first, because a null argument is also not live and would otherwise be
// reported as invalid rather than missing.
bool checkSession(bool isNull, bool isLive) {
    if (isNull) {
        failCheck("isValidSession", __LINE__, kSdkMissingParameter, "*sess not set");
        return false;
    }
    if (!isLive) {
        failCheck("isValidSession", __LINE__, kSdkInvalidParameter, "*sess not a session object");
        return false;
    }
    return true;
}

void failInCall(const char* proc, int line, const char* text) {
    failCheck(proc, line, kSdkInvalidParameter, text);
}

bool checkOpObj(bool isNull, bool isLive) {
    if (isNull) {
        failCheck("isValidOpObj", __LINE__, kSdkMissingParameter, "*obj not set");
        return false;
    }
    if (!isLive) {
        failCheck("isValidOpObj", __LINE__, kSdkInvalidParameter, "*obj not an op object");
        return false;
    }
    return true;
}

void wipeIdentity(SdkIdentity& identity) {
    identity.PrivateKey.clear();
    identity = SdkIdentity{};
}

// The account data that only a login gives.
void clearLoginState(SdkSession* session) {
    session->userRealName.clear();
    session->userMailaddress.clear();
    session->userState.clear();
    session->replyAddress.clear();
    // This also removes the query part that getApiUrl appends, so a request that belongs to the
    // login has to be sent before this point. The user name, password and identity are left alone
    // and outlive a logout.
    session->webSession.clear();
    session->sessionKey.clear();
    session->currentCredits = 0;
    session->connected = 0;
}

void sendDisconnect(SdkSession* session) {
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "disconnect");
    const std::string json = rt::jsonWrite(request->root());
    CurlRequest curl;
    curl.fields["data"].value = json;
    // Built while webSession is still set, so the address carries the login being ended.
    const std::string url = getApiUrl(session);
    setCurlRequest(url, curl, session->curlContext, "GET");
    // The level is tested first so that the text is put together only when it will be logged.
    if (IsLogLevelEnabled(kLogVerb))
        LogAt(kLogVerb, "kessvoLogout", kSource, __LINE__,
              "Connecting to URL: " + url + " Posting :[" + json + "]");
    CURL_doRequest(curl);  // neither the result nor the answer matters
    // Runs the host's end callback, so host code can execute in the middle of a logout; the raised
    // count keeps it from releasing this session through its handle.
    progressEnd(session);
}

bool initSessionDefaults(SdkSession* session) {
    // isValidSession compares this value, so it must be in place before any procedure that checks
    // the session is called.
    session->magic = kSessionMagic;
    session->callbacks = defaultProgressCallbacks();
    session->appName = "sdk";
    session->appVersion = getSdkVersion();
    session->deviceName = GetComputerName();
    int64_t error = 0;
    SecretText machineCode = computeMachineCode();
    // The session keeps only the SHA-1 of the machine code, as 40 hex digits, and not the code
    // itself.
    session->deviceHash = HashOfString(machineCode, "sha-1", &error, kFormatHex);
    return true;
}

}  // namespace

const ProgressCallbacks* defaultProgressCallbacks() {
    // One static record serves all sessions without callbacks of their own. Its address stays good
    // until the program ends, and it lets the progress procedures test a slot without first
    // testing the record.
    static const ProgressCallbacks empty{nullptr, nullptr, nullptr, nullptr};
    return &empty;
}

// ---- Handles ----

int64_t sessionHandle(const SdkSession* session) {
    return session ? liveHandleOf(session, HandleKind::kSession) : 0;
}

int64_t opObjHandle(const OpObj* op) {
    return op ? liveHandleOf(op, HandleKind::kOpObj) : 0;
}

SdkSession* sessionFromHandle(int64_t handle) {
    faultPoint();
    // Handle 0 skips the lookup and becomes the "missing" flag below. The registry lock is
    // released before the pointer is returned, so the caller depends on no other thread freeing
    // the session meanwhile.
    const void* object = handle ? liveObjectOf(handle, HandleKind::kSession) : nullptr;
    if (!checkSession(handle == 0, object != nullptr)) return nullptr;
    // The registry stores const pointers, but the sessions themselves were created non-const, so
    // removing the const is allowed.
    return const_cast<SdkSession*>(static_cast<const SdkSession*>(object));
}

OpObj* opObjFromHandle(int64_t handle) {
    faultPoint();
    const void* object = handle ? liveObjectOf(handle, HandleKind::kOpObj) : nullptr;
    if (!checkOpObj(handle == 0, object != nullptr)) return nullptr;
    return const_cast<OpObj*>(static_cast<const OpObj*>(object));
}

SdkSession* findLiveSession(int64_t handle) {
    const void* object = handle ? liveObjectOf(handle, HandleKind::kSession) : nullptr;
    return const_cast<SdkSession*>(static_cast<const SdkSession*>(object));
}

OpObj* findLiveOpObj(int64_t handle) {
    const void* object = handle ? liveObjectOf(handle, HandleKind::kOpObj) : nullptr;
    return const_cast<OpObj*>(static_cast<const OpObj*>(object));
}

SdkSession* claimSessionForRelease(int64_t handle) {
    const void* object = nullptr;
    const Claim claim =
        handle ? claimObjectOf(handle, HandleKind::kSession, &object) : Claim::kNotLive;
    // Handled before checkSession because the object is null in this case too, and the live handle
    // would otherwise be reported as not being a session.
    if (claim == Claim::kInCall) {
        failInCall("isValidSession", __LINE__, "*sess in a call of its own");
        return nullptr;
    }
    if (!checkSession(handle == 0, object != nullptr)) return nullptr;
    return const_cast<SdkSession*>(static_cast<const SdkSession*>(object));
}

OpObj* claimOpObjForRelease(int64_t handle) {
    const void* object = nullptr;
    const Claim claim =
        handle ? claimObjectOf(handle, HandleKind::kOpObj, &object) : Claim::kNotLive;
    if (claim == Claim::kInCall) {
        failInCall("isValidOpObj", __LINE__, "*obj in a call of its session");
        return nullptr;
    }
    if (!checkOpObj(handle == 0, object != nullptr)) return nullptr;
    return const_cast<OpObj*>(static_cast<const OpObj*>(object));
}

SdkSession* sessionForChange(int64_t handle) {
    SdkSession* session = sessionFromHandle(handle);
    // The null test comes first, since the count may be read only through a live session.
    if (session && inCallOfItsOwn(session, HandleKind::kSession)) {
        failInCall("isValidSession", __LINE__, "*sess in a call of its own");
        return nullptr;
    }
    return session;
}

bool isIssuedHandle(int64_t handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // After two registrations lastHandle is 0x4B56002, so 0x4B56001 and 0x4B56002 count as issued,
    // while 0x4B56000 and 0x4B56003 do not.
    return handle > kFirstHandle && handle <= r.lastHandle;
}

int isValidSession(const SdkSession* session) {
    const bool live = session && liveHandleOf(session, HandleKind::kSession) != 0;
    // The order matters: the registry is asked by address alone, and magic is read only once the
    // object is known to be live.
    return checkSession(session == nullptr, live) && session->magic == kSessionMagic ? 1 : 0;
}

int isValidOpObj(const OpObj* op) {
    const bool live = op && liveHandleOf(op, HandleKind::kOpObj) != 0;
    return checkOpObj(op == nullptr, live) && op->magic == kOpObjMagic ? 1 : 0;
}

size_t liveSessionCount() {
    return liveCount(HandleKind::kSession);
}
size_t liveOpObjCount() {
    return liveCount(HandleKind::kOpObj);
}

// ---- Sessions ----

SdkSession* kvNewSession(const std::string& providerURL, const std::string& providerData,
                         const std::string& userName, const std::string& password,
                         const std::string& identityFile) {
    InitGlobals();
    // The nothrow form turns a failed allocation into a null pointer, which is reported as an
    // error code instead of an exception.
    SdkSession* session = new (std::nothrow) SdkSession;
    if (!session) {
        setLastError(kSdkOutOfMemory);
        return nullptr;
    }
    initSessionDefaults(session);
    // Registration precedes the setup steps because kvSetUser begins with isValidSession, which
    // fails for an unregistered object, and so does the release on the failure path.
    registerObject(session, HandleKind::kSession);
    bool ok = true;
    if (!providerURL.empty() || !providerData.empty())
        ok = setSessionProvider(session, providerURL, providerData) != 0;
    // Either text alone is enough to attempt the user step. A user given without a provider fails
    // there, since providerSet is still 0, and the whole creation then returns null.
    if (ok && (!userName.empty() || !password.empty()))
        ok = kvSetUser(session, userName, password, identityFile) != 0;
    if (ok) {
        int64_t error = 0;
        session->curlContext =
            CURL_NewContext("", "", "", &error, static_cast<uint8_t>(globalIgnoreSslCerts()));
        if (!session->curlContext) {
            KV_LOG(kLogCrit, kSource, __LINE__,
                   "Could not create new cURL context. EC:" + std::to_string(error));
            ok = false;
        }
    }
    if (ok) return session;
    const int64_t error = lastError();
    kessvoFreeSession(session);
    setLastError(error);  // the failure that ended the creation, not the clean-up's
    return nullptr;
}

int kvSetUser(SdkSession* session, const std::string& userName, const std::string& password,
              const std::string& identityFile) {
    if (!isValidSession(session)) return 0;
    // Checked before the reset, so this refusal leaves the session as it was. Failures after the
    // reset leave it without a user.
    if (!session->providerSet) {
        setLastError(kSdkInvalidLogin);
        KV_LOG(kLogVerb, kSource, __LINE__,
               "need provider URL and providerData to operate! One of the values has been empty!");
        return 0;
    }
    resetSession(session);
    std::string name = trimSpaces(userName);
    std::string secret = trimSpaces(password);
    // Tested after trimming, so a name or password made only of spaces counts as empty.
    if (name.empty() || secret.empty()) {
        wipeText(secret);
        setLastError(kSdkInvalidLogin);
        KV_LOG(kLogVerb, kSource, __LINE__,
               "need username and password to operate! One of the values has been empty!");
        return 0;
    }
    int rc = 0;
    if (identityFile.empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Using built in default identity");
        rc = identityFileStringToStruct(session->identity, getDefaultIdentityText());
    } else {
        KV_LOG(kLogVerb, kSource, __LINE__, "Identity file is: " + identityFile);
        rc = ReadIdentityFile(session->identity, identityFile);
        session->identityFile = identityFile;
    }
    if (rc != 0) {
        // A failed read may have filled part of the identity, so it is emptied before returning.
        wipeIdentity(session->identity);
        wipeText(secret);
        setLastError(kSdkIdentityUnreadable);
        return 0;
    }
    session->userName = name;
    session->password = std::move(secret);
    session->userSet = 1;
    setLastError(kSdkOk);
    return 1;
}

void resetSession(SdkSession* session) {
    if (!isValidSession(session)) return;
    // Logout comes first, while the login data and the provider address that the disconnect
    // request needs are still there.
    kessvoLogout(session);
    // The loop runs over a copy because kessvoCleanup erases from session->opObjects, which would
    // invalidate the iterators of a loop over the original. Each cleanup also sets the last error
    // to kSdkOk, so a caller that needs an earlier error must save it beforehand.
    const std::vector<OpObj*> objects = session->opObjects;  // each cleanup unlinks itself
    for (OpObj* op : objects) kessvoCleanup(op);
    session->userSet = 0;
    session->userName.clear();
    session->password.clear();
    wipeIdentity(session->identity);
}

void clearProvider(SdkSession* session) {
    if (!isValidSession(session)) return;
    // Must precede the clearing below: the logout inside it may still send a request to
    // providerURL.
    resetSession(session);
    session->providerSet = 0;
    session->providerURL.clear();
    session->providerKey.clear();
    session->providerName.clear();
    session->providerID = 0;
}

int setSessionProxy(SdkSession* session, const std::string& proxyServer,
                    const std::string& proxyUsername, const std::string& proxyPassword) {
    if (!isValidSession(session)) return 0;
    session->proxyServer = proxyServer;
    session->proxyUsername = proxyUsername;
    session->proxyPassword.clear();
    session->proxyPassword = proxyPassword;
    // The proxy is handed over when a context is created, so new settings need a new context. No
    // request may still be using the old one.
    if (session->curlContext) {
        freeCurlContext(session->curlContext);
        session->curlContext = nullptr;
    }
    int64_t error = 0;
    session->curlContext = CURL_NewContext(proxyServer, proxyUsername, proxyPassword, &error,
                                           static_cast<uint8_t>(globalIgnoreSslCerts()));
    setLastError(error);
    return error == 0 ? 1 : 0;
}

int setSessionProgressCallbacks(SdkSession* session, const ProgressCallbacks* callbacks) {
    // The session is not checked here, so the caller must have done so. Only the pointer is kept:
    // the record has to outlive the session or be replaced before it goes away.
    session->callbacks = callbacks ? callbacks : defaultProgressCallbacks();
    return 0;
}

std::string getApiUrl(const SdkSession* session) {
    if (!isValidSession(session)) return "";
    std::string url = session->providerURL + "/kessvo2.php";
    // With webSession "a=1" the address ends in "/kessvo2.php?a=1"; before login it ends in
    // "/kessvo2.php" with no question mark.
    if (!session->webSession.empty()) url += "?" + session->webSession;
    return url;
}

int kessvoLogout(SdkSession* session) {
    if (!isValidSession(session)) return 0;
    // clearLoginState zeroes connected, so a second logout sends nothing. An exported session
    // skips the request and is only cleared locally.
    if (session->connected == 1 && session->exported == 0) sendDisconnect(session);
    clearLoginState(session);
    return 1;
}

int kessvoFreeSession(SdkSession* session) {
    if (!isValidSession(session)) return 1;
    // Comes before the curl context is freed, because the disconnect request of a connected
    // session goes through that context.
    clearProvider(session);
    if (session->curlContext) freeCurlContext(session->curlContext);
    session->curlContext = nullptr;
    session->proxyPassword.clear();
    session->magic = 0;
    // Left until the end because the teardown steps above call isValidSession, which would refuse
    // a session no longer registered and skip their work.
    unregisterObject(session);
    delete session;
    return 0;
}

// ---- Operation objects ----

OpObj* newOpObj(SdkSession* session) {
    if (!isValidSession(session)) return nullptr;
    OpObj* op = new (std::nothrow) OpObj;
    if (!op) {
        failCheck("newOpObj", __LINE__, kSdkOutOfMemory, "could'nt allocate new opObj");
        return nullptr;
    }
    op->magic = kOpObjMagic;
    op->session = session;
    // From here the session owns the object. It must be released through kessvoCleanup: a plain
    // delete would leave a dangling pointer in this list and in the registry.
    session->opObjects.push_back(op);
    registerObject(op, HandleKind::kOpObj);
    return op;
}

int kessvoCleanup(OpObj* op) {
    if (!isValidOpObj(op)) return 0;
    // Reached through the object's session, so the session has to be alive still;
    // kessvoFreeSession keeps to this by cleaning up its objects before deleting itself.
    std::vector<OpObj*>& list = op->session->opObjects;
    list.erase(std::remove(list.begin(), list.end(), op), list.end());
    // Covers the full vector and not just the dataSize bytes in use, since the rest may hold
    // content as well.
    wipeMemory(op->data.data(), op->data.size());
    op->messageKey.clear();
    op->magic = 0;
    unregisterObject(op);
    delete op;
    setLastError(kSdkOk);
    currentThreadState().resultText.clear();
    return 1;
}

// ---- Progress ----

namespace {

// The session's mark while the host's code runs inside a call of it.
class CallbackRunning {
  public:
    explicit CallbackRunning(SdkSession* session) : session_(session) {
        // A count is used and not a flag because callbacks can nest: when an inner one ends, the
        // value drops from 2 to 1 and releases stay refused until the outer one returns. It is
        // atomic because another thread may read it while trying to claim a handle.
        session_->callbacksRunning.fetch_add(1, std::memory_order_relaxed);
    }
    ~CallbackRunning() { session_->callbacksRunning.fetch_sub(1, std::memory_order_relaxed); }
    // A copy would lower the count a second time for a single raise.
    CallbackRunning(const CallbackRunning&) = delete;
    CallbackRunning& operator=(const CallbackRunning&) = delete;

  private:
    SdkSession* session_;
};

}  // namespace

void progressBegin(SdkSession* session) {
    if (!session->callbacks->begin) return;
    // Lowers the count when the scope ends, after the callback has returned. The session must
    // still exist at that moment, which is why a release from inside the callback is refused.
    const CallbackRunning running(session);
    // The later callbacks receive this value, so begin has to run before them. Without a begin
    // slot the context keeps its earlier value, 0 in a new session.
    session->callbackContext = session->callbacks->begin();
}

void progressPercent(SdkSession* session, int64_t percent) {
    if (!session->callbacks->percent) return;
    const CallbackRunning running(session);
    // The value is passed on without clamping; keeping it within 0 to 100 is up to the caller.
    session->callbacks->percent(session->callbackContext, percent);
}

void progressStatus(SdkSession* session, const std::string& text) {
    if (!session->callbacks->status) return;
    // The converted text lives only until this procedure returns, so a host that needs it longer
    // must copy it inside the callback.
    const std::u16string wide = rt::utf8ToUtf16(text);
    const CallbackRunning running(session);
    session->callbacks->status(session->callbackContext, wide.c_str());
}

void progressEnd(SdkSession* session) {
    if (!session->callbacks->end) return;
    const CallbackRunning running(session);
    // The context is not reset afterwards, so it keeps its value until the next begin.
    session->callbacks->end(session->callbackContext);
}

}  // namespace kv
