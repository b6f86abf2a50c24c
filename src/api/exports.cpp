// The exported functions of the frame, of setting up and ending sessions, and of the account
// getters. Every export of libkessvo2.so is declared in include/kessvo.h and listed in
// libkessvo2.map; the others live in the *_exports.cpp files of this folder.
#include "api/export_frame.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "kessvo.h"
#include "session/login.h"
#include "session/provider_data.h"
#include "session/sdk_version.h"
#include "session/session.h"

using kv::argText;

namespace {

// A text field of a logged-in session as the thread's text result.
const kessvo_char* accountText(int64_t handle, std::string kv::SdkSession::*field) {
    // Emptied before the handle is looked at, so a refused handle leaves an empty result and not
    // the text of an earlier getter.
    kv::clearTextResult();
    kv::SdkSession* session = kv::connectedSession(handle);
    if (!session) return kv::emptyTextResult();
    // The field is copied into the thread's result, so the pointer the host gets does not reach
    // into the session and stays valid when the session changes or ends.
    return kv::textResult(session->*field);
}

}  // namespace

extern "C" {

// ---- Frame ----

int64_t kessvoSetSingleByteEncoded(int64_t flag) {
    // The return value is 0 whatever the flag, and an escaping exception gives 0 too, so a host
    // learns nothing from it. The flag holds for every thread, not just the calling one.
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::setSingleByteEncoded(flag);
        return 0;
    });
}

int64_t kessvoLastError(void) {
    // An exception comes back as its own code: a fixed failure value could be taken for the code
    // of an earlier failure.
    return kv::guarded(__func__, kv::kFailWithCode, [&]() -> int64_t {
        const int64_t code = kv::lastError();
        // Reading resets the code. After a failed call with 66, the first call here returns 66 and
        // the next one kSdkOk, so a host must keep the value it read.
        kv::setLastError(kv::kSdkOk);
        return code;
    });
}

const kessvo_char* kessvoVersion(void) {
    // The version goes through the thread's result text like any other, so asking for it ends the
    // life of a pointer an earlier text export returned on this thread.
    return kv::guardedText(
        __func__, [&]() -> const kessvo_char* { return kv::textResult(kv::getSdkVersion()); });
}

// ---- Session set-up ----

int64_t kessvoNewSession(const kessvo_char* providerURL, const kessvo_char* providerData,
                         const kessvo_char* userName, const kessvo_char* password,
                         const kessvo_char* identityFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // The password gets a SecretText of its own and is handed on as one, while the other four
        // texts are plain temporaries that last until kvNewSession returns. Null arguments arrive
        // as empty texts.
        const kv::SecretText secret = argText(password);
        kv::SdkSession* session =
            kv::kvNewSession(argText(providerURL), argText(providerData), argText(userName), secret,
                             argText(identityFile));
        return kv::sessionHandle(session);
    });
}

int64_t kessvoSetProvider(int64_t handle, const kessvo_char* providerURL,
                          const kessvo_char* providerData) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // Both texts are copied before sessionForChange, so running out of memory in a copy ends
        // the call while the session is still untouched. The other setters that use
        // sessionForChange keep the same order.
        const std::string url = argText(providerURL);
        const std::string data = argText(providerData);
        kv::SdkSession* session = kv::sessionForChange(handle);
        if (!session) return 0;
        return kv::setSessionProvider(session, url, data);
    });
}

int64_t kessvoSetUser(int64_t handle, const kessvo_char* userName, const kessvo_char* password,
                      const kessvo_char* identityFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string name = argText(userName);
        const kv::SecretText secret = argText(password);
        const std::string file = argText(identityFile);
        kv::SdkSession* session = kv::sessionForChange(handle);
        // The int result is widened on return. A refused handle gives 0, the same value guarded()
        // returns for an exception.
        const int result = session ? kv::kvSetUser(session, name, secret, file) : 0;
        return result;
    });
}

int64_t kessvoSetAppData(int64_t handle, const kessvo_char* appName,
                         const kessvo_char* appVersion) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        // The return is 0 whether the texts were stored or the handle was refused, so it cannot
        // serve as a success test.
        if (!session) return 0;
        session->appName = argText(appName);
        session->appVersion = argText(appVersion);
        return 0;
    });
}

int64_t kessvoSetProxy(int64_t handle, const kessvo_char* proxy, const kessvo_char* proxyUser,
                       const kessvo_char* proxyPassword) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string server = argText(proxy);
        const std::string user = argText(proxyUser);
        const kv::SecretText secret = argText(proxyPassword);
        kv::SdkSession* session = kv::sessionForChange(handle);
        const int result = session ? kv::setSessionProxy(session, server, user, secret) : 0;
        return result;
    });
}

// No handle check and no code; a value that is not a live session is ignored (never read).
int64_t kessvoSetProgressCallbacks(int64_t handle, const ProgressCallbacks* callbacks) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // The cast below treats the host's record as the library's own type, which holds only
        // while both have the same layout. This stops the build when a field is added to just one
        // of them; it compares sizes, not the order of fields.
        static_assert(sizeof(ProgressCallbacks) == sizeof(kv::ProgressCallbacks));
        kv::SdkSession* session = kv::findLiveSession(handle);
        if (session)
            kv::setSessionProgressCallbacks(
                session, reinterpret_cast<const kv::ProgressCallbacks*>(callbacks));
        return 0;
    });
}

int64_t kessvoSetReplyAddress(int64_t handle, const kessvo_char* replyAddress) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        // A valid handle is not enough: until login the address is left as it was and the result
        // is 0. Here 1 means stored.
        if (!session || !session->connected) return 0;
        session->replyAddress = argText(replyAddress);
        return 1;
    });
}

int64_t kessvoLogin(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionForChange(handle);
        // kv::kessvoLogin is the session layer's function of the same name and takes a session
        // pointer; this export only turns the handle into one. Logout, free and cleanup are built
        // the same way.
        return session ? kv::kessvoLogin(session) : 0;
    });
}

int64_t kessvoLogout(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionForChange(handle);
        return session ? kv::kessvoLogout(session) : 0;
    });
}

int64_t kessvoFreeSession(int64_t handle) {
    // Failure is 1 here, unlike in the neighbouring exports: an exception and a handle that cannot
    // be claimed both return 1.
    return kv::guarded(__func__, 1, [&]() -> int64_t {
        kv::SdkSession* session = kv::claimSessionForRelease(handle);
        return session ? kv::kessvoFreeSession(session) : 1;
    });
}

int64_t kessvoCleanup(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // The handle is that of an operation object, such as kessvoComposeTarvel returns, and not
        // of a session.
        kv::OpObj* op = kv::claimOpObjForRelease(handle);
        return op ? kv::kessvoCleanup(op) : 0;
    });
}

// ---- Account getters ----

const kessvo_char* kessvoGetUsername(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        // The member pointer picks the field; accountText does the login check and the copying for
        // all three getters.
        return accountText(handle, &kv::SdkSession::userName);
    });
}

const kessvo_char* kessvoGetRealUsername(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        return accountText(handle, &kv::SdkSession::userRealName);
    });
}

const kessvo_char* kessvoGetUserMailaddress(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        return accountText(handle, &kv::SdkSession::userMailaddress);
    });
}

int64_t kessvoGetCredits(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::connectedSession(handle);
        if (!session) return 0;
        // Needed because 0 is both a possible balance and the failure value. With no credits left
        // the host gets 0 and kSdkOk; when not logged in it gets 0 and last error 66.
        kv::setLastError(kv::kSdkOk);
        return session->currentCredits;
    });
}

const kessvo_char* kessvoGetConfigCheckSum(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        // Looked up without the login test of the getters above, so the checksum can be read from
        // a session that is not connected.
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return kv::emptyTextResult();
        return kv::textResult(session->confChkSum);
    });
}

}  // extern "C"
