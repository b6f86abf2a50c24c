// The customisation file: where it is looked for, its defaults and KESSVOTEMP.
#include "client/app/customisation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "platform/folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Both places a customize.ini is looked for, the program folder and .kessvo under HOME, are set up
// inside one temporary directory, so nothing on the machine decides a result. SetUp redirects them
// and overrides KESSVOTEMP; a test then writes a file, calls ReadCustomisationPreferences and
// checks the outcome in program(). That object is shared by the whole process, so a test has to
// read the preferences again before it checks them.
class Customisation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(rt::createFolder(dir_.file("program"), 0700), 0);
        ASSERT_EQ(rt::createFolder(dir_.file("home"), 0700), 0);
        ASSERT_EQ(rt::createFolder(dir_.file("home/.kessvo"), 0700), 0);
        home_ = std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home"));
        temp_ = std::make_unique<kvtest::ScopedEnv>("KESSVOTEMP", nullptr);
        setProgramFolderForTesting(dir_.file("program") + "/");
        // The default ClientHeader is "<PROVIDER> " followed by this text, so it must be set
        // before the preferences are read.
        program().aboutText = "kessvo client version 4.4.4-4252.x86_64";
    }
    void TearDown() override { setProgramFolderForTesting(""); }

    void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string programFile() { return dir_.file("program/customize.ini"); }
    std::string userFile() { return dir_.file("home/.kessvo/customize.ini"); }

    kvtest::TempDir dir_;
    // Declared after dir_ and so destroyed first: the environment overrides end while the folder
    // HOME names still exists.
    std::unique_ptr<kvtest::ScopedEnv> home_, temp_;
};

TEST_F(Customisation, DefaultsWithoutAFile) {
    ReadCustomisationPreferences();
    const CustomisationPreferences& p = program().customisation;
    EXPECT_EQ(p.ClientHeader, "<PROVIDER> kessvo client version 4.4.4-4252.x86_64");
    EXPECT_EQ(p.SMTPPort, 25);
    EXPECT_EQ(p.ProviderURL, "");
    EXPECT_EQ(p.AdditionalTemp, "");
    EXPECT_EQ(p.DisableUpdate, 0);
}

TEST_F(Customisation, ProgramFolderFirstButAnEmptyFileIsSkipped) {
    write(userFile(), "[MAIN]\nProviderURL = https://user.example\n");
    write(programFile(), "");
    ReadCustomisationPreferences();
    EXPECT_EQ(program().customisation.ProviderURL, "https://user.example");
    // The lower-case group and key must match too. DisableSMTP = 257 is 256 + 1, which leaves 1 in
    // the low 8 bits.
    write(programFile(),
          "[main]\nproviderurl = https://program.example\nSMTPPort = 587\n"
          "DisableUpdate = 1\nAdditionalTemp = /var/tmp/extra\n"
          "[GUI]\nDisableSMTP = 257\nClientHeader = <PROVIDER> mail\n");
    ReadCustomisationPreferences();
    const CustomisationPreferences& p = program().customisation;
    EXPECT_EQ(p.ProviderURL, "https://program.example");
    EXPECT_EQ(p.SMTPPort, 587);
    EXPECT_EQ(p.DisableUpdate, 0);  // only group GUI counts
    EXPECT_EQ(p.DisableSMTP, 1);    // the low 8 bits
    EXPECT_EQ(p.ClientHeader, "<PROVIDER> mail");
    EXPECT_EQ(p.AdditionalTemp, "/var/tmp/extra/");
}

TEST_F(Customisation, KessvoTempReplacesTheFilesFolderUnlessEmpty) {
    write(programFile(), "[MAIN]\nAdditionalTemp = /from/file/\n");
    {
        kvtest::ScopedEnv env("KESSVOTEMP", "/from/environment");
        ReadCustomisationPreferences();
        EXPECT_EQ(program().customisation.AdditionalTemp, "/from/environment/");
    }
    // The inner override has ended with its block. A variable that is set but empty counts as
    // absent, so the file's folder applies.
    kvtest::ScopedEnv empty("KESSVOTEMP", "");
    ReadCustomisationPreferences();
    EXPECT_EQ(program().customisation.AdditionalTemp, "/from/file/");
}

TEST(ProgramFolder, SameTextWithATrailingSlash) {
    // An empty text drops the override, so the folder found next is not a test's.
    setProgramFolderForTesting("");
    const std::string folder = getProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(getProgramFolder(), folder);
}

}  // namespace
}  // namespace kv::client
