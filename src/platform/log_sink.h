// Where the platform layer's few log lines go. The logger lives one layer up (foundation), so
// platform code never calls it; the layer above installs a sink at start instead
// (kv::installPlatformLogSink). Lines logged before a sink is installed, or in a program that
// installs none, are dropped. Any thread may log; installing is meant for the start of a program.
#pragma once

#include <string_view>

namespace rt {

// The levels the platform layer logs at; the same numbers as the foundation logger's.
enum PlatformLogLevel : int { kPlatformLogCritical = 1, kPlatformLogWarning = 2 };

using LogSink = void (*)(int level, std::string_view text);

// Installs `sink` (nullptr drops every line again).
void setLogSink(LogSink sink);

// Hands `text` to the installed sink, if any.
void platformLog(int level, std::string_view text);

}  // namespace rt
