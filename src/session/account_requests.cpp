/*
 * Builds four account requests as JSON, sends each through getEncodedResponse and reports success
 * as text or 1, failure as "" or 0. Each path first makes sure there is a session and that it is
 * connected, so nothing leaves for a session without a login. The two plain queries share one
 * helper and return the decrypted answer; mail delivery and signed authentication only look at
 * whether an answer came back.
 */
#include "session/account_requests.h"

#include "crypto/hashes.h"
#include "foundation/email_checks.h"
#include "foundation/failure.h"
#include "foundation/file_io.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/json.h"
#include "session/provider_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "account_requests.cpp";

// The decrypted answer of a plain request {"op": op} as compact JSON text; "" on failure.
std::string plainAccountRequest(SdkSession* session, const char* op) {
    // Returns without setting a code here; the last error for a bad handle is left to
    // isValidSession.
    if (!isValidSession(session)) return "";
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return "";
    }
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    // The operation's name travels inside the JSON here, so the separate operation argument below
    // stays empty; "sendEmail" and "signedauthentication" do it the other way round.
    request->root().putString("op", op);
    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, rt::jsonWrite(request->root()), "", 0, 1, "", "");
    if (!answer) return "";
    return rt::jsonWrite(answer->root());
}

// A file that exists as a file (any size, 0 included).
bool isExistingFile(const std::string& path) {
    // A negative size stands for a path that is no readable file, which is why 0 still counts as
    // existing.
    return !path.empty() && rt::fileSize(path) >= 0;
}

// The file's bytes as Base64 ("" for an empty file). False when a file with content cannot be
// read: its request would otherwise go out without it, as if the file were empty.
bool loadAsBase64(const std::string& path, std::string& text) {
    // Leaves `text` untouched, so the caller has to pass an empty string. Handling size 0 first
    // also makes an empty result below an unambiguous read failure.
    if (rt::fileSize(path) == 0) return true;
    text = LoadFileAsB64(path);
    if (!text.empty()) return true;
    KV_LOG(kLogCrit, kSource, __LINE__, "Unable to read [" + path + "]");
    return false;
}

}  // namespace

std::string requestUserdata(SdkSession* session) {
    return plainAccountRequest(session, "getuserdata");
}

std::string kessvoGetMetrics(SdkSession* session) {
    return plainAccountRequest(session, "getMetrics");
}

std::vector<std::string> recipientAddressList(const std::string& to) {
    std::vector<std::string> list;
    std::string field;
    // The added "," closes the last field, so no extra step is needed after the loop: "a; b,,c"
    // gives a, b and c, the empty field between the two commas being skipped.
    for (const char c : to + ",") {
        if (c == ',' || c == ';') {
            if (!field.empty()) list.push_back(field);
            field.clear();
        } else if (c != ' ') {
            field += c;
        }
    }
    return list;
}

// The addresses are checked before the handle: a bad address is the caller's first fault to
// hear of, whatever handle came with it.
int kvSendEmail(int64_t sessionHandle, const std::string& from, const std::string& to,
                const std::string& mime) {
    if (!checkMailaddress(from, false).empty()) {
        KV_LOG(kLogWarn, kSource, __LINE__,
               "the sender address failed the validity check: '" + from + "'");
        setLastError(kSdkInvalidAddress);
        return 0;
    }
    const std::string failing = checkMailaddressList(to, "", false);
    if (!failing.empty()) {
        KV_LOG(kLogWarn, kSource, __LINE__,
               "following emails failed the validity check: '" + failing + "'");
        setLastError(kSdkInvalidAddress);
        return 0;
    }
    SdkSession* session = sessionFromHandle(sessionHandle);
    if (!session) return 0;
    if (!session->connected) {  // the envelope would be sealed under no key at all
        setLastError(kSdkNotConnected);
        return 0;
    }
    rt::JsonDocumentPtr data = rt::jsonNewDocument();
    data->root().putString("from", from);
    rt::JsonValue* list = data->root().setMember("to");
    list->setArray();
    // `to` passed the syntax check as a whole; here it is split into one array element per
    // address.
    for (const std::string& address : recipientAddressList(to)) list->append()->setString(address);
    // The SHA-256 of the MIME text goes into the JSON, while the text itself is handed over
    // separately as the last argument of the exchange.
    data->root().putString("mimeSig", HashOfUtf8String("sha-256", mime));
    const std::string text = rt::jsonWrite(data->root());
    jsonFree(data);
    KV_LOG(kLogVerb, kSource, __LINE__, "Raw Data: " + text);
    rt::JsonDocumentPtr answer = getEncodedResponse(session, text, "sendEmail", 1, 0, "", mime);
    return answer ? 1 : 0;
}

std::string signatureExtension(const std::string& path) {
    const std::string name = rt::baseNameOf(path);
    const size_t dot = name.rfind('.');
    // "mail.tar.p7s" gives "p7s"; ".p7s" and "mail" give "". A name ending in "." also gives "",
    // through the empty rest.
    if (dot == std::string::npos || dot == 0) return "";
    const std::string extension = name.substr(dot + 1);
    for (const char c : extension)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return "";
    return extension;
}

int kessvoSignedAuthRequest(SdkSession* session, const std::string& signatureFile,
                            const std::string& signedDataFile) {
    if (!isValidSession(session)) return 0;
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return 0;
    }
    if (!isExistingFile(signatureFile)) {
        KV_FAIL(kSdkFileNotFound, kSource,
                "Signed digest file is not available! (" + signatureFile + ")");
        return 0;
    }
    // Both paths are checked before either file is read. An empty path means no signed data, and
    // `signedFile` then goes out as "".
    if (!signedDataFile.empty() && !isExistingFile(signedDataFile)) {
        KV_FAIL(kSdkFileNotFound, kSource,
                "Signed digest data file is not available! (" + signedDataFile + ")");
        return 0;
    }
    std::string signature;
    std::string signedFile;
    // The second file is read only when its path is given and the first one loaded.
    if (!loadAsBase64(signatureFile, signature) ||
        (!signedDataFile.empty() && !loadAsBase64(signedDataFile, signedFile))) {
        setLastError(kSdkFileNotOpened);
        return 0;
    }
    progressStatus(session, "start signed authentication...");
    progressPercent(session, 50);
    rt::JsonDocumentPtr data = rt::jsonNewDocument();
    data->root().putString("signature", signature);
    data->root().putString("signedFile", signedFile);
    data->root().putString("signatureExt", signatureExtension(signatureFile));
    const std::string text = rt::jsonWrite(data->root());
    jsonFree(data);
    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, text, "signedauthentication", 1, 0, "", "");
    return answer ? 1 : 0;
}

}  // namespace kv
