// Translation tables: tab-separated UTF-8 texts with one numbered row per text and one column per
// language, loaded for one language into a LanguageGroup and then read by number.
//
// Table format: line 1 is an ignored cell ("ID") followed by one lower-case language code per
// column. A column headed "key" is no language: it names each row's text for the code (CamelCase,
// unique in its table; the build turns it into an enum of text numbers) and is skipped here, so a
// table reads the same with or without it. A row whose first cell is the chosen language code
// lists the language names; a row whose first cell is a number holds that text in every language
// (an empty cell stands for the English one). Every other line is skipped. All double quotes are
// removed from a line before it is split, so cells may be quoted; inside a text \n, \t and \q stand
// for a line feed, a tab and a double quote, and "<KEY>" is a placeholder filled by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The header of the column that names each text for the code.
inline constexpr std::string_view kLanguageKeyColumn = "key";

struct LanguageGroup {
    std::vector<std::string> languageNames;  // the language-list row of the chosen language
    std::vector<std::string> languageCodes;  // the codes of line 1 in column order
    int64_t languageColumn = -1;             // index of the chosen code; -1 while none
    std::string languageCode;                // the chosen code
    std::vector<std::string> texts;          // by number, escapes unresolved; "" without a row
    std::string groupName;                   // set by the owner; used in error messages only
    bool loaded = false;                     // the owner's flag; never touched by this module
};

// Text numbers above this are rejected when a table is loaded, so that one hostile or mistyped
// row cannot make the text array huge. The tables' largest number is 2006 (the help text of the
// last status code); every load of a group allocates the whole array, so the bound stays close.
inline constexpr int64_t kMaxLanguageTextNumber = 10000;

// The process-wide capacity: a group's text array holds numbers 0 to this value. It starts at 100
// and becomes number + 100 whenever a loaded row's number exceeds it; it never shrinks.
int64_t languageTextCapacity();

#ifdef KV_TEST_HOOKS
// Tests: the capacity back at 100, as at start, so that a program that loads many tables one
// after the other (a fuzzer) sees each load as the first after start.
void resetLanguageTextCapacityForTesting();
#endif

// Loads `length` bytes of UTF-8 table (-1: up to the first zero byte) for `language`. Returns 0.
int LoadLanguageGroup(const void* table, std::string_view language, LanguageGroup& group,
                      int64_t length);

// Loads a table text for `language`, falling back to "en". A broken first line or a table with
// neither language is reported through ErrorBox and leaves the texts unchanged. Returns 0.
int LoadLanguage(std::string_view table, std::string_view language, LanguageGroup& group);

// The text of `number` with its escapes resolved; "" for a number without a row inside the
// group's array; "?" for a number outside it.
std::string getLanguageString(const LanguageGroup& group, int64_t number);

// getLanguageString with every "<key>" replaced by its value, pair after pair, up to the first
// pair with an empty key.
std::string GetLanguageText(const LanguageGroup& group, int64_t number, std::string_view key1 = {},
                            std::string_view value1 = {}, std::string_view key2 = {},
                            std::string_view value2 = {}, std::string_view key3 = {},
                            std::string_view value3 = {}, std::string_view key4 = {},
                            std::string_view value4 = {}, std::string_view key5 = {},
                            std::string_view value5 = {});

// Resolves \n, then \t, then \q.
std::string unescapeLanguageText(std::string_view text);

// Replaces every marker + digits + marker in `text` by the XML-escaped text of that number (two
// markers with nothing between them stand for number 0). Other marker pairs stay as they are.
std::string insertLanguageTexts(const LanguageGroup& group, std::string_view text, char marker);

// The two-letter language for a POSIX locale name such as "de_CH.UTF-8": the lower-cased language
// part; "cn" for Chinese except Hong Kong, Taiwan and Macao, which give "en"; "en" for "C",
// "POSIX" and a name without a language.
std::string languageFromLocale(std::string_view locale);

// The language of the process's locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG,
// through languageFromLocale ("en" when all are unset).
std::string getSystemLanguage();

// The configured language when one is set, else the system's.
std::string chooseLanguage(std::string_view configured);

}  // namespace kv
