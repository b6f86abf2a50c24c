// Wall clock and elapsed-time counter, with a replaceable time source for tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace rt {

// Microseconds since the Unix epoch, from the active time source.
int64_t nowMicros();

// Milliseconds since the first reading of this counter in the process:
// (seconds - first seconds) * 1000 + microseconds / 1000.
int64_t elapsedMs();

// The current local time broken down (localtime_r of the active time source).
std::tm localNow();

// Broken-down local time of a given epoch second.
std::tm localTime(int64_t epochSeconds);

// Offset of local time from UTC in seconds at the given epoch second.
long utcOffsetSeconds(int64_t epochSeconds);

// Tests install a fixed or stepping time source; nullptr restores the system clock.
using TimeSource = std::function<int64_t()>;  // returns microseconds since the epoch
void setTimeSource(TimeSource source);

}  // namespace rt
