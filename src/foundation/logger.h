// The deliverable's logger: one line per message, appended to the file the host sets.
//
// Line format: "YYYY-MM-DD hh:mm:ss-CCCC [PID]:[THREAD]: LEVEL: text" where CCCC is the
// elapsed-milliseconds counter modulo 2048 and ":[THREAD]" is left out for unnamed threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fork_safe_mutex.h"

namespace kv {

enum LogLevel : int {
    kLogNone = 0,
    kLogCrit = 1,
    kLogWarn = 2,
    kLogInfo = 3,
    kLogFlow = 4,
    kLogVerb = 5
};

using LogLineCallback = void (*)(const std::string& line);

struct LogSettings {
    std::atomic<bool> initialised{false};
    // guards the file append and filePath
    rt::ForkSafeMutex mutex{rt::ForkSafeMutex::kHeldBriefly, rt::ForkSafeMutex::kRecursive};
    std::atomic<int64_t> level{0};
    std::string filePath;  // guarded by mutex
    LogLineCallback lineCallback = nullptr;
    const char* levelNames[6] = {"", "", "", "", "", ""};
};

// Operations on a given record.
int InitLogger(LogSettings* record, int64_t level, const std::string& path, bool append);
int WriteLogLine(LogSettings* record, int64_t level, std::string_view text);
int IsLoggerLevelEnabled(const LogSettings* record, int64_t level);
int SetLoggerLevel(LogSettings* record, int32_t level);
int SetLoggerFilePath(LogSettings* record, const std::string& path);
int SetLoggerCallback(LogSettings* record, LogLineCallback callback);
int appendLineToFile(std::string_view line, const std::string& path, rt::ForkSafeMutex* mutex);

// The line as written to the file (without the line feed), for a given level and text.
std::string formatLogLine(const LogSettings& record, int64_t level, std::string_view text);

// Operations on this deliverable's shared record, set up on first use.
int LogMessage(int64_t level, std::string_view text);
int IsLogLevelEnabled(int64_t level);
int SetLogLevel(int64_t level);
int SetLogFilePath(const std::string& path);

// Routes the platform layer's log lines (platform/log_sink.h) into this deliverable's logger.
// Programs call it once at start.
void installPlatformLogSink();

// Composes "proc(file:line): message" and logs it.
//
// `file` is the source tag of the component that logs (a constant per module, such as kSource or
// "kessvoSdk"), and `line` is one of two things, never a number made up on the spot:
//   - __LINE__, the line of the call, for every new log call;
//   - logTag(N), a stable tag: a number that this log line has always carried and that readers
//     of the log (support instructions, scripts, tests) look for, so it stays when the code
//     around it moves. logTag marks it as such; it is no line of any file.
// 0 stands for "no position" where a caller logs without a prefix. The house check refuses any
// other literal number in the line argument of a log call or of a function that passes it on.
int LogAt(int64_t level, std::string_view proc, std::string_view file, int line,
          std::string_view message);

// A log line's stable tag (see LogAt).
constexpr int logTag(int number) {
    return number;
}

}  // namespace kv

// Logs `message` with the calling procedure's name, the source name and line given; the message
// expression is evaluated only when the level is enabled.
#define KV_LOG(level, file, line, message)                                                     \
    do {                                                                                       \
        if (::kv::IsLogLevelEnabled(level)) ::kv::LogAt(level, __func__, file, line, message); \
    } while (0)
