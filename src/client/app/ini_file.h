// The settings-file format of the client (kessvo_client.ini, customize.ini).
//
// Reading: a file that starts with EF BB BF is UTF-8, any other is Latin-1. Lines end at CR or
// LF; leading blanks and tabs are skipped, empty lines ignored; a line starting with ";" is a
// comment. "[" opens a group whose name runs to "]" or the end of the line. Any other line with
// an "=" is a key line: the key runs to the first "=" (trailing blanks and tabs cut), the value
// is the rest, trimmed of blanks and tabs (it may contain "="). Group names and keys are compared
// without regard to ASCII case; the first matching group, and the first matching key inside it,
// are used. A missing file, group or key gives the caller's default.
//
// Writing: BOM and one line feed, then "[GROUP]" lines (an empty line before every group but the
// first) and "key = value" lines, LF line ends. Line breaks inside a value are written as blanks,
// so a value can never add keys or groups of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::client {

class IniReader {
  public:
    // Reads the file at `path`; a missing or unreadable file reads as empty.
    static IniReader fromFile(const std::string& path);
    // Parses the bytes of a whole file.
    static IniReader fromBytes(std::string_view bytes);

    // Chooses the group the next reads look in; false when the file has no such group (reads
    // then give their defaults).
    bool selectGroup(std::string_view name);
    std::string readText(std::string_view key, std::string_view defaultValue) const;
    // Leading signed decimal of the value; a value that does not start with a number gives 0.
    int64_t readInt(std::string_view key, int64_t defaultValue) const;

  private:
    struct Group {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::string* find(std::string_view key) const;

    std::vector<Group> groups_;
    int selected_ = -1;
};

class IniWriter {
  public:
    IniWriter();
    void selectGroup(std::string_view name);
    void writeText(std::string_view key, std::string_view value);
    void writeInt(std::string_view key, int64_t value);
    // The whole file's bytes.
    const std::string& text() const { return text_; }
    // Replaces the file at `path` with the content (temporary file and rename; `mode` its
    // permission bits). 0, or 70 when it could not be written (the old file then stays).
    int save(const std::string& path, int mode) const;

  private:
    std::string text_;
    bool firstGroup_ = true;
};

// The leading signed decimal number of a text ("12ab" gives 12, "ab" 0), clamped to 64 bits.
int64_t leadingInteger(std::string_view text);

}  // namespace kv::client
