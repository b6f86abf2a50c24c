#include "client/config/proxy_auto_config.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pacparser.h>  // function types only; the library is opened at run time
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/file_io.h"
#include "foundation/logger.h"
#include "foundation/url_helpers.h"
#include "platform/dynlib.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/utf16.h"
#include "transport/curl_get.h"
#include "transport/curl_records.h"

namespace kv::client {

std::string encodePacAnswer(char status, const std::string& rule,
                            const std::vector<std::string>& messages) {
    std::string out(1, status);
    out += rule;
    out.push_back('\0');
    for (const std::string& m : messages) out += m + '\0';
    return out;
}

PacAnswer decodePacAnswer(const std::string& data) {
    PacAnswer answer;
    // The terminator of the rule comes after the status byte, whatever that byte is.
    const size_t end = data.empty() ? std::string::npos : data.find('\0', 1);
    if (end == std::string::npos) return answer;
    answer.status = data[0];
    answer.rule = data.substr(1, end - 1);
    for (size_t pos = end + 1; pos < data.size();) {
        const size_t next = data.find('\0', pos);
        if (next == std::string::npos) break;
        answer.messages.push_back(data.substr(pos, next - pos));
        pos = next + 1;
    }
    return answer;
}

namespace {

constexpr const char* kSource = "ProxyAutoConfig";
constexpr rlim_t kChildMemoryBytes = rlim_t{1} << 31;
constexpr size_t kMaxAnswerBytes = 1 << 20;
// A URL and its host; longer requests get no rule.
constexpr size_t kMaxRequestBytes = 1 << 20;

struct PacApi {
    decltype(&pacparser_set_error_printer) setErrorPrinter = nullptr;
    decltype(&pacparser_enable_microsoft_extensions) enableMicrosoftExtensions = nullptr;
    decltype(&pacparser_init) init = nullptr;
    decltype(&pacparser_version) version = nullptr;
    decltype(&pacparser_parse_pac_string) parsePacString = nullptr;
    decltype(&pacparser_setmyip) setMyIp = nullptr;
    decltype(&pacparser_find_proxy) findProxy = nullptr;
    decltype(&pacparser_cleanup) cleanup = nullptr;
};

struct PacState {
    void* library = nullptr;
    std::string scriptCache;
    std::string myIp;
    PacApi api;
    std::string pathOverride;
    int64_t parseCount = 0;
    int64_t setMyIpCount = 0;
    int64_t timeoutMs = kPacTimeoutMs;
    std::vector<std::string>* childMessages = nullptr;  // set in an evaluating child only
};

PacState& pac() {
    static PacState state;
    return state;
}

void log(int64_t level, std::string_view proc, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, proc, kSource, line, text);
}

std::string libraryPath() {
    if (!pac().pathOverride.empty()) return pac().pathOverride;
    const std::string beside = rt::executableFolder() + "../lib/libpacparser.so.1";
    return rt::fileSize(beside) >= 0 ? beside : "libpacparser.so.1";
}

template <typename F>
void bind(void* library, F& slot, const char* name) {
    slot = reinterpret_cast<F>(rt::findSymbol(library, name));
}

// True when every function but the optional error printer was found.
bool bindAll(void* library, PacApi& api) {
    bind(library, api.setErrorPrinter, "pacparser_set_error_printer");
    bind(library, api.enableMicrosoftExtensions, "pacparser_enable_microsoft_extensions");
    bind(library, api.init, "pacparser_init");
    bind(library, api.version, "pacparser_version");
    bind(library, api.parsePacString, "pacparser_parse_pac_string");
    bind(library, api.setMyIp, "pacparser_setmyip");
    bind(library, api.findProxy, "pacparser_find_proxy");
    bind(library, api.cleanup, "pacparser_cleanup");
    return api.enableMicrosoftExtensions && api.init && api.version && api.parsePacString &&
           api.setMyIp && api.findProxy && api.cleanup;
}

void stopEvaluator();

// Closes a library whose set-up failed, so that the next call tries a fresh load.
void dropLibrary(bool initialised) {
    PacState& s = pac();
    stopEvaluator();
    if (initialised && s.api.cleanup) s.api.cleanup();
    if (s.library) dlclose(s.library);
    s.library = nullptr;
    s.api = PacApi{};
    s.scriptCache.clear();
}

bool isLocalFile(const std::string& location) {
    return location.starts_with("\\\\") ||
           (location.size() >= 3 && location.compare(1, 2, ":\\") == 0) ||
           location.starts_with("/") || location.starts_with("./") || location.starts_with("../");
}

std::string readPacFile(const std::string& location) {
    const int64_t size = rt::fileSize(location);
    if (size > kMaxPacScriptBytes) {
        log(kLogWarn, "pac_GetPacFileContent", logTag(169),
            "PAC file [" + location + "] is larger than " + std::to_string(kMaxPacScriptBytes) +
                " bytes; ignored");
        return "";
    }
    return LoadTextFile(location);
}

std::string downloadPac(const std::string& location) {
    if (location.starts_with("http://"))
        log(kLogWarn, "pac_GetPacFileContent", logTag(173),
            "PAC file is loaded without TLS from [" + location + "]");
    // Certificates are checked: the script decides where all traffic and the proxy
    // credentials go.
    CurlContext* context = CURL_NewContext("", "", "", nullptr, 0);
    if (!context) return "";
    std::string script = CURL_Get(location, context);
    freeCurlContext(context);
    if (static_cast<int64_t>(script.size()) > kMaxPacScriptBytes) {
        log(kLogWarn, "pac_GetPacFileContent", logTag(173),
            "PAC file from [" + location + "] is larger than " +
                std::to_string(kMaxPacScriptBytes) + " bytes; ignored");
        return "";
    }
    return script;
}

// Replaces every `from` at or after `pos` (text put in is not searched again).
void replaceAllFrom(std::string& text, size_t pos, std::string_view from, std::string_view to) {
    for (pos = text.find(from, pos); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

size_t utf8Length(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Frames on the evaluator's socket: a 4-byte length (host order: both ends are this program)
// and that many bytes.
bool writeAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeFrame(int fd, const std::string& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += payload;
    return writeAll(fd, frame);
}

// Reads exactly `size` bytes; without a deadline (the evaluator's side) it waits as long as the
// client is there.
enum class ReadResult { ok, closed, late };

// The other side usually answers within tens of microseconds, and a processor that went to sleep
// meanwhile takes longer than that to wake again (on virtual machines above all: a round trip
// cost 4 times the evaluation itself). So a read looks for bytes this long before it blocks.
constexpr auto kLookBeforeBlocking = std::chrono::microseconds(200);
constexpr ssize_t kNothingYet = -1;
constexpr ssize_t kReadFailed = -2;

// What arrives within kLookBeforeBlocking: the bytes read, 0 when the other side closed,
// kNothingYet or kReadFailed.
ssize_t readSoon(int fd, char* data, size_t size) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeBlocking;
    do {
        const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kReadFailed;
        __builtin_ia32_pause();
    } while (std::chrono::steady_clock::now() < until);
    return kNothingYet;
}

ReadResult readExactly(int fd, char* data, size_t size,
                       const std::chrono::steady_clock::time_point* deadline) {
    for (size_t done = 0; done < size;) {
        const ssize_t soon = readSoon(fd, data + done, size - done);
        if (soon > 0) {
            done += static_cast<size_t>(soon);
            continue;
        }
        if (soon != kNothingYet) return ReadResult::closed;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ReadResult::late;
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return ReadResult::closed;
            if (ready == 0) return ReadResult::late;
        }
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ReadResult::closed;
        done += static_cast<size_t>(n);
    }
    return ReadResult::ok;
}

// A frame of at most `limit` bytes; a longer one counts as a closed channel.
ReadResult readFrame(int fd, std::string& payload, size_t limit,
                     const std::chrono::steady_clock::time_point* deadline) {
    uint32_t length = 0;
    ReadResult r = readExactly(fd, reinterpret_cast<char*>(&length), sizeof length, deadline);
    if (r != ReadResult::ok) return r;
    if (length > limit) return ReadResult::closed;
    payload.assign(length, '\0');
    return readExactly(fd, payload.data(), length, deadline);
}

// Closes every descriptor but the standard ones and `keep`, so that a long-lived evaluator holds
// no connection or file of the client open.
void closeOtherDescriptors(int keep) {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

// Evaluator side: parse, answer 'K' or 'P', then one answer frame per request frame
// ("url NUL host") until the client closes the socket or goes away.
[[noreturn]] void serveEvaluations(int fd, const std::string& script) {
    PacState& s = pac();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    closeOtherDescriptors(fd);
    std::vector<std::string> messages;
    s.childMessages = &messages;
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit memory{kChildMemoryBytes, kChildMemoryBytes};
    setrlimit(RLIMIT_AS, &memory);
#endif
    const bool parsed = s.api.parsePacString(script.c_str()) != 0;
    if (parsed) s.api.setMyIp(s.myIp.c_str());
    if (!writeFrame(fd, encodePacAnswer(parsed ? 'K' : 'P', "", messages)) || !parsed) _exit(0);
    for (std::string request;;) {
        if (readFrame(fd, request, kMaxRequestBytes, nullptr) != ReadResult::ok) _exit(0);
        const size_t nul = request.find('\0');
        if (nul == std::string::npos) _exit(0);
        messages.clear();
        const char* rule = s.api.findProxy(request.c_str(), request.c_str() + nul + 1);
        std::string answer =
            rule ? encodePacAnswer('R', rule, messages) : encodePacAnswer('N', "", messages);
        // An answer the client would refuse ends the evaluator: the client then sees it crash.
        if (answer.size() > kMaxAnswerBytes || !writeFrame(fd, answer)) _exit(0);
    }
}

// The evaluator child of the parsed script: one process per script, kept between evaluations
// and replaced when it overruns the time limit, dies or the script changes. A script that never
// ends or brings the evaluator down costs a bounded wait instead of the client.
class Evaluator {
  public:
    ~Evaluator() { stop(); }

    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // Forks the evaluator for `script` and waits for its parse.
    PacAnswer start(const std::string& script) {
        stop();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            serveEvaluations(fds[1], script);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return {};
        }
        pid_ = pid;
        fd_ = fds[0];
        PacAnswer answer = exchange(nullptr);
        if (answer.status != 'K') stop();
        return answer;
    }

    PacAnswer evaluate(const std::string& url, const std::string& host) {
        std::string request = url;
        request.push_back('\0');
        request += host;
        if (request.size() > kMaxRequestBytes) return PacAnswer{'N', "", {}};
        PacAnswer answer = exchange(&request);
        if (answer.status == 'T' || answer.status == 'C') stop();
        return answer;
    }

    // True when the evaluator ended on its own since the last request (then it is reaped).
    bool endedOnItsOwn() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        stop();
        return true;
    }

    void stop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

  private:
    PacAnswer exchange(const std::string* request) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(pac().timeoutMs);
        if (request && !writeFrame(fd_, *request)) return {};
        std::string data;
        switch (readFrame(fd_, data, kMaxAnswerBytes, &deadline)) {
            case ReadResult::ok:
                return decodePacAnswer(data);
            case ReadResult::late:
                return PacAnswer{'T', "", {}};
            case ReadResult::closed:
                break;
        }
        return {};
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

Evaluator& evaluator() {
    static Evaluator instance;
    return instance;
}

void stopEvaluator() {
    evaluator().stop();
}

std::string failDirect(std::string_view proc, int line, const std::string& text) {
    log(kLogCrit, proc, line, text);
    pac_FreePacLib();
    return "DIRECT";
}

void logScriptMessages(const PacAnswer& answer) {
    for (const std::string& message : answer.messages)
        log(kLogCrit, "pac_ErrorPrinter", logTag(86), "PAC Parser Error: " + message);
}

// The evaluator overran its time, went away or refused the script.
std::string failEvaluation(char status) {
    switch (status) {
        case 'T':
            return failDirect("GetProxyAutoConfig", logTag(218),
                              "PAC script did not finish within " +
                                  std::to_string(pac().timeoutMs) +
                                  " ms. Use fallback with DIRECT.");
        case 'P':
            return failDirect("GetProxyAutoConfig", logTag(218),
                              "Unable to parse pac file. Script evaluation returned with error. "
                              "Use fallback with DIRECT.");
        default:
            return failDirect("GetProxyAutoConfig", logTag(218),
                              "PAC script evaluation ended abnormally. Use fallback with DIRECT.");
    }
}

}  // namespace

int pac_ErrorPrinter(const char* format, va_list arguments) {
    std::string text = format ? format : "";
    if (text.starts_with("JSERROR: %s:%d:")) {
        // The library's script-error format: script name, line number, message.
        const char* name = va_arg(arguments, const char*);
        (void)va_arg(arguments, int);
        const char* message = va_arg(arguments, const char*);
        replaceAllFrom(text, 0, "%d", "0");
        size_t after = text.find("%s");
        if (name) text.replace(after, 2, name);
        after += name ? std::strlen(name) : 2;
        if (message) replaceAllFrom(text, after, "%s", message);
    }
    if (pac().childMessages)
        pac().childMessages->push_back(text);
    else
        log(kLogCrit, "pac_ErrorPrinter", logTag(86), "PAC Parser Error: " + text);
    return static_cast<int>(utf8Length(text));
}

bool pac_InitPacLib() {
    PacState& s = pac();
    if (s.library) return true;
    const std::string path = libraryPath();
    log(kLogInfo, "pac_InitPacLib", logTag(112), "Use Mac pacparser version from " + path);
    s.scriptCache.clear();
    s.library = rt::openLibrary(path);
    if (!s.library) {
        log(kLogCrit, "pac_InitPacLib", logTag(119), "Can not open " + path);
        return false;
    }
    if (!bindAll(s.library, s.api)) {
        log(kLogCrit, "pac_InitPacLib", logTag(140), "Can not initialize " + path);
        dropLibrary(false);
        return false;
    }
    if (s.api.setErrorPrinter) s.api.setErrorPrinter(pac_ErrorPrinter);
    s.api.enableMicrosoftExtensions();
    if (s.api.init() != 1) {
        log(kLogCrit, "pac_InitPacLib", logTag(140), "Can not initialize " + path);
        dropLibrary(false);
        return false;
    }
    const char* version = s.api.version();
    log(kLogInfo, "pac_InitPacLib", logTag(145),
        std::string("Initialized PAC parser version ") + (version ? version : ""));
    return true;
}

void pac_FreePacLib() {
    PacState& s = pac();
    if (s.library) {
        dropLibrary(true);
        log(kLogInfo, "pac_FreePacLib", logTag(155), "Uninitialize PAC parser (free handles)");
    }
    s.scriptCache.clear();
    s.library = nullptr;
}

bool isPacAvailable() {
    if (!pac_InitPacLib()) return false;
    pac_FreePacLib();
    return true;
}

std::string pac_GetPacFileContent(const std::string& location) {
    std::string script;
    if (isLocalFile(location)) {
        log(kLogVerb, "pac_GetPacFileContent", logTag(169),
            "Try loading pac from file [" + location + "]");
        script = readPacFile(location);
    } else {
        log(kLogVerb, "pac_GetPacFileContent", logTag(173),
            "Try loading pac from URL [" + location + "]");
        script = downloadPac(location);
    }
    log(kLogVerb, "pac_GetPacFileContent", logTag(181),
        "PAC file content (first 35 characters) [" + std::string(rt::firstCodePoints(script, 35)) +
            "]");
    return script;
}

std::string GetOwnIPAddress() {
    std::string host;
    if (!rt::hostName(&host)) return "0.0.0.0";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return "0.0.0.0";
    std::string result = "0.0.0.0";
    for (addrinfo* a = list; a; a = a->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (std::string(text) != "127.0.0.1") {
            result = text;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

std::string GetProxyAutoConfig(const std::string& location, const std::string& url) {
    const std::string script = pac_GetPacFileContent(location);
    if (script.empty()) {
        log(kLogWarn, "GetProxyAutoConfig", logTag(203),
            "No valid PAC file content found! Use fallback with DIRECT.");
        return "DIRECT";
    }
    const std::string host = getUrlPart(url, "/WS/");
    // A new script starts from a fresh evaluator: otherwise functions of the previous script
    // (FindProxyForURL above all) would stay defined when the new one lacks them.
    if (!pac().scriptCache.empty() && script != pac().scriptCache) pac_FreePacLib();
    if (!pac_InitPacLib()) {
        log(kLogCrit, "GetProxyAutoConfig", logTag(210),
            "Unable to init pacparser. Use fallback with DIRECT.");
        return "DIRECT";
    }
    PacState& s = pac();
    // An evaluator that went away between two calls is started again for the same script.
    if (evaluator().endedOnItsOwn() || !evaluator().running()) s.scriptCache.clear();
    const bool cached = script == s.scriptCache;
    if (cached) {
        log(kLogVerb, "GetProxyAutoConfig", logTag(229),
            "Re-use existing and parsed PAC-file code.");
    } else {
        log(kLogInfo, "GetProxyAutoConfig", logTag(215), "Parsing PAC file content.");
        if (s.myIp.empty()) s.myIp = GetOwnIPAddress();
        PacAnswer parsed = evaluator().start(script);
        logScriptMessages(parsed);
        if (parsed.status != 'K') return failEvaluation(parsed.status);
        ++s.parseCount;
        ++s.setMyIpCount;
        s.scriptCache = script;
    }
    const PacAnswer answer = evaluator().evaluate(url, host);
    logScriptMessages(answer);
    if (answer.status == 'T' || answer.status == 'C') return failEvaluation(answer.status);
    log(kLogVerb, "GetProxyAutoConfig", logTag(233),
        "Parse PAC for URL [" + url + "] and Host [" + host + "]");
    if (answer.status != 'R')
        return failDirect(
            "GetProxyAutoConfig", logTag(238),
            "PAC file execution returned no valid pointer! Use fallback with DIRECT.");
    log(kLogVerb, "GetProxyAutoConfig", logTag(245),
        "PAC file execution returned the following rule: [" + answer.rule + "]");
    return answer.rule;
}

#ifdef KV_TEST_HOOKS
void setPacLibraryPathForTesting(const std::string& path) {
    pac().pathOverride = path;
}

int64_t pacParseCountForTesting() {
    return pac().parseCount;
}

int64_t pacSetMyIpCountForTesting() {
    return pac().setMyIpCount;
}

void setPacTimeoutMsForTesting(int64_t milliseconds) {
    pac().timeoutMs = milliseconds > 0 ? milliseconds : kPacTimeoutMs;
}

int pacEvaluatorPidForTesting() {
    return evaluator().pid();
}
#endif

}  // namespace kv::client
