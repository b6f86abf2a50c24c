// Helpers of the client tests: the folder of the built client, binding the real library in the
// test process, and running the client program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/library_binding.h"
#include "platform/process.h"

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
    int status = -1;
    std::string output;
};

// Runs the client with `arguments` in this process's environment; standard output captured.
inline RunResult runClient(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {clientFolder() + "kessvo_client"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result;
    const int started = rt::runProcessCapture(argv, "", &result.output, &result.status);
    if (started != 0) result.status = -1000 - started;
    return result;
}

}  // namespace kvtest
