// The client key: the 64-hex-digit key of the encrypted settings values. By default the machine
// code; with the key-file protection (settings key useSecDrive) a key derived from a device key
// file on a removable drive, the machine code, the account name and the provider address.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// The machine code used when the library gives none at all.
inline constexpr const char* kBuiltInMachineCode =
    "C0FFEE12B7A94E6D5F08C3A21B9D7E4F6A2C8E0B1D3F5A7C9E2B4D6F8A0C2E4B";

// The library's machine code, copied; the built-in value when the export returns no pointer.
std::string getMachineCode();

// folder + "kessvo_" + lower-case SHA-256(machine code + user name + server) + ".kvk".
std::string deviceKeyFilePath(const std::string& folder);

// The client key; "MISSING" when useSecDrive is set but its key file cannot be read or is
// empty; "" when the file does not decrypt or verify.
std::string GetClientCryptoCode();

// Writes a new device key file into `folder` (ending with "/"). 1 written, 0 otherwise.
int64_t SaveClientCryptoCode(const std::string& folder);

}  // namespace kv::client
