/*
 * Feeds small in-memory tab-separated tables to the loader and checks what the lookups give back:
 * the chosen column, the fallback to English, escapes, number limits, placeholders and marked
 * references. Many table tests go through loaded(), which fills a fresh LanguageGroup, and then
 * read texts with getLanguageString. The error box handler is process-wide, so a fixture swaps in
 * a recorder and puts the earlier handler back. The text capacity is shared as well and can grow
 * during the run, so sizes are computed from languageTextCapacity(). The last tests map locale
 * names and environment variables to language codes and check error boxes with and without a
 * handler.
 */
#include "foundation/language_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error_box.h"

namespace kv {
namespace {

// Error boxes shown while a test runs, as (title, text).
std::vector<std::pair<std::string, std::string>>& shownBoxes() {
    // Built on the first call and then shared by recordBox and the tests, so entries outlive a
    // test until someone clears them.
    static std::vector<std::pair<std::string, std::string>> boxes;
    return boxes;
}

// The handler receives nothing but title and text, with no pointer to the running test, so the
// boxes go to the shared list and not to a fixture member.
void recordBox(const std::string& title, const std::string& text) {
    shownBoxes().emplace_back(title, text);
}

class LanguageTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this, a size check such as the one for exactly one box would also count boxes
        // from earlier tests.
        shownBoxes().clear();
        previous_ = SetErrorBoxHandler(&recordBox);
    }
    void TearDown() override { SetErrorBoxHandler(previous_); }

    // The handler that was active before SetUp. It may be null, which SetErrorBoxHandler accepts
    // as "no handler".
    ErrorBoxHandler previous_ = nullptr;
};

// A small table in the catalogue's own form: quoted cells, comments, language-list rows.
const std::string kTable =
    "\"ID\"\t\"en\"\t\"de\"\t\"fr\"\n"
    "\"# a comment\"\t\"\"\t\"\"\t\"\"\n"
    "\t\t\t\n"
    "\"en\"\t\"English\"\t\"Deutsch\"\t\"Français\"\n"
    "\"de\"\t\"Englisch\"\t\"Deutsch\"\t\"Französisch\"\n"
    "\"0\"\t\"Success\"\t\"Erfolg\"\t\"Succès\"\n"
    "\"1\"\t\"say \\qhi\\q\"\t\"sag \\qhallo\\q\"\t\"\"\n"
    "\"2\"\t\"one\\ntwo\\tthree\"\t\"\"\t\"\"\n"
    "\"3\"\t\"\"\t\"\"\t\"\"\n"
    "\"4\"\t\"Status-Code <NO>.\"\t\"Status-Code <NO>.\"\t\"Code du statut <NO>.\"\n"
    "12abc\tTwelve\tZwölf\tDouze\n"
    "-3\tMinus three\tMinus drei\tMoins trois\n"
    "00\tDouble zero\tDoppelnull\tDouble zéro\n"
    "$1F\tHex\tHex\tHex\n"
    "13\t\"quoted\"\tun\"quo\"ted\t\"\"\n"
    "14\tquoted\tunquoted\tx\n"
    "15\ta<b & c\t\t\n";

// Returns the group by value, so tests can change their copy freely. It uses EXPECT because ASSERT
// macros need a function that returns void; after a failed load the test still goes on with the
// group as it is.
LanguageGroup loaded(std::string_view table, std::string_view language) {
    LanguageGroup group;
    group.groupName = "test";
    EXPECT_EQ(LoadLanguage(table, language, group), 0);
    return group;
}

TEST_F(LanguageTablesTest, ChoosesTheAskedColumnAndItsLanguageNames) {
    LanguageGroup group = loaded(kTable, "de");
    EXPECT_EQ(group.languageCode, "de");
    // Columns are counted after the ID cell: en is 0, de is 1, fr is 2.
    EXPECT_EQ(group.languageColumn, 1);
    EXPECT_EQ(group.languageCodes, (std::vector<std::string>{"en", "de", "fr"}));
    // The names come from the row whose first cell is the loaded code. Here that is row "de", so
    // English appears as "Englisch"; loading "en" takes row "en" instead.
    EXPECT_EQ(group.languageNames,
              (std::vector<std::string>{"Englisch", "Deutsch", "Französisch"}));
    EXPECT_EQ(getLanguageString(group, 0), "Erfolg");
    EXPECT_EQ(getLanguageString(group, 12), "Zwölf");
    EXPECT_TRUE(shownBoxes().empty());
}

// kTable with a key column inserted before cell `index` of every line: "key" in line 1, a key
// on numbered rows, empty elsewhere.
std::string withKeyColumn(size_t index) {
    std::string out;
    size_t start = 0;
    for (int line = 0; start < kTable.size(); ++line) {
        // Relies on kTable ending in a line feed. If the last line had none, end would be npos,
        // end + 1 would wrap to 0 and the loop would start again from the top.
        const size_t end = kTable.find('\n', start);
        std::string row = kTable.substr(start, end - start);
        start = end + 1;
        size_t at = 0;
        // When no tab is left, find gives npos and adding 1 wraps it to 0, which the test below
        // reads as "append at the end". With index 4 the first three rounds find the three tabs
        // and the fourth yields 0.
        for (size_t i = 0; i < index && at != std::string::npos; ++i) at = row.find('\t', at) + 1;
        // Looks past an opening quote, so both "0" in quotes and 12abc count as numbered, while
        // -3, $1F and the comment row get an empty key.
        const unsigned char first = static_cast<unsigned char>(row[row[0] == '"' ? 1 : 0]);
        const bool numbered = std::isdigit(first) != 0;
        const std::string key = line == 0  ? "\"key\""
                                : numbered ? "Row" + std::to_string(line)
                                           : "";
        if (at == 0 || at == std::string::npos)
            row += "\t" + key;
        else
            row.insert(at, key + "\t");
        out += row + "\n";
    }
    return out;
}

// The key names rows for the code; wherever its column stands, the table reads as without it, and
// "key" is no language one can ask for.
TEST_F(LanguageTablesTest, TheKeyColumnIsNoLanguage) {
    // 1 puts the key right after ID, 2 between en and de, and 4 behind fr.
    for (const size_t index : {1u, 2u, 4u}) {
        const std::string table = withKeyColumn(index);
        SCOPED_TRACE(table.substr(0, table.find('\n')));
        // Asking for "key" must act like asking for an unknown language: the plain table has no
        // such column and falls back to English, and the keyed table has to match it.
        for (const char* language : {"en", "de", "fr", "key"}) {
            const LanguageGroup plain = loaded(kTable, language);
            const LanguageGroup keyed = loaded(table, language);
            EXPECT_EQ(keyed.languageCodes, (std::vector<std::string>{"en", "de", "fr"}));
            EXPECT_EQ(keyed.languageCode, plain.languageCode) << language;
            EXPECT_EQ(keyed.languageColumn, plain.languageColumn) << language;
            EXPECT_EQ(keyed.languageNames, plain.languageNames) << language;
            EXPECT_EQ(keyed.texts, plain.texts) << language;
        }
        EXPECT_EQ(getLanguageString(loaded(table, "fr"), 0), "Succès");
        EXPECT_EQ(getLanguageString(loaded(table, "de"), 1), "sag \"hallo\"");
    }
    EXPECT_TRUE(shownBoxes().empty());
}

TEST_F(LanguageTablesTest, UnknownLanguageLoadsTheEnglishColumn) {
    LanguageGroup group = loaded(kTable, "ja");
    EXPECT_EQ(group.languageCode, "en");
    EXPECT_EQ(group.languageColumn, 0);
    EXPECT_EQ(group.languageNames, (std::vector<std::string>{"English", "Deutsch", "Français"}));
    EXPECT_EQ(getLanguageString(group, 0), "Success");
    EXPECT_TRUE(shownBoxes().empty());
}

TEST_F(LanguageTablesTest, CodesCompareWithLetterCase) {
    // "DE" does not match the column "de", so the English fallback applies.
    EXPECT_EQ(loaded(kTable, "DE").languageCode, "en");
}

TEST_F(LanguageTablesTest, EscapesAreResolvedOnLookup) {
    LanguageGroup group = loaded(kTable, "de");
    EXPECT_EQ(getLanguageString(group, 1), "sag \"hallo\"");
    EXPECT_EQ(group.texts[1], "sag \\qhallo\\q");  // stored as written
    EXPECT_EQ(getLanguageString(group, 2), "one\ntwo\tthree");
    // An unknown escape keeps its backslash: the input is the eight characters of four escapes,
    // and the first three shrink to one character each while \x stays as two.
    EXPECT_EQ(unescapeLanguageText("\\n\\t\\q\\x"), "\n\t\"\\x");
}

TEST_F(LanguageTablesTest, QuotesAreRemovedWhereverTheyStand) {
    LanguageGroup english = loaded(kTable, "en");
    // Rows 13 and 14 hold the same English and German texts, once with quotes and once without.
    // The German cell has its quotes in the middle of the word, so stripping just the outer pair
    // would not be enough.
    EXPECT_EQ(getLanguageString(english, 13), getLanguageString(english, 14));
    LanguageGroup german = loaded(kTable, "de");
    EXPECT_EQ(getLanguageString(german, 13), getLanguageString(german, 14));
    EXPECT_EQ(getLanguageString(german, 13), "unquoted");
}

TEST_F(LanguageTablesTest, EmptyCellFallsBackToEnglish) {
    LanguageGroup group = loaded(kTable, "fr");
    // Row 1 has no French text, so the English one is returned, with its escapes resolved as well.
    // Row 3 is empty in English too, which leaves an empty result rather than "?".
    EXPECT_EQ(getLanguageString(group, 1), "say \"hi\"");
    EXPECT_EQ(getLanguageString(group, 3), "");
    EXPECT_EQ(getLanguageString(group, 13), "quoted");
}

TEST_F(LanguageTablesTest, FirstCellRules) {
    LanguageGroup group = loaded(kTable, "en");
    EXPECT_EQ(getLanguageString(group, 12), "Twelve");  // digits followed by letters
    // 1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(getLanguageString(group, 31), "Hex");     // "$" reads hexadecimal digits
    EXPECT_EQ(getLanguageString(group, 0), "Success");  // "00" does not replace row "0"
    // Searches every slot, since neither the negative number nor the language-list row may end up
    // under any number at all.
    for (const std::string& text : group.texts) {
        EXPECT_NE(text, "Minus three");
        EXPECT_NE(text, "English");
    }
}

TEST_F(LanguageTablesTest, NumbersInsideTheArrayWithoutRowGiveEmptyOutsideGiveQuestionMark) {
    LanguageGroup group = loaded(kTable, "en");
    // The array has one slot more than the capacity, so the capacity itself is still a valid
    // number.
    const int64_t last = static_cast<int64_t>(group.texts.size()) - 1;
    EXPECT_EQ(last, languageTextCapacity());
    EXPECT_EQ(getLanguageString(group, 5), "");
    EXPECT_EQ(getLanguageString(group, last), "");
    EXPECT_EQ(getLanguageString(group, last + 1), "?");
    EXPECT_EQ(getLanguageString(group, -1), "?");
    // A group that was never loaded has no slots, so even 0 lies outside.
    EXPECT_EQ(getLanguageString(LanguageGroup{}, 0), "?");
}

TEST_F(LanguageTablesTest, CapacityGrowsPastTheHighestNumberAndLaterGroupsGetIt) {
    LanguageGroup before = loaded(kTable, "en");
    const size_t sizeBefore = before.texts.size();
    // Starts from the current capacity so that the row is out of range whatever ran before. With a
    // capacity of 1000 the number is 1050, the new capacity 1150 and the array 1151 slots long:
    // 1150 gives an empty text and 1151 gives "?".
    const int64_t number = languageTextCapacity() + 50;
    const std::string table = "ID\ten\n" + std::to_string(number) + "\tfar\n";
    LanguageGroup grown = loaded(table, "en");
    EXPECT_EQ(languageTextCapacity(), number + 100);
    EXPECT_EQ(grown.texts.size(), static_cast<size_t>(number + 101));
    EXPECT_EQ(getLanguageString(grown, number), "far");
    EXPECT_EQ(getLanguageString(grown, number + 100), "");
    EXPECT_EQ(getLanguageString(grown, number + 101), "?");
    EXPECT_EQ(before.texts.size(), sizeBefore);  // loaded earlier, keeps its size
    EXPECT_EQ(loaded(kTable, "en").texts.size(), static_cast<size_t>(number + 101));
}

TEST_F(LanguageTablesTest, AbsurdNumbersAreSkippedInsteadOfGrowingTheArray) {
    const int64_t capacity = languageTextCapacity();
    // The first number is one above the limit and the second has 23 digits, more than 64 bits can
    // hold. The last row shows that loading goes on after skipped rows, and that "%" reads binary
    // digits: 101 is 4 + 1 = 5.
    const std::string table = "ID\ten\n" + std::to_string(kMaxLanguageTextNumber + 1) +
                              "\ttoo far\n99999999999999999999999\thuge\n%101\tfive\n";
    LanguageGroup group = loaded(table, "en");
    EXPECT_EQ(languageTextCapacity(), capacity);
    EXPECT_EQ(getLanguageString(group, 5), "five");
    for (const std::string& text : group.texts) EXPECT_TRUE(text.empty() || text == "five");
}

TEST_F(LanguageTablesTest, LineEndsByteOrderMarkAndTrailingText) {
    const std::string table =
        "\xEF\xBB\xBFID\ten\tde\r\n"
        "1\tone\teins\r\n"
        "2\ttwo\r\tzwei\n"
        "\x1A\n"
        "3\tthree\tdrei";  // no line feed: ignored
    // The carriage return before a line feed must not stay on "eins", and the one inside row 2
    // must not end that row, or "zwei" would be lost.
    LanguageGroup group = loaded(table, "de");
    EXPECT_EQ(group.languageCode, "de");
    EXPECT_EQ(getLanguageString(group, 1), "eins");
    EXPECT_EQ(getLanguageString(group, 2), "zwei");
    EXPECT_EQ(getLanguageString(group, 3), "");
}

TEST_F(LanguageTablesTest, LaterEqualCodeReplacesAnEarlierOne) {
    // The code "de" stands in columns 0 and 2; the later one wins, so the text is "second".
    LanguageGroup group = loaded("ID\tde\ten\tde\n1\tfirst\tenglish\tsecond\n", "de");
    EXPECT_EQ(group.languageColumn, 2);
    EXPECT_EQ(getLanguageString(group, 1), "second");
}

TEST_F(LanguageTablesTest, FirstLineWithoutLanguagesIsReportedAndKeepsTheGroup) {
    LanguageGroup group = loaded(kTable, "de");
    group.groupName = "Broken";
    // The result is 0 even though the table is refused, so the box is the one sign of the problem.
    // The new row 1 must not reach the group, which keeps its German texts.
    EXPECT_EQ(LoadLanguage("ID\n1\tnew\n", "de", group), 0);
    ASSERT_EQ(shownBoxes().size(), 1u);
    EXPECT_EQ(shownBoxes()[0].first, "Error");
    EXPECT_EQ(shownBoxes()[0].second,
              "language-file information [Broken] lacks languages in first line!");
    EXPECT_EQ(getLanguageString(group, 0), "Erfolg");
    EXPECT_EQ(getLanguageString(group, 1), "sag \"hallo\"");

    LanguageGroup empty;
    empty.groupName = "Empty";
    // A length of 0 leaves no first line at all, which is reported in the same way. The group gets
    // no slots, hence "?" below.
    EXPECT_EQ(LoadLanguageGroup("", "en", empty, 0), 0);
    ASSERT_EQ(shownBoxes().size(), 2u);
    EXPECT_EQ(shownBoxes()[1].second,
              "language-file information [Empty] lacks languages in first line!");
    EXPECT_EQ(getLanguageString(empty, 0), "?");
}

TEST_F(LanguageTablesTest, NeitherAskedLanguageNorEnglishIsReported) {
    LanguageGroup group;
    group.groupName = "NoEnglish";
    EXPECT_EQ(LoadLanguage("ID\tde\tfr\n1\teins\tun\n", "ja", group), 0);
    ASSERT_EQ(shownBoxes().size(), 1u);
    EXPECT_EQ(shownBoxes()[0].second, "Cannot find specified locale 'ja' or default locale 'en'!");
    EXPECT_EQ(group.languageCodes, (std::vector<std::string>{"de", "fr"}));
    // -1 means that no column was chosen. The array is still set up, so number 1 gives an empty
    // text and not "?".
    EXPECT_EQ(group.languageColumn, -1);
    EXPECT_EQ(getLanguageString(group, 1), "");
}

TEST_F(LanguageTablesTest, TableWithoutEnglishKeepsEmptyCellsEmpty) {
    // The empty German cell does not borrow "un" from the French column; English is the only
    // fallback. Since German itself was found, its absence is not reported.
    LanguageGroup group = loaded("ID\tde\tfr\n1\t\tun\n", "de");
    EXPECT_EQ(getLanguageString(group, 1), "");
    EXPECT_TRUE(shownBoxes().empty());
}

TEST_F(LanguageTablesTest, ReloadingOverwritesOnlyTheRowsTheNewTableDefines) {
    LanguageGroup group = loaded(kTable, "de");
    EXPECT_EQ(LoadLanguage("ID\ten\tfr\n0\tSuccess\tSuccès\n", "fr", group), 0);
    EXPECT_EQ(group.languageCode, "fr");
    EXPECT_EQ(getLanguageString(group, 0), "Succès");
    // The second table has no row 12, so the German text stays although the group's language is
    // now French.
    EXPECT_EQ(getLanguageString(group, 12), "Zwölf");
}

TEST_F(LanguageTablesTest, LoadLanguageGroupHonoursTheLength) {
    const std::string table = "ID\ten\n1\tone\n2\ttwo\n";
    LanguageGroup exact;
    // The header and row 1 take 6 bytes each, so the length is 12 and the data ends exactly before
    // row 2.
    const int64_t upToRowOne = static_cast<int64_t>(table.find("2\t"));
    EXPECT_EQ(LoadLanguageGroup(table.data(), "en", exact, upToRowOne), 0);
    EXPECT_EQ(getLanguageString(exact, 1), "one");
    EXPECT_EQ(getLanguageString(exact, 2), "");

    // The zero byte is added as a one-character string, because appending a plain literal would
    // stop at it. With length -1 the loader reads up to that byte and never sees row 2.
    const std::string withZero = "ID\ten\n1\tone\n" + std::string(1, '\0') + "2\ttwo\n";
    LanguageGroup zeroEnded;
    EXPECT_EQ(LoadLanguageGroup(withZero.data(), "en", zeroEnded, -1), 0);
    EXPECT_EQ(getLanguageString(zeroEnded, 1), "one");
    EXPECT_EQ(getLanguageString(zeroEnded, 2), "");
}

TEST_F(LanguageTablesTest, PlaceholdersArePairedUpToTheFirstEmptyKey) {
    LanguageGroup group;
    ASSERT_EQ(
        LoadLanguage("ID\ten\n1\tStatus-Code <NO>.\n2\t<A> and <B> and <A> <b>\n", "en", group), 0);
    EXPECT_EQ(GetLanguageText(group, 1, "NO", "42"), "Status-Code 42.");
    EXPECT_EQ(GetLanguageText(group, 1, "", "x", "NO", "42"), "Status-Code <NO>.");
    // Pairs are applied one after another to the result so far: A first turns the text into "<B>
    // and <B> and <B> <b>", and then B replaces all three. The key must match in letter case, so
    // <b> stays.
    EXPECT_EQ(GetLanguageText(group, 2, "A", "<B>", "B", "bee"), "bee and bee and bee <b>");
    EXPECT_EQ(GetLanguageText(group, 2, "B", "<A>", "A", "ay"), "ay and ay and ay <b>");
    // X occurs nowhere and does no harm; the empty key ends the list, so the pair for B is not
    // used.
    EXPECT_EQ(GetLanguageText(group, 2, "A", "1", "X", "2", "", "", "B", "never"),
              "1 and <B> and 1 <b>");
    EXPECT_EQ(GetLanguageText(group, 999999, "NO", "1"), "?");
}

TEST_F(LanguageTablesTest, InsertLanguageTextsReplacesNumberedReferences) {
    LanguageGroup group = loaded(kTable, "en");
    struct Case {
        std::string in;
        std::string out;
    };
    // Inserted texts are escaped for markup, spaces included, so "a<b & c" becomes
    // "a&lt;b&#x20;&amp;&#x20;c". An empty reference reads as 0. A reference without a closing
    // marker, or with letters in it, stays as written, and a number too large to hold gives "?".
    const std::vector<Case> cases = {
        {"<label text=\"~14~\"/>", "<label text=\"quoted\"/>"},
        {"a~15~b", "aa&lt;b&#x20;&amp;&#x20;cb"},
        {"~~", "Success"},
        {"x~abc~y", "x~abc~y"},
        {"x~a~14~y", "x~aquotedy"},  // the second marker opens the next reference
        {"open~14", "open~14"},
        {"~5~", ""},
        {"~99999999999999999999999~", "?"},
        {"~0~~12~", "SuccessTwelve"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(insertLanguageTexts(group, c.in, '~'), c.out) << c.in;
    // The marker is a parameter, so with "^" the tildes are ordinary characters.
    EXPECT_EQ(insertLanguageTexts(group, "~14~^14^", '^'), "~14~quoted");
}

TEST(LanguageFromLocale, MapsLocaleNames) {
    // The part before the underscore is lowercased and used as the code. Chinese depends on the
    // region: CN, SG or none gives "cn", while TW, HK and MO give "en". Names without a real
    // language, such as "C", "POSIX" or "_US", also give "en".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_DE.UTF-8", "de"}, {"de_CH", "de"},       {"fr_FR@euro", "fr"}, {"FR_fr", "fr"},
        {"ja_JP.UTF-8", "ja"}, {"zh_CN.UTF-8", "cn"}, {"zh_SG", "cn"},      {"zh", "cn"},
        {"zh_TW", "en"},       {"zh_HK.UTF-8", "en"}, {"zh_MO", "en"},      {"zh_tw.big5", "en"},
        {"C", "en"},           {"POSIX", "en"},       {"C.UTF-8", "en"},    {"", "en"},
        {"_US", "en"},         {"sr_RS@latin", "sr"}, {"en_US.UTF-8", "en"}};
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(languageFromLocale(locale), language) << locale;
}

// Sets or clears the locale variables for one test and restores them afterwards.
class LocaleEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // Copies the value before the variable is removed, since the pointer from getenv need
            // not survive that. An empty optional stands for "was not set", which differs from an
            // empty value when restoring.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(LocaleEnvironment, SystemLanguageReadsLcAllThenLcMessagesThenLang) {
    EXPECT_EQ(getSystemLanguage(), "en");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(getSystemLanguage(), "de");
    ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(getSystemLanguage(), "fr");
    ::setenv("LC_ALL", "", 1);  // empty counts as unset
    EXPECT_EQ(getSystemLanguage(), "fr");
    ::setenv("LC_ALL", "zh_TW.UTF-8", 1);
    // The first variable with a value decides alone: LC_ALL maps to English here, and the search
    // does not go on to the French in LC_MESSAGES.
    EXPECT_EQ(getSystemLanguage(), "en");
    ::setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(getSystemLanguage(), "en");
}

TEST_F(LocaleEnvironment, ConfiguredLanguageComesFirst) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(chooseLanguage("fr"), "fr");
    // An empty setting means nothing is configured, so the system language from LANG is used.
    EXPECT_EQ(chooseLanguage(""), "de");
}

TEST(ErrorBoxTest, WithoutHandlerNothingIsShown) {
    // Saves the current handler by replacing it, because this test runs without the fixture that
    // would restore it.
    ErrorBoxHandler previous = SetErrorBoxHandler(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorBox("ignored"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    SetErrorBoxHandler(previous);
}

TEST(ErrorBoxTest, ClientDefaultPrintsTitleAndTextToStandardError) {
    ErrorBoxHandler previous = SetErrorBoxHandler(nullptr);
    UseClientErrorBox();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorBox("Cannot find specified locale 'xx' or default locale 'en'!"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: Cannot find specified locale 'xx' or default locale 'en'!\n");
    // Restores the old handler and, through the returned one, checks that UseClientErrorBox had
    // installed printErrorBox.
    EXPECT_EQ(SetErrorBoxHandler(previous), &printErrorBox);
}

}  // namespace
}  // namespace kv
