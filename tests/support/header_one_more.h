// What a written container's header would take with one more attachment like its last one,
// worked out from the format alone (docs/container-format.md), without the library's code: a test
// shows with it that a set one larger than the library let through really does not fit.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace kvtest {

// The header of the container file at `path`: its bytes before the first 0xFF; "" when it has
// none.
inline std::string containerHeaderText(const std::string& path) {
    const std::string bytes = readFile(path);
    const size_t mark = bytes.find('\xFF');
    return mark == std::string::npos ? std::string() : bytes.substr(0, mark);
}

// The bytes of `header` with one more entry after the last: the last entry's seven lines
// numbered one above, its part at the end of the data (where the last one ends), and FileCount
// one more. -1 when the header is not of that shape (a line without "=", a key missing, the
// last entry an enforced document, which attachments come before).
inline int64_t headerBytesWithOneMore(const std::string& header) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < header.size()) {
        const size_t end = header.find('\n', start);
        const size_t equals = header.find('=', start);
        if (end == std::string::npos || equals == std::string::npos || equals > end) return -1;
        values[header.substr(start, equals - start)] = header.substr(equals + 1, end - equals - 1);
        start = end + 1;
    }
    const auto value = [&](const std::string& key) -> const std::string* {
        const auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second;
    };
    const std::string* count = value("FileCount");
    if (!count) return -1;
    const std::string last = *count;
    const std::string next = std::to_string(std::stoll(last) + 1);
    const std::string *caption = value("Fcap_" + last), *extension = value("Fext_" + last),
                      *flags = value("Flag_" + last), *offset = value("Offs_" + last),
                      *length = value("Lgth_" + last), *size = value("Fsiz_" + last);
    if (!caption || !extension || !flags || !offset || !length || !size ||
        flags->find('E') != std::string::npos)
        return -1;
    const std::string group =
        "Fcap_" + next + "=" + *caption + "\n" + "Fext_" + next + "=" + *extension + "\n" +
        "Fnam_" + next + "=part_" + last + "." + *extension + "\n" + "Flag_" + next + "=" + *flags +
        "\n" + "Offs_" + next + "=" + std::to_string(std::stoll(*offset) + std::stoll(*length)) +
        "\n" + "Lgth_" + next + "=" + *length + "\n" + "Fsiz_" + next + "=" + *size + "\n";
    return static_cast<int64_t>(header.size() + group.size() + next.size() - last.size());
}

}  // namespace kvtest
