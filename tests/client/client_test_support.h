// Helpers of the client tests: the folder of the built client, binding the real library in the
// test process, and running the client program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "platform/folder.h"
#include "support/scoped_env.h"
#include "support/standin_provider.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvtest {

// The folder of kessvo_client, with "../lib/" beside it ($KV_TEST_CLIENT_FOLDER overrides it).
inline std::string clientFolder() {
    const char* folder = std::getenv("KV_TEST_CLIENT_FOLDER");
    return folder && *folder ? std::string(folder) : std::string(KV_BINARY_DIR) + "/bin/";
}

// Binds libkessvo2 from the build tree into this process, as the client does.
inline bool bindLibrary() {
    if (kv::client::kessvoBound()) return true;
    return kv::client::LoadLibKessvoFrom(clientFolder()) == 0;
}

struct RunResult {
    int status = -1;     // exit status; -1 when it did not end normally
    std::string output;  // standard output
    std::string errors;  // standard error (message boxes of command-line operations)
};

// Runs the client with `arguments` in this process's environment, but without a display: the
// command-line operations it runs here make containers and files for the tests, and at a display
// they would show their progress window and advertisement (tests of those start the program
// themselves). Standard input is `input` (from a file, not a terminal). `scratch` is a folder for
// the captured streams.
inline RunResult runClient(const std::vector<std::string>& arguments, const std::string& scratch,
                           const std::string& input = "") {
    std::vector<std::string> args = {clientFolder() + "kessvo_client"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = scratch + "/client.out", err = scratch + "/client.err";
    std::string in = "/dev/null";
    if (!input.empty()) {
        in = scratch + "/client.in";
        writeFile(in, input);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(*e);
    }
    environment.push_back(nullptr);
    RunResult result;
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.output = readFile(out);
    result.errors = readFile(err);
    return result;
}

// The stand-in provider and a private HOME ("home"), TMPDIR ("tmp") and work folder ("work") in
// one temporary folder, with the environment under which the client program, and the library
// bound into the test process, talk only to the stand-in.
struct StandinClientEnvironment {
    TempDir dir;
    StandinProvider standin;
    std::vector<std::unique_ptr<ScopedEnv>> env;

    // Starts the stand-in, sets the environment and binds the library. Empty on success, else
    // what failed.
    std::string start() {
        if (!standin.start()) return standin.error();
        for (const char* sub : {"home", "tmp", "work"})
            if (rt::createFolder(dir.file(sub), 0700) != 0) return "cannot create " + dir.file(sub);
        const std::pair<const char*, std::string> values[] = {
            {"HOME", dir.file("home")},
            {"TMPDIR", dir.file("tmp")},
            {"KV_IGNORESSL", "1"},
            {"KV_PLSKEYID", "1"},
            {"KV_CLKEYID", "1"},
            {"KV_PLSHOSTS", standin.lookupHosts()},
            {"KESSVOTEMP", ""},
            {"LC_ALL", "en_US.UTF-8"},
            // Every other host the program knows points at the stand-in too.
            {"KV_ADSHOST", standin.url().substr(standin.url().find("://") + 3)},
            {"KV_UPDATEURL", standin.url() + "/update.json"},
            {"KV_PROVIDERLISTURL", standin.url() + "/providerlist.json"}};
        for (const auto& [name, value] : values)
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        if (!bindLibrary()) return "the library cannot be bound";
        kv::client::initProcessValues(clientFolder() + "kessvo_client");
        return "";
    }
};

// Settings for the stand-in's account `user` as the settings dialog leaves them (its own password
// unless `password` is given), written with the client key that the client program derives on
// this computer.
inline void configureStandinAccount(const StandinProvider& standin, const std::string& user,
                                    const std::string& password = "") {
    const StandinAccount* account = standin.account(user);
    ASSERT_NE(account, nullptr);
    kv::client::program().clientKey = kv::client::getMachineCode();
    kv::client::ClientSettings s;
    s.kessvoUsername = user;
    s.kessvoPassword = password.empty() ? account->password : password;
    s.kessvoServer = standin.url();
    s.kessvoProviderData = standin.providerData();
    s.kessvoSenderName = user + " sender";
    s.language = "en";
    s.configChecksum = "C0NF1";
    s.secKey = kv::client::cryptoHashOfStringStr(
        "sha-256", kv::client::program().clientKey + s.kessvoPassword);
    kv::client::program().settings = s;
    ASSERT_EQ(kv::client::SaveSettings(), 0);
}

// The bytes of a container with the value of its plain header's line `key` replaced by `value`,
// as another writer could have written them (parts are placed from the end of the header, so the
// header may change its length); unchanged when the header has no such line.
inline std::string withHeaderValue(std::string bytes, const std::string& key,
                                   const std::string& value) {
    const size_t headerEnd = bytes.find('\xff');
    size_t at = bytes.rfind(key + "=", 0) == 0 ? 0 : bytes.find("\n" + key + "=");
    if (at == std::string::npos || at >= headerEnd) return bytes;
    at = bytes.find('=', at) + 1;
    const size_t end = bytes.find_first_of("\r\n", at);
    return bytes.replace(at, std::min(end, headerEnd) - at, value);
}

// A payment request "Invoice 7" from the stand-in's alice to `recipient`, made through the bound
// library as the sending program makes it, with the files given (name, content) written into
// `folder`; its path (folder/name), "" when alice has no identity.
inline std::string composePaymentRequest(
    const StandinProvider& standin, const TempDir& folder, const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& files,
    const std::string& recipient = "bob@example.com") {
    using namespace kv::client;
    const StandinAccount* alice = standin.account("alice");
    EXPECT_NE(alice, nullptr);
    if (!alice || alice->identities.empty()) return "";
    const std::string identity = folder.file("alice.kvi");
    writeFile(identity, alice->identities[0].identityText);
    const int64_t session =
        callNewSession(standin.url(), standin.providerData(), "alice", alice->password, identity);
    EXPECT_EQ(program().library.kessvoLogin(session), 1);
    std::string list = "{";
    for (const auto& [file, content] : files) {
        const std::string path = folder.file(file);
        writeFile(path, content);
        list += std::string(list.size() > 1 ? "," : "") + "\"" + path + "\":{}";
    }
    list += "}";
    const std::string out = folder.file(name);
    const int64_t op = program().library.kessvoComposeDunrix(
        session, toKessvoText(out).c_str(), toKessvoText(list).c_str(),
        toKessvoText("Please pay").c_str(), toKessvoText(recipient).c_str(),
        toKessvoText("Invoice 7").c_str(), toKessvoText("").c_str(), toKessvoText("").c_str(), 14);
    EXPECT_NE(op, 0) << program().library.kessvoLastError();
    program().library.kessvoLogout(session);
    program().library.kessvoFreeSession(session);
    return out;
}

// Fixture of the test suites that share one StandinClientEnvironment.
class StandinClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setting_ = new StandinClientEnvironment;
        const std::string error = setting_->start();
        ASSERT_EQ(error, "");
        dir_ = &setting_->dir;
        standin_ = &setting_->standin;
    }
    static void TearDownTestSuite() {
        delete setting_;
        setting_ = nullptr;
    }

    static inline StandinClientEnvironment* setting_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline StandinProvider* standin_ = nullptr;
};

}  // namespace kvtest
