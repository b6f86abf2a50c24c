/*
 * Runs a Python server as a child process for tests and steers it over its admin address. start()
 * spawns the child and waits until it has written a run file, whose facts (addresses, CA file,
 * accounts) fill the members that the look-ups and admin() read, so these are useful only once
 * start() has returned true. Faults and request counts both go through admin(), one libcurl
 * transfer per call. stop() ends the child and removes the folder if start() had made it.
 */
#include "support/standin_provider.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/json.h"
#include "transport/curl_binding.h"

extern char** environ;

namespace kvtest {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string memberText(const rt::JsonValue& object, const char* key) {
    const rt::JsonValue* value = object.member(key);
    return value ? value->stringValue() : std::string();
}

int64_t memberInteger(const rt::JsonValue& object, const char* key) {
    const rt::JsonValue* value = object.member(key);
    return value ? value->integerValue() : 0;
}

StandinAccount readAccount(const rt::JsonValue& a) {
    StandinAccount account;
    account.username = memberText(a, "username");
    account.password = memberText(a, "password");
    account.email = memberText(a, "email");
    if (const rt::JsonValue* list = a.member("identities")) {
        for (size_t i = 0; i < list->size(); ++i) {
            const rt::JsonValue& id = *list->element(i);
            account.identities.push_back(
                {memberInteger(id, "userId"), memberText(id, "identityText"),
                 memberText(id, "identityHash"), memberText(id, "unlockCode")});
        }
    }
    return account;
}

// libcurl's write callback: it may run several times per answer, so it appends, and a return value
// other than the bytes handed in would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Polls without blocking and reaps the child when it has ended. ECHILD counts as ended too, since
// there is then no such child left to wait for. The check comes before the clock, so even a
// timeout of 0 looks once.
bool processEnded(pid_t pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

std::string standinFolder() {
    // KV_STANDIN_FOLDER lets a developer try a changed copy of the stand-in.
    const char* other = std::getenv("KV_STANDIN_FOLDER");
    return other && *other ? other : std::string(KV_SOURCE_DIR) + "/tests/provider";
}

// Ends any earlier run first, so one object can be started again. On failure it returns false with
// the reason in error_.
bool StandinProvider::start(const std::string& folder, const std::vector<std::string>& extraArgs,
                            int timeoutMs) {
    stop();
    error_.clear();
    if (folder.empty()) {
        // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
        // folder name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvstandin-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            error_ = "cannot create a temporary folder";
            return false;
        }
        folder_ = pattern;
        ownFolder_ = true;
    } else {
        folder_ = folder;
        ::mkdir(folder.c_str(), 0700);
    }
    const std::string runFile = folder_ + "/standin-run.json";
    ::unlink(runFile.c_str());  // a run file left by an earlier run names a dead server
    // -B keeps Python from writing bytecode files next to the script.
    std::vector<std::string> args = {
        kPython, "-B",           standinFolder() + "/standin.py", "--run-file",
        runFile, "--parent-pid", std::to_string(::getpid())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = folder_ + "/standin.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start the stand-in";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // A run file that does not parse yet, or has no url, is not an error: the loop tries again
        // 20 ms later until the time is up.
        if (::access(runFile.c_str(), R_OK) == 0 && readRunFile(runFile)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped by now and its number may be given to another process, so stop()
            // must not signal it.
            pid_ = -1;
            error_ = "the stand-in ended early: " + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The log has to be read before stop(), which deletes it along with a temporary folder.
    error_ = "the stand-in did not come up: " + log();
    stop();
    return false;
}

bool StandinProvider::readRunFile(const std::string& path) {
    rt::JsonDocumentPtr facts = rt::jsonParse(slurp(path));
    if (!facts || !facts->root().isObject()) return false;
    const rt::JsonValue& root = facts->root();
    url_ = memberText(root, "url");
    adminUrl_ = memberText(root, "adminUrl");
    providerData_ = memberText(root, "providerData");
    caFile_ = memberText(root, "caFile");
    port_ = static_cast<int>(memberInteger(root, "port"));
    lookupUrls_.clear();
    if (const rt::JsonValue* list = root.member("lookupUrls"))
        for (size_t i = 0; i < list->size(); ++i)
            lookupUrls_.push_back(list->element(i)->stringValue());
    accounts_.clear();
    if (const rt::JsonValue* list = root.member("accounts"))
        for (size_t i = 0; i < list->size(); ++i)
            accounts_.push_back(readAccount(*list->element(i)));
    return !url_.empty();
}

// Asks with SIGTERM, waits up to five seconds, then kills. Calling it again does nothing, as pid_
// and ownFolder_ are reset. The test for a positive pid_ matters: kill with -1 would signal every
// process this user may signal.
void StandinProvider::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!processEnded(pid_, 5000)) {
            ::kill(pid_, SIGKILL);
            processEnded(pid_, 5000);
        }
        pid_ = -1;
    }
    // A folder named by the caller is left in place, log included.
    if (ownFolder_ && !folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        ownFolder_ = false;
    }
}

std::string StandinProvider::log() const {
    return slurp(folder_ + "/standin.log");
}

// Joins the look-up addresses as bare hosts, without scheme and final slash: hosts a:1 and b:2
// give "a:1,b:2". Each url is taken by value because it is cut down here.
std::string StandinProvider::lookupHosts() const {
    std::string hosts;
    for (std::string url : lookupUrls_) {
        if (url.rfind("https://", 0) == 0) url.erase(0, 8);
        if (!url.empty() && url.back() == '/') url.pop_back();
        hosts += (hosts.empty() ? "" : ",") + url;
    }
    return hosts;
}

// The pointer leads into accounts_, so it holds only until the next start() reads a run file.
const StandinAccount* StandinProvider::account(const std::string& username) const {
    for (const StandinAccount& a : accounts_)
        if (a.username == username) return &a;
    return nullptr;
}

// True means the transfer worked and the answer is JSON without a top-level "error" member; the
// HTTP status is not looked at. The answer is handed out even when the result is false, once a
// transfer was tried.
bool StandinProvider::admin(const std::string& method, const std::string& path,
                            const std::string& body, std::string* answer) const {
    if (!kv::_curl_load()) return false;
    const kv::CurlApi* api = kv::curlApi();
    CURL* handle = api->easy_init();
    if (!handle) return false;
    std::string received;
    const std::string url = adminUrl_ + "/" + path;
    api->easy_setopt(handle, CURLOPT_URL, url.c_str());
    api->easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
    api->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    api->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    api->easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    if (method == "POST" || method == "DELETE") {
        // libcurl keeps only the pointer, so body must live until easy_perform returns. This
        // option also turns the request into a POST, which is why DELETE needs its method set
        // again below.
        api->easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        api->easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (method != "GET" && method != "POST")
        api->easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    const CURLcode code = api->easy_perform(handle);
    api->easy_cleanup(handle);
    if (answer) *answer = received;
    if (code != CURLE_OK) return false;
    rt::JsonDocumentPtr document = rt::jsonParse(received);
    return document && !(document->root().isObject() && document->root().member("error"));
}

bool StandinProvider::addFault(const std::string& faultJson) const {
    return admin("POST", "faults", faultJson);
}

bool StandinProvider::clearFaults() const {
    return admin("DELETE", "faults");
}

// Returns -1 when the count could not be had, so that a failed query is not taken for 0 requests.
int StandinProvider::requestCount(const std::string& op) const {
    std::string answer;
    if (!admin("GET", "requests?op=" + op, "", &answer)) return -1;
    rt::JsonDocumentPtr document = rt::jsonParse(answer);
    return document && document->root().isArray() ? static_cast<int>(document->root().size()) : -1;
}

}  // namespace kvtest
