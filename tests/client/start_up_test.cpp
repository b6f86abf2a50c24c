// Start-up of the client program: debug logging, the defaults copied into the user folder, the
// stale update lock, the key file of the key-file protection and the check of the client key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/settings.h"
#include "client_test_support.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Starts the real client as a separate program and judges it by exit status, output, log and the
// files it leaves behind. A test first prepares program() in its own process and saves the
// settings, then starts the client, which finds them under the same temporary home folder. Changes
// to program() after the last save do not reach the client, so the preparation has to be complete
// before run is called.
class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::bindLibrary());
        for (const char* sub : {"home", "tmp", "run"})
            ASSERT_EQ(rt::createFolder(dir_.file(sub), 0700), 0);
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("HOME", dir_.file("home")));
        env_.push_back(std::make_unique<kvtest::ScopedEnv>("TMPDIR", dir_.file("tmp")));
        // Folders and variables come first, so that whatever is derived from them here already
        // lies inside the temporary folder.
        initProcessValues(kvtest::clientFolder() + "kessvo_client");
        // This is the key the started client is expected to find on the same machine. Settings
        // saved under another one are wiped at the start, as the last test shows.
        program().clientKey = getMachineCode();
        program().settings = ClientSettings{};
        program().settings.kessvoServer = "https://127.0.0.1:1";
        program().settings.kessvoUsername = "alice";
        program().settings.language = "en";
    }
    void TearDown() override { program().clientKey.clear(); }

    kvtest::RunResult run(const std::vector<std::string>& arguments) {
        return kvtest::runClient(arguments, dir_.file("run"));
    }
    std::string userFile(const std::string& name) { return dir_.file("home/.kessvo/" + name); }

    kvtest::TempDir dir_;
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> env_;
};

TEST_F(StartUp, DebugLevelLogsToTheTemporaryFolder) {
    // No log option is given below, so the logging can come only from the level in the saved
    // settings.
    program().settings.debugLevel = 9;
    ASSERT_EQ(SaveSettings(), 0);
    const kvtest::RunResult r = run({"-h"});
    EXPECT_EQ(r.status, 0) << r.errors;
    // The folder name carries the user id, which keeps the logs of several users of one temporary
    // folder apart.
    const std::string temp = dir_.file("tmp/kessvo-") + std::to_string(getuid()) + "/";
    EXPECT_NE(r.errors.find("Debugging activated. You can find the logs at " + temp),
              std::string::npos)
        << r.errors;
    const std::string log = kvtest::readFile(temp + "kessvo_client.log");
    // The position in brackets belongs to the text searched for, so the client has to keep logging
    // exactly this one.
    EXPECT_NE(log.find("(main:1265): *** Starting kessvo_client 4.4.4-4252.x86_64 ***"),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_NE(log.find("kessvo SDK Version: 3.12.1-3471.x86_64"), std::string::npos);
    EXPECT_NE(log.find("*** Ending kessvo_client"), std::string::npos);
}

TEST_F(StartUp, VerboseLogFileWithoutSecrets) {
    program().settings.kessvoPassword = "very-secret-password";
    ASSERT_EQ(SaveSettings(), 0);
    const kvtest::RunResult r = run({"-h", "-l", dir_.file("client.log"), "-v"});
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::string log = kvtest::readFile(dir_.file("client.log"));
    // Proves that the log covers the reading of the settings; otherwise the two absence checks
    // below would also pass on an empty log.
    EXPECT_NE(log.find("read preferences from"), std::string::npos);
    EXPECT_EQ(log.find("very-secret-password"), std::string::npos);
    EXPECT_EQ(log.find(program().clientKey), std::string::npos);
}

// The first run meets an old lock and no template in the user folder, the second a new lock and a
// template the user has changed.
TEST_F(StartUp, DefaultsCopiedAndStaleUpdateLockRemoved) {
    ASSERT_EQ(SaveSettings(), 0);
    std::ofstream(program().updateCheckFile) << "Doing update check at 2020-01-01 00:00:00";
    // utimensat takes the access time first and then the modification time. Both go back 7200
    // seconds, two hours, which makes the lock stale.
    const timespec old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, program().updateCheckFile.c_str(), old, 0), 0);
    kvtest::RunResult r = run({"-h"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(rt::fileSize(program().updateCheckFile), -1);
    const std::string shipped =
        kvtest::readFile(kvtest::clientFolder() + "../share/kessvo/kessvo_default_message.htm");
    // Two empty texts would compare equal, so the shipped template must have content before the
    // copy is compared with it.
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(kvtest::readFile(userFile("kessvo_default_message.htm")), shipped);

    std::ofstream(userFile("kessvo_default_message.htm")) << "my own template";
    std::ofstream(program().updateCheckFile) << "";  // a running check of another client
    r = run({"-h"});
    EXPECT_EQ(r.status, 0) << r.errors;
    // Size 0 rather than -1: the file is still there, because a fresh lock must be left alone.
    EXPECT_EQ(rt::fileSize(program().updateCheckFile), 0);
    EXPECT_EQ(kvtest::readFile(userFile("kessvo_default_message.htm")), "my own template");
}

TEST_F(StartUp, MissingKeyFileEndsTheStart) {
    // The folder "stick" is never created, as if the drive were not plugged in.
    program().settings.useSecDrive = dir_.file("stick") + "/";
    ASSERT_EQ(SaveSettings(), 0);
    const kvtest::RunResult r = run({"-h"});
    EXPECT_EQ(r.status, 69);
    EXPECT_NE(r.errors.find("Can not access protecting kessvo keyfile at \n\n" +
                            dir_.file("stick") + "/"),
              std::string::npos)
        << r.errors;
    // Even the help asked for with -h is not printed, so the key file is checked before the
    // options take effect.
    EXPECT_EQ(r.output, "");
}

TEST_F(StartUp, KeyFileOnTheDriveGivesTheKey) {
    ASSERT_EQ(rt::createFolder(dir_.file("stick"), 0700), 0);
    ASSERT_EQ(SaveClientCryptoCode(dir_.file("stick") + "/"), 1);
    program().settings.useSecDrive = dir_.file("stick") + "/";
    // The call takes no folder, so useSecDrive is set before it. The key it returns then encrypts
    // the settings saved below.
    program().clientKey = GetClientCryptoCode();
    ASSERT_EQ(program().clientKey.size(), 64u);
    program().settings.kessvoPassword = "pw";
    ASSERT_EQ(SaveSettings(), 0);
    const kvtest::RunResult r = run({"-h"});
    EXPECT_EQ(r.status, 0) << r.errors;
    // With a key that does not fit, the client would have removed this file, so its presence shows
    // that both sides got the same key.
    EXPECT_EQ(rt::fileSize(settingsFilePath()) > 0, true);
}

TEST_F(StartUp, ChangedClientKeyWipesTheSettings) {
    program().clientKey = std::string(64, '7');  // settings written under another computer's key
    program().settings.kessvoPassword = "pw";
    ASSERT_EQ(SaveSettings(), 0);
    std::ofstream(program().identityFile) << "identity";
    // A command that names an output file. The start must end before it runs, so r.json must not
    // appear, and both the settings and the identity file are gone afterwards.
    const kvtest::RunResult r = run({"-R", "-i", "1", "-o", dir_.file("r.json")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("Some details of your kessvo configuration must be re-entered"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);
    EXPECT_EQ(rt::fileSize(program().identityFile), -1);
    EXPECT_EQ(rt::fileSize(dir_.file("r.json")), -1);
}

}  // namespace
}  // namespace kv::client
