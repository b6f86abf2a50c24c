/*
 * Formats log lines and hands them to a callback and a file, filtered by level. The functions
 * taking a record work on the caller's settings; the shorter ones use a single process-wide record
 * that is set up on first use. A message is filtered, formatted, given to the callback and then
 * appended to the file, which is opened and closed for each line. The record's mutex protects the
 * file path and keeps writes through the same record apart.
 */
#include "foundation/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/clock.h"
#include "platform/date_mask.h"
#include "platform/file.h"
#include "platform/log_sink.h"
#include "platform/never_destroyed.h"
#include "platform/standard_numbers.h"

namespace kv {
namespace {

// The record has no destructor run at exit, so code that logs during static destruction still
// finds it.
LogSettings& sharedRecord() {
    static rt::NeverDestroyed<LogSettings> record;
    return *record;
}

LogSettings& ensureLogger() {
    static std::once_flag once;
    // Starts at level 0 without a file. Concurrent first callers wait here until the record is
    // ready.
    std::call_once(once, [] { InitLogger(&sharedRecord(), 0, "", true); });
    return sharedRecord();
}

bool validLevel(int64_t level) {
    return level >= 0 && level <= 5;
}

}  // namespace

int InitLogger(LogSettings* record, int64_t level, const std::string& path, bool append) {
    if (!record) return kSdkInvalidParameter;
    // A second call is refused, so the level, path and names of a record in use are not reset.
    if (record->initialised) return kSdkInternalError;
    if (!validLevel(level)) return kSdkInvalidParameter;
    record->level = level;
    if (!append && !path.empty()) {
        // Only a regular file with content is removed; a device or pipe named as log target stays.
        // The file comes back with the first line written.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            ::unlink(path.c_str());
    }
    static const char* const kNames[6] = {"", "CRIT", "WARN", "INFO", "FLOW", "VERB"};
    for (int i = 0; i < 6; ++i) record->levelNames[i] = kNames[i];
    record->filePath = path;
    record->initialised = true;
    return 0;
}

std::string formatLogLine(const LogSettings& record, int64_t level, std::string_view text) {
    std::string line = rt::formatDate("%yyyy-%mm-%dd %hh:%ii:%ss-", rt::localNow());
    char counter[8];
    // The mask keeps the value between 0 and 2047, so it always fits four digits: 2050 ms prints
    // as 0002. It helps to order nearby lines and is not the fraction of the second.
    std::snprintf(counter, sizeof counter, "%04d", static_cast<int>(rt::elapsedMs() & 2047));
    line += counter;
    line += " [";
    line += std::to_string(::getpid());
    line += ']';
    const std::string& thread = currentThreadState().threadName;
    if (!thread.empty()) {
        line += ":[";
        line += thread;
        line += ']';
    }
    line += ": ";
    line += (level >= 0 && level <= 5) ? record.levelNames[level] : "";
    line += ": ";
    line += text;
    return line;
}

int WriteLogLine(LogSettings* record, int64_t level, std::string_view text) {
    if (!record || !record->initialised) return kSdkInternalError;
    // Smaller numbers are more urgent, and level 0 passes at every setting.
    if (level > record->level.load()) return 0;
    const std::string line = formatLogLine(*record, level, text);
    // Called without the mutex held, so the callback may change the file path. It also runs when
    // no file is set.
    if (record->lineCallback) record->lineCallback(line);
    std::string path;
    {
        // The path is copied in this short scope because appendLineToFile locks the same mutex
        // itself; keeping it locked would block the thread on itself.
        std::lock_guard lock(record->mutex);
        path = record->filePath;
    }
    if (path.empty()) return 0;
    return appendLineToFile(line, path, &record->mutex);
}

int IsLoggerLevelEnabled(const LogSettings* record, int64_t level) {
    if (!record || !record->initialised) return 0;
    return level <= record->level.load() ? 1 : 0;
}

int SetLoggerLevel(LogSettings* record, int32_t level) {
    if (!record || !record->initialised) return kSdkInternalError;
    if (!validLevel(level)) return kSdkInvalidParameter;
    // Written before the change, so the old level decides whether this message appears. The range
    // check above must come first, as level indexes levelNames.
    WriteLogLine(record, kLogInfo,
                 std::string("Changing log level to ") + record->levelNames[level]);
    record->level = level;
    return 0;
}

int SetLoggerFilePath(LogSettings* record, const std::string& path) {
    if (!record || !record->initialised) return kSdkInternalError;
    std::lock_guard lock(record->mutex);
    record->filePath = path;
    return 0;
}

int SetLoggerCallback(LogSettings* record, LogLineCallback callback) {
    if (!record || !record->initialised) return kSdkInternalError;
    record->lineCallback = callback;
    return 0;
}

int appendLineToFile(std::string_view line, const std::string& path, rt::ForkSafeMutex* mutex) {
    if (path.empty()) return kSdkInvalidParameter;
    // Owns nothing until a mutex is given, so without one the function runs unlocked.
    std::unique_lock<rt::ForkSafeMutex> lock;
    if (mutex) lock = std::unique_lock(*mutex);
    // O_APPEND puts every line at the end of the file as it is at the moment of writing, so lines
    // of other loggers and other processes never overwrite each other. Log files are private.
    const int fd = rt::aboveStandardNumbers(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd < 0) return kSdkFileNotOpened;
    // Text and line end go out in one buffer, so that another process's line does not normally
    // land between them.
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer += '\n';
    const bool written = rt::writeAll(fd, buffer.data(), buffer.size());
    // Closed in its own statement, so the descriptor is released even when writing failed.
    const bool closed = ::close(fd) == 0;
    return written && closed ? kSdkOk : kSdkFileNotOpened;
}

int LogMessage(int64_t level, std::string_view text) {
    return WriteLogLine(&ensureLogger(), level, text);
}

void installPlatformLogSink() {
    rt::setLogSink([](int level, std::string_view text) { LogMessage(level, text); });
}

int IsLogLevelEnabled(int64_t level) {
    return IsLoggerLevelEnabled(&ensureLogger(), level);
}

int SetLogLevel(int64_t level) {
    // Checked at 64 bits before the narrowing below; otherwise 4294967298 would turn into the
    // valid level 2.
    if (!validLevel(level)) {
        ensureLogger();
        return kSdkInvalidParameter;
    }
    return SetLoggerLevel(&ensureLogger(), static_cast<int32_t>(level));
}

int SetLogFilePath(const std::string& path) {
    return SetLoggerFilePath(&ensureLogger(), path);
}

int LogAt(int64_t level, std::string_view proc, std::string_view file, int line,
          std::string_view message) {
    std::string text;
    // The 16 extra characters cover five of punctuation and up to eleven for the line number.
    text.reserve(proc.size() + file.size() + message.size() + 16);
    text.append(proc)
        .append("(")
        .append(file)
        .append(":")
        .append(std::to_string(line))
        .append("): ");
    text.append(message);
    return LogMessage(level, text);
}

}  // namespace kv
