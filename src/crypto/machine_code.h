// The machine code: 64 hex digits bound to this computer, key material for data that must stay
// readable on this computer only (identity files, settings, exported sessions).
#pragma once

#include <string>

namespace kv {

// SHA-256 (hex) of the platform id followed by the hardware id; computed once per process.
// The empty text when the crypto library cannot be loaded.
std::string computeMachineCode();

// One machine property, trimmed of blanks: "IOPlatformUUID" is the systemd machine id,
// "IOPlatformSerialNumber" the firmware's product UUID where readable; "" when missing.
std::string getIORegistryProperty(const std::string& name);

#ifdef KV_TEST_HOOKS
// Test seams: where the ids and the fallback secret are read from; an empty path keeps the
// default. Also forgets the cached code.
void setMachineSourcesForTesting(const std::string& machineIdPath,
                                 const std::string& productUuidPath, const std::string& secretPath);
#endif

}  // namespace kv
