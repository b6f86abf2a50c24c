// Sets of attachments of one shape each, for the tests of how many one container header holds:
// the files of a set differ only in a three-digit number in their names (or not at all, each in a
// folder of its own) and have the same bytes, so any that many of them make a header of the same
// length, and the count that fits is the same whichever are kept.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/sample_bytes.h"

namespace kvtest {

struct AttachmentShape {
    const char* what;
    std::string stem, extension;  // a file's name: stem, a three-digit number, extension
    size_t bytes;                 // each file's size: text, which shrinks in a zip
    bool numbered = true;         // false: every file has the name stem + extension
    bool stored = false;          // an extension zipping skips: every part's length is known

    std::string name(size_t i) const {
        if (!numbered) return stem + extension;
        char number[24];
        std::snprintf(number, sizeof number, "%03zu", i);
        return stem + number + extension;
    }
    std::string content() const { return textOfSize(bytes); }
};

// ASCII, 90 characters, Chinese (an extension stored as it is), emoji and euro, and one name for
// all, each in sets larger than the header holds but for the first.
inline const std::vector<AttachmentShape>& attachmentShapes() {
    static const std::vector<AttachmentShape> shapes = {
        {"short ASCII names", "f", ".dat", 300},
        {"names of 90 characters", std::string(83, 'n'), ".txt", 300},
        {"Chinese names", "季度报告销售数据分析第一季度报告销售数据分析第一季度报告", ".xlsx", 300,
         true, true},
        {"emoji and euro", "😀🎉 Party € budget ", ".txt", 300},
        {"one name of 99,999 bytes each", "report-2026", ".pdf", 99999, false},
    };
    return shapes;
}

}  // namespace kvtest
