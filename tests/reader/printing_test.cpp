// Printing through the system's commands: the printer entries offered, the "lp" command line,
// and printing that waits for "lp" to end (a fake "lp" first on PATH records its arguments).
#include "client/reader/printing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

TEST(PrinterChoices, EntriesAndTheDefaultSelected) {
    const struct {
        const char* list;
        const char* defaultPrinter;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {"Alpha,Office_Laser,Gamma", "Office_Laser", {"Alpha", "Office_Laser", "Gamma"}, 1},
        {"Alpha,Beta", "Missing", {"Alpha", "Beta"}, 0},
        {"Alpha,Beta", "", {"Alpha", "Beta"}, 0},
        {"\"Alpha\",\"Be\"\"ta\"", "Beta", {"Alpha", "Beta"}, 1},   // quotes removed first
        {"Same,Other,Same", "Same", {"Same", "Other", "Same"}, 2},  // the last equal one
        {"Alpha,beta", "Beta", {"Alpha", "beta"}, 0},               // case matters
        {"", "", {""}, 0},                                          // one empty entry
    };
    for (const auto& c : cases) {
        const PrinterChoices choices = printerChoices(c.list, c.defaultPrinter);
        EXPECT_EQ(choices.entries, c.entries) << c.list;
        EXPECT_EQ(choices.selected, c.selected) << c.list;
    }
}

TEST(PrintCommand, DefaultOrNamedPrinter) {
    const std::string file = "/tmp/My \"Invoice\" -1.pdf";
    EXPECT_EQ(printCommand(file, "default"),
              (std::vector<std::string>{"lp", "-o", "media=A4", file}));
    EXPECT_EQ(printCommand(file, ""), (std::vector<std::string>{"lp", "-o", "media=A4", file}));
    EXPECT_EQ(printCommand(file, "Office Laser"),
              (std::vector<std::string>{"lp", "-d", "Office Laser", "-o", "media=A4", file}));
}

TEST(PrintFileLp, WaitsForLpWithTheArguments) {
    kvtest::TempDir bin;
    const std::string record = bin.file("argv");
    // The fake takes a moment, so a caller that did not wait would find no record.
    kvtest::writeFile(bin.file("lp"),
                      "#!/bin/sh\nsleep 0.3\nfor a in \"$@\"; do printf '%s\\n' "
                      "\"$a\"; done > '" +
                          record + "'\nexit 3\n");
    ::chmod(bin.file("lp").c_str(), 0755);
    kvtest::ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
    int outcome = 0;
    EXPECT_EQ(PrintFileLp("/tmp/a b.pdf", "Office_Laser", &outcome), 0);
    EXPECT_EQ(kvtest::readFile(record), "-d\nOffice_Laser\n-o\nmedia=A4\n/tmp/a b.pdf\n");
    // lp's failure reaches the caller, which tells the user.
    EXPECT_EQ(outcome, 3);
    EXPECT_EQ(PrintFileLp("/tmp/c.pdf", "default"), 0);
    EXPECT_EQ(kvtest::readFile(record), "-o\nmedia=A4\n/tmp/c.pdf\n");
    // Without lp the call ends alike; the outcome says that nothing was printed.
    kvtest::ScopedEnv none("PATH", bin.file("missing"));
    EXPECT_EQ(PrintFileLp("/tmp/c.pdf", ""), 0);
    outcome = 0;
    EXPECT_EQ(PrintFileLp("/tmp/c.pdf", "", &outcome), 0);
    EXPECT_NE(outcome, 0);
}

}  // namespace
}  // namespace kv::client
