#include "client/app/client_globals.h"

#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/numbers.h"

namespace kv::client {

std::string programVersion;
std::string programName;
std::string aboutText;
std::string identityFilePath;
std::string updateCheckFilePath;
std::string providerListUrl;
std::string clientCryptoCode;
int64_t currentSession = 0;

namespace {}  // namespace

void initProcessValues(const std::string& executablePath) {
    programVersion = trimSpaces(kVersionConstant) + ".x86_64";
    const size_t slash = executablePath.rfind('/');
    programName = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    aboutText = "kessvo client version " + programVersion;
    providerListUrl = "https://pls.kessvo.net/providerlist.json";
    // In development mode tests point it at the stand-in, as they do the update information.
    if (rt::parseInteger(rt::getEnv("KV_PLSKEYID")) > 0 &&
        !rt::getEnv("KV_PROVIDERLISTURL").empty())
        providerListUrl = rt::getEnv("KV_PROVIDERLISTURL");
    const std::string userFolder = getUserDataFolder(0);
    identityFilePath = userFolder + "user_identity.kvi";
    updateCheckFilePath = userFolder + "updateCheck.dat";
}

int64_t localDateNow() {
    const int64_t seconds = rt::nowMicros() / 1000000;
    return seconds + rt::utcOffsetSeconds(seconds);
}

std::string versionLine() {
    return "kessvo_client " + programVersion;
}

}  // namespace kv::client
