// Provider requests: the lookup-service address, the form post of a prepared request with the
// answer's status turned into the library's error codes, and the encrypted envelope (a request
// encrypted and signed under the session key, re-posted while the provider reports its rate
// limit, and an answer whose MAC is checked before it is decrypted).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/sdk_errors.h"
#include "platform/json.h"
#include "session/session.h"
#include "transport/curl_records.h"

namespace kv {

// "https://" + one of the three lookup hosts + "/", chosen at random on every call.
std::string getProviderLookupUrl();

// The libcurl result code of a failed transfer as a library error: a connection problem, a
// failed TLS handshake, or a protocol error for anything else.
SdkErrorCode curlErrorToSdkError(int64_t curlResult);

// Posts the prepared request (address, context and form fields set) and parses the answer.
// The document when its "status" is "OK" (last error untouched); null otherwise, with last error
// set: the mapped transport code, 59 for an answer that is not JSON, or the answer's "code"
// (0 or missing gives 99) with last error text = its "desc". Null for an invalid session.
rt::JsonDocumentPtr doJsonPost(SdkSession* session, CurlRequest& request);

// One provider operation through the envelope. `data` is the plain request JSON; with `encrypt`
// it travels as {"op","iv","encData","sig"} under the session key; with `decrypt` the answer's
// MAC is checked and its "encData" decrypted into the returned document. `file` (a path) and
// `mime` (a text) add the form fields "file" and "mime" when not empty. Rate-limit answers
// (code 15) are posted again up to 10 times, one pause apart. Last error 0 on success.
rt::JsonDocumentPtr getEncodedResponse(SdkSession* session, const std::string& data,
                                       const std::string& op, int encrypt, int decrypt,
                                       const std::string& file, const std::string& mime);

// The same with the field "file" read from the open descriptor `file` (by position, from its
// start; the caller keeps it open) when it is not -1: a work file without a name has no path.
rt::JsonDocumentPtr getEncodedResponse(SdkSession* session, const std::string& data,
                                       const std::string& op, int encrypt, int decrypt, int file,
                                       const std::string& mime);

// 1 when the answer's "sig" equals SHA-256 hex of status:iv:<member>:sessionKey; else 0 with last
// error 82 (or the crypto code). The document is not freed.
int verifyMac(SdkSession* session, const rt::JsonValue& answer, const std::string& member);

// A copy of a JSON text for the log with the values of secret members ("password",
// "sessionKey", "messageKey", "PrivateKey", ... in any letter case, judged on the decoded member
// names) replaced by "***"; a text without secrets comes back unchanged, and a text that is not
// JSON too unless it names a secret or holds a \u escape ("***").
std::string redactJsonForLog(const std::string& json);

#ifdef KV_TEST_HOOKS
// Tests: the pause between rate-limit attempts (default 1000 ms; negative restores it).
void setRateLimitPauseForTesting(int64_t milliseconds);
#endif

}  // namespace kv
