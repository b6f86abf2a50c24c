// The maker's list of providers that the configuration wizard offers before the user types a
// provider address: downloaded once per run through the wizard's library session, kept in two
// process-wide maps, and handed to the provider page as the names of its combo box.
//
// The list decides where a user's password goes, so it is fetched only from an https address,
// with the library's certificate checks; an address of any other scheme is not asked at all.
// Main thread only: the maps and the loaded flag are not locked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::client {

struct ProviderListEntry {
    std::string url;
    std::string logo;
    std::string logoname;
    std::string type;
    std::string compatibility;
    std::string country;
};

// Every entry of the last list read, by display name.
extern std::map<std::string, ProviderListEntry> providerList;
// Display name -> address, only for entries that have one.
extern std::map<std::string, std::string> providerUrls;
// True once getConfig_loadProviders ran to its end, whatever the outcome.
extern bool providerListLoaded;

enum class ProviderListOutcome {
    Loaded,
    NotDownloaded,  // no answer, an answer that is not a JSON object text, or no https address
    NotJson,        // begins with "{" but does not parse as a JSON object
};

// Reads a provider list text into providerList and providerUrls (both emptied first).
ProviderListOutcome readProviderList(const std::string& text);

// The names the provider combo box holds: getConfig text 2 ("Custom Provider") first, then every
// name of providerUrls in ascending order without regard to case.
std::vector<std::string> providerComboNames();

// Downloads the list through `session` (unless `listText` is given) and reads it, once per run:
// a second call does nothing and returns Loaded. A list that could not be downloaded shows
// getConfig text 1 in the error box; the combo box then offers only "Custom Provider".
ProviderListOutcome getConfig_loadProviders(int64_t session, const std::string& listText);

}  // namespace kv::client
