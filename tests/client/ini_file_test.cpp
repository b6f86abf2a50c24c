// The settings-file format: reading rules, the written form and the atomic save.
#include "client/app/ini_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Checks the settings format from both ends: byte strings go into IniReader and are queried by
// group and key, and values put into IniWriter are compared with the exact text it builds. A
// reader answers from the group selected last, so each lookup depends on the selectGroup call
// before it. The round trip feeds the writer's text back to a reader, and the save test compares
// the bytes on disk with text().
TEST(IniReader, ReadingRules) {
    IniReader ini = IniReader::fromBytes(
        "\xEF\xBB\xBF\n"
        "orphan = before any group\n"
        "[Main]\n"
        "  Key = first = still value  \n"
        "key = second\n"
        "; note = comment\n"
        "#hash = not a comment\n"
        "number = 12ab\n"
        "word = ab\n"
        "negative = -7\n"
        "tabbed\t=\t\tvalue\t\r\n"
        "no equals sign\n"
        "[other\n"
        "key = other group\n"
        "[MAIN]\n"
        "key = second main group is never read\n");
    ASSERT_TRUE(ini.selectGroup("main"));
    // Names match whatever their case, the value starts after the first equals sign and keeps the
    // later one, and the first of two equal keys wins over "second".
    EXPECT_EQ(ini.readText("KEY", "d"), "first = still value");
    EXPECT_EQ(ini.readText("#hash", "d"), "not a comment");
    EXPECT_EQ(ini.readText("note", "d"), "d");
    EXPECT_EQ(ini.readText("orphan", "d"), "d");
    EXPECT_EQ(ini.readText("tabbed", "d"), "value");
    // Only the leading digits count: 12ab gives 12, while ab has none and gives 0. The default 5
    // is for the missing key.
    EXPECT_EQ(ini.readInt("number", 5), 12);
    EXPECT_EQ(ini.readInt("word", 5), 0);
    EXPECT_EQ(ini.readInt("negative", 5), -7);
    EXPECT_EQ(ini.readInt("missing", 5), 5);
    ASSERT_TRUE(ini.selectGroup("OTHER"));  // "[other" without "]" still names the group
    EXPECT_EQ(ini.readText("key", "d"), "other group");
    EXPECT_FALSE(ini.selectGroup("absent"));
    // The failed selection also drops the group chosen before: the default comes back, not "other
    // group".
    EXPECT_EQ(ini.readText("key", "d"), "d");
}

TEST(IniReader, FileWithoutByteOrderMarkIsLatin1) {
    // Byte FC is ü in Latin-1 and comes back as the UTF-8 pair C3 BC.
    IniReader ini = IniReader::fromBytes("[USER]\nname = M\xFCller\n");
    ini.selectGroup("USER");
    EXPECT_EQ(ini.readText("name", ""), "M\xC3\xBCller");
}

TEST(IniReader, MissingFileGivesDefaults) {
    IniReader ini = IniReader::fromFile("/nonexistent/kessvo.ini");
    EXPECT_FALSE(ini.selectGroup("USER"));
    EXPECT_EQ(ini.readInt("x", 42), 42);
}

TEST(LeadingInteger, SignedDecimalPrefixClamped) {
    EXPECT_EQ(leadingInteger("+15x"), 15);
    EXPECT_EQ(leadingInteger(""), 0);
    EXPECT_EQ(leadingInteger("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(leadingInteger("-99999999999999999999999"), INT64_MIN);
}

TEST(IniWriter, WrittenFormAndRoundTrip) {
    IniWriter ini;
    ini.selectGroup("USER");
    ini.writeText("name", "a = b");
    ini.writeText("empty", "");
    ini.selectGroup("GUI");
    ini.writeInt("left", -12);
    // Each line break character becomes one space, so \r\n leaves two, and the value cannot open a
    // group or add a key.
    ini.writeText("evil", "x\n[USER]\r\nname = injected");
    EXPECT_EQ(ini.text(),
              "\xEF\xBB\xBF\n[USER]\nname = a = b\nempty = \n\n[GUI]\nleft = -12\n"
              "evil = x [USER]  name = injected\n");
    IniReader back = IniReader::fromBytes(ini.text());
    back.selectGroup("USER");
    EXPECT_EQ(back.readText("name", ""), "a = b");
    back.selectGroup("GUI");
    EXPECT_EQ(back.readInt("left", 0), -12);
}

TEST(IniWriter, SaveIsPrivateAndNeverLosesTheOldFile) {
    kvtest::TempDir dir;
    const std::string path = dir.file("settings.ini");
    IniWriter first;
    first.selectGroup("A");
    first.writeText("k", "v");
    ASSERT_EQ(first.save(path, 0600), 0);
    EXPECT_EQ(kvtest::modeOf(path) & 0777, 0600);
    EXPECT_EQ(kvtest::readFile(path), first.text());
    IniWriter second;
    second.selectGroup("B");
    EXPECT_EQ(second.save(dir.file("missing/settings.ini"), 0600), 70);
    EXPECT_EQ(kvtest::readFile(path), first.text());
}

}  // namespace
}  // namespace kv::client
