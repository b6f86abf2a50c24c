// Identity files as they lie on disk, plain or encrypted with the machine code: whatever a file
// holds, reading it gives a record or a refusal, never a crash.
//
// What must hold: every value read is one line without its carriage returns and the blanks at
// its ends; the record is accepted exactly when its user and provider ids are numbers above 0,
// and a user id below 2 has authentication level 0; an encrypted file reads back as the text it
// was made of (up to its first zero byte), whatever that text holds.
//
// Input: the file's bytes.
#include <stdlib.h>

#include <string>
#include <vector>

#include "crypto/identity.h"
#include "crypto/machine_code.h"
#include "foundation/sdk_errors.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/numbers.h"

using kvfuzz::check;

namespace {

std::string folder;

std::vector<const std::string*> fields(const kv::SdkIdentity& id) {
    return {&id.UserID,          &id.PublicKey,         &id.KeyLength,    &id.KeyType,
            &id.KeyDate,         &id.ProviderID,        &id.ProviderName, &id.OwnerType,
            &id.OwnerName,       &id.OwnerOrganisation, &id.AuthLevel,    &id.VATNumber,
            &id.PrivateKey.str()};
}

void checkRecord(const kv::SdkIdentity& id, int result) {
    for (const std::string* value : fields(id)) {
        check(value->find_first_of("\r\n") == std::string::npos);
        check(value->empty() || (value->front() != ' ' && value->back() != ' '));
    }
    const bool accepted = rt::parseInteger(id.UserID) > 0 && rt::parseInteger(id.ProviderID) > 0;
    check((result == 0) == accepted);
    if (rt::parseInteger(id.UserID) < 2 && !id.PublicCertificate.empty())
        check(id.AuthLevel == "0");
}

bool sameRecord(const kv::SdkIdentity& a, const kv::SdkIdentity& b) {
    const auto x = fields(a), y = fields(b);
    for (size_t i = 0; i < x.size(); ++i)
        if (*x[i] != *y[i]) return false;
    return a.PublicCertificate == b.PublicCertificate && a.IdentityHash == b.IdentityHash;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("identity");
    check(rt::saveFileAtomic(folder + "machine-id", "0123456789abcdef0123456789abcdef\n", 0600) ==
          0);
    kv::setMachineSourcesForTesting(folder + "machine-id", folder + "no-uuid", folder + "secret");
    check(!kv::computeMachineCode().empty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string plain = folder + "plain.kvi";
    check(rt::saveFileAtomic(plain, bytes, 0600) == 0);
    kv::SdkIdentity read;
    const int result = kv::ReadIdentityFile(read, plain);
    if (size < 10) check(result == kv::kSdkFileNotFound && read.UserID == "0");
    checkRecord(read, result);

    if (bytes.empty()) return 0;
    const std::string sealed = folder + "sealed.kvi";
    check(kv::SaveIdentityFile(bytes, sealed, 1) == 0);
    kv::SdkIdentity unsealed;
    const int sealedResult = kv::ReadIdentityFile(unsealed, sealed);
    checkRecord(unsealed, sealedResult);
    kv::SdkIdentity expected;
    expected.UserID = "0";
    const int expectedResult =
        kv::identityFileStringToStruct(expected, bytes.substr(0, bytes.find('\0')));
    check(sealedResult == expectedResult && sameRecord(unsealed, expected));
    return 0;
}
