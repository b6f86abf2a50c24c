/*
 * Turns "key=value" identity texts into an SdkIdentity and moves such texts to and from disk,
 * optionally encrypted. Reading loads the file, decrypts it when "UserID=" does not occur in it,
 * and hands the text to identityFileStringToStruct, which looks up each field with
 * getIdentityValue and then derives the certificate and the hash. Saving works on the text alone
 * and does not touch the struct. Both directions share kIdentityCipher and take their key from
 * computeMachineCode, so an encrypted file needs the same machine code to be read again.
 */
#include "crypto/identity.h"

#include <algorithm>
#include <cstring>

#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "crypto/machine_code.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/base64_hex.h"
#include "foundation/file_io.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/numbers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// Used by both SaveIdentityFile and ReadIdentityFile; changing it makes identity files that are
// already encrypted unreadable.
constexpr const char* kIdentityCipher = "ecb-aes-256";

// The public fields in the certificate's order, by their names in the identity text.
constexpr const char* kPublicFields[] = {
    "UserID",       "PublicKey", "KeyLength", "KeyType",           "KeyDate",   "ProviderID",
    "ProviderName", "OwnerType", "OwnerName", "OwnerOrganisation", "AuthLevel", "VATNumber"};

// Empty fields keep their place, so a field is found by its position between the bars. The order
// must stay as it is, because a peer that splits the text has nothing but the position to go by.
std::string publicCertificate(const SdkIdentity& id) {
    const std::string* fields[] = {
        &id.UserID,    &id.PublicKey,         &id.KeyLength,    &id.KeyType,
        &id.KeyDate,   &id.ProviderID,        &id.ProviderName, &id.OwnerType,
        &id.OwnerName, &id.OwnerOrganisation, &id.AuthLevel,    &id.VATNumber};
    std::string out;
    for (const std::string* f : fields) {
        // The pointer test adds the bar even when nothing has been written yet: an empty UserID
        // followed by the key "K" gives "|K", not "K".
        if (!out.empty() || f != fields[0]) out += '|';
        out += *f;
    }
    return out;
}

std::string identityHash(const SdkIdentity& id) {
    int64_t status = 0;
    // The values are joined without separators and in a different order from the certificate's.
    // Reordering them or adding one changes the resulting hash.
    return HashOfString(id.PublicKey + id.KeyDate + id.OwnerName + id.OwnerOrganisation +
                            id.OwnerType + id.AuthLevel + id.VATNumber,
                        "sha-256", &status, kFormatHex);
}

// The private key and the owner's data never go to the log; the certificate is public.
std::string redactedIdentityText(const std::string& text) {
    return "UserID=" + getIdentityValue(text, "UserID") + " (" + std::to_string(text.size()) +
           " bytes, private key ***)";
}

}  // namespace

std::string getIdentityValue(const std::string& text, const std::string& key) {
    // The line break put before both the key and the text lets the first line match like any later
    // one, and keeps a key from matching the tail of a longer name. For "UserID=7\r\nKeyType=R"
    // the needle is found at 0, the value runs from 8 up to the line break at 10, and "7\r"
    // becomes "7".
    const std::string needle = "\n" + key + "=";
    const std::string haystack = "\n" + text;
    const auto at = haystack.find(needle);
    if (at == std::string::npos) return "";
    const auto begin = at + needle.size();
    const auto end = haystack.find('\n', begin);
    std::string value =
        haystack.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
    return trimSpaces(value);
}

std::string certificateFieldWithBar(const std::string& text) {
    for (const char* name : kPublicFields)
        if (getIdentityValue(text, name).find('|') != std::string::npos) return name;
    return "";
}

int identityFileStringToStruct(SdkIdentity& id, const std::string& text) {
    KV_LOG(kLogVerb, kCryptoSource, logTag(1431),
           "Identity-file content [" + redactedIdentityText(text) + "]");
    if (const std::string field = certificateFieldWithBar(text); !field.empty()) {
        KV_LOG(kLogCrit, kCryptoSource, __LINE__,
               "identity refused: its field " + field +
                   " holds \"|\", the separator of the certificate sent with every message");
        return kSdkIdentityUnreadable;
    }
    if (!text.empty()) {
        std::pair<std::string*, const char*> fields[] = {
            {&id.UserID, "UserID"},
            {&id.PublicKey, "PublicKey"},
            {&id.KeyLength, "KeyLength"},
            {&id.KeyType, "KeyType"},
            {&id.KeyDate, "KeyDate"},
            {&id.ProviderID, "ProviderID"},
            {&id.ProviderName, "ProviderName"},
            {&id.OwnerType, "OwnerType"},
            {&id.OwnerName, "OwnerName"},
            {&id.OwnerOrganisation, "OwnerOrganisation"},
            {&id.AuthLevel, "AuthLevel"},
            {&id.VATNumber, "VATNumber"}};
        // A key missing from the text yields "", which overwrites what the record held, so a
        // reused record keeps none of these fields from an earlier identity.
        for (auto& [field, name] : fields) *field = getIdentityValue(text, name);
        id.PrivateKey = getIdentityValue(text, "PrivateKey");
        // Both adjustments of AuthLevel must come before the certificate and the hash, which
        // include it. The second one wins: UserID 1 with AuthLevel 7 in the text ends as "0",
        // while UserID 2 without a level ends as "5".
        if (id.AuthLevel.empty()) id.AuthLevel = "5";
        if (rt::parseInteger(id.UserID) < 2) id.AuthLevel = "0";
        id.PublicCertificate = publicCertificate(id);
        id.IdentityHash = identityHash(id);
    }
    KV_LOG(kLogVerb, kCryptoSource, logTag(1479), "pub cert [" + id.PublicCertificate + "]");
    // After an empty text this judges the ids the record already held. ReadIdentityFile depends on
    // that: it presets UserID to "0", so a text that decrypts to nothing ends in
    // kSdkInternalError.
    return rt::parseInteger(id.UserID) > 0 && rt::parseInteger(id.ProviderID) > 0
               ? kSdkOk
               : kSdkInternalError;
}

int ReadIdentityFile(SdkIdentity& id, const std::string& path) {
    id.UserID = "0";
    if (trimSpaces(path).empty()) return kSdkInvalidParameter;
    if (rt::fileSize(path) < 10) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(1528), "can not find identity-file '" + path + "'!");
        return kSdkFileNotFound;
    }
    std::string text = LoadTextFile(path);
    // The logged size counts two bytes for each UTF-16 unit, not the bytes on disk: 500 ASCII
    // characters are logged as 1000.
    KV_LOG(kLogVerb, kCryptoSource, logTag(1533),
           "loaded Identity-file " + path +
               " to memory. Size: " + std::to_string(2 * rt::utf16Length(text)) + " bytes");
    if (text.find("UserID=") == std::string::npos) {
        const std::string key = computeMachineCode();
        KV_LOG(kLogVerb, kCryptoSource, logTag(1539),
               "Identity-File seems encrypted! I start decryption using Key: ***");
        int64_t status = 0;
        // The status is not looked at here, because a failed decryption returns "" and the empty
        // text is then turned down by identityFileStringToStruct.
        const std::string hex = DecryptBytes(kIdentityCipher, text, key, &status, "");
        // DecryptBytes answers in hex, so the digits are turned back into bytes; an odd last digit
        // is dropped first to leave whole pairs. The text then ends at the first zero byte.
        const std::string bytes = hexToMemory(hex.substr(0, hex.size() / 2 * 2));
        text.assign(bytes.c_str(), strnlen(bytes.data(), bytes.size()));
    }
    return identityFileStringToStruct(id, text);
}

int SaveIdentityFile(const std::string& text, const std::string& path, int encrypt) {
    KV_LOG(kLogVerb, kCryptoSource, logTag(1577), "Start saving Identity-File '" + path + "'.");
    // Encrypt first, then replace the old file in one step: a failure leaves it as it was.
    std::string content = text;
    if (encrypt) {
        const std::string key = computeMachineCode();
        KV_LOG(kLogVerb, kCryptoSource, logTag(1582), "Encrypting Identity-File using Key: ***");
        int64_t status = 0;
        content = EncryptString(kIdentityCipher, text, key, &status, "");
        if (status != 0) return static_cast<int>(status);
    }
    // Mode 0600 limits the file to its owner, which matters most when `encrypt` is 0 and the
    // private key is written as plain text.
    if (rt::saveFileAtomic(path, content, 0600) != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(1574),
               "can not create identity-file '" + path + "'! Check permissions!");
        return kSdkHomeNotAccessible;
    }
    return 0;
}

}  // namespace kv
