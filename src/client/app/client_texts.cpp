/*
 * Gives texts by number or by key from six translation tables built into the program. Each table
 * has its own group, shared by the whole process: a loader fills it for one language and the
 * lookups read from it. Loading must therefore come before the lookups, except for getProxy, which
 * loads itself when needed. Lookups by key turn the enumerator into its number and go on through
 * the lookup by number, so both ways give the same text.
 */
#include "client/app/client_texts.h"

#include <cstddef>

namespace kv {
namespace embedded {
// The arrays are declared without a length, so sizeof cannot be used on them and each has a size
// constant beside it. The extern is needed because a const at namespace scope would otherwise be
// private to this source file.
extern const unsigned char ClientTable_main[];
extern const std::size_t ClientTable_main_size;
extern const unsigned char ClientTable_sdkGui[];
extern const std::size_t ClientTable_sdkGui_size;
extern const unsigned char ClientTable_AutoUpdate[];
extern const std::size_t ClientTable_AutoUpdate_size;
extern const unsigned char ClientTable_getProxy[];
extern const std::size_t ClientTable_getProxy_size;
extern const unsigned char ClientTable_getConfig[];
extern const std::size_t ClientTable_getConfig_size;
extern const unsigned char ClientTable_getSMTP[];
extern const std::size_t ClientTable_getSMTP_size;
}  // namespace embedded

namespace client {

namespace {

// Copies nothing: the view points at the built-in bytes, which exist for the whole run. Users must
// go by its size, as no closing zero is promised.
std::string_view viewOf(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The name is set first, so it is in place while LoadLanguageGroup runs. The size goes along
// separately because the bare pointer from data() carries no length.
void loadGroup(LanguageGroup& group, const char* name, std::string_view table,
               std::string_view language) {
    group.groupName = name;
    LoadLanguageGroup(table.data(), language, group, int64_t(table.size()));
}

}  // namespace

// The group is created on the first call and kept until the program ends. Loader and lookups get
// the same object by reference; the other five groups work the same way.
LanguageGroup& mainLanguageGroup() {
    static LanguageGroup group;
    return group;
}

LanguageGroup& sdkGuiLanguageGroup() {
    static LanguageGroup group;
    return group;
}

LanguageGroup& autoUpdateLanguageGroup() {
    static LanguageGroup group;
    return group;
}

LanguageGroup& getProxyLanguageGroup() {
    static LanguageGroup group;
    return group;
}

LanguageGroup& getConfigLanguageGroup() {
    static LanguageGroup group;
    return group;
}

LanguageGroup& getSMTPLanguageGroup() {
    static LanguageGroup group;
    return group;
}

std::string_view mainTable() {
    return viewOf(embedded::ClientTable_main, embedded::ClientTable_main_size);
}
std::string_view sdkGuiTable() {
    return viewOf(embedded::ClientTable_sdkGui, embedded::ClientTable_sdkGui_size);
}
std::string_view autoUpdateTable() {
    return viewOf(embedded::ClientTable_AutoUpdate, embedded::ClientTable_AutoUpdate_size);
}
std::string_view getProxyTable() {
    return viewOf(embedded::ClientTable_getProxy, embedded::ClientTable_getProxy_size);
}

std::string_view getConfigTable() {
    return viewOf(embedded::ClientTable_getConfig, embedded::ClientTable_getConfig_size);
}
std::string_view getSMTPTable() {
    return viewOf(embedded::ClientTable_getSMTP, embedded::ClientTable_getSMTP_size);
}

void LoadMainLanguage(std::string_view language) {
    loadGroup(mainLanguageGroup(), "", mainTable(), language);
}

void sdkGui_LoadLanguage(std::string_view language) {
    loadGroup(sdkGuiLanguageGroup(), "sdkGui", sdkGuiTable(), language);
}

void AutoUpdate_LoadLanguage(std::string_view language) {
    loadGroup(autoUpdateLanguageGroup(), "AutoUpdate", autoUpdateTable(), language);
}

// The flag is set here and not in getProxy_EnsureLanguage, so a load in a chosen language counts
// too and is not replaced by the system language later.
void getProxy_LoadLanguage(std::string_view language) {
    loadGroup(getProxyLanguageGroup(), "getProxy", getProxyTable(), language);
    getProxyLanguageGroup().loaded = true;
}

void getConfig_LoadLanguage(std::string_view language) {
    loadGroup(getConfigLanguageGroup(), "getConfig", getConfigTable(), language);
}

void getSMTP_LoadLanguage(std::string_view language) {
    loadGroup(getSMTPLanguageGroup(), "getSMTP", getSMTPTable(), language);
}

// After getProxy_LoadLanguage("de") this does nothing; without an earlier load it takes the system
// language.
int getProxy_EnsureLanguage() {
    if (!getProxyLanguageGroup().loaded) getProxy_LoadLanguage(getSystemLanguage());
    return 0;
}

// Reads the group as it stands. Unlike getProxy_Text it loads nothing, so LoadMainLanguage must
// have run.
std::string GetMainText(int64_t n) {
    return getLanguageString(mainLanguageGroup(), n);
}
std::string sdkGui_Text(int64_t n) {
    return getLanguageString(sdkGuiLanguageGroup(), n);
}
std::string AutoUpdate_Text(int64_t n) {
    return getLanguageString(autoUpdateLanguageGroup(), n);
}

std::string getProxy_Text(int64_t n) {
    getProxy_EnsureLanguage();
    return getLanguageString(getProxyLanguageGroup(), n);
}

std::string getConfig_Text(int64_t n) {
    return getLanguageString(getConfigLanguageGroup(), n);
}

std::string getSMTP_Text(int64_t n) {
    return getLanguageString(getSMTPLanguageGroup(), n);
}

// Pairs must be filled from the left, since the first empty key ends the replacing and later pairs
// are then ignored. With key1 "FILE" and value1 "a.txt", the text "Cannot open <FILE>" becomes
// "Cannot open a.txt".
std::string GetMainTextEx(int64_t n, std::string_view key1, std::string_view value1,
                          std::string_view key2, std::string_view value2, std::string_view key3,
                          std::string_view value3, std::string_view key4, std::string_view value4,
                          std::string_view key5, std::string_view value5) {
    return GetLanguageText(mainLanguageGroup(), n, key1, value1, key2, value2, key3, value3, key4,
                           value4, key5, value5);
}

std::string AutoUpdate_TextEx(int64_t n, std::string_view key1, std::string_view value1,
                              std::string_view key2, std::string_view value2, std::string_view key3,
                              std::string_view value3, std::string_view key4,
                              std::string_view value4, std::string_view key5,
                              std::string_view value5) {
    return GetLanguageText(autoUpdateLanguageGroup(), n, key1, value1, key2, value2, key3, value3,
                           key4, value4, key5, value5);
}

// The cast selects the overload by number; passing key itself would call this same function again
// without end.
std::string GetMainText(MainText key) {
    return GetMainText(static_cast<int64_t>(key));
}
std::string sdkGui_Text(SdkGuiText key) {
    return sdkGui_Text(static_cast<int64_t>(key));
}
std::string AutoUpdate_Text(AutoUpdateText key) {
    return AutoUpdate_Text(static_cast<int64_t>(key));
}
std::string getProxy_Text(ProxyText key) {
    return getProxy_Text(static_cast<int64_t>(key));
}
std::string getConfig_Text(ConfigText key) {
    return getConfig_Text(static_cast<int64_t>(key));
}
std::string getSMTP_Text(SmtpText key) {
    return getSMTP_Text(static_cast<int64_t>(key));
}

// Pairs the caller leaves out arrive as the empty defaults from the header and are passed on as
// such, so the replacing ends at the same pair as in a call by number.
std::string GetMainTextEx(MainText key, std::string_view key1, std::string_view value1,
                          std::string_view key2, std::string_view value2, std::string_view key3,
                          std::string_view value3, std::string_view key4, std::string_view value4,
                          std::string_view key5, std::string_view value5) {
    return GetMainTextEx(static_cast<int64_t>(key), key1, value1, key2, value2, key3, value3, key4,
                         value4, key5, value5);
}

std::string AutoUpdate_TextEx(AutoUpdateText key, std::string_view key1, std::string_view value1,
                              std::string_view key2, std::string_view value2, std::string_view key3,
                              std::string_view value3, std::string_view key4,
                              std::string_view value4, std::string_view key5,
                              std::string_view value5) {
    return AutoUpdate_TextEx(static_cast<int64_t>(key), key1, value1, key2, value2, key3, value3,
                             key4, value4, key5, value5);
}

}  // namespace client
}  // namespace kv
