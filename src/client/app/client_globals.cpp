#include "client/app/client_globals.h"

#include "foundation/folders.h"
#include "platform/clock.h"

namespace kv::client {

namespace {

std::string trimBlanks(std::string text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

void initProcessValues(const std::string& executablePath) {
    programVersion = trimBlanks(kVersionConstant) + ".x86_64";
    const size_t slash = executablePath.rfind('/');
    programName = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    aboutText = "kessvo client version " + programVersion;
    providerListUrl = "https://pls.kessvo.net/providerlist.json";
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
