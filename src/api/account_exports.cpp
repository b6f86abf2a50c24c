// The exported requests about a session's account and identity: portal login, session hand-over,
// user data and metrics, identities, the identity-file request, signed authentication and mail
// delivery through the provider.
#include "api/export_frame.h"
#include "container/header_queries.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "kessvo.h"
#include "session/account_requests.h"
#include "session/identity_query.h"
#include "session/identity_request.h"
#include "session/session.h"
#include "session/session_export.h"
#include "session/web_portal.h"

using kv::argText;

extern "C" {

// The arguments are copied into strings before the text result is cleared, so a page or language
// pointer that still refers to an earlier result is read first. Keep that order when adding
// parameters.
const kessvo_char* kessvoAutoLogin(int64_t handle, const kessvo_char* page,
                                   const kessvo_char* language) {
    // __func__ is evaluated outside the lambda and so carries the exported name; inside it would
    // be "operator()".
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string pageText = argText(page);
        const std::string languageText = argText(language);
        kv::clearTextResult();
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return kv::emptyTextResult();
        return kv::textResult(kv::kessvoAutoLogin(session, pageText, languageText));
    });
}

const kessvo_char* kessvoGetSession(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return kv::emptyTextResult();
        std::string text = kv::kessvoGetSession(session);
        return kv::textResult(std::move(text));
    });
}

// The reverse of kessvoGetSession: text comes in, and the session pointer obtained from it goes
// out as a handle. The text is held as SecretText rather than a plain string, like the unlock code
// further down.
int64_t kessvoSetSession(const kessvo_char* sessionText) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const kv::SecretText text = argText(sessionText);
        kv::SdkSession* session = kv::kessvoSetSession(text);
        return kv::sessionHandle(session);
    });
}

const kessvo_char* kessvoGetUserdata(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        // Looks the handle up with connectedSession, not sessionFromHandle as its neighbours do;
        // when that gives null, the caller gets the empty text and no user data is requested.
        kv::SdkSession* session = kv::connectedSession(handle);
        if (!session) return kv::emptyTextResult();
        return kv::textResult(kv::requestUserdata(session));
    });
}

const kessvo_char* kessvoGetMetrics(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return kv::emptyTextResult();
        return kv::textResult(kv::kessvoGetMetrics(session));
    });
}

// The handle is a session, an operation object, 0 (the built-in identity) or the address of an
// identity-file name; the registry is asked first, so a handle is never read as an address.
const kessvo_char* kessvoGetIdentity(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        // The handle is passed on unresolved, because a null check on a session lookup would turn
        // away its other meanings. argTextAt goes along as a function, which leaves it to the
        // callee whether the handle is read as an address at all.
        return kv::textResult(kv::kessvoGetIdentity(handle, &kv::argTextAt));
    });
}

int64_t kessvoRequestIdentityFile(int64_t handle, const kessvo_char* targetFile, int64_t encrypt,
                                  const kessvo_char* unlockCode) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const kv::SecretText code = argText(unlockCode);
        const std::string target = argText(targetFile);
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        // Any non-zero encrypt becomes 1. The comparison is made in 64 bits: 4294967296 gives 1,
        // where a cast to a 32-bit int would give 0. A null session gives 0 without a request.
        const int result =
            session ? kv::kessvoRequestIdentityFile(session, target, encrypt != 0 ? 1 : 0, code)
                    : 0;
        return result;
    });
}

// Both file arguments are passed on as text; nothing is opened here. A null session returns 0
// before the request starts.
int64_t kessvoSignedAuthRequest(int64_t handle, const kessvo_char* signatureFile,
                                const kessvo_char* signedDataFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string signature = argText(signatureFile);
        const std::string data = argText(signedDataFile);
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return 0;
        return kv::kessvoSignedAuthRequest(session, signature, data);
    });
}

int64_t kessvoSendEmail(int64_t handle, const kessvo_char* from, const kessvo_char* to,
                        const kessvo_char* mime) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string sender = argText(from);
        const std::string recipients = argText(to);
        const std::string message = argText(mime);
        // Unlike the calls above, there is no session lookup or early 0 here: kvSendEmail receives
        // the raw handle and has to deal with an unknown one.
        return kv::kvSendEmail(handle, sender, recipients, message);
    });
}

}  // extern "C"
