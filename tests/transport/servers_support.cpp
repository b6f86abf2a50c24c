/*
 * Runs Python helper scripts as child processes for C++ tests and observes the files, memory and
 * sockets involved. Both the server start and the CA creation go through one spawn helper: it
 * waits for a script that finishes by itself, or hands back the pid of one that keeps running. A
 * server counts as up once its port file is readable, and the stored pid then decides whether
 * there is still a process to signal and reap. The remaining helpers hash or generate files and
 * read this process's own state from /proc.
 */
#include "transport/servers_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace kvtest {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened gives an empty string, so a missing log just leaves the error text
// shorter.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs argv to its end with output into `logPath`; the exit status or -1.
int runToEnd(const std::vector<std::string>& args, const std::string& logPath, pid_t* pidOut) {
    // The pointers refer to the strings in `args`, which stay alive until the spawn has returned;
    // the null entry ends the array as posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: descriptor 1 must be the log before it is
    // duplicated to 2. O_APPEND keeps what an earlier run wrote to the same log.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // With `pidOut` the child is left running and 0 means only that it was spawned; the caller
    // must then reap it.
    if (pidOut) {
        *pidOut = pid;
        return 0;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so the child is still reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string serversFolder() {
    return std::string(KV_SOURCE_DIR) + "/tests/servers";
}

bool ServerProcess::start(const std::string& script, const std::string& folder,
                          const std::vector<std::string>& args, int timeoutMs) {
    // A server from an earlier call is ended first, because its pid is about to be overwritten.
    stop();
    folder_ = folder;
    ::mkdir(folder.c_str(), 0700);
    // -B keeps Python from writing bytecode files into the source tree.
    std::vector<std::string> argv = {kPython, "-B", serversFolder() + "/" + script, "--dir",
                                     folder};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = folder + "/server.log";
    // A port file left by an earlier run in this folder is removed before the spawn; otherwise the
    // wait below would succeed at once with the old port.
    const std::string portFile = folder + "/port";
    ::unlink(portFile.c_str());
    if (runToEnd(argv, log, &pid_) != 0) {
        error_ = "cannot start " + script;
        pid_ = -1;
        return false;
    }
    // The wait ends on either of two events: the port file appears, or the child exits. An exit
    // sets pid_ to -1, which tells the two apart below and avoids sitting out the whole timeout.
    const bool up = waitFor(
        [&] {
            if (::access(portFile.c_str(), R_OK) == 0) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return false;
        },
        timeoutMs);
    if (!up || pid_ < 0) {
        error_ = script + " did not start: " + slurp(log);
        stop();
        return false;
    }
    port_ = std::atoi(slurp(portFile).c_str());
    return port_ > 0;
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // WNOHANG polls for up to three seconds and reaps the child when it has ended. SIGKILL cannot
    // be caught, so the blocking waitpid after it is enough.
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 3000);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Forgetting the reaped pid makes a second call return early instead of signalling a process
    // that may have received the same number.
    pid_ = -1;
}

bool makeTestCa(const std::string& folder, TestCa* out,
                const std::vector<std::string>& extraHosts) {
    ::mkdir(folder.c_str(), 0700);
    std::vector<std::string> argv = {kPython, "-B", serversFolder() + "/make_test_ca.py", folder};
    for (const std::string& host : extraHosts) {
        argv.push_back("--dns");
        argv.push_back(host);
    }
    if (runToEnd(argv, folder + "/make_test_ca.log", nullptr) != 0) return false;
    out->folder = folder;
    out->caFile = folder + "/ca.pem";
    out->certChain = folder + "/server-chain.pem";
    out->keyFile = folder + "/server.key";
    return ::access(out->caFile.c_str(), R_OK) == 0;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    // The steady clock is not moved by changes to the system time. The condition is tested before
    // the deadline, so it runs at least once even with a timeout of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Takes over `ctx` and frees it. Each byte becomes two digits, high half first: 0xAF gives "a"
// (10) and "f" (15).
std::string digestHex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256OfFile(const std::string& path) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, short read puts the stream in a failed state but still delivers bytes, so
        // gcount decides what is hashed.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(in.gcount()));
    }
    return digestHex(ctx);
}

std::string sha256Hex(const std::string& bytes) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    return digestHex(ctx);
}

bool writePatternFile(const std::string& path, long long size, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    std::vector<uint32_t> block(1 << 16);
    long long left = size;
    while (left > 0 && out) {
        for (uint32_t& word : block) word = random();
        // A block is 65536 words, or 262144 bytes. A size of 300000 is written as 262144 and then
        // 37856 bytes.
        const long long n = std::min<long long>(left, static_cast<long long>(block.size() * 4));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

namespace {

long statusValue(const char* name) {
    std::ifstream in("/proc/self/status");
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(in, line);) {
        // `name` includes the colon; atol skips the blanks after it and stops before the unit.
        if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
    }
    return -1;
}

}  // namespace

long peakResidentKiB() {
    return statusValue("VmHWM:");
}

long residentKiB() {
    return statusValue("VmRSS:");
}

bool resetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    // Writing 5 asks Linux to reset the peak resident size. The flush makes the write happen now,
    // so a refusal shows in the returned state.
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

std::vector<Connection> connectionsTo(int port) {
    std::vector<Connection> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return found;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        // Skips "." and ".." and the descriptor that this listing itself has open.
        if (entry->d_name[0] == '.' || fd == ::dirfd(folder)) continue;
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        // Fails for descriptors that are not sockets and for sockets without a peer, which drops
        // files, pipes and listeners.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
        if (peerPort != port) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        found.push_back({fd, flags >= 0 && (flags & FD_CLOEXEC) != 0});
    }
    ::closedir(folder);
    return found;
}

}  // namespace kvtest
