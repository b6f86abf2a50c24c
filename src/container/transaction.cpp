/*
 * Announces a finished container to the service and returns the transaction ids it answers with,
 * joined into one text. The entry point checks its inputs, seals the message key with the
 * container hash, and builds a JSON request from the operation object. When there are upload files
 * and an open zip, the zip is first enciphered with the session key into a nameless work file,
 * whose descriptor goes out with the request. Helpers return a code that the entry point turns
 * into the last error and an empty result. The hash of the plain zip must exist before the
 * signature that covers it.
 */
#include "container/transaction.h"

#include <sys/stat.h>

#include <vector>

#include "container/container_format.h"
#include "crypto/cbc_stream.h"
#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/email_checks.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/unique_fd.h"
#include "session/library_globals.h"
#include "session/provider_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcTransaction";

// Lets a failing check record its code and return the empty result in one statement.
std::string failWith(int64_t code) {
    setLastError(code);
    return "";
}

// keyAndHash: message key and container hash sealed for the clearing service with a new
// one-time own key pair. 0 or the crypto code.
int sealKeyAndHash(const OpObj& op, std::string* sealed) {
    int64_t error = 0;
    const SecretText ownKey = Generate25519Key(&error, kFormat25519);
    // An empty key counts as a failure even with error 0; codeOr then supplies the internal error,
    // so the caller doesn't take the result for success.
    if (error != 0 || ownKey.empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Generate25519Key failed ec: " + std::to_string(error));
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    // The two texts are joined without a separator: the key comes first with its fixed 64 hex
    // digits, so the hash starts at character 65.
    const SecretText message = op.messageKey.str() + op.containerHash;
    *sealed = Curve25519Encrypt(message, ownKey, globalClearingKey(), &error, kFormat25519);
    if (error != 0 || sealed->empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "Curve25519Encrypt failed to encrypt msg:[***] key [" + globalClearingKey() +
                   "] myKey:[***] ec: " + std::to_string(error));
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    return 0;
}

// The zip open at `zip` enciphered with `key` and `iv` into a work file without a name, so that
// no copy of the upload ever stands under a name, and its SHA-256 (hex) taken in the same pass.
// 0, 69 (the zip cannot be read whole), 70 (no work file), a crypto code or 99.
int encipherUpload(int zip, const std::string& key, const std::string& iv, rt::UniqueFd* out,
                   std::string* zipHash) {
    static constexpr size_t kChunk = size_t{1} << 20;  // whole cipher blocks
    struct stat st {};
    // The size taken here is what the reading loop must reach, so a zip that changes length
    // meanwhile is noticed.
    if (zip < 0 || ::fstat(zip, &st) != 0) return kSdkFileNotOpened;
    *out = rt::openScratchFile(getTempFolder());
    if (!out->valid()) return kSdkHomeNotAccessible;
    CbcEncryptStream cipher;
    // The cipher is started before the hash is opened, so this early return leaves no hash handle
    // unfinished.
    if (cipher.begin(kContainerCipher, key, iv) != 0) return kSdkInternalError;
    int64_t error = 0;
    int64_t hash = HashInit("sha-256", &error);
    if (hash == 0) return static_cast<int>(codeOr(error, kSdkInternalError));
    // One block of room beyond the chunk, because the last piece is finished in place and its
    // output can be longer than its input.
    std::vector<unsigned char> buffer(kChunk + CbcEncryptStream::kBlock);
    int64_t total = 0;
    int rc = 0;
    for (;;) {
        const size_t got = rt::readFullAt(zip, buffer.data(), kChunk, total);
        total += static_cast<int64_t>(got);
        size_t written = got;
        // A short read marks the end. A zip of exactly 1 MiB therefore takes two rounds: a full
        // chunk through updateInPlace, then 0 bytes through finishInPlace, which still has to
        // close the cipher stream.
        const bool last = got < kChunk;
        // readFullAt also comes back short on a read error, so only the total tells a true end
        // from a broken one. With 3,000,000 bytes expected and 2,500,000 read, the pass fails
        // instead of sending a cut upload.
        if (last && total != st.st_size) {
            rc = kSdkFileNotOpened;
            break;
        }
        // The order matters: the hash must take the buffer before the cipher overwrites it in
        // place, or it would cover the enciphered bytes. A failing hash update also skips the
        // cipher step.
        if (HashUpdate(hash, buffer.data(), static_cast<int64_t>(got)) != 0 ||
            (last ? cipher.finishInPlace(buffer.data(), got, &written)
                  : cipher.updateInPlace(buffer.data(), got)) != 0) {
            rc = kSdkInternalError;
            break;
        }
        if (!rt::writeAll(out->get(), buffer.data(), written)) {
            rc = kSdkHomeNotAccessible;
            break;
        }
        if (last) break;
    }
    *zipHash = HashFinish(hash, &error, kFormatHex);
    // The hash is finished on every way out of the loop, but its error counts only when the pass
    // itself succeeded, so the first failure keeps its code.
    if (rc == 0 && (error != 0 || zipHash->empty()))
        rc = static_cast<int>(codeOr(error, kSdkInternalError));
    return rc;
}

// The upload announcement and the encrypted copy of the zip in `encrypted`. 0 or the crypto code.
int prepareUpload(const OpObj& op, int zip, rt::JsonValue* files, rt::UniqueFd* encrypted) {
    // Members are numbered from 1 in the order of uploadFiles: two files give "f1" and "f2".
    for (size_t k = 0; k < op.uploadFiles.size(); ++k) {
        rt::JsonValue* item = files->setMember("f" + std::to_string(k + 1));
        item->setObject();
        item->putString("displayName", op.uploadFiles[k].uploadName);
        rt::JsonValue* meta = item->setMember("meta");
        meta->setArray();
        for (const std::string& text : op.uploadFiles[k].meta) meta->append()->setString(text);
    }
    int64_t error = 0;
    const std::string iv = GenerateRandomHEX(128, &error);
    // 128 random bits are written as 32 hex digits, the 16-byte IV of one cipher block; another
    // length is refused before anything is enciphered.
    if (error != 0 || iv.size() != 32) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "GenerateRandomHEX failed ec: " + std::to_string(error));
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    files->putString("iv", iv);
    // The upload is enciphered with the session's key, not with the container's message key; the
    // same key goes into the signature below.
    const std::string sessionKey = op.session->sessionKey;
    std::string fileHash;
    if (const int rc = encipherUpload(zip, sessionKey, iv, encrypted, &fileHash)) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Can not encrypt the upload: " + std::to_string(rc));
        return rc;
    }
    // Ties the plain zip's hash to the session key: the hashed text is the hex hash, a colon and
    // the key, so a change to either gives another signature.
    const std::string sig =
        HashOfString(fileHash + ":" + sessionKey, "sha-256", &error, kFormatHex);
    if (error != 0 || sig.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "HashOfString failed ec: " + std::to_string(error));
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    files->putString("sig", sig);
    return 0;
}

// The ids of the answer joined by "|"; "" when `tids` is missing, not an array, empty or holds
// anything but non-empty texts.
std::string joinedTids(const rt::JsonValue& answer) {
    const rt::JsonValue* tids = jsonGetMember(&answer, "tids", rt::kJsonArray);
    if (!tids || tids->size() == 0) return "";
    std::string joined;
    for (size_t i = 0; i < tids->size(); ++i) {
        const rt::JsonValue* id = tids->element(i);
        // One bad id discards the whole list, so a caller never gets part of the ids: "a1", "b2"
        // give "a1|b2", but "a1", "" give an empty text.
        if (!id->isString() || id->stringValue().empty()) return "";
        KV_LOG(kLogVerb, kSource, __LINE__, "Handling tid: " + id->stringValue());
        if (i > 0) joined += "|";
        joined += id->stringValue();
    }
    return joined;
}

}  // namespace

// The comparison is exact and case-sensitive, so "p" gives 0. An empty protocol is valid and means
// that the request carries no protocol member.
int isValidProtocol(const std::string& protocol) {
    return protocol.empty() || protocol == "A" || protocol == "B" || protocol == "C" ||
                   protocol == "P"
               ? 1
               : 0;
}

std::string kvInitTransaction(OpObj* op, const std::string& commAddress, int64_t days,
                              const std::string& protocol, int uploadZip,
                              const std::string& token) {
    if (!isValidOpObj(op)) return "";
    // With a container path the file must exist and hold at least one byte; without one, the hash
    // already in the operation object is enough.
    if (op->containerPath.empty() ? op->containerHash.empty()
                                  : rt::fileSize(op->containerPath) <= 0)
        return failWith(kSdkFileNotFound);
    if (!isValidProtocol(protocol)) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Protocol [" + protocol + "] is invalid");
        return failWith(kSdkInvalidParameter);
    }
    // The result is the address that failed, so an empty text means the list passed.
    const std::string failing = checkMailaddressList(commAddress, "", false);
    if (!failing.empty()) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "following mailaddress failed validity check: '" + failing + "'");
        return failWith(kSdkInvalidAddress);
    }
    SdkSession* session = op->session;
    progressPercent(session, 50);
    progressStatus(session, "prepare transaction...");
    KV_LOG(kLogVerb, kSource, __LINE__, "*obj\\containerKey:[***]");
    KV_LOG(kLogVerb, kSource, __LINE__, "*obj\\containerHash:[" + op->containerHash + "]");
    KV_LOG(kLogVerb, kSource, __LINE__, "globalClearingKey:[" + globalClearingKey() + "]");

    std::string keyAndHash;
    if (const int rc = sealKeyAndHash(*op, &keyAndHash)) return failWith(rc);

    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    rt::JsonValue& root = request->root();
    root.putString("recipientAddress", op->recipients);
    root.putString("subject", op->subject);
    root.putString("keyAndHash", keyAndHash);
    root.putInteger("days", days);
    root.putString("commAddress", commAddress);
    root.putString("clearingKeyId", globalClearingKeyId());
    if (!protocol.empty()) root.putString("protocol", protocol);
    if (!token.empty()) root.putString("token", token);

    // Declared out here because the descriptor must stay open until the request below has been
    // sent; without an upload it stays unset.
    rt::UniqueFd encrypted;
    // Both are needed: a negative uploadZip drops the "files" member even when upload files are
    // listed.
    const bool uploading = !op->uploadFiles.empty() && uploadZip >= 0;
    if (uploading) {
        rt::JsonValue* files = root.setMember("files");
        files->setObject();
        const int rc = prepareUpload(*op, uploadZip, files, &encrypted);
        if (rc != 0) return failWith(rc);
    }
    // The text is written out before the document is freed, since root refers into that document
    // and must not be used afterwards.
    const std::string text = rt::jsonWrite(root);
    jsonFree(request);
    progressPercent(session, 55);
    progressStatus(session, "start transaction (connecting)");

    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, text, "newTransaction", 1, 0, encrypted.get(), "");
    if (!answer) {
        progressPercent(session, 70);
        progressStatus(session, "start transaction failed");
        // A code already set while the request ran is kept as the more exact one; the internal
        // error only fills the gap, so an empty result comes with a last error.
        if (lastError() == 0) setLastError(kSdkInternalError);
        return "";
    }
    const std::string tids = joinedTids(answer->root());
    // An answer that arrived but holds no usable ids is a protocol error, distinct from the
    // missing answer above.
    if (tids.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Unable to parse tids from response JSON. Response [ " +
                   rt::jsonWrite(answer->root()) + "]");
        progressPercent(session, 80);
        progressStatus(session, "start transaction failed");
        return failWith(kSdkProtocolError);
    }
    progressPercent(session, 90);
    progressStatus(session, "transaction sent successfully");
    return tids;
}

}  // namespace kv
