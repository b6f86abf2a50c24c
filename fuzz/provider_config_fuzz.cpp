// What a provider hands the client to configure it: the maker's provider list that the wizard
// offers, and a provider configuration made the client's own (templates and logo into the user
// folder, provider members into the settings file).
//
// What must hold: the list reads as loaded exactly when it is a JSON object, and the combo box
// offers "Custom Provider" and then every provider with an address, ordered without regard to
// case. A configuration is applied whole or not at all: after a refusal the files and the
// settings are as they were; after an apply every template is the decoded member, no staging
// folder is left, and the settings file reads back the provider members as stored (line breaks
// as blanks, trimmed) and every other setting as it was, so that no member can add settings of
// its own.
//
// Input: the provider list and the configuration, separated by a zero byte.
#include <algorithm>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/settings.h"
#include "client/config/provider_configuration.h"
#include "client/config/provider_list.h"
#include "fake_library.h"
#include "foundation/base64_hex.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

constexpr const char* kTemplates[][2] = {{"messageBodyHtml", "kessvo_default_message.htm"},
                                         {"messageBodyPlain", "kessvo_default_message.txt"},
                                         {"providerLogo", "Logo.png"}};

std::string readOrNothing(const std::string& path) {
    std::string bytes;
    return rt::readWholeFile(path, &bytes) == 0 ? bytes : std::string("(none)");
}

// The provider members of the settings, in the order applyProviderMembers writes them.
std::vector<std::string> providerMembers(const ClientSettings& s) {
    return {s.kessvoServer,         s.kessvoProviderData, s.kessvoProviderName, s.kessvoSupportMail,
            s.kessvoSupportContact, s.kessvoProviderHP,   s.configChecksum};
}

// Everything else the settings file holds.
std::vector<std::string> otherSettings(const ClientSettings& s) {
    return {s.kessvoUsername,
            s.kessvoPassword,
            s.kessvoAccountType,
            s.kessvoSenderName,
            s.kessvoCommAddress,
            s.proxy.server,
            s.proxy.username,
            s.proxy.password,
            s.language,
            s.citateCharacter,
            s.smtpServer,
            s.smtpUsername,
            s.smtpPassword,
            s.senderAddress,
            s.returnAddress,
            s.signature,
            s.rulesServerID,
            s.secKey,
            std::to_string(s.smtpPort),
            std::to_string(s.proxy.selection),
            std::to_string(s.readerWidth)};
}

// A value as the settings file gives it back.
std::string asStored(std::string value) {
    std::replace(value.begin(), value.end(), '\r', ' ');
    std::replace(value.begin(), value.end(), '\n', ' ');
    return kv::trimSpacesAndTabs(value);
}

bool lessNoCase(const std::string& a, const std::string& b) {
    return kv::lowerAscii(a) < kv::lowerAscii(b);
}

void checkProviderList(const std::string& text) {
    const rt::JsonDocumentPtr doc = rt::jsonParse(text);
    const bool object = doc && doc->root().isObject();
    check((readProviderList(text) == ProviderListOutcome::Loaded) == object);
    const std::vector<std::string> names = providerComboNames();
    check(names.size() == providerUrls.size() + 1 && names[0] == getConfig_Text(2));
    check(std::is_sorted(names.begin() + 1, names.end(), lessNoCase));
    for (const auto& [name, url] : providerUrls) {
        check(!url.empty());
        const auto entry = providerList.find(name);
        check(entry != providerList.end() && entry->second.url == url);
    }

    // The wizard's road: only a text that begins with "{" counts as downloaded.
    providerListLoaded = false;
    const ProviderListOutcome outcome = getConfig_loadProviders(0, text);
    const std::string trimmed = kv::trimSpaces(text);
    if (trimmed.empty() || trimmed[0] != '{')
        check(outcome == ProviderListOutcome::NotDownloaded);
    else
        check((outcome == ProviderListOutcome::Loaded) == object);
    check(getConfig_loadProviders(0, "") == outcome);
}

// The member as the configuration decodes it: URL-safe letters taken, line breaks and tabs
// skipped.
bool decodedMember(const rt::JsonValue& conf, const char* name, std::string& bytes) {
    const rt::JsonValue* value = conf.member(name);
    if (!value || !value->isString() || value->stringValue().empty()) return false;
    std::string normal;
    for (const char c : value->stringValue()) {
        if (c == '\r' || c == '\n' || c == '\t') continue;
        normal += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    check(kv::base64Decode(normal, bytes));
    return true;
}

void checkConfiguration(const std::string& text) {
    const std::string folder = kv::getUserDataFolder(0);
    std::vector<std::string> before;
    for (const auto& entry : kTemplates) before.push_back(readOrNothing(folder + entry[1]));
    const std::string settingsBefore = readOrNothing(settingsFilePath());
    const ClientSettings memoryBefore = program().settings;

    const ApplyOutcome outcome = applyProviderConfiguration(text);
    const rt::JsonDocumentPtr doc = rt::jsonParse(text);
    if (!doc || !doc->root().isObject()) check(outcome == ApplyOutcome::NotAnObject);
    std::vector<std::string> names;
    check(rt::listFolder(folder, &names) == 0);
    for (const std::string& name : names) check(name.rfind(".staging-", 0) != 0);

    if (outcome != ApplyOutcome::Applied) {
        for (size_t i = 0; i < std::size(kTemplates); ++i)
            check(readOrNothing(folder + kTemplates[i][1]) == before[i]);
        check(readOrNothing(settingsFilePath()) == settingsBefore);
        check(providerMembers(program().settings) == providerMembers(memoryBefore));
        check(otherSettings(program().settings) == otherSettings(memoryBefore));
        return;
    }
    for (size_t i = 0; i < std::size(kTemplates); ++i) {
        std::string bytes;
        const bool sent = decodedMember(doc->root(), kTemplates[i][0], bytes);
        check(readOrNothing(folder + kTemplates[i][1]) == (sent ? bytes : before[i]));
    }
    const ClientSettings applied = program().settings;
    check(otherSettings(applied) == otherSettings(memoryBefore));
    LoadSettings();
    std::vector<std::string> stored = providerMembers(applied);
    for (std::string& value : stored) value = asStored(value);
    check(providerMembers(program().settings) == stored);
    check(otherSettings(program().settings) == otherSettings(memoryBefore));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = kvfuzz::runFolder("provider-config");
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    getConfig_LoadLanguage("en");
    program().library.cryptoEncrypt = kvfuzz::fakeEncrypt;
    program().library.cryptoDecrypt = kvfuzz::fakeDecrypt;
    program().clientKey = "client key";
    // An account set up before, with international text in the settings a member could reach.
    ClientSettings& s = program().settings;
    s.kessvoUsername = "zoë@example.org";
    s.kessvoPassword = "пароль € 12,50";
    s.kessvoSenderName = "王小明 \u202eevil";
    s.kessvoServer = "https://provider.example";
    s.kessvoProviderData = "data";
    s.language = "en";
    s.citateCharacter = ">";
    s.smtpServer = "smtp.example.org";
    s.smtpPassword = "secret";
    s.senderAddress = "zoë@example.org";
    s.signature = "-- \nמשה";
    check(SaveSettings() == 0);
    LoadSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::string> f = kvfuzz::fields(data, size, 2);
    checkProviderList(f[0]);
    checkConfiguration(f[1]);
    return 0;
}
