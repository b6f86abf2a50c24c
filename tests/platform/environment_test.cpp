/*
 * Checks what the process reads of its surroundings against values set for the test, the password
 * database or a shell's answer. Variables are changed through ScopedEnv objects, so the block a
 * check stands in decides which setting it sees.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/process.h"
#include "support/scoped_env.h"

namespace rt {
namespace {

using kvtest::ScopedEnv;

// Sets or unsets a variable for one test and restores it afterwards.
TEST(Environment, GetEnvTellsUnsetFromEmpty) {
    // Starts as true so that the unset case proves the flag is written; the false left by that
    // case does the same for the empty one.
    bool set = true;
    {
        ScopedEnv unset("KV_TEST_VARIABLE", nullptr);
        EXPECT_EQ(getEnv("KV_TEST_VARIABLE", &set), "");
        EXPECT_FALSE(set);
    }
    ScopedEnv empty("KV_TEST_VARIABLE", "");
    EXPECT_EQ(getEnv("KV_TEST_VARIABLE", &set), "");
    EXPECT_TRUE(set);
}

TEST(Environment, HomeFromVariableElsePasswordDatabase) {
    {
        ScopedEnv home("HOME", "/some/home");
        EXPECT_EQ(homeFolder(), "/some/home");
    }
    ScopedEnv home("HOME", nullptr);
    // Looked up by the real user id, not the effective one.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(homeFolder(), entry->pw_dir);
}

TEST(Environment, TempFolderTakesOnlyAnAbsoluteTmpdir) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(systemTempFolder(), "/var/tmp");
    }
    {
        // A relative path is passed over for /tmp, not resolved against the current folder.
        ScopedEnv tmp("TMPDIR", "relative/tmp");
        EXPECT_EQ(systemTempFolder(), "/tmp");
    }
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(systemTempFolder(), "/tmp");
}

TEST(Environment, UmaskReadsAsTheShellPrintsIt) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
        const mode_t old = ::umask(mask);
        std::string shell;
        // The child inherits the mask, so it must start before the old one is put back. For 022
        // bash prints 0022 and a newline, while the numeric value is 18.
        ASSERT_EQ(runProcessCapture({"bash", "-c", "umask"}, "", &shell, nullptr), 0);
        const std::string text = umaskText();
        const int value = processUmask();
        ::umask(old);
        EXPECT_EQ(text + "\n", shell);
        EXPECT_EQ(value, static_cast<int>(mask));
    }
}

TEST(Environment, HostNameIsNotEmpty) {
    std::string name;
    ASSERT_TRUE(hostName(&name));
    EXPECT_FALSE(name.empty());
}

}  // namespace
}  // namespace rt
