// Helpers of the proxy tests: PAC script files and a log file to read back.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client/config/proxy_auto_config.h"
#include "foundation/logger.h"
#include "support/temp_dir.h"

// pacparser never frees the copy of the own address it is given (a few bytes per parse); each
// test program using these helpers says so to LeakSanitizer once.
#define KV_PAC_LSAN_SUPPRESSIONS                                                                  \
    extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { \
        return "leak:givePacparserOwnAddress\n";                                                  \
    }

namespace kvtest {

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A PAC script whose proxy function returns `rule` (a JavaScript expression).
inline std::string pacReturning(const std::string& expression) {
    return "function FindProxyForURL(url, host) { return " + expression + "; }\n";
}

// Every test starts with pacparser unloaded and the log at its most detailed level in a file of
// its own.
class PacTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        kv::SetLogFilePath(dir.file("client.log"));
        kv::SetLogLevel(kv::kLogVerb);
        kv::client::setPacLibraryPathForTesting("");
        kv::client::pac_FreePacLib();
    }
    void TearDown() override {
        kv::client::pac_FreePacLib();
        kv::client::setPacLibraryPathForTesting("");
        kv::SetLogLevel(kv::kLogNone);
    }
    std::string log() const { return readFile(dir.file("client.log")); }
    size_t logCount(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1))
            ++n;
        return n;
    }
    // A script file in the temp folder; returns its absolute path.
    std::string script(const std::string& name, const std::string& text) const {
        writeText(dir.file(name), text);
        return dir.file(name);
    }

    TempDir dir;
};

}  // namespace kvtest
