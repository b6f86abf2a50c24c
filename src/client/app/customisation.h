// The administrator's customisation file customize.ini (groups MAIN and GUI), read once at start
// from the program folder or else the user data folder, and the program folder itself.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

struct CustomisationPreferences {
    std::string ProviderURL;
    std::string ProviderHomepage;
    std::string ProviderName;
    std::string ProxyServer;
    std::string SMTPServer;
    int64_t SMTPPort = 25;
    std::string ClientHeader;
    int8_t DisableSMTP = 0;
    int8_t DisableUpdate = 0;
    int8_t DisablePLS = 0;
    std::string AdditionalTemp;  // ends with "/" when not empty
};

// Fills program().customisation; KESSVOTEMP, when set and not empty, replaces AdditionalTemp.
void ReadCustomisationPreferences();

// The folder of the running program, ending with "/"; computed once per run.
std::string getProgramFolder();

#ifdef KV_TEST_HOOKS
// Tests: make getProgramFolder() answer `folder` (the empty text: compute it again).
void setProgramFolderForTesting(const std::string& folder);
#endif

}  // namespace kv::client
