// The exported process-wide services: the library's log, the CA bundle of its connections, the
// configuration download, password reset, plain fetches through a session's connection settings
// and the removal of an identity file.
#include "api/export_frame.h"
#include "api/identity_removal.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "kessvo.h"
#include "platform/file.h"
#include "session/configuration.h"
#include "session/password_reset.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "transport/curl_binding.h"
#include "transport/curl_get.h"
#include "transport/curl_request.h"

using kv::argText;

extern "C" {

int64_t kessvoSetLogLevel(int64_t level) {
    return kv::guarded(__func__, kv::kFailWithCode, [&]() -> int64_t {
        // The outcome is the return value itself, and this export leaves the last error alone.
        // SetLogLevel's 0 becomes kSdkOk, any other value kSdkInvalidParameter.
        return kv::SetLogLevel(level) == 0 ? kv::kSdkOk : kv::kSdkInvalidParameter;
    });
}

int64_t kessvoSetLogFilePath(const kessvo_char* path) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // A null path reaches SetLogFilePath as an empty text.
        kv::SetLogFilePath(argText(path));
        return 0;
    });
}

int64_t kessvoSetCACertFile(const kessvo_char* caFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // Takes no session handle: the file is set for the library's connections as a whole, not
        // for one session.
        kv::setCurlCaCertsFile(argText(caFile));
        return 0;
    });
}

const kessvo_char* kessvoGetConfiguration(const kessvo_char* email, const kessvo_char* password,
                                          const kessvo_char* server, const kessvo_char* proxy,
                                          const kessvo_char* proxyUser,
                                          const kessvo_char* proxyPassword) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        // All six arguments are copied before the result is cleared, since one may be the thread's
        // previous result, for example a server address just fetched with kessvoGetURL. Both
        // passwords are held as SecretText, the other texts as plain strings.
        const std::string address = argText(email);
        const kv::SecretText secret = argText(password);
        const std::string serverUrl = argText(server);
        const std::string proxyServer = argText(proxy);
        const std::string user = argText(proxyUser);
        const kv::SecretText proxySecret = argText(proxyPassword);
        kv::clearTextResult();
        std::string configuration =
            kv::kvGetConfiguration(address, secret, serverUrl, proxyServer, user, proxySecret);
        // Moved, not copied, as the downloaded text is not needed here again.
        return kv::textResult(std::move(configuration));
    });
}

int64_t kessvoResetPassword(const kessvo_char* email, const kessvo_char* proxy,
                            const kessvo_char* proxyUser, const kessvo_char* proxyPassword) {
    // This export answers with a status code, so an exception comes back as 68 or 99 itself; a
    // fixed value could be mistaken for an outcome of the reset.
    return kv::guarded(__func__, kv::kFailWithCode, [&]() -> int64_t {
        const kv::SecretText proxySecret = argText(proxyPassword);
        const int64_t code = kv::kessvoResetPassword(argText(email), argText(proxy),
                                                     argText(proxyUser), proxySecret);
        return code;
    });
}

const kessvo_char* kessvoGetURL(int64_t handle, const kessvo_char* url) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        // Without a session there are no connection settings to fetch with, so nothing is sent.
        if (!session) return kv::emptyTextResult();
        int64_t curlResult = 0;
        // The session's curlContext carries its connection settings into the fetch, and curlResult
        // brings back the transfer's own code next to the body.
        std::string body = kv::CURL_Get(argText(url), session->curlContext, &curlResult);
        // A failed transfer must not read as an empty page: its code tells connection, TLS or
        // other.
        kv::setLastError(curlResult == 0 ? kv::kSdkOk : kv::curlErrorToSdkError(curlResult));
        // Whatever body CURL_Get returned goes out after a failed transfer too, so a host should
        // read the last error before it uses the text.
        return kv::textResult(std::move(body));
    });
}

int64_t kessvoGetURLFile(int64_t handle, const kessvo_char* url, const kessvo_char* targetFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return 0;
        // Kept in a variable because it is needed twice: as the download's target and, afterwards,
        // to measure the file.
        const std::string target = argText(targetFile);
        int64_t curlResult = 0;
        const int status =
            kv::downloadToFile(argText(url), target, session->curlContext, &curlResult);
        // As kessvoGetURL tells a failed transfer; a target that cannot be written is 70.
        if (status == kv::kCurlTransferFailed) {
            // Only a failed transfer has its cause in curlResult; the other failures are told by
            // status alone.
            kv::setLastError(kv::curlErrorToSdkError(curlResult));
            return 0;
        }
        if (status != kv::kCurlRequestDone) {
            // Two codes cover what is left: a target that could not be created gives
            // kSdkHomeNotAccessible, any further status kSdkProtocolError.
            kv::setLastError(status == kv::kCurlTargetNotCreated ? kv::kSdkHomeNotAccessible
                                                                 : kv::kSdkProtocolError);
            return 0;
        }
        // The size is taken from the file on disk after the download. A page of 1,500 bytes
        // returns 1500; an empty one returns 0, the same value as a failure, so 0 alone does not
        // prove that the transfer failed.
        const int64_t size = rt::fileSize(target);
        return size > 0 ? size : 0;
    });
}

int64_t kessvoRemoveIdentityFile(const kessvo_char* identityFile) {
    // The 1 or 0 of removeIdentityFile passes through unchanged, and an exception gives 0 as well.
    // No session is needed.
    return kv::guarded(__func__, 0,
                       [&]() -> int64_t { return kv::removeIdentityFile(argText(identityFile)); });
}

}  // extern "C"
