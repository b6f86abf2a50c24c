/*
 * Opens a received container as far as its message key. The file is loaded and hashed first,
 * because the request to the provider carries a proof sealed over that hash and the sender's
 * identity hash. The answer holds the key wrapped for a key pair made for this one request, which
 * is wiped once the key has been unwrapped or the attempt has failed. The operation object then
 * takes over the header bytes, the cipher data and the key; the attachments are not decrypted
 * here. Every failure after the object exists goes through failOpening(), which releases it.
 */
#include "container/container_opener.h"

#include <chrono>

#include "container/opened_container.h"
#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/numbers.h"
#include "platform/utf16.h"
#include "session/library_globals.h"
#include "session/provider_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcOpen";

#ifdef KV_TEST_HOOKS
// Exists in test builds only; when set, it is called with the provider's answer before the key is
// read from it.
KeyAnswerHook gKeyAnswerHook = nullptr;
#endif

// Lower-casing works on UTF-16 units rather than bytes, so letters beyond ASCII are reached too.
// The result is hashed, so any change here changes the recipient hashes.
std::string trimmedLower(std::string_view text) {
    std::u16string units = rt::utf8ToUtf16(trimSpacesAndTabs(text));
    for (char16_t& unit : units) unit = lowerUnit(unit);
    return rt::utf16ToUtf8(units);
}

bool isHexKey(const std::string& text) {
    // 64 digits are 32 bytes, the key size of the 256-bit ciphers a header may name.
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit) return false;
    }
    return true;
}

// Releases a failed opening's object and leaves `code` as the thread's last error.
OpObj* failOpening(OpObj* op, int64_t code) {
    // Cleanup comes before the error is set, so nothing it does to the thread's last error can
    // hide `code`.
    if (op) kessvoCleanup(op);
    setLastError(codeOr(code, kSdkInternalError));
    return nullptr;
}

// The proof for the clearing service and the one-time key pair it is sealed with. 0 or the
// crypto library's code.
int makeProof(const std::string& containerHash, const std::string& senderHash,
              std::string* ownKeyPair, std::string* proof) {
    int64_t error = 0;
    *ownKeyPair = Generate25519Key(&error, kFormat25519);
    if (error != 0 || ownKeyPair->empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Generate25519Key failed ec: " + std::to_string(error));
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "ClearingSessionKey: [***]");
    *proof = Curve25519Encrypt(containerHash + senderHash, *ownKeyPair, globalClearingKey(), &error,
                               kFormat25519);
    if (error != 0 || proof->empty()) return static_cast<int>(codeOr(error, kSdkInternalError));
    return 0;
}

// The recipients are sent as shortened hashes, not as their text, and the container type goes out
// as its protocol letter.
std::string keyRequestText(const std::string& type, const std::string& recipient,
                           const std::string& proof) {
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    rt::JsonValue& root = request->root();
    root.putString("clearingKeyId", globalClearingKeyId());
    rt::JsonValue* hashes = root.setMember("recipientsHash");
    hashes->setArray();
    for (const std::string& hash : recipientHashes(recipient)) hashes->append()->setString(hash);
    root.putString("cKeyAndHash", proof);
    root.putString("protocol", protocolOfContainerType(type));
    return rt::jsonWrite(root);
}

// Asks for the key and unwraps it into `op`. 0 or the code for the last error.
int requestMessageKey(OpObj* op, const ContainerHeader& header, const std::string& containerHash) {
    std::string hashedText;
    const std::string senderHash = senderIdentityHash(header.certificate, &hashedText);
    // The text stays empty for certificates below version 2. Their sender hash is empty as well,
    // so the proof then covers the container hash alone.
    if (!hashedText.empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "Calculate identity hash based on this data: [" + hashedText +
                   "] (convert to single byte UTF8 first)");
        KV_LOG(kLogVerb, kSource, __LINE__, "IdentityHash: [" + senderHash + "]");
    }
    std::string ownKeyPair;
    std::string proof;
    const int sealed = makeProof(containerHash, senderHash, &ownKeyPair, &proof);
    if (sealed != 0) {
        wipeText(ownKeyPair);
        return sealed;
    }
    const std::string text = keyRequestText(header.type, header.recipient, proof);
    rt::JsonDocumentPtr answer = getEncodedResponse(op->session, text, "requestKey", 1, 1, "", "");
    if (!answer) {
        wipeText(ownKeyPair);
        return static_cast<int>(codeOr(lastError(), kSdkInternalError));
    }
#ifdef KV_TEST_HOOKS
    if (gKeyAnswerHook) gKeyAnswerHook(answer->root());
#endif
    const std::string block = jsonGetString(&answer->root(), "messageKey", "");
    KV_LOG(kLogVerb, kSource, __LINE__, "Hex CurrentMessageKey:[***]");
    std::string messageKey;
    const int unwrapped = unwrapMessageKey(block, ownKeyPair, globalClearingKey(), &messageKey);
    // unwrapMessageKey() writes its result on success only, so a failure leaves the operation with
    // an empty key.
    op->messageKey = std::move(messageKey);
    // Wiped before the result is examined, so that success and failure both pass through it.
    wipeText(ownKeyPair);
    if (unwrapped != 0) return unwrapped;
    KV_LOG(kLogVerb, kSource, __LINE__,
           "-- IMPORTANT AND SENSITIVE --: Received MessageKey: [***]");
    op->tids = jsonGetString(&answer->root(), "tid", "");
    return 0;
}

}  // namespace

// The inverse of containerTypeOfProtocol(), with "ombrel" known in addition. "velmo" and unknown
// types both give the empty letter.
std::string protocolOfContainerType(const std::string& type) {
    if (type == "dunrix") return "P";
    if (type == "tarvel") return "A";
    if (type == "quillo") return "C";
    if (type == "ombrel") return "X";
    return "";
}

// Commas count as semicolons, and the first field is left out: "g;One,Two" gives the hashes of
// "one" and "two".
std::vector<std::string> recipientHashes(const std::string& recipientValue) {
    std::string list = recipientValue;
    for (char& c : list) {
        if (c == ',') c = ';';
    }
    std::vector<std::string> fields;
    splitToArray(list, ";", fields);
    std::vector<std::string> hashes;
    for (size_t i = 1; i < fields.size(); ++i) {
        int64_t error = 0;
        const std::string hash =
            HashOfString(trimmedLower(fields[i]), "sha-256", &error, kFormatHex);
        // Four hexadecimal digits distinguish 65536 values, so different recipients can share a
        // hash. substr() from position 0 is also valid on an empty hash and then adds an empty
        // entry.
        hashes.push_back(hash.substr(0, 4));
    }
    return hashes;
}

std::string senderIdentityHash(const std::string& certificate, std::string* hashedText) {
    std::vector<std::string> f;
    splitToArray(certificate, "|", f);
    // Pads a short certificate with empty fields, so that the indexes up to 12 below are valid.
    f.resize(13);
    if (rt::parseInteger(f[1]) < 2) return "";
    // The order of the fields is part of the hash: swapping two of them gives a different identity
    // for the same certificate.
    const std::string text = f[2] + f[5] + f[9] + f[10] + f[8] + f[11] + f[12];
    if (hashedText) *hashedText = text;
    int64_t error = 0;
    return HashOfMemory(text.data(), static_cast<int64_t>(text.size()), "sha-256", &error,
                        kFormatHex);
}

int unwrapMessageKey(const std::string& block, const std::string& ownKeyPair,
                     const std::string& clearingKey, std::string* messageKey) {
    if (block.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "The provider's answer holds no message key");
        return kSdkProtocolError;
    }
    int64_t error = 0;
    SecretText key = Curve25519Decrypt(block, ownKeyPair, &error, clearingKey, kFormat25519);
    // Decryption without an error is not enough; the result must also look like a key. Either
    // failure gives the same code, and the log keeps the crypto library's number.
    if (error != 0 || !isHexKey(key)) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "The message key of the provider's answer does not unwrap (ec: " +
                   std::to_string(error) + ")");
        return kSdkProtocolError;
    }
    *messageKey = std::move(key);
    return 0;
}

#ifdef KV_TEST_HOOKS
void setKeyAnswerHookForTesting(KeyAnswerHook hook) {
    gKeyAnswerHook = hook;
}
#endif

// On success the caller receives the operation object, which kessvoCleanup() releases.
OpObj* kessvoDecryptContainer(SdkSession* session, const std::string& containerFile) {
    if (!isValidSession(session)) return nullptr;
    KV_LOG(kLogVerb, kSource, __LINE__, "Starting strContainerFile: " + containerFile);
    if (!session->connected) return failOpening(nullptr, kSdkNotConnected);
    const auto start = std::chrono::steady_clock::now();
    const auto secondsSince = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    OpObj* op = newOpObj(session);
    if (!op) return nullptr;
    op->messageKey.clear();

    progressPercent(session, 35);
    progressStatus(session, "opening kessvo-file...");
    KV_LOG(kLogVerb, kSource, __LINE__, "Getting FileHash");
    LoadedContainer loaded;
    if (const int rc = loadContainerFile(containerFile, &loaded)) return failOpening(op, rc);
    KV_LOG(kLogVerb, kSource, __LINE__, "CurrentContainerHash: " + loaded.containerHash);
    // Parsing the header only tested this value; here the algorithm and the IV are kept for the
    // operation.
    parseCipherValue(loaded.opened->header.cipher, &op->cipher, &op->iv);

    progressPercent(session, 50);
    progressStatus(session, "accessing key from provider...");
    const auto asked = std::chrono::steady_clock::now();
    if (const int rc = requestMessageKey(op, loaded.opened->header, loaded.containerHash))
        return failOpening(op, rc);
    // A reference into the opened container, so the times are filled in before `loaded.opened` is
    // moved away below.
    OpeningTimes& times = loaded.opened->times;
    times.keyRequest = secondsSince(asked);
    times.whole = secondsSince(start);
    KV_LOG(kLogInfo, kSource, __LINE__,
           "opened in " + std::to_string(times.whole) + " s: hash pass " +
               std::to_string(times.hashPass) + " s (" + std::to_string(times.inSha256) +
               " s in SHA-256), key request " + std::to_string(times.keyRequest) + " s");

    op->containerPath = containerFile;
    op->data = std::move(loaded.headerBytes);
    // Taken from op->data, as the source has just been moved from. Only the header bytes are held
    // in memory, so the data area starts in the file where they end.
    op->dataSize = static_cast<int64_t>(op->data.size());
    op->dataOffset = op->dataSize;
    op->opened = std::move(loaded.opened);
    progressPercent(session, 90);
    progressStatus(session, "kessvo-file decrypted successfully");
    setLastError(kSdkOk);
    return op;
}

}  // namespace kv
