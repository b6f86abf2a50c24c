/*
 * Turns the bytes of a settings file into an ordered list of groups with key and value pairs, and
 * builds such text for saving. fromFile passes its bytes to fromBytes, which decodes and splits
 * them once. After that a successful selectGroup must come before readText and readInt can give
 * anything but defaults. The writer appends to one string in call order, so a group is chosen
 * before its keys are written, and the disk is untouched until save.
 */
#include "client/app/ini_file.h"

#include <limits>

#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string decodeFile(std::string_view bytes) {
    // The mark is cut off because, left in place, it would stand before a "[" on the first line
    // and hide that group.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    return rt::latin1ToUtf8(bytes);
}

std::string withoutLineBreaks(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint64_t value = 0;
    // The magnitude may be one larger for a negative number, since the lowest 64-bit value has no
    // positive counterpart.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tested before multiplying, so the value cannot wrap: at 922337203685477580 a further 7
        // still fits the positive limit, while an 8 clamps.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // The lowest value is returned directly because negating its magnitude as int64_t would
    // overflow.
    if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return int64_t(value);
}

IniReader IniReader::fromFile(const std::string& path) {
    std::string bytes;
    if (rt::readWholeFile(path, &bytes) != 0) bytes.clear();
    return fromBytes(bytes);
}

IniReader IniReader::fromBytes(std::string_view bytes) {
    IniReader reader;
    const std::string text = decodeFile(bytes);
    // Points into groups_, whose elements may move when it grows, so it is set again after each
    // push_back.
    Group* current = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // For "[MAIL] x" the bracket is at 5 and the name takes the 4 characters from index 1.
            const size_t close = line.find(']');
            reader.groups_.push_back(
                {std::string(line.substr(
                     1, close == std::string_view::npos ? std::string_view::npos : close - 1)),
                 {}});
            current = &reader.groups_.back();
            continue;
        }
        const size_t equals = line.find('=');
        // Key lines ahead of the first group belong nowhere and are dropped.
        if (equals == std::string_view::npos || current == nullptr) continue;
        current->entries.emplace_back(std::string(trimSpacesAndTabs(line.substr(0, equals))),
                                      std::string(trimSpacesAndTabs(line.substr(equals + 1))));
    }
    return reader;
}

bool IniReader::selectGroup(std::string_view name) {
    // Cleared first, so a failed choice does not leave reads in the previous group.
    selected_ = -1;
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (equalNoCase(groups_[i].name, name)) {
            selected_ = int(i);
            return true;
        }
    }
    return false;
}

const std::string* IniReader::find(std::string_view key) const {
    if (selected_ < 0) return nullptr;
    for (const auto& [name, value] : groups_[size_t(selected_)].entries)
        if (equalNoCase(name, key)) return &value;
    return nullptr;
}

std::string IniReader::readText(std::string_view key, std::string_view defaultValue) const {
    const std::string* value = find(key);
    return value ? *value : std::string(defaultValue);
}

int64_t IniReader::readInt(std::string_view key, int64_t defaultValue) const {
    const std::string* value = find(key);
    return value ? leadingInteger(*value) : defaultValue;
}

// The mark makes fromBytes read the saved text as UTF-8 instead of Latin-1.
IniWriter::IniWriter() : text_("\xEF\xBB\xBF\n") {}

void IniWriter::selectGroup(std::string_view name) {
    if (!firstGroup_) text_ += "\n";
    firstGroup_ = false;
    text_ += "[" + withoutLineBreaks(name) + "]\n";
}

void IniWriter::writeText(std::string_view key, std::string_view value) {
    text_ += withoutLineBreaks(key) + " = " + withoutLineBreaks(value) + "\n";
}

void IniWriter::writeInt(std::string_view key, int64_t value) {
    writeText(key, std::to_string(value));
}

int IniWriter::save(const std::string& path, int mode) const {
    return rt::saveFileAtomic(path, text_, mode) == 0 ? kSdkOk : kSdkHomeNotAccessible;
}

}  // namespace kv::client
