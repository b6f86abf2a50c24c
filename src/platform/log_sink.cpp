/*
 * Forwards log lines through one process-wide atomic function pointer.
 */
#include "platform/log_sink.h"

#include <atomic>

namespace rt {
namespace {

std::atomic<LogSink> gSink{nullptr};

}  // namespace

void setLogSink(LogSink sink) {
    gSink.store(sink, std::memory_order_release);
}

void platformLog(int level, std::string_view text) {
    // Loaded once, so the pointer tested is the one called.
    if (LogSink sink = gSink.load(std::memory_order_acquire)) sink(level, text);
}

}  // namespace rt
