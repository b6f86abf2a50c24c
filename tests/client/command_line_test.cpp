// The command line: arguments into the map, Base64 values, the attachment list, the usage text
// and the choice of the operation.
#include "client/app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/main_frame.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Replaces the program-wide argument list before parsing, so one case's arguments never reach the
// next. The vectors hold no program name: their first element is already a real argument. The map
// is a fresh local one, separate from commandLineMap().
CommandLineMap collect(const std::vector<std::string>& arguments) {
    setProgramArguments(arguments);
    CommandLineMap map;
    CollectArguments(map);
    return map;
}

// The expected entries need not be complete: a key the map holds beyond them goes unnoticed. An
// expected empty value also stands for a key that was never set, since get() gives "" for it.
struct ArgumentCase {
    std::vector<std::string> arguments;
    Entries expected;
};

// In the long -M case, M is followed by another option and gets "1", o and i each take the word
// after them, and the two words left over become "-1" and "-2", with ARGS counting them. A
// repeated option keeps its last value.
TEST(CollectArguments, OptionsValuesAndPositionals) {
    const std::vector<ArgumentCase> cases = {
        {{"-ofile.kvc"}, {{"o", "file.kvc"}, {"ARGS", "0"}}},
        {{"-o", "file.kvc"}, {{"o", "file.kvc"}, {"ARGS", "0"}}},
        {{"-o"}, {{"o", "1"}}},
        {{"-o", "-i", "x"}, {{"o", "1"}, {"i", "x"}}},
        {{"-M", "-o", "x.kvc", "-i", "b.htm", "a.pdf", "c.pdf"},
         {{"M", "1"},
          {"o", "x.kvc"},
          {"i", "b.htm"},
          {"-1", "a.pdf"},
          {"-2", "c.pdf"},
          {"ARGS", "2"}}},
        // A value right after a switch belongs to it, so -v stays off and -M is no operation.
        {{"-v", "out.log"}, {{"v", "out.log"}, {"-1", ""}, {"ARGS", "0"}}},
        {{"-M", "msg.kvc"}, {{"M", "msg.kvc"}}},
        {{"-O", "x"}, {{"O", "x"}, {"o", ""}}},
        {{"-o", "a", "-o", "b"}, {{"o", "b"}}},
        {{"-psn_0_12345", "doc.kvc"}, {{"-1", "doc.kvc"}, {"ARGS", "1"}, {"p", ""}}},
        {{"-"}, {{"", "1"}}},
        {{"/CREATE", " x "}, {{"-1", "/CREATE"}, {"-2", " x "}, {"ARGS", "2"}}},
    };
    for (const ArgumentCase& c : cases) {
        const CommandLineMap map = collect(c.arguments);
        // The failure message reads arguments[0], so each case in this table needs at least one
        // argument.
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(map.get(key), value) << "key " << key << " of case " << c.arguments[0];
    }
}

// The functions tested here read the shared map, so it is emptied before and after each test. A
// leftover "b" would switch decoding on in a later test.
class CommandLineValues : public ::testing::Test {
  protected:
    void SetUp() override { commandLineMap().clear(); }
    void TearDown() override { commandLineMap().clear(); }
};

TEST_F(CommandLineValues, Base64ValuesAreDecodedOnlyWithTheSwitch) {
    EXPECT_EQ(HandleComandlineParam("w6RiYw=="), "w6RiYw==");
    commandLineMap().set("b", "1");
    // w6Ri decodes to C3 A4 62 and Yw== to 63. The expected literal is split because b and c are
    // hex digits and would otherwise be read as part of the \xA4 escape.
    EXPECT_EQ(HandleComandlineParam("w6RiYw=="),
              "\xC3\xA4"
              "bc");
    EXPECT_EQ(HandleComandlineParam("12345"), "12345");  // digits only: a number, never decoded
    EXPECT_EQ(HandleComandlineParam(""), "");
    EXPECT_EQ(HandleComandlineParam("!!!"), "!!!");  // decodes to nothing: kept
}

TEST_F(CommandLineValues, AttachmentListNamesEveryFileOnce) {
    kvtest::TempDir dir;
    // Quotes and a percent sequence in the name test the escaping: the path has to come back
    // unchanged as a JSON member name.
    const std::string quoted = dir.file("a \"q\" %dqt%.pdf");
    const std::string plain = dir.file("b.txt");
    // The files must exist, because a missing attachment ends the whole process.
    for (const std::string& path : {quoted, plain}) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    CommandLineMap& map = commandLineMap();
    map.set("-3", quoted);
    map.set("-4", plain);
    map.set("-5", quoted);
    map.set("-7", "after a gap: not read");
    // Reading starts at "-3" and stops at the first absent number, "-6", so "-7" is never reached.
    // The result is returned and also stored in the map under "list".
    const std::string list = parseFileList(3);
    EXPECT_EQ(map.get("list"), list);
    // In argument order, a file given twice at its first place.
    EXPECT_EQ(list, attachmentListJson({quoted, plain}));
    rt::JsonDocumentPtr doc = rt::jsonParse(list);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->root().isObject());
    EXPECT_EQ(doc->root().size(), 2u);
    ASSERT_NE(doc->root().member(quoted), nullptr);
    EXPECT_TRUE(doc->root().member(quoted)->isObject());
    EXPECT_NE(doc->root().member(plain), nullptr);
    // There is no "-10" entry, so the walk ends at once with an empty object.
    EXPECT_EQ(parseFileList(10), "{}");
}

TEST_F(CommandLineValues, Base64PathIsDecodedOnlyWhenNoFileHasThatName) {
    kvtest::TempDir dir;
    const std::string real = dir.file("report.pdf");
    std::FILE* f = std::fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::string encoded;
    {
        // Base64 of the path's UTF-8 bytes, written by hand to stay independent of the decoder.
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string& s = real;
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 2F 74 6D ("/tm")
        // gives 11, 55, 17, 45 and so "L3Rt".
        for (size_t i = 0; i < s.size(); i += 3) {
            // The cast to uint8_t comes first, or a byte from 80 up could be sign-extended and
            // spill ones over the higher bits.
            uint32_t n = uint32_t(uint8_t(s[i])) << 16;
            if (i + 1 < s.size()) n |= uint32_t(uint8_t(s[i + 1])) << 8;
            if (i + 2 < s.size()) n |= uint8_t(s[i + 2]);
            encoded += alphabet[n >> 18 & 63];
            encoded += alphabet[n >> 12 & 63];
            // One byte left over yields two characters and "==", two bytes yield three and "=".
            // The missing bytes count as zero bits in n.
            encoded += i + 1 < s.size() ? alphabet[n >> 6 & 63] : '=';
            encoded += i + 2 < s.size() ? alphabet[n & 63] : '=';
        }
    }
    commandLineMap().set("b", "1");
    // No file is named like the encoded text, so it is decoded; the plain path in "-2" exists and
    // is taken as it stands. Without "b" the first entry would count as a missing file.
    commandLineMap().set("-1", encoded);
    commandLineMap().set("-2", real);
    rt::JsonDocumentPtr doc = rt::jsonParse(parseFileList(1));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().size(), 1u);  // both name the same file
    EXPECT_NE(doc->root().member(real), nullptr);
}

TEST_F(CommandLineValues, MissingAttachmentEndsTheProgramWithAFailure) {
    commandLineMap().set("-1", "/nonexistent/kessvo/attachment.pdf");
    // The call runs in a child process, so its exit does not end the test run. Both the exit code
    // and the path on standard error have to match.
    EXPECT_EXIT(parseFileList(1), ::testing::ExitedWithCode(60),
                "/nonexistent/kessvo/attachment.pdf");
}

TEST(UsageText, LinesAndWhatIsCopied) {
    program().executableName = "kessvo_client";
    program().aboutText = "kessvo client version 4.4.4-4252.x86_64";
    const std::vector<std::string> lines = usageLines();
    ASSERT_EQ(lines.size(), 88u);  // lines 2 to 89 of the screen
    EXPECT_EQ(lines[1], "kessvo_client - kessvo client version 4.4.4-4252.x86_64");
    // The constant is a count, so the last copied line sits one below it. The key hint at the end
    // of the list is not that line.
    EXPECT_EQ(lines[kUsageCopiedLines - 1],
              "absolutely needed in case of spaces or other special chars.");
    EXPECT_EQ(lines.back(), "Press C to copy the text to your clipboard.");
    EXPECT_EQ(lines[70], "    kessvo_client -M -o 'velmo.kvc' -i 'msgBody.html' -d 3 \\");
    // The account set-up that the README names is listed with its options and an example.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    -A Set up an account: its configuration is downloaded and stored in "
                        "the settings."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    kessvo_client -A -e 'user@example.com' -p 'Password'"),
              lines.end());
}

struct DispatchCase {
    std::vector<std::string> arguments;
    Dispatch expected;
    bool commandLine;
};

// Cases with two switches pin the order of the checks: M before P, P before E, E before C, G
// before R and R before A. The slash words count only in capitals; "/create" is taken for a file
// to open.
TEST(ChooseDispatch, FirstMatchingOperationInMainsOrder) {
    const std::vector<DispatchCase> cases = {
        {{"-M", "-P"}, Dispatch::Create, true},
        {{"-P", "-E"}, Dispatch::ComposePrefilled, false},
        {{"-E", "-C"}, Dispatch::Extract, true},
        {{"-Cmail"}, Dispatch::Config, false},
        {{"-G", "-R"}, Dispatch::GetConfig, true},
        {{"-R"}, Dispatch::Transactions, true},
        {{"-R", "-A"}, Dispatch::Transactions, true},
        {{"-A", "-e", "a@example.com"}, Dispatch::SetUpAccount, true},
        {{"-I"}, Dispatch::Invite, false},
        {{"-h"}, Dispatch::Usage, true},
        {{"-?"}, Dispatch::Usage, true},
        {{"-M", "x.kvc"}, Dispatch::Compose, false},  // x.kvc is -M's value: no create, no file
        {{"/CREATE", "o", "i", "s", "r", "1"}, Dispatch::CreatePositional, true},
        {{"/EXTRACT", "i", "o"}, Dispatch::ExtractPositional, true},
        {{"/OPEN", "x"}, Dispatch::OpenPositional, false},
        {{"/CONFIG"}, Dispatch::ConfigPositional, false},
        {{"/COMPOSE"}, Dispatch::ComposePositional, false},
        {{"/INVITE"}, Dispatch::InvitePositional, false},
        {{"/create"}, Dispatch::OpenPositionalFile, false},
        {{}, Dispatch::Compose, false},
        {{"   "}, Dispatch::Compose, false},
    };
    for (const DispatchCase& c : cases) {
        const Dispatch got = chooseDispatch(collect(c.arguments));
        // Compared as int so that a failure prints plain numbers. One case has no arguments at
        // all, hence the guard before arguments[0].
        EXPECT_EQ(int(got), int(c.expected)) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ(isCommandLineOperation(got), c.commandLine);
    }
}

}  // namespace
}  // namespace kv::client
