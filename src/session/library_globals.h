// The process-wide choices every session shares: the clearing-service key in use, the lookup
// service keys that may sign provider data, whether certificate checks are off, and the
// built-in default identity. The first session of the process fixes them from the developer
// variables KV_CLKEYID and KV_PLSKEYID; later changes of the environment have no effect.
#pragma once

#include <string>

namespace kv {

inline constexpr int kPlsKeyMaxIndex = 4;

// Start values; runs when the library is loaded (and again only in tests).
void initLibraryGlobals();

// The one-time start-up choice; does nothing once the clearing key id is set. Returns 0.
int InitGlobals();

// Fills the lookup-service key table (entries 1 to 4). Returns 0.
int loadPlsKeys();

// The built-in default identity text (identity-file lines).
std::string getDefaultIdentityText();

// Readers of the current values (copies; safe from any thread).
std::string globalClearingKeyId();  // "6", "7", or "" before InitGlobals
std::string globalClearingKey();    // the clearing service's Curve25519 public key
int globalIgnoreSslCerts();         // 1: sessions created afterwards skip certificate checks
int plsKeyMinIndex();               // 2, or 1 in development mode
int plsKeyMaxIndex();               // 4
int plsKeysLoaded();
std::string plsKey(int index);  // "" outside 1..4 or before loadPlsKeys

#ifdef KV_TEST_HOOKS
// Tests: make the start-up choice without the environment. clearingKeyId "6" or "7"; minIndex
// 1 accepts provider data signed by the development lookup key while certificate checks stay as
// ignoreSslCerts says (so tests can trust a test CA instead of switching checks off).
void setLibraryGlobalsForTesting(const std::string& clearingKeyId, int minIndex,
                                 int ignoreSslCerts);
#endif

}  // namespace kv
