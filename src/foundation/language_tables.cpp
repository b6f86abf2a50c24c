/*
 * Loads tab-separated translation tables into a language group and turns stored texts into
 * finished ones. Loading normalises line ends, reads the header to find the wanted column, then
 * stores one cell per numbered row, with English filling empty cells. Texts are stored with their
 * escapes, which are resolved at each lookup; placeholder filling and marker replacement both
 * build on that lookup. The groups share one atomic capacity that sets the size of their text
 * arrays. The last functions derive a language code from the environment.
 */
#include "foundation/language_tables.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/error_box.h"
#include "foundation/text_helpers.h"
#include "platform/numbers.h"

namespace kv {
namespace {

constexpr int64_t kInitialTextCapacity = 100;
// Shared by all groups and possibly raised by several loads at once, hence atomic. It guards only
// this number, not the group being filled.
std::atomic<int64_t> textCapacity{kInitialTextCapacity};

std::string withoutQuotes(std::string_view line) {
    std::string result(line);
    std::erase(result, '"');
    return result;
}

// Gives at least one cell, even for an empty line, so callers may read cells[0] unchecked. The
// cells are views and last only as long as the text behind line.
std::vector<std::string_view> splitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string_view::npos;
         tab = line.find('\t', start)) {
        cells.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    cells.push_back(line.substr(start));
    return cells;
}

std::string_view cellAt(const std::vector<std::string_view>& cells, int64_t index) {
    return index >= 0 && static_cast<size_t>(index) < cells.size() ? cells[index]
                                                                   : std::string_view();
}

// The number of a text row, or -1 for a line that is not one.
int64_t rowNumber(std::string_view firstCell) {
    int64_t number = rt::parseInteger(firstCell);
    // Zero is accepted only when the cell is exactly "0", which keeps a cell that merely parses to
    // 0, such as "00", from overwriting text 0.
    if (number <= 0 && firstCell != "0") return -1;
    return number;
}

// Raises the capacity for `number` and makes the group's array hold it.
void makeRoom(LanguageGroup& group, int64_t number) {
    int64_t capacity = textCapacity.load();
    // A failed exchange reloads capacity, so the loop ends either when this thread has raised the
    // value or when another has raised it far enough. Number 150 against capacity 100 gives 250,
    // and the array below then gets 251 entries, for 0 to 250.
    while (number > capacity && !textCapacity.compare_exchange_weak(capacity, number + 100)) {
    }
    capacity = std::max(capacity, textCapacity.load());
    if (group.texts.size() < static_cast<size_t>(capacity) + 1) group.texts.resize(capacity + 1);
}

// The chosen and english values index languageCodes, one less than the cell index, because cell 0
// holds the row number. The key value is a cell index as found before that cell is dropped.
struct Columns {
    int64_t chosen = -1;
    int64_t english = -1;
    int64_t key = -1;  // the cell index of the key column, -1 when the table has none
};

// The text's name for the code is no language: its cell leaves every line before it is read.
void dropKeyCell(std::vector<std::string_view>& cells, int64_t key) {
    // The test for greater than 0 covers both "no key column" and the first cell, which must stay.
    // A row too short to reach the key column is left as it is.
    if (key > 0 && static_cast<size_t>(key) < cells.size()) cells.erase(cells.begin() + key);
}

int64_t keyColumn(const std::vector<std::string_view>& header) {
    for (size_t i = 1; i < header.size(); ++i)
        if (header[i] == kLanguageKeyColumn) return static_cast<int64_t>(i);
    return -1;
}

// Fills the codes from line 1 and finds the chosen and the English column.
Columns readCodes(const std::vector<std::string_view>& header, std::string_view language,
                  LanguageGroup& group) {
    Columns columns;
    group.languageColumn = -1;
    // Code i comes from header cell i + 1. The scan stops at the first empty header cell, and when
    // a code appears twice the later column wins.
    for (size_t i = 0; i + 1 < header.size() && !header[i + 1].empty(); ++i) {
        group.languageCodes[i] = std::string(header[i + 1]);
        if (header[i + 1] == language) columns.chosen = static_cast<int64_t>(i);
        if (header[i + 1] == "en") columns.english = static_cast<int64_t>(i);
    }
    return columns;
}

void loadRow(std::string_view line, const Columns& columns, LanguageGroup& group) {
    // The cells below are views into this copy, so it must live until the row has been stored.
    const std::string plain = withoutQuotes(line);
    std::vector<std::string_view> cells = splitCells(plain);
    dropKeyCell(cells, columns.key);
    // Compares with the code that LoadLanguage set before the first row. After an English fallback
    // this is "en", not the language asked for.
    if (cells[0] == group.languageCode) {
        for (size_t i = 0; i < group.languageNames.size(); ++i)
            group.languageNames[i] = std::string(cellAt(cells, static_cast<int64_t>(i) + 1));
        return;
    }
    const int64_t number = rowNumber(cells[0]);
    // The bound is tested before makeRoom, since a number that gets through raises the capacity
    // for the whole process.
    if (number < 0 || number > kMaxLanguageTextNumber) return;
    makeRoom(group, number);
    // With the header ID, en, de and German chosen, chosen is 1 and the text is in cell 2. A row
    // that ends early gives an empty cell and takes the English text like a blank one.
    std::string_view text = cellAt(cells, columns.chosen + 1);
    if (text.empty() && columns.english >= 0) text = cellAt(cells, columns.english + 1);
    group.texts[number] = std::string(text);
}

}  // namespace

int64_t languageTextCapacity() {
    return textCapacity.load();
}

#ifdef KV_TEST_HOOKS
void resetLanguageTextCapacityForTesting() {
    textCapacity.store(kInitialTextCapacity);
}
#endif

int LoadLanguageGroup(const void* table, std::string_view language, LanguageGroup& group,
                      int64_t length) {
    const char* bytes = static_cast<const char*>(table);
    if (bytes == nullptr) return LoadLanguage({}, language, group);
    const size_t size = length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
    return LoadLanguage(std::string_view(bytes, size), language, group);
}

int LoadLanguage(std::string_view table, std::string_view language, LanguageGroup& group) {
    const std::string text = replaceAll(table, "\r\n", "\n");
    const size_t firstEnd = text.find('\n');
    // Must outlive header, whose cells point into it. Without a line feed firstEnd is npos and the
    // whole text is the first line.
    const std::string firstLine = withoutQuotes(std::string_view(text).substr(0, firstEnd));
    std::vector<std::string_view> header = splitCells(firstLine);
    const int64_t key = keyColumn(header);
    // The key cell goes before the languages are counted, so code indexes match those of rows,
    // from which loadRow drops the same cell.
    dropKeyCell(header, key);
    const size_t languages = header.size() - 1;
    if (languages == 0) {
        ErrorBox("language-file information [" + group.groupName +
                 "] lacks languages in first line!");
        return 0;
    }
    group.languageNames.resize(languages);
    group.languageCodes.resize(languages);
    // Gives the array its full size even when no row follows, so numbers within the capacity read
    // as empty instead of "?".
    makeRoom(group, 0);
    Columns columns = readCodes(header, language, group);
    columns.key = key;
    if (columns.chosen < 0) columns.chosen = columns.english;
    if (columns.chosen < 0) {
        ErrorBox("Cannot find specified locale '" + std::string(language) +
                 "' or default locale 'en'!");
        return 0;
    }
    group.languageColumn = columns.chosen;
    group.languageCode = group.languageCodes[columns.chosen];
    if (firstEnd == std::string::npos) return 0;
    size_t start = firstEnd + 1;
    for (size_t end = text.find('\n', start); end != std::string::npos;
         end = text.find('\n', start)) {
        loadRow(std::string_view(text).substr(start, end - start), columns, group);
        start = end + 1;
    }
    return 0;
}

std::string unescapeLanguageText(std::string_view text) {
    // No pass inserts a backslash or a letter, so none can create an escape for the next one.
    return replaceAll(replaceAll(replaceAll(text, "\\n", "\n"), "\\t", "\t"), "\\q", "\"");
}

std::string getLanguageString(const LanguageGroup& group, int64_t number) {
    if (number < 0 || static_cast<uint64_t>(number) >= group.texts.size()) return "?";
    return unescapeLanguageText(group.texts[number]);
}

std::string GetLanguageText(const LanguageGroup& group, int64_t number, std::string_view key1,
                            std::string_view value1, std::string_view key2, std::string_view value2,
                            std::string_view key3, std::string_view value3, std::string_view key4,
                            std::string_view value4, std::string_view key5,
                            std::string_view value5) {
    const std::string_view pairs[5][2] = {
        {key1, value1}, {key2, value2}, {key3, value3}, {key4, value4}, {key5, value5}};
    // Escapes are resolved before the values go in, so a backslash sequence inside a value stays
    // literal. A value that itself contains a later pair's placeholder does get that replaced.
    std::string text = getLanguageString(group, number);
    for (const auto& pair : pairs) {
        if (pair[0].empty()) break;
        text = replaceAll(text, "<" + std::string(pair[0]) + ">", pair[1]);
    }
    return text;
}

namespace {

// Digits only (the empty key counts as 0); values beyond 64 bits give the largest number, which
// lies outside every group.
bool referenceNumber(std::string_view key, int64_t& number) {
    number = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tests before multiplying, so the product cannot overflow. After 922337203685477580 a
        // digit 7 still fits exactly, while 8 exceeds the bound and gives the maximum; further
        // digits keep it there.
        if (number > (std::numeric_limits<int64_t>::max() - digit) / 10)
            number = std::numeric_limits<int64_t>::max();
        else
            number = number * 10 + digit;
    }
    return true;
}

}  // namespace

std::string insertLanguageTexts(const LanguageGroup& group, std::string_view text, char marker) {
    std::string result;
    size_t search = 0;
    size_t copy = 0;
    while (search < text.size()) {
        const size_t open = text.find(marker, search);
        if (open == std::string_view::npos) break;
        const size_t close = text.find(marker, open + 1);
        if (close == std::string_view::npos) break;
        int64_t number = 0;
        if (!referenceNumber(text.substr(open + 1, close - open - 1), number)) {
            // Only search moves, so the skipped text is still copied later, and the closing marker
            // may open the next pair. With % as marker, "%x%12%" first rejects x and then replaces
            // %12%.
            search = open + 1;
            continue;
        }
        result.append(text, copy, open - copy);
        // Only the inserted text is escaped, and it is not scanned for markers again.
        result += xmlEscape(getLanguageString(group, number));
        search = copy = close + 1;
    }
    result.append(text, copy);
    return result;
}

std::string languageFromLocale(std::string_view locale) {
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    if (language.empty() || language == "C" || language == "POSIX") return "en";
    std::string code(language);
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (code != "zh") return code;
    std::string country;
    // Only an underscore introduces a country, so "zh" and "zh.UTF-8" leave it empty and give
    // "cn", while "zh_TW.UTF-8" gives "en".
    if (locale.size() > language.size() && locale[language.size()] == '_') {
        const std::string_view rest = locale.substr(language.size() + 1);
        country = std::string(rest.substr(0, rest.find_first_of(".@")));
    }
    for (char& c : country)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return country == "HK" || country == "TW" || country == "MO" ? "en" : "cn";
}

std::string getSystemLanguage() {
    // This is the POSIX order of precedence; a variable that is set but empty counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return languageFromLocale(value);
    }
    return "en";
}

std::string chooseLanguage(std::string_view configured) {
    return configured.empty() ? getSystemLanguage() : std::string(configured);
}

}  // namespace kv
