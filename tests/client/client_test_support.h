// Helpers of the client tests: the folder of the built client, binding the real library in the
// test process, and running the client program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/library_binding.h"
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

// Runs the client with `arguments` in this process's environment, standard input empty.
// `scratch` is a folder for the captured streams.
inline RunResult runClient(const std::vector<std::string>& arguments, const std::string& scratch) {
    std::vector<std::string> args = {clientFolder() + "kessvo_client"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = scratch + "/client.out", err = scratch + "/client.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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

}  // namespace kvtest
