// The container file format: name and compression rules, the header text the writer builds and
// what it refuses, and the strict reader against well-formed and hostile headers.
#include "container/container_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace kv {
namespace {

// Exercises the header functions from both sides: a ContainerHeader is built into text, and that
// text is parsed back and compared, or damaged first and expected to fail. Most tests start from
// sampleHeader and pass it through textOf, so its literal values are also relied on by the
// damaged-header table and the layout checks. The last test puts an end mark and data bytes behind
// the same text to check whole files. Code 0 is success; 62 means broken structure, 80 an
// unsupported cipher or flag, 77 text that cannot be built and 69 a missing file.
ContainerFileEntry entry(std::string caption, std::string ext, std::string name, std::string flags,
                         int64_t offset, int64_t length, int64_t size) {
    // The initializer is positional, so it must follow the member order of ContainerFileEntry. The
    // three trailing int64_t values are easy to swap without a compile error: offset, then stored
    // length, then source size.
    return ContainerFileEntry{std::move(caption),
                              std::move(ext),
                              std::move(name),
                              std::move(flags),
                              offset,
                              length,
                              size};
}

// The two parts lie back to back: 0 + 48 = 48 is where the second starts, and 48 + 1024 = 1072 is
// the data area size the bounds tests use. Changing a value here also means changing the search
// strings in RefusesHostileHeaders, such as "Lgth_2=1024".
ContainerHeader sampleHeader() {
    ContainerHeader h;
    h.type = "velmo";
    h.recipient = "ann@example.org;bob@example.org";
    h.sender = "Ann Example (Corp)";
    h.senderAddress = "ann@example.org";
    h.senderInfo = "";
    h.cipher = "cbc-aes-256|000102030405060708090A0B0C0D0E0F";
    h.subject = "Quarterly figures filecount=3";
    h.bodyFormat = "HTML";
    h.bodyFilename = "body.htm";
    h.creationDate = "2024/02/29 23:59:01";
    h.certificate = "2|ABCD|2048|RSA|2024-01-01|7|Provider|1|Ann|Corp|3|";
    h.entries.push_back(entry("C0FFEE", "htm", "part_0.htm", "A", 0, 48, 30));
    h.entries.push_back(entry("BADA55", "pdf", "part_1.pdf", "ZA", 48, 1024, 4000));
    return h;
}

// Uses EXPECT because ASSERT needs a function returning void. If building fails, the test is
// marked failed but goes on with whatever text holds, which is empty when the builder leaves it
// alone.
std::string textOf(const ContainerHeader& h) {
    std::string text;
    EXPECT_EQ(buildHeaderText(h, &text), 0);
    return text;
}

TEST(ContainerNames, ExtensionStoredNameAndCompressionRule) {
    // Only the text after the last dot counts ("archive.tar.gz" gives "gz"), and it is lower-cased
    // beyond ASCII too. A dot at the very start or end gives no extension, and neither does an
    // extension containing a blank or a tab.
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {
        {"report.PDF", "pdf"},    {"archive.tar.gz", "gz"}, {".bashrc", ""},
        {"README", ""},           {"notes. txt", ""},       {"odd.t xt", ""},
        {"Übersicht.ÄBC", "äbc"}, {"trailingdot.", ""},     {"x.JPG", "jpg"},
        {"line\nbreak.t\tx", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fileExtension(c.name), c.ext) << c.name;

    // The number in a stored name counts from 0 while header keys count from 1, so part_0.htm
    // belongs to Fnam_1. The dot stays even when there is no extension.
    EXPECT_EQ(storedPartName(0, "htm"), "part_0.htm");
    EXPECT_EQ(storedPartName(1, ""), "part_1.");
    EXPECT_EQ(storedPartName(10, "pdf"), "part_10.pdf");
    EXPECT_EQ(baseFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(baseFileName("c.txt"), "c.txt");

    // The size threshold lies between 249 and 250 bytes: below it any type stays uncompressed,
    // from it on only listed extensions do. An empty extension is not on the list, so it is
    // compressed at 250.
    EXPECT_TRUE(storedUncompressed("txt", 249));
    EXPECT_FALSE(storedUncompressed("txt", 250));
    EXPECT_FALSE(storedUncompressed("", 250));
    EXPECT_TRUE(storedUncompressed("jpg", 1000));
    EXPECT_TRUE(storedUncompressed("mkv", 1 << 20));
    EXPECT_TRUE(storedUncompressed("7z", 1 << 20));
    EXPECT_TRUE(storedUncompressed("apk", 1 << 20));
    EXPECT_FALSE(storedUncompressed("pdf", 1 << 20));
    EXPECT_FALSE(storedUncompressed("z", 1 << 20));  // only whole names of the list count
    EXPECT_FALSE(storedUncompressed("mp", 1 << 20));
    EXPECT_TRUE(storedUncompressed("txt", -1));  // a missing file is never zipped

    // The match is exact and case-sensitive: "P" has a type, "p" does not. An unknown protocol
    // yields an empty string, while the empty protocol is a valid input with its own type.
    EXPECT_EQ(containerTypeOfProtocol(""), "velmo");
    EXPECT_EQ(containerTypeOfProtocol("C"), "quillo");
    EXPECT_EQ(containerTypeOfProtocol("A"), "tarvel");
    EXPECT_EQ(containerTypeOfProtocol("P"), "dunrix");
    EXPECT_EQ(containerTypeOfProtocol("X"), "");
    EXPECT_EQ(containerTypeOfProtocol("p"), "");
}

TEST(ContainerHeaderText, LinesInWriteOrder) {
    ContainerHeader h = sampleHeader();
    // Dropping the second entry keeps the expected text short and shows that FileCount follows the
    // number of entries. The empty senderInfo still produces its own "SenderInfo=" line.
    h.entries.resize(1);
    EXPECT_EQ(textOf(h),
              "Type=velmo\n"
              "Recipient=ann@example.org;bob@example.org\n"
              "Sender=Ann Example (Corp)\n"
              "SenderAddress=ann@example.org\n"
              "SenderInfo=\n"
              "Cipher=cbc-aes-256|000102030405060708090A0B0C0D0E0F\n"
              "Subject=Quarterly figures filecount=3\n"
              "BodyFormat=HTML\n"
              "BodyFilename=body.htm\n"
              "CreationDate=2024/02/29 23:59:01\n"
              "Certificate=2|ABCD|2048|RSA|2024-01-01|7|Provider|1|Ann|Corp|3|\n"
              "FileCount=1\n"
              "Fcap_1=C0FFEE\n"
              "Fext_1=htm\n"
              "Fnam_1=part_0.htm\n"
              "Flag_1=A\n"
              "Offs_1=0\n"
              "Lgth_1=48\n"
              "Fsiz_1=30\n");
}

TEST(ContainerHeaderText, RoundTripThroughStrictReader) {
    const ContainerHeader h = sampleHeader();
    ContainerHeader back;
    ASSERT_EQ(parseContainerHeader(textOf(h), &back), 0);
    EXPECT_EQ(back.type, h.type);
    EXPECT_EQ(back.recipient, h.recipient);
    EXPECT_EQ(back.subject, h.subject);  // "filecount=3" inside a value shadows nothing
    EXPECT_EQ(back.certificate, h.certificate);
    // Must be an ASSERT, since the checks below index entries[1].
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].caption, "BADA55");
    EXPECT_EQ(back.entries[1].flags, "ZA");
    EXPECT_EQ(back.entries[1].offset, 48);
    EXPECT_EQ(back.entries[1].length, 1024);
    EXPECT_EQ(back.entries[1].sourceSize, 4000);
    // The parts must end exactly at the end of the data area, so 1073 leaves one byte over and
    // fails. checkEntryBounds only asks that no part reaches past the end: 48 + 1024 = 1072 fits
    // in 1072 but not in 1071.
    EXPECT_TRUE(partsFillDataArea(back, 1072));
    EXPECT_FALSE(partsFillDataArea(back, 1073));
    EXPECT_EQ(checkEntryBounds(back, 1072), 0);
    EXPECT_EQ(checkEntryBounds(back, 1071), 62);
}

TEST(ContainerHeaderText, RefusesValuesThatWouldBreakTheHeader) {
    // The explicit length 9 keeps the zero byte and what follows it; built from the plain literal,
    // the string would stop at "zero".
    const std::string bad[] = {"two\nlines", "carriage\rreturn", std::string("zero\0byte", 9),
                               "end\xFFmark", "\n"};
    for (const std::string& value : bad) {
        for (int field = 0; field < 3; ++field) {
            // A fresh header per round means just one field is bad at a time. Field 2 puts the
            // value in the second entry, so the check has to cover entry fields as well as the
            // header's own.
            ContainerHeader h = sampleHeader();
            (field == 0 ? h.subject : field == 1 ? h.sender : h.entries[1].extension) = value;
            std::string text = "untouched";
            EXPECT_EQ(buildHeaderText(h, &text), 77) << field;
            EXPECT_EQ(text, "untouched");
        }
    }
}

TEST(ContainerHeaderText, SizeLimitIsTheReadersWindow) {
    ContainerHeader h = sampleHeader();
    h.recipient.clear();
    // Measured with an empty recipient, so each 'r' added afterwards grows the text by exactly one
    // byte and the total lands on kMaxHeaderBytes.
    const size_t base = textOf(h).size();
    h.recipient.assign(static_cast<size_t>(kMaxHeaderBytes) - base, 'r');
    std::string text;
    ASSERT_EQ(buildHeaderText(h, &text), 0);
    EXPECT_EQ(static_cast<int64_t>(text.size()), kMaxHeaderBytes);
    // The end mark at index 32767 is still inside the window readers search.
    std::string file = text + '\xFF';
    EXPECT_EQ(findHeaderEnd(file.data(), static_cast<int64_t>(file.size())), kMaxHeaderBytes);

    h.recipient += 'r';
    EXPECT_EQ(buildHeaderText(h, &text), 77);
    // Here the mark sits at index kHeaderWindow, the first position outside the searched window,
    // so it is not found although it is in the buffer.
    file = std::string(static_cast<size_t>(kHeaderWindow), 'x') + '\xFF';
    EXPECT_EQ(findHeaderEnd(file.data(), static_cast<int64_t>(file.size())), -1);
}

TEST(ContainerStrictReader, RefusesHostileHeaders) {
    const std::string good = textOf(sampleHeader());
    // Replaces the first occurrence only, with case respected, so "FileCount=2" cannot hit the
    // "filecount=3" inside the subject. If the search text is absent, the EXPECT reports it and
    // replace then throws std::out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Damage to lines, keys, numbers or the entry count gives 62; a readable header naming an
    // unknown cipher or flag gives 80. Numbers must be plain decimal digits, and each entry group
    // must match FileCount: both 1 and 3 fail with two groups present. "subject" beside "Subject"
    // counts as the same key twice.
    struct Case {
        std::string text;
        int code;
        const char* what;
    } cases[] = {
        {replaced("FileCount=2\n", ""), 62, "no FileCount"},
        {replaced("FileCount=2", "FileCount="), 62, "empty FileCount"},
        {replaced("FileCount=2", "FileCount=$2"), 62, "hex FileCount"},
        {replaced("FileCount=2", "FileCount=+2"), 62, "signed FileCount"},
        {replaced("FileCount=2", "FileCount=0"), 62, "zero entries"},
        {replaced("FileCount=2", "FileCount=3"), 62, "an entry group missing"},
        {replaced("FileCount=2", "FileCount=2147483647"), 62, "huge FileCount"},
        {replaced("FileCount=2", "FileCount=1"), 62, "keys beyond FileCount"},
        {replaced("Offs_2=48", "Offs_2=-48"), 62, "negative offset"},
        {replaced("Lgth_2=1024", "Lgth_2=$400"), 62, "hex length"},
        {replaced("Lgth_2=1024", "Lgth_2= 1024"), 62, "blank in a number"},
        {replaced("Lgth_2=1024\n", ""), 62, "missing length"},
        {replaced("Flag_2=ZA", "Flag_2=Za"), 80, "lower-case flag"},
        {replaced("Flag_2=ZA", "Flag_2=XA"), 80, "unknown flag"},
        {replaced("Cipher=cbc-aes-256", "Cipher=des-cbc"), 80, "unknown cipher"},
        {replaced("Subject=", "subject=x\nSubject="), 62, "key twice"},
        {replaced("Sender=", "Sender\nX="), 62, "line without ="},
        {replaced("Type=velmo\n", "Type=velmo\r\n"), 62, "carriage return"},
        {replaced("Type=velmo\n", "=velmo\n"), 62, "empty key"},
        {good.substr(0, good.size() - 1), 62, "last line without LF"},
        {"", 62, "empty header"},
    };
    for (const Case& c : cases) {
        ContainerHeader out;
        // A marker value: a failed parse must leave the caller's header as it was, not half
        // filled.
        out.type = "unchanged";
        EXPECT_EQ(parseContainerHeader(c.text, &out), c.code) << c.what;
        EXPECT_EQ(out.type, "unchanged") << c.what;
    }
}

TEST(ContainerStrictReader, AcceptsWhatTheReadingRulesAllow) {
    ContainerHeader h = sampleHeader();
    h.entries[1].caption.clear();  // older format: plain name only, flags not tested
    h.entries[1].flags = "Q";
    h.cipher = "AESECB";
    ContainerHeader back;
    ASSERT_EQ(parseContainerHeader(textOf(h), &back), 0);
    EXPECT_EQ(back.entries[1].flags, "Q");

    // Keys are found without regard to letter case ("FSiz_" finds "Fsiz_").
    std::vector<HeaderLine> lines;
    ASSERT_EQ(parseHeaderLines(textOf(sampleHeader()), &lines), 0);
    // The lookup returns a pointer that is null for an absent key, so this must stop the test
    // before the next line dereferences it.
    ASSERT_NE(findHeaderValue(lines, "FSiz_1"), nullptr);
    EXPECT_EQ(*findHeaderValue(lines, "FSiz_1"), "30");
    EXPECT_EQ(findHeaderValue(lines, "Fsiz_3"), nullptr);

    std::string algorithm;
    std::string iv;
    // The text before '|' is the algorithm and the rest is the IV; without '|' the IV is empty. An
    // empty value and "AESECB" both become ecb-aes-256. Algorithm names are case-sensitive, so
    // "CBC-AES-256" gives 80.
    struct Cipher {
        const char* value;
        const char* algorithm;
        const char* iv;
        int code;
    } ciphers[] = {
        {"", "ecb-aes-256", "", 0},
        {"AESECB", "ecb-aes-256", "", 0},
        {"cbc-aes-256|00FF", "cbc-aes-256", "00FF", 0},
        {"ecb-aes-256", "ecb-aes-256", "", 0},
        {"cbc-tf-256|11", "cbc-tf-256", "11", 0},
        {"aes|00", "", "", 80},
        {"CBC-AES-256|00", "", "", 80},
    };
    for (const Cipher& c : ciphers) {
        // Cleared for each row, so a refused value cannot appear to have returned the previous
        // row's result.
        algorithm = iv = "";
        EXPECT_EQ(parseCipherValue(c.value, &algorithm, &iv), c.code) << c.value;
        EXPECT_EQ(algorithm, c.algorithm) << c.value;
        EXPECT_EQ(iv, c.iv) << c.value;
    }
    // Letters may be combined, and no flags at all is accepted, but case matters.
    EXPECT_TRUE(flagsSupported("EZA"));
    EXPECT_TRUE(flagsSupported(""));
    EXPECT_FALSE(flagsSupported("a"));
}

TEST(ContainerStrictReader, LayoutOfAFileChecksPartsAgainstTheDataArea) {
    kvtest::TempDir dir;
    const std::string header = textOf(sampleHeader());
    const std::string path = dir.file("c.kvc");

    // A file is the header text, one 0xFF byte, then the data area. That single byte is why
    // dataOffset is the header size plus 1.
    kvtest::writeFile(path, header + '\xFF' + std::string(1072, 'd'));
    ContainerHeader layout;
    int64_t dataOffset = 0;
    int64_t size = 0;
    ASSERT_EQ(readContainerFileLayout(path, &layout, &dataOffset, &size), 0);
    EXPECT_EQ(dataOffset, static_cast<int64_t>(header.size()) + 1);
    EXPECT_EQ(size, dataOffset + 1072);
    EXPECT_EQ(layout.entries.size(), 2u);

    const std::string full = kvtest::readFile(path);
    // The in-memory reader must accept the same bytes as the file reader.
    ASSERT_EQ(
        readContainerLayout(full.data(), static_cast<int64_t>(full.size()), &layout, &dataOffset),
        0);

    // A part reaching past the end of the file.
    kvtest::writeFile(path, header + '\xFF' + std::string(1071, 'd'));
    EXPECT_EQ(readContainerFileLayout(path, &layout, &dataOffset), 62);
    // No end mark at all, and one right at the start.
    kvtest::writeFile(path, header);
    EXPECT_EQ(readContainerFileLayout(path, &layout, &dataOffset), 62);
    // With the mark at index 0 the header is empty, which is refused even though a complete header
    // follows it.
    kvtest::writeFile(path, "\xFF" + header);
    EXPECT_EQ(readContainerFileLayout(path, &layout, &dataOffset), 62);
    // A file that cannot be found gets 69, so callers can tell it from a malformed one, which gets
    // 62.
    EXPECT_EQ(readContainerFileLayout(dir.file("missing.kvc"), &layout, &dataOffset), 69);
}

}  // namespace
}  // namespace kv
