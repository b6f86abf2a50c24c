/*
 * Loads the administrator's settings into the global program state and provides the folder the
 * program runs from. One file is chosen, the program folder's before the user's, and its two
 * groups fill a local structure that replaces the global one as a whole at the end. The
 * environment is applied after the file and so wins over it.
 */
#include "client/app/customisation.h"

#include "client/app/client_globals.h"
#include "client/app/ini_file.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "platform/dynlib.h"
#include "platform/environment.h"
#include "platform/file.h"

namespace kv::client {

namespace {

// Empty means not computed yet.
std::string cachedProgramFolder;

void readMain(IniReader& ini, CustomisationPreferences& prefs) {
    ini.selectGroup("MAIN");
    prefs.ProviderURL = ini.readText("ProviderURL", "");
    prefs.ProviderHomepage = ini.readText("ProviderHomepage", "");
    prefs.ProviderName = ini.readText("ProviderName", "");
    prefs.ProxyServer = ini.readText("ProxyServer", "");
    prefs.SMTPServer = ini.readText("SMTPServer", "");
    prefs.SMTPPort = ini.readInt("SMTPPort", 25);
    prefs.AdditionalTemp = ini.readText("AdditionalTemp", "");
}

void readGui(IniReader& ini, CustomisationPreferences& prefs) {
    ini.selectGroup("GUI");
    // The default takes in aboutText, which must therefore be set before the preferences are read.
    // "<PROVIDER>" is stored as it stands.
    prefs.ClientHeader = ini.readText("ClientHeader", "<PROVIDER> " + program().aboutText);
    // Only the low byte is kept: 1 stays 1, 255 becomes -1 and 256 becomes 0.
    prefs.DisableSMTP = int8_t(ini.readInt("DisableSMTP", 0) & 0xff);
    prefs.DisableUpdate = int8_t(ini.readInt("DisableUpdate", 0) & 0xff);
    prefs.DisablePLS = int8_t(ini.readInt("DisablePLS", 0) & 0xff);
}

}  // namespace

void ReadCustomisationPreferences() {
    std::string path = getProgramFolder() + "customize.ini";
    KV_LOG(kLogVerb, "preferences", logTag(95), "read customisation preferences from " + path);
    // An empty file counts as absent, like a missing one, and gives way to the user's folder.
    if (rt::fileSize(path) < 1) {
        path = getUserDataFolder(0) + "customize.ini";
        KV_LOG(kLogVerb, "preferences", logTag(99), "read customisation preferences from " + path);
        if (rt::fileSize(path) < 1)
            KV_LOG(kLogCrit, "preferences", logTag(101),
                   "can not find customisation preferences! Using defaults...");
    }
    IniReader ini = IniReader::fromFile(path);
    CustomisationPreferences prefs;
    readMain(ini, prefs);
    readGui(ini, prefs);
    const std::string extra = rt::getEnv("KESSVOTEMP");
    if (!extra.empty()) prefs.AdditionalTemp = extra;
    // Runs after the override, so a folder from either origin gets its ending: "/srv/tmp" becomes
    // "/srv/tmp/". An empty value stays empty and does not turn into the root folder.
    if (!prefs.AdditionalTemp.empty() && prefs.AdditionalTemp.back() != '/')
        prefs.AdditionalTemp += '/';
    program().customisation = prefs;
}

std::string getProgramFolder() {
    if (cachedProgramFolder.empty()) cachedProgramFolder = rt::executableFolder();
    return cachedProgramFolder;
}

#ifdef KV_TEST_HOOKS
void setProgramFolderForTesting(const std::string& folder) {
    cachedProgramFolder = folder;
}
#endif

}  // namespace kv::client
