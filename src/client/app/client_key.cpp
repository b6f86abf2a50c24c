/*
 * Works out the key for the stored settings values and writes the key file it may depend on.
 * Without a useSecDrive folder the key is the machine code; with one, it is decrypted from the
 * file and checked before use. SaveClientCryptoCode writes what GetClientCryptoCode reads, so the
 * file name, field order and digest input must change in both together. User name and server must
 * be in program().settings first, as they enter both name and key.
 */
#include "client/app/client_key.h"

#include <vector>

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "foundation/file_io.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"

namespace kv::client {

namespace {

// Field `n` (from 1) of `text` split at "|"; "" when missing.
std::string field(const std::string& text, size_t n) {
    std::vector<std::string> fields;
    splitToArray(text, "|", fields);
    return n < fields.size() ? fields[n] : std::string();
}

// Ties the prefix to the account: after a change of user name or server, an existing key file no
// longer matches by name or content.
std::string accountDigest(const std::string& prefix) {
    const ClientSettings& s = program().settings;
    return cryptoHashOfStringStr("sha-256", prefix + s.kessvoUsername + s.kessvoServer);
}

}  // namespace

std::string getMachineCode() {
    const char16_t* code = program().library.cryptoGetMachineCode();
    if (code == nullptr) return kBuiltInMachineCode;
    return fromKessvoText(code);
}

// No separator is added: "/media/stick/" works, while "/media/stick" would give
// "/media/stickkessvo_...".
std::string deviceKeyFilePath(const std::string& folder) {
    return folder + "kessvo_" + lowerAscii(accountDigest(getMachineCode())) + ".kvk";
}

std::string GetClientCryptoCode() {
    const std::string& drive = program().settings.useSecDrive;
    if (drive.empty()) return getMachineCode();
    const std::string file = deviceKeyFilePath(drive);
    const std::string content = trimSpaces(LoadTextFile(file));
    if (content.empty()) {
        KV_LOG(kLogCrit, "preferences", logTag(312), "Unable to load [" + file + "]");
        return "MISSING";
    }
    // The file holds cipher name, IV and cipher text in this order, so the call takes fields 1, 3
    // and 2.
    const std::string plain =
        cryptoDecryptStr(field(content, 1), field(content, 3), getMachineCode(), field(content, 2));
    if (plain.empty()) {
        KV_LOG(kLogCrit, "preferences", logTag(319),
               "Unable to decrypt DeviceKeyContent from [" + content + "]");
        return "";
    }
    const std::string deviceKey = field(plain, 1);
    const std::string storedKey = field(plain, 2);
    if (storedKey.empty()) {
        KV_LOG(kLogCrit, "preferences", logTag(325), "Unable to decrypt DeviceKey from [***]");
        return "";
    }
    // The stored key must equal the digest made anew from the device key, this machine code and
    // the current account, which is how SaveClientCryptoCode derived it.
    if (accountDigest(deviceKey + getMachineCode()) != storedKey) {
        KV_LOG(kLogCrit, "preferences", logTag(330), "Reverse check of file content failed! [***]");
        return "";
    }
    return storedKey;
}

int64_t SaveClientCryptoCode(const std::string& folder) {
    if (folder.empty()) {
        KV_LOG(kLogCrit, "preferences", logTag(342),
               "Unable to generate DeviceKey with no drive information!");
        return 0;
    }
    const std::string machineCode = getMachineCode();
    const std::string file = deviceKeyFilePath(folder);
    const std::string deviceKey = cryptoRandomStr(64);
    const std::string derived = accountDigest(deviceKey + machineCode);
    const std::string iv = cryptoRandomStr(128);
    const std::string cipher =
        cryptoEncryptStr("cbc-aes-256", deviceKey + "|" + derived, machineCode, iv);
    // One test covers all four values, so a failed random string, digest or encryption ends here
    // before a file is written.
    if (deviceKey.empty() || derived.empty() || iv.empty() || cipher.empty()) {
        const int64_t error = program().library.kessvoLastError();
        KV_LOG(
            kLogCrit, "preferences", logTag(356),
            "Unable to encrypt Content [***] for DeviceKey encryption. " + std::to_string(error));
        return 0;
    }
    return SaveFile(file, "cbc-aes-256|" + iv + "|" + cipher, 0, 0600);
}

}  // namespace kv::client
