// The transaction state query (-R): asks the provider's SDK page "sdk.php" for the states of
// container transactions and saves its JSON answer to a file.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// 1 when the result file was written, 0 otherwise (then the failure exit status is set).
int64_t kessvoCommandlineGetTransactionInfo();

// The ids as the provider takes them: blanks removed, ";" and "_" turned into ",". "" when an
// id holds anything but letters, digits and "-" (or there is none).
std::string normaliseTransactionIds(const std::string& ids);

// hex(SHA1(hex(SHA1(password)) + hex(SHA1(challenge)))), every digest in lower case.
std::string sdkPasswordProof(const std::string& password, const std::string& challenge);

}  // namespace kv::client
