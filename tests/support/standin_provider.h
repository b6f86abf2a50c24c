// The stand-in provider (tests/provider/standin.py) as a child process of a test: started on a
// free loopback port, waited for, asked through its admin endpoint, and stopped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

struct StandinIdentity {
    int64_t userId = 0;
    std::string identityText;  // identity-file lines, private key included
    std::string identityHash;
    std::string unlockCode;
};

struct StandinAccount {
    std::string username;
    std::string password;
    std::string email;
    std::vector<StandinIdentity> identities;
};

class StandinProvider {
  public:
    StandinProvider() = default;
    ~StandinProvider() { stop(); }
    StandinProvider(const StandinProvider&) = delete;
    StandinProvider& operator=(const StandinProvider&) = delete;

    // Starts /usr/bin/python3 tests/provider/standin.py with its run file and log in `folder`
    // (created when missing; a private temporary folder, removed by stop(), when empty) and
    // waits until it serves. `extraArgs` go to the script (e.g. {"--seed", path}). False when it
    // did not come up in time; error() then tells why, with the stand-in's output.
    bool start(const std::string& folder = "", const std::vector<std::string>& extraArgs = {},
               int timeoutMs = 60000);

    // Ends the process (SIGTERM, then SIGKILL) and reaps it. Safe to call twice.
    void stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }  // "https://127.0.0.1:PORT"
    const std::string& adminUrl() const { return adminUrl_; }
    const std::string& providerData() const { return providerData_; }
    const std::string& caFile() const { return caFile_; }
    const std::vector<std::string>& lookupUrls() const { return lookupUrls_; }
    // The lookup addresses as KV_PLSHOSTS takes them: "127.0.0.2:PORT,127.0.0.3:PORT,...".
    std::string lookupHosts() const;
    const std::vector<StandinAccount>& accounts() const { return accounts_; }
    const StandinAccount* account(const std::string& username) const;
    const std::string& folder() const { return folder_; }
    const std::string& error() const { return error_; }
    std::string log() const;  // what the stand-in printed

    // One admin request ("GET", "POST", "DELETE"; path below "/admin/", e.g. "faults"). True
    // when an answer arrived that is JSON without an "error" member; `answer` gets the body.
    bool admin(const std::string& method, const std::string& path, const std::string& body = "",
               std::string* answer = nullptr) const;

    // Short forms: add a fault switch (JSON object or list, see tests/provider/faults.py),
    // clear every fault, and count the logged requests of an operation.
    bool addFault(const std::string& faultJson) const;
    bool clearFaults() const;
    int requestCount(const std::string& op) const;

  private:
    bool readRunFile(const std::string& path);

    pid_t pid_ = -1;
    int port_ = 0;
    bool ownFolder_ = false;
    std::string folder_;
    std::string url_;
    std::string adminUrl_;
    std::string providerData_;
    std::string caFile_;
    std::vector<std::string> lookupUrls_;
    std::vector<StandinAccount> accounts_;
    std::string error_;
};

// tests/provider in the source tree (or $KV_STANDIN_FOLDER when set).
std::string standinFolder();

}  // namespace kvtest
