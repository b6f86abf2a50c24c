/*
 * Sets up and hands out the single ClientProcess object that callers share by reference.
 * initProcessValues has to run before anything uses the version, the names, the file paths or the
 * provider list address; the date value is worked out afresh on each call.
 */
#include "client/app/client_globals.h"

#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/numbers.h"

namespace kv::client {

ClientProcess& program() {
    static ClientProcess process;
    return process;
}

void initProcessValues(const std::string& executablePath) {
    program().version = trimSpaces(kVersionConstant) + ".x86_64";
    const size_t slash = executablePath.rfind('/');
    // "/opt/kv/client" gives "client"; a path without a slash is taken whole.
    program().executableName =
        slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    program().aboutText = "kessvo client version " + program().version;
    program().providerListUrl = "https://pls.kessvo.net/providerlist.json";
    // In development mode tests point it at the stand-in, as they do the update information.
    if (rt::parseInteger(rt::getEnv("KV_PLSKEYID")) > 0 &&
        !rt::getEnv("KV_PROVIDERLISTURL").empty())
        program().providerListUrl = rt::getEnv("KV_PROVIDERLISTURL");
    const std::string userFolder = getUserDataFolder(0);
    program().identityFile = userFolder + "user_identity.kvi";
    program().updateCheckFile = userFolder + "updateCheck.dat";
}

// The offset is asked for at this very second: 1700000000 at UTC+1 gives 1700003600.
int64_t localDateNow() {
    const int64_t seconds = rt::nowMicros() / 1000000;
    return seconds + rt::utcOffsetSeconds(seconds);
}

std::string versionLine() {
    return "kessvo_client " + program().version;
}

}  // namespace kv::client
