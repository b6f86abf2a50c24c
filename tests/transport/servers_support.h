// Starting and stopping the loopback test servers of tests/servers/ from C++ tests, making a test
// CA for them, and reading what they recorded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// tests/servers/ in the source tree.
std::string serversFolder();

// One server process: /usr/bin/python3 <script> --dir <folder> <args...>. It writes its port to
// <folder>/port; its output goes to <folder>/server.log.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server and waits (up to timeoutMs) for its port file. False when it did not come
    // up; `error()` then tells why (with the server's output).
    bool start(const std::string& script, const std::string& folder,
               const std::vector<std::string>& args = {}, int timeoutMs = 30000);

    // Ends the process (SIGTERM, then SIGKILL) and reaps it. Safe to call twice.
    void stop();

    int port() const { return port_; }
    const std::string& folder() const { return folder_; }
    const std::string& error() const { return error_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string folder_;
    std::string error_;
};

// A throw-away CA and a loopback server certificate made by make_test_ca.py.
struct TestCa {
    std::string folder;
    std::string caFile;     // what a client trusts
    std::string certChain;  // server certificate + CA certificate
    std::string keyFile;    // server key
};

// Makes the CA in `folder` (created when missing); the server certificate also names each of
// `extraHosts`. False when the script failed.
bool makeTestCa(const std::string& folder, TestCa* out,
                const std::vector<std::string>& extraHosts = {});

// The lines of a file (without line ends); empty when it does not exist.
std::vector<std::string> readLines(const std::string& path);

// Polls `condition` every 20 ms until it holds or timeoutMs passed; the last result.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// SHA-256 as lower-case hex of a file's content or of bytes.
std::string sha256OfFile(const std::string& path);
std::string sha256Hex(const std::string& bytes);

// Writes `size` pseudo-random bytes (fixed seed) to `path` in blocks; false on error.
bool writePatternFile(const std::string& path, long long size, unsigned seed);

// Peak resident memory of this process in KiB (VmHWM), or -1.
long peakResidentKiB();

// Resident memory now in KiB (VmRSS), or -1.
long residentKiB();

// Starts a new peak measurement from the current resident size; false when the kernel refuses.
bool resetPeakResident();

// A TCP connection of this process: its descriptor and whether it is close-on-exec.
struct Connection {
    int fd = -1;
    bool closeOnExec = false;
};

// This process's TCP connections to port `port` (IPv4 or IPv6), as they are now.
std::vector<Connection> connectionsTo(int port);

}  // namespace kvtest
