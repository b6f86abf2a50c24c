// The client's process-wide values: its version, name and about text, the paths of the identity
// and update-lock files, the client key and the handle of the running session. Defined once, in
// the program; the windows module uses these same objects (never a copy of its own).
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// The version constant with its leading blank; handed unchanged to the library and the update
// check.
inline constexpr const char* kVersionConstant = " 4.4.4-4252";
// The application name the client reports to the library.
inline constexpr const char* kApplicationName = "kessvo client";
// The product's web site, named in the About box.
inline constexpr const char* kProductSiteHost = "www.kessvo.net";
// The provider portal named in the usage screen.
inline constexpr const char* kPortalAddress = "https://portal.kessvo.net";

extern std::string programVersion;       // "4.4.4-4252.x86_64"
extern std::string programName;          // file name of the running executable
extern std::string aboutText;            // "kessvo client version " + programVersion
extern std::string identityFilePath;     // user data folder + "user_identity.kvi"
extern std::string updateCheckFilePath;  // user data folder + "updateCheck.dat"
extern std::string providerListUrl;      // the provider list document
extern std::string clientCryptoCode;     // the client key; empty until Main sets it
extern int64_t currentSession;           // session of the running operation

// Fills the values above from the running executable's path (programName) and the user data
// folder (created when missing). The client key and the session stay as they are.
void initProcessValues(const std::string& executablePath);

// The platform's date value of now: seconds since 1970 counted in local time.
int64_t localDateNow();

// "kessvo_client " + programVersion, the line of the version switch.
std::string versionLine();

}  // namespace kv::client
