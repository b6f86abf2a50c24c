/*
 * Supplies the time from the system clock or from an installed source, with the other readings
 * built on nowMicros and localTime. The atomic flag spares the normal path the lock; the source
 * itself is touched only under it.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <mutex>

#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"

namespace rt {
namespace {

rt::ForkSafeMutex& sourceMutex() {
    static rt::NeverDestroyed<rt::ForkSafeMutex> m;
    return *m;
}
TimeSource& source() {
    static NeverDestroyed<TimeSource> s;
    return *s;
}
std::atomic<bool> hasSource{false};

int64_t systemMicros() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

int64_t nowMicros() {
    if (hasSource.load(std::memory_order_acquire)) {
        std::lock_guard lock(sourceMutex());
        // Checked again because the source may have been removed between the flag test and the
        // lock. It runs with the lock held, so it must not call back into nowMicros or
        // setTimeSource.
        if (source()) return source()();
    }
    return systemMicros();
}

int64_t elapsedMs() {
    // Whole seconds only: a first reading at 10.9 s gives 900, and one at 12.25 s gives 2250.
    static const int64_t firstSeconds = nowMicros() / 1000000;
    const int64_t now = nowMicros();
    return (now / 1000000 - firstSeconds) * 1000 + (now % 1000000) / 1000;
}

std::tm localTime(int64_t epochSeconds) {
    std::tm tm{};
    const time_t t = static_cast<time_t>(epochSeconds);
    localtime_r(&t, &tm);
    return tm;
}

std::tm localNow() {
    return localTime(nowMicros() / 1000000);
}

long utcOffsetSeconds(int64_t epochSeconds) {
    return localTime(epochSeconds).tm_gmtoff;
}

void setTimeSource(TimeSource s) {
    std::lock_guard lock(sourceMutex());
    source() = std::move(s);
    hasSource.store(static_cast<bool>(source()), std::memory_order_release);
}

}  // namespace rt
