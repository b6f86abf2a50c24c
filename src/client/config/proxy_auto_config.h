// Proxy auto-configuration: the rule a PAC script gives for one URL, evaluated by pacparser,
// which is opened at run time. Every failure gives the rule "DIRECT". The library and the last
// parsed script are kept between evaluations (main thread only, no lock). The script is parsed and
// run only in an evaluator child forked from the loaded library, one per script, kept between
// evaluations: requests and answers travel as length-prefixed frames over a socket, each call
// bounded by kPacTimeoutMs. An evaluator that overruns the time limit, dies or sends a frame
// larger than 1 MiB is killed and the call's rule is "DIRECT"; the next call starts a new one, so
// a hostile script can neither hang nor crash the client.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

// A script's evaluation for one URL that takes longer is abandoned (the rule is "DIRECT").
inline constexpr int64_t kPacTimeoutMs = 5000;

// Scripts larger than this are refused (treated as unreadable, so the rule is "DIRECT").
inline constexpr int64_t kMaxPacScriptBytes = 1 << 20;

// Loads and initialises pacparser unless it is loaded already. True when ready.
bool pac_InitPacLib();

// Cleans up and unloads the library when loaded; always forgets the parsed script.
void pac_FreePacLib();

// Whether the library can be loaded and initialised; it is unloaded again after a true answer.
bool isPacAvailable();

// The script at a file path (absolute, "./", "../", "\\\\", "X:\\") or a URL (anything else);
// "" when it cannot be read, is empty or is larger than kMaxPacScriptBytes.
std::string pac_GetPacFileContent(const std::string& location);

// The host's first IPv4 address other than 127.0.0.1 as dotted decimal; "0.0.0.0" when none.
std::string GetOwnIPAddress();

// The rule text the script at `location` gives for `url`, untrimmed; "DIRECT" on every failure.
std::string GetProxyAutoConfig(const std::string& location, const std::string& url);

// What the evaluator answered for one request, as the client reads it from the answer frame.
struct PacAnswer {
    char status = 'C';  // 'R' rule, 'N' no rule, 'P' parse failed, 'T' time-out, 'C' crashed
    std::string rule;
    std::vector<std::string> messages;  // the library's error messages, already formatted
};

// An answer frame: the status byte, the rule, a zero byte, then each message followed by one.
std::string encodePacAnswer(char status, const std::string& rule,
                            const std::vector<std::string>& messages);
// The frame read back; a frame without its zero byte reads as a crash ('C'), and a message
// without its zero byte is dropped.
PacAnswer decodePacAnswer(const std::string& data);

// The error callback handed to pacparser: logs the library's message. Returns its length.
int pac_ErrorPrinter(const char* format, va_list arguments);

#ifdef KV_TEST_HOOKS
// Test hooks: the library path to open instead of the usual one ("" restores the default), and
// how often the script was parsed and the own address set since the process started.
void setPacLibraryPathForTesting(const std::string& path);
int64_t pacParseCountForTesting();
int64_t pacSetMyIpCountForTesting();
// The evaluation time limit (0 or less restores kPacTimeoutMs).
void setPacTimeoutMsForTesting(int64_t milliseconds);
// The process id of the running evaluator child, or -1.
int pacEvaluatorPidForTesting();
#endif

}  // namespace kv::client
