/*
 * Answers questions about the container held by an OpObj: one header value, the sender's
 * authentication level, and the sender's identity as JSON. The first two pass checkOpened, which
 * wants a message key, loaded data, an opened container and a readable header before a value is
 * looked up. Failures come back as an empty text or 0 with the reason in the thread's last error,
 * so the return value alone does not tell a failure from a real empty or zero answer.
 * kessvoGetIdentity sorts its number by kind and passes it to the matching source.
 */
#include "container/header_queries.h"

#include <vector>

#include "container/opened_container.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/numbers.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcHeader";

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// 0 when `op` holds an opened container with its header; else the code, set as last error.
int checkOpened(OpObj* op) {
    if (!isValidOpObj(op)) return static_cast<int>(lastError());
    if (op->messageKey.empty() || op->data.empty() || !openedContainerOf(op)) {
        setLastError(kSdkNoDecryptedFile);
        return kSdkNoDecryptedFile;
    }
    if (getHeadersFromMemory(op).empty()) {
        setLastError(kSdkInternalError);
        return kSdkInternalError;
    }
    return 0;
}

}  // namespace

std::string kessvoParseHeader(OpObj* op, const std::string& key) {
    if (checkOpened(op) != 0) return "";
    std::string value;
    containerHeaderValue(op, key, &value);
    KV_LOG(kLogVerb, kSource, __LINE__, "get header [" + key + "] = [" + value + "]");
    return value;
}

int64_t kessvoParseSenderAuthenticated(OpObj* op) {
    if (checkOpened(op) != 0) return 0;
    std::string certificate;
    containerHeaderValue(op, "Certificate", &certificate);
    std::vector<std::string> field;
    splitToArray(certificate, "|", field);
    // Pads a short or empty certificate with empty fields, so that indexes 1, 8 and 11 below exist
    // however few "|" parts it has.
    field.resize(13);
    if (rt::parseInteger(field[1]) < 2) {
        // Clears an older error, so that this 0 reads as the default identity and not as a
        // failure.
        setLastError(kSdkOk);
        KV_LOG(kLogVerb, kSource, __LINE__,
               "kessvoParseSenderAuthenticated: Sender identity assumed default identity (parsed "
               "UserID < 2).");
        return 0;
    }
    const std::string ownerType = asciiLower(field[8]);
    if (ownerType != "person" && ownerType != "organisation") {
        setLastError(kSdkInvalidSender);
        KV_LOG(kLogWarn, kSource, __LINE__,
               "kessvoParseSenderAuthenticated: No valid ownertype in identity information!");
        return 0;
    }
    const int64_t level = rt::parseInteger(field[11]);
    if (level < 0 || level > 10) {
        setLastError(kSdkInvalidSender);
        KV_LOG(kLogWarn, kSource, __LINE__,
               "kessvoParseSenderAuthenticated: No valid auth level in identity information!");
        return 0;
    }
    return level;
}

std::string identityJsonOfOpObj(OpObj* op) {
    if (!isValidOpObj(op)) return "";
    // Unlike checkOpened, this does not ask for a message key: the loaded data is enough to read
    // the sender.
    if (op->data.empty() || op->dataSize == 0) {
        setLastError(kSdkNoDecryptedFile);
        return "";
    }
    std::string certificate;
    SdkIdentity identity;
    // A missing certificate is an error here, while kessvoParseSenderAuthenticated takes it for
    // the default identity.
    if (!containerHeaderValue(op, "Certificate", &certificate) ||
        !parseIdentityString(certificate, identity)) {
        setLastError(kSdkInternalError);
        return "";
    }
    setLastError(kSdkOk);
    return identityAnswer(identity);
}

std::string kessvoGetIdentity(int64_t handle, PathTextReader readPathText) {
    switch (identityHandleKind(handle)) {
        case IdentityHandleKind::kBuiltIn:
            return identityJsonOfBuiltIn();
        case IdentityHandleKind::kSession:
            return identityJsonOfSession(findLiveSession(handle));
        case IdentityHandleKind::kOpObj:
            return identityJsonOfOpObj(findLiveOpObj(handle));
        case IdentityHandleKind::kReleased:
            sessionFromHandle(handle);  // the handle check's 77, text and log line
            return "";
        case IdentityHandleKind::kPathText:
            break;
    }
    // Without a reader the path is empty text and still goes to identityJsonOfFile; only a reader
    // that returns nothing ends in the handle error.
    const std::optional<std::string> path =
        readPathText ? readPathText(handle) : std::optional<std::string>("");
    if (!path) {
        sessionFromHandle(handle);  // neither a handle nor a text: the handle check's 77
        return "";
    }
    return identityJsonOfFile(*path);
}

}  // namespace kv
