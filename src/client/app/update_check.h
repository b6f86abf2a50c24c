// The update check: reads the update information (JSON) from the maker's package server, picks
// the first entry newer than this client whose system requirement is met, and offers its web
// page, or downloads its package behind the busy overlay, checks its SHA-256 digest and hands it
// to the desktop's software installer. Automatic checks run at most once in seven days and never
// in two client processes at once (the lock file updateCheck.dat).
//
// On this platform the entries are read from root -> product -> "linux" -> "64"; packages are
// ".deb" files, and an entry offers a download only together with its "sha256" digest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "platform/json.h"

namespace kv::client {

inline constexpr int64_t kUpdateCheckInterval = 604800;
inline constexpr const char* kUpdateProduct = "velmo";
inline constexpr const char* kUpdatePlatformKey = "linux";
inline constexpr const char* kUpdateWordSizeKey = "64";
inline constexpr const char* kUpdatePackageExtension = ".deb";

// A download that receives nothing for this long is given up (the transfer has no time-out of
// its own); the thread finishes on its own.
extern int64_t updateDownloadStallSeconds;

// The record handed to the download thread.
struct UpdateDownloadJob {
    int64_t session = 0;
    std::string url;
    std::string targetFile;
    std::atomic<bool> done{false};
    std::atomic<int64_t> bytesReceived{0};
    ResolvedProxy proxy;
};

// One entry of the update information.
struct UpdateEntry {
    std::string version, requirement, url, link, sha256;
};

// What the update information offers this client: the first entry of
// root -> product -> "linux" -> "64" that is newer than this client and whose system requirement
// `osVersion` meets, and the product's display name. Any document gives an answer.
struct UpdateOffer {
    bool found = false;
    std::string name;
    UpdateEntry entry;
};
UpdateOffer findUpdateOffer(const rt::JsonValue& root, const std::string& product,
                            const std::string& osVersion);

// Entry point of the windows: manual 1 for the settings dialog's check, 0 when a window closes.
// Returns 0 (it does not return after starting an installer).
int CheckForUpdate(uint8_t manual);

// The check itself. `callback` gets 1 before an installer is handed over and 0 at the end of
// every other check that got a library session. Returns 0.
int au_CheckForUpdate(int64_t lastCheck, const std::string& product,
                      const ProxySettings& proxySettings, int64_t (*callback)(int64_t),
                      uint8_t automatic, int64_t expectedMB);

// Yes/No questions before a download and before opening a web page; 1 for Yes.
int askInstallUpdate(const std::string& version, const std::string& name);
int askOpenUpdatePage(const std::string& version, const std::string& name);

// The download thread and its transfer callback. Return 0.
int au_DownloadThread(UpdateDownloadJob* job);
int au_DownloadProgress(int64_t bytesSoFar, UpdateDownloadJob* job);

// The package's local path: the last segment of the address's path (a ".deb" file in any letter
// case, without a backslash or control character) in a new private work folder of the temporary
// folder; "" when the address names no package of this platform (no folder is made then).
std::string packageTarget(const std::string& url);

// Deletes the package and the work folder packageTarget made for it.
void deletePackageFolder(const std::string& file);

// The administrator-policy hook; never blocks on this platform.
int IsUpdateBlockedByPolicy();

// The update-information address: the build's package server, or, in development mode
// (KV_PLSKEYID above 0), $KV_UPDATEURL when set.
std::string updateInformationAddress();

// VERSION_ID of /etc/os-release, "0" when it names none.
std::string operatingSystemVersion();

}  // namespace kv::client
