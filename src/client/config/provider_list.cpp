/*
 * Turns the provider list, a JSON object keyed by display name, into two maps and builds the
 * sorted names for the combo box from them. getConfig_loadProviders obtains the text, rejects what
 * can't be a JSON object and passes the rest to readProviderList, which refills both maps.
 * providerComboNames reads only the address map, so it should run after loading; before that it
 * yields just the custom entry.
 */
#include "client/config/provider_list.h"

#include <algorithm>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/app/tell_user.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/json.h"

namespace kv::client {

std::map<std::string, ProviderListEntry> providerList;
std::map<std::string, std::string> providerUrls;
bool providerListLoaded = false;

namespace {

// Kept for repeat calls; the initial value is not returned, since providerListLoaded is set only
// after this is assigned.
ProviderListOutcome firstOutcome = ProviderListOutcome::NotDownloaded;

// A missing member and one that is not a string both read as empty text.
std::string memberText(const rt::JsonValue& object, std::string_view name) {
    const rt::JsonValue* value = object.member(name);
    return value && value->isString() ? value->stringValue() : std::string();
}

// Bytes compared as unsigned, so that a name's UTF-8 sorts by its characters (a plain char is
// signed here, which would put every non-ASCII name before "A").
bool lessNoCase(const std::string& a, const std::string& b) {
    // Only ASCII letters are folded: "Zeta" against "acme" compares 122 with 97, so "acme" comes
    // first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 'A' && byte <= 'Z' ? byte + 32 : int(byte);
        };
        return lower(x) < lower(y);
    });
}

bool isHttpsAddress(const std::string& url) {
    // More than 8 characters means something must follow the scheme itself.
    return url.size() > 8 && findStringNoCase(url, "https://", 1) == 1;
}

}  // namespace

ProviderListOutcome readProviderList(const std::string& text) {
    // Cleared before parsing, so a failed read leaves both maps empty rather than holding an
    // earlier list.
    providerList.clear();
    providerUrls.clear();
    const rt::JsonDocumentPtr doc = rt::jsonParse(text);
    if (!doc || !doc->root().isObject()) return ProviderListOutcome::NotJson;
    for (const rt::JsonMember* m : doc->root().members()) {
        if (!m->value || !m->value->isObject()) continue;
        const rt::JsonValue& v = *m->value;
        ProviderListEntry entry{memberText(v, "url"),           memberText(v, "logo"),
                                memberText(v, "logoname"),      memberText(v, "type"),
                                memberText(v, "compatibility"), memberText(v, "country")};
        // The address must be copied before the next line moves the entry away.
        if (!entry.url.empty()) providerUrls[m->key] = entry.url;
        providerList[m->key] = std::move(entry);
    }
    return ProviderListOutcome::Loaded;
}

std::vector<std::string> providerComboNames() {
    std::vector<std::string> names;
    for (const auto& [name, url] : providerUrls) names.push_back(name);
    // Names differing only in ASCII case compare equal and keep the map's byte order: "ACME"
    // before "Acme".
    std::stable_sort(names.begin(), names.end(), lessNoCase);
    // Inserted after sorting, so it stays first whatever its text.
    names.insert(names.begin(), getConfig_Text(ConfigText::CustomProvider));
    return names;
}

ProviderListOutcome getConfig_loadProviders(int64_t session, const std::string& listText) {
    if (providerListLoaded) return firstOutcome;
    std::string text = listText;
    // Text given by the caller skips both the scheme check and the download.
    if (text.empty()) {
        if (isHttpsAddress(program().providerListUrl))
            text = kessvoGetURLStr(session, program().providerListUrl);
        else
            KV_LOG(kLogCrit, "getConfig2", logTag(117),
                   "The Provider-List is fetched only over https, not from " +
                       program().providerListUrl);
    }
    KV_LOG(kLogVerb, "getConfig2", logTag(119),
           "got JSON result from " + program().providerListUrl + " [" + text + "]");
    ProviderListOutcome outcome = ProviderListOutcome::Loaded;
    const std::string trimmed = trimSpaces(text);
    // An HTML error page, for example, starts with "<" and counts as not downloaded.
    if (trimmed.empty() || trimmed[0] != '{') {
        KV_LOG(kLogCrit, "getConfig2", logTag(123),
               "Can not download the Provider-List from " + program().providerListUrl);
        tell::error(getConfig_Text(ConfigText::ProviderListDownloadFailed));
        // Emptied so that the read below still clears the maps but stores nothing.
        text.clear();
        outcome = ProviderListOutcome::NotDownloaded;
    }
    if (readProviderList(text) != ProviderListOutcome::Loaded) {
        KV_LOG(kLogCrit, "getConfig2", logTag(135),
               "Invalid JSON in the Provider-List from " + program().providerListUrl +
                   ". Dialog will be empty.");
        // An earlier NotDownloaded is kept, because the emptied text fails here too.
        if (outcome == ProviderListOutcome::Loaded) outcome = ProviderListOutcome::NotJson;
    }
    firstOutcome = outcome;
    // Set after failures as well, so the error box is not shown again by later calls.
    providerListLoaded = true;
    return outcome;
}

}  // namespace kv::client
