// The texts every window that shows received or typed text is tried with: the scripts people
// write in, right-to-left text with direction overrides, emoji, the replacement character, bytes
// that are no UTF-8 and a line of 100,000 characters. Each row says what is sent (or typed) and
// what the window must show for it: the same text, except that each byte that is no UTF-8 shows
// as one U+FFFD.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

struct InternationalText {
    std::string name;  // for test traces and screenshot names (ASCII, no blanks)
    std::string sent;
    std::string shown;
    bool fitsAFileName = true;  // a file name holds at most 255 bytes
};

// A line of 100,000 characters (code points) of several scripts and emoji, without two blanks in
// a row (a page shows a run of blanks as one).
inline std::string longInternationalLine() {
    static const char* const kWords[] = {"Grüße ", "€ ",     "Привет ", "中文 ",
                                         "😀 ",     "مرحبا ", "שלום ",   "x"};
    std::string line;
    size_t characters = 0;
    for (size_t word = 0; characters < 100000; ++word) {
        const char* w = kWords[word % 8];
        for (const char* p = w; *p && characters < 100000; ++p) {
            line += *p;
            // A character begins at every byte that is not a continuation byte.
            if ((static_cast<unsigned char>(p[1]) & 0xC0) != 0x80) ++characters;
        }
    }
    return line;
}

inline const std::vector<InternationalText>& internationalTexts() {
    static const std::vector<InternationalText> rows = [] {
        std::vector<InternationalText> r = {
            {"ascii", "Quarterly figures, plain ASCII 42", ""},
            {"latin1", "Grüße aus Köln: café, naïve, ½ © ß ÿ", ""},
            {"euro", "€ 12,50", ""},
            {"cyrillic", "Привет, как дела? Счёт № 7", ""},
            {"chinese", "中文测试：你好，世界", ""},
            {"rtl", "\u202Eمرحبا بالعالم\u202C and \u2067שלום עולם\u2069", ""},
            {"emoji", "😀 👍🏽 👨‍👩‍👧 🇩🇪", ""},
            {"replacement", "before \uFFFD after", ""},
            {"invalid", "Preis \xC3\x28 und \xFF Ende", "Preis \uFFFD( und \uFFFD Ende"},
            {"long", longInternationalLine(), "", false},
        };
        for (InternationalText& row : r)
            if (row.shown.empty()) row.shown = row.sent;
        return r;
    }();
    return rows;
}

// File names that archive readers and file systems treat apart, each one a Linux file may have:
// backslashes (a Windows separator, a folder's mark at the end), a trailing dot or blank, a
// leading "-" or ".", only dots, 255 bytes, bytes that are no UTF-8, Chinese, emoji and other
// scripts. (".." and names with "/" are no file's.)
inline const std::vector<std::string>& attachmentNames() {
    static const std::vector<std::string> names = [] {
        std::string euros;
        for (int i = 0; i < 85; ++i) euros += "€";  // 255 bytes
        return std::vector<std::string>{
            "notes\\",
            "a\\b\\c.txt",
            "\\",
            "name.",
            "name ",
            "-rf",
            ".hidden",
            "...",
            euros,
            std::string(255, 'n'),
            "\xff\xfe\xc3(.bin",
            "报告 2026.txt",
            "😀 ok.txt",
            "Счёт € שלום.txt",
        };
    }();
    return names;
}

// 4 KB of text for the attachment named `name`, row `row`: above the composer's least zipped size,
// and each its own.
inline std::string attachmentContent(const std::string& name, size_t row) {
    std::string content = name + "\n";
    while (content.size() < 4096) content += "line " + std::to_string(row) + " Grüße 请款\n";
    return content;
}

}  // namespace kvtest
