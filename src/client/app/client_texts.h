// The client's translation tables (main, sdkGui, AutoUpdate, getProxy, getConfig, getSMTP), carried
// inside the program, their language groups and the text lookups.
//
// Code names a text by its key, the enumerator generated from the table's "key" column
// (MainText::NoInternetConnection); the lookups by number serve numbers that come from outside
// the code (a month, a row of a list), and the house check refuses a number written in a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/language_tables.h"
#include "text_keys/client_text.h"  // generated: MainText, SdkGuiText, ... by the tables' keys

namespace kv::client {

// The groups, created empty at start.
LanguageGroup& mainLanguageGroup();
LanguageGroup& sdkGuiLanguageGroup();
LanguageGroup& autoUpdateLanguageGroup();
LanguageGroup& getProxyLanguageGroup();
LanguageGroup& getConfigLanguageGroup();
LanguageGroup& getSMTPLanguageGroup();

// The embedded tables.
std::string_view mainTable();
std::string_view sdkGuiTable();
std::string_view autoUpdateTable();
std::string_view getProxyTable();
std::string_view getConfigTable();
std::string_view getSMTPTable();

// Group loaders (a language missing from a table gives English).
void LoadMainLanguage(std::string_view language);
void sdkGui_LoadLanguage(std::string_view language);
void AutoUpdate_LoadLanguage(std::string_view language);
void getProxy_LoadLanguage(std::string_view language);
void getConfig_LoadLanguage(std::string_view language);
void getSMTP_LoadLanguage(std::string_view language);
// Loads getProxy in the system language when no load has happened yet. Returns 0.
int getProxy_EnsureLanguage();

// Text n of a group: "?" beyond the group's array, "" for a number without a text.
std::string GetMainText(int64_t n);
std::string sdkGui_Text(int64_t n);
std::string AutoUpdate_Text(int64_t n);
std::string getProxy_Text(int64_t n);
std::string getConfig_Text(int64_t n);
std::string getSMTP_Text(int64_t n);

// Text n with "<KEY>" placeholders replaced pair by pair, up to the first empty key.
std::string GetMainTextEx(int64_t n, std::string_view key1 = {}, std::string_view value1 = {},
                          std::string_view key2 = {}, std::string_view value2 = {},
                          std::string_view key3 = {}, std::string_view value3 = {},
                          std::string_view key4 = {}, std::string_view value4 = {},
                          std::string_view key5 = {}, std::string_view value5 = {});
std::string AutoUpdate_TextEx(int64_t n, std::string_view key1 = {}, std::string_view value1 = {},
                              std::string_view key2 = {}, std::string_view value2 = {},
                              std::string_view key3 = {}, std::string_view value3 = {},
                              std::string_view key4 = {}, std::string_view value4 = {},
                              std::string_view key5 = {}, std::string_view value5 = {});

// The same lookups by key.
std::string GetMainText(MainText key);
std::string sdkGui_Text(SdkGuiText key);
std::string AutoUpdate_Text(AutoUpdateText key);
std::string getProxy_Text(ProxyText key);
std::string getConfig_Text(ConfigText key);
std::string getSMTP_Text(SmtpText key);
std::string GetMainTextEx(MainText key, std::string_view key1 = {}, std::string_view value1 = {},
                          std::string_view key2 = {}, std::string_view value2 = {},
                          std::string_view key3 = {}, std::string_view value3 = {},
                          std::string_view key4 = {}, std::string_view value4 = {},
                          std::string_view key5 = {}, std::string_view value5 = {});
std::string AutoUpdate_TextEx(AutoUpdateText key, std::string_view key1 = {},
                              std::string_view value1 = {}, std::string_view key2 = {},
                              std::string_view value2 = {}, std::string_view key3 = {},
                              std::string_view value3 = {}, std::string_view key4 = {},
                              std::string_view value4 = {}, std::string_view key5 = {},
                              std::string_view value5 = {});

}  // namespace kv::client
