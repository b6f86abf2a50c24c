/*
 * Checks the message texts at three levels: the raw embedded table, a language group loaded from
 * it, and the process-wide catalogue behind getErrorMessage. The first two run inside the test
 * process, since the table or the group is handed over explicitly. The process-wide catalogue
 * loads on the first request and then keeps its language until an explicit load, so its tests run
 * each case in a fresh child process with the locale variables set beforehand. A change to the
 * table has to keep to the row numbers, columns and placeholders expected here.
 */
#include "foundation/message_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv {
namespace {

// Reads in binary mode so that the comparison with the embedded table is byte for byte. A file
// that cannot be opened gives an empty string, which the caller has to rule out.
std::string resourceFile() {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/resources/ErrorMessages.tsv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields no piece after a final separator, so the empty one is added here: "a\t" gives
    // "a" and "". An empty text gives no pieces at all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Takes off one surrounding pair of quotes. Quotes further inside stay, so that the row test can
// find and reject them.
std::string unquoted(std::string cell) {
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
        cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// Placeholders and escapes of a text, which every translation must keep.
std::multiset<std::string> markers(const std::string& text) {
    // Works on the raw table, where an escape is still a backslash followed by a letter. The
    // multiset ignores the order, which may differ between languages, but counts repeats: a text
    // with <VAL1> twice does not match one that has it once.
    static const std::regex pattern(R"(<[A-Z0-9]+>|\\[nqt])");
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert(it->str());
    return found;
}

TEST(ErrorMessagesCatalogue, EmbeddedBytesAreTheResourceFile) {
    const std::string file = resourceFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::string(errorMessagesTable()), file);
    EXPECT_EQ(file.back(), '\n');
    // A byte order mark would become part of the first header cell.
    EXPECT_NE(file.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(ErrorMessagesCatalogue, EveryRowHasFourLanguagesWithTheSamePlaceholders) {
    const std::vector<std::string> lines = split(std::string(errorMessagesTable()), '\n');
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\"ID\"\t\"key\"\t\"en\"\t\"de\"\t\"fr\"\t\"cn\"");
    std::set<int> numbers;
    std::set<std::string> keys;
    int languageRows = 0;
    // Starts behind the header and stops before the last piece, which is the empty one that split
    // adds after the final newline.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::vector<std::string> cells = split(lines[i], '\t');
        ASSERT_EQ(cells.size(), 6u) << "line " << i + 1;
        const std::string id = unquoted(cells[0]);
        // The key names a numbered row for the code; other lines leave it empty.
        const std::string key = unquoted(cells[1]);
        // Without the key, cells holds the ID at index 0 and en, de, fr, cn at 1 to 4, which is
        // the numbering used from here on.
        cells.erase(cells.begin() + 1);
        if (std::regex_match(id, std::regex("[0-9]+"))) {
            EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z][A-Za-z0-9]*")))
                << id << ": " << key;
            EXPECT_TRUE(keys.insert(key).second) << "key " << key << " twice";
        } else {
            EXPECT_EQ(key, "") << "line " << i + 1;
        }
        // Rows whose ID is a language code hold the names of the languages instead of a message,
        // the same four in each of these rows.
        if (id == "en" || id == "de" || id == "fr" || id == "cn") {
            ++languageRows;
            EXPECT_EQ(unquoted(cells[1]), "English");
            EXPECT_EQ(unquoted(cells[2]), "Deutsch");
            EXPECT_EQ(unquoted(cells[3]), "Français");
            EXPECT_EQ(unquoted(cells[4]), "中文 （简体）");
            continue;
        }
        // These lines carry no message, but they have already passed the checks for six cells and
        // an empty key.
        if (id.empty() || id[0] == '#') continue;
        // Refuses leading zeros, so that "07" cannot stand beside "7", and stops the test before
        // stoi would throw on other text.
        ASSERT_TRUE(std::regex_match(id, std::regex("0|[1-9][0-9]*"))) << "line " << i + 1;
        const int number = std::stoi(id);
        EXPECT_TRUE(numbers.insert(number).second) << "row " << number << " twice";
        const std::string english = unquoted(cells[1]);
        // Rows without a translation: the English text stands for the empty cells.
        const int translated = number == 59 ? 2 : number >= 301 && number <= 330 ? 1 : 4;
        for (int column = 1; column <= 4; ++column) {
            const std::string text = unquoted(cells[column]);
            EXPECT_EQ(text.find('"'), std::string::npos) << number;
            if (number == 1000) {
                EXPECT_TRUE(text.empty()) << "help row 1000 stays empty";
                continue;
            }
            // translated is the last column that must have a text. For row 59 it is 2, so German
            // is required while French and Chinese must be empty; for rows 301 to 330 only English
            // is filled.
            if (column > translated) {
                EXPECT_TRUE(text.empty()) << "row " << number << " column " << column;
                continue;
            }
            EXPECT_FALSE(text.empty()) << "row " << number << " column " << column;
            EXPECT_EQ(markers(text), markers(english)) << "row " << number << " column " << column;
        }
    }
    EXPECT_EQ(languageRows, 4);
    // ... and six texts of failed writes and extractions, and one of a window without a display
    EXPECT_EQ(numbers.size(), 156u);
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), 2006);
    for (int n :
         {59, 86, 87, 91, 92, 93, 301, 330, 999, 1000, 1045, 1046, 1052, 1086, 1999, 2000, 2006})
        EXPECT_TRUE(numbers.count(n)) << n;
    // Numbers without a row. Later tests expect the empty text for 7, so filling that gap changes
    // their result too.
    for (int n : {7, 19, 100, 316, 1001, 2007}) EXPECT_FALSE(numbers.count(n)) << n;
}

// Loads one language into a separate group, leaving the process-wide catalogue alone. The table
// goes in with its length, because a string view promises no terminating zero. A result other than
// 0 is reported as a failure, yet the group is still returned.
LanguageGroup catalogueIn(std::string_view language) {
    LanguageGroup group;
    group.groupName = "ErrorMessages";
    const std::string_view table = errorMessagesTable();
    EXPECT_EQ(LoadLanguageGroup(table.data(), language, group, static_cast<int64_t>(table.size())),
              0);
    return group;
}

TEST(ErrorMessagesCatalogue, GivenTranslationsStandAsWritten) {
    // A null text marks a language without a translation for that row; such rows are compared with
    // the English text after the loop.
    struct Row {
        int64_t number;
        const char* de;
        const char* fr;
        const char* cn;
    };
    const Row rows[] = {
        {0, "Erfolg", "Succès", "成功"},
        {10, "Ungültiger Login oder falsches Kennwort.", "Identifiant ou mot de passe invalide.",
         "无效的登录或密码。"},
        {60, "Datei nicht gefunden: <VAL1> ", "Fichier introuvable: <VAL1>", "找不到文件: <VAL1>"},
        {77, "Ungültiger Parameter.", "Paramètre invalide.", "无效的参数。"},
        {999, "Fehlercode nicht definiert", "Code erreur inconnue", "没有定义的错误代码"},
        {2000, "kessvo Statusmeldung", "Message d'état kessvo", "kessvo 状况的消息"},
        {2001, "Status-Code <NO>.", "Code du statut <NO>.", "状况码 <NO>。"},
        {2005, "In die Zwischenablage", "Copier dans le presse-papier", "复制到剪贴板"},
        {59, "Interner Protokollfehler", nullptr, nullptr},
    };
    const LanguageGroup de = catalogueIn("de");
    const LanguageGroup fr = catalogueIn("fr");
    const LanguageGroup cn = catalogueIn("cn");
    for (const Row& row : rows) {
        EXPECT_EQ(getLanguageString(de, row.number), row.de);
        if (row.fr) {
            EXPECT_EQ(getLanguageString(fr, row.number), row.fr);
        }
        if (row.cn) {
            EXPECT_EQ(getLanguageString(cn, row.number), row.cn);
        }
    }
    // Untranslated rows read in English.
    EXPECT_EQ(getLanguageString(fr, 59), "Internal Protocol Error");
    EXPECT_EQ(getLanguageString(cn, 59), "Internal Protocol Error");
    for (const LanguageGroup* group : {&de, &fr, &cn}) {
        EXPECT_EQ(getLanguageString(*group, 301), "There's already a box by that name.");
        EXPECT_EQ(getLanguageString(*group, 330),
                  "The given box has not been posted and cannot be unsubscribed.");
    }
    EXPECT_EQ(de.languageNames,
              (std::vector<std::string>{"English", "Deutsch", "Français", "中文 （简体）"}));
}

TEST(ErrorMessagesCatalogue, EnglishTextsEscapesAndPlaceholders) {
    // The table has no column for "ja", so the load falls back to English and records that in
    // languageCode.
    const LanguageGroup en = catalogueIn("ja");
    EXPECT_EQ(en.languageCode, "en");
    EXPECT_EQ(getLanguageString(en, 0), "Success");
    EXPECT_EQ(GetLanguageText(en, 60, "VAL1", "/tmp/a b.kvc"), "File not found: /tmp/a b.kvc");
    // Raw cells may not contain a quote character, so the quotes around the file name come from an
    // escape in the table.
    EXPECT_EQ(GetLanguageText(en, 83, "VAL1", "x.pdf"),
              "The file \"x.pdf\" can not get opened or displayed. Access to external storage "
              "has been denied.");
    EXPECT_EQ(GetLanguageText(en, 45, "VAL2", "a@b.c"),
              "One of the recipients e-mail addresses is blocked by your dunrix exclusion filter "
              "list.\nAffected address: a@b.c");
    // Row 1000 exists with empty cells and row 7 does not exist; a lookup in the group gives the
    // same empty text for both.
    EXPECT_EQ(getLanguageString(en, 1000), "");
    EXPECT_EQ(getLanguageString(en, 7), "");
    EXPECT_EQ(getLanguageString(en, 311), "Online");
    EXPECT_EQ(getLanguageString(en, 1045).substr(0, 39), "You can define a blocking list of domai");
    EXPECT_EQ(getLanguageString(en, 1046).substr(0, 30), "Please login to your kessvo pr");
    const std::string whitelist = getLanguageString(en, 1052);
    EXPECT_NE(whitelist.find("More information: https://"), std::string::npos);
    // 19 is the length of the expected ending, so the two have to change together.
    EXPECT_EQ(whitelist.substr(whitelist.size() - 19), "/checkWhitelist.php");
}

// Runs `produce` in a new process started from scratch, so that the catalogue is not loaded yet,
// with the locale variables set as given (nullptr: unset), and expects `expected`.
void expectInFreshProcess(const std::map<std::string, const char*>& environment,
                          const std::function<std::string()>& produce,
                          const std::string& expected) {
    // The threadsafe style starts the test program anew for the child instead of continuing from a
    // fork, so nothing loaded earlier in this process is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (const auto& [name, value] : environment) {
                // This runs in the child only, so the test process keeps its own environment.
                // Variables missing from the map are inherited as they are.
                if (value)
                    ::setenv(name.c_str(), value, 1);
                else
                    ::unsetenv(name.c_str());
            }
            const std::string got = produce();
            std::fprintf(stderr, "got [%s] expected [%s]\n", got.c_str(), expected.c_str());
            std::exit(got == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "expected [" << expected << "]";
}

// LC_ALL and LC_MESSAGES take precedence over LANG, so they are unset here; otherwise a value from
// the developer's shell would decide the language.
const std::map<std::string, const char*> kGerman = {
    {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}};
const std::map<std::string, const char*> kJapanese = {
    {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "ja_JP.UTF-8"}};
const std::map<std::string, const char*> kEnglish = {
    {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "en_US.UTF-8"}};

TEST(GetErrorMessage, FirstRequestLoadsTheSystemLanguage) {
    expectInFreshProcess(
        kGerman, [] { return getErrorMessage(0); }, "Erfolg");
    expectInFreshProcess(
        kJapanese, [] { return getErrorMessage(0); }, "Success");
    // LC_ALL wins over LANG, so the text is French although LANG asks for German.
    expectInFreshProcess(
        {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, [] { return getErrorMessage(0); },
        "Succès");
    // LC_MESSAGES also wins over LANG, and the locale zh_CN leads to the table column named "cn".
    expectInFreshProcess(
        {{"LC_ALL", nullptr}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "C"}},
        [] { return getErrorMessage(0); }, "成功");
    // The column holds simplified Chinese, so zh_TW is not mapped to it and reads in English.
    expectInFreshProcess(
        {{"LC_ALL", "zh_TW.UTF-8"}}, [] { return getErrorMessage(0); }, "Success");
    expectInFreshProcess(
        {{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}},
        [] { return getErrorMessage(0); }, "Success");
}

TEST(GetErrorMessage, FillsPlaceholdersAndAnswersOutsideTheCatalogue) {
    expectInFreshProcess(
        kEnglish, [] { return getErrorMessage(2001, "NO", "12"); }, "Status-Code 12.");
    expectInFreshProcess(
        kGerman, [] { return getErrorMessage(60, "VAL1", "/x"); }, "Datei nicht gefunden: /x ");
    // A number outside the array gives "?", while one inside it without a row, such as 7, gives
    // the empty text.
    expectInFreshProcess(
        kEnglish, [] { return getErrorMessage(5000); }, "?");
    expectInFreshProcess(
        kEnglish, [] { return getErrorMessage(-1); }, "?");
    expectInFreshProcess(
        kEnglish, [] { return getErrorMessage(7); }, "");
    // With the catalogue alone the array ends at 2099.
    expectInFreshProcess(
        kEnglish, [] { return getErrorMessage(2099) + "|" + getErrorMessage(2100); }, "|?");
}

TEST(GetErrorMessage, LanguageIsFixedByTheFirstLoad) {
    expectInFreshProcess(
        kGerman,
        [] {
            // This request has to come before setenv, because it is the one that loads the
            // catalogue in German.
            std::string first = getErrorMessage(0);
            ::setenv("LANG", "fr_FR.UTF-8", 1);
            return first + "|" + getErrorMessage(0);
        },
        "Erfolg|Erfolg");
}

TEST(GetErrorMessage, ExplicitLoadComesBeforeTheSystemLanguageAndCanBeRepeated) {
    expectInFreshProcess(
        kGerman,
        [] {
            // Each explicit load replaces the catalogue, and the German system language is not
            // consulted once a load has taken place. "es" has no column, so the third load ends in
            // English rather than keeping the Chinese texts.
            LoadErrorMessages("fr");
            std::string first = getErrorMessage(0);
            LoadErrorMessages("cn");
            std::string second = getErrorMessage(0);
            LoadErrorMessages("es");
            return first + "|" + second + "|" + getErrorMessage(0) + "|" +
                   errorMessagesGroup().groupName;
        },
        "Succès|成功|Success|ErrorMessages");
}

TEST(GetErrorMessage, ConcurrentFirstRequestsAllSeeTheLoadedCatalogue) {
    expectInFreshProcess(
        kGerman,
        [] {
            // Sized before the threads start and never resized, so each thread can write its own
            // element without a lock.
            std::vector<std::string> results(8);
            std::vector<std::thread> threads;
            // All eight threads compete for the first load; one that read the catalogue before it
            // was complete would bring back a different text.
            for (size_t i = 0; i < results.size(); ++i)
                threads.emplace_back([&results, i] { results[i] = getErrorMessage(77); });
            for (std::thread& t : threads) t.join();
            // Once all results agree, the first stands for the rest in the comparison with the
            // expected text.
            for (const std::string& r : results)
                if (r != results[0]) return std::string("mixed: ") + r;
            return results[0];
        },
        "Ungültiger Parameter.");
}

}  // namespace
}  // namespace kv
