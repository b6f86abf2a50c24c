// The failure lines of the configuration's small dialogs: the forgotten-password dialog writes
// its two as they stand, without the procedure prefix the other dialogs' lines carry. Without a
// display its window cannot open, which shows the second of them.
#include <gtest/gtest.h>

#include <sstream>

#include "client/config/config_dialog_window.h"
#include "client/config/reset_password_dialog.h"
#include "foundation/logger.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

TEST(DialogFailureLog, TheForgottenPasswordDialogWritesItsLinesWithoutPrefix) {
    kvtest::TempDir dir;
    SetLogFilePath(dir.file("log.txt"));
    SetLogLevel(kLogVerb);
    EXPECT_EQ(ResetPasswordDialog(ProxySettings{}, -1, "anna@example.org"), 0);
    EXPECT_EQ(openConfigDialog("<window><nothing/></window>", "getconfig_ResetPassword", -1,
                               nullptr, nullptr, 0, 0)
                  .window,
              0);
    EXPECT_EQ(openConfigDialog("<window", "getSMTP", -1, "DisplayMailAssistant", "getSMTP", 60, 75)
                  .window,
              0);
    SetLogLevel(kLogNone);
    const std::string log = kvtest::readFile(dir.file("log.txt"));

    const auto opening = linesWith(log, "Can not open XML getconfig_ResetPassword dialog: ");
    ASSERT_EQ(opening.size(), 1u) << log;
    const auto parsing = linesWith(log, "getconfig_ResetPassword XML error: ");
    ASSERT_EQ(parsing.size(), 1u) << log;
    // A prefixed line reads "... CRIT: Procedure(source:line): message"; these read
    // "... CRIT: message".
    const std::pair<std::string, std::string> written[] = {
        {opening[0], "Can not open XML getconfig_ResetPassword dialog: "},
        {parsing[0], "getconfig_ResetPassword XML error: "}};
    for (const auto& [line, message] : written) {
        const size_t at = line.find(message);
        ASSERT_GE(at, 2u) << line;
        EXPECT_EQ(line.substr(at - 2, 2), ": ") << line;
        EXPECT_EQ(line.find("): "), std::string::npos) << line;
    }
    const auto other = linesWith(log, "getSMTP XML error: ");
    ASSERT_EQ(other.size(), 1u) << log;
    EXPECT_NE(other[0].find("DisplayMailAssistant(getSMTP:60): getSMTP XML error: "),
              std::string::npos)
        << other[0];
}

}  // namespace
}  // namespace kv::client
