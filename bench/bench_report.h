// How every benchmark reports: the figure measured against its reference in the same run, the
// ratio, the goal it is held to, "met" or "not met", and the peak resident memory.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kvbench {

// Peak resident set of this process so far, in MiB.
inline double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Peak resident set of the children waited for so far (the largest one), in MiB.
inline double childrenPeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

enum class Goal {
    atMost,   // the ratio must not exceed the goal (times against a reference, growth)
    atLeast,  // the ratio must reach the goal (share of a reference speed)
};

// Prints one result line and returns whether the goal is met:
//   GOAL <name>: <ratio>x <what> (goal <= 2.0x): met, peak RSS 12.3 MiB
inline bool reportGoal(const std::string& name, double ratio, Goal kind, double goal,
                       const std::string& what, double peakMiB) {
    const bool met = kind == Goal::atMost ? ratio <= goal : ratio >= goal;
    std::printf("GOAL %s: %.2fx %s (goal %s %.2fx): %s, peak RSS %.1f MiB\n", name.c_str(), ratio,
                what.c_str(), kind == Goal::atMost ? "<=" : ">=", goal, met ? "met" : "not met",
                peakMiB);
    std::fflush(stdout);
    return met;
}

// A goal on an absolute figure (milliseconds, MiB) rather than a ratio.
inline bool reportLimit(const std::string& name, double value, const std::string& unit,
                        double limit, double peakMiB) {
    const bool met = value < limit;
    std::printf("GOAL %s: %.2f %s (goal < %.2f %s): %s, peak RSS %.1f MiB\n", name.c_str(), value,
                unit.c_str(), limit, unit.c_str(), met ? "met" : "not met", peakMiB);
    std::fflush(stdout);
    return met;
}

// The smallest, middle and largest of the figures of a benchmark's rounds, such as the ratios of
// alternating rounds (each round measures both sides, so a spell of load on a shared machine falls
// on one round, not on one side).
struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> figures) {
    Spread s;
    if (figures.empty()) return s;
    std::sort(figures.begin(), figures.end());
    s.min = figures.front();
    s.max = figures.back();
    const size_t n = figures.size();
    s.median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    return s;
}

// A goal held by the median of alternating rounds; min and max are printed beside it:
//   GOAL <name>: 0.45x <what> (min 0.41, max 0.52 of 5 rounds) (goal <= 0.50x): met, ...
inline bool reportSpreadGoal(const std::string& name, const std::vector<double>& ratios, Goal kind,
                             double goal, const std::string& what, double peakMiB) {
    const Spread s = spreadOf(ratios);
    const bool met =
        !ratios.empty() && (kind == Goal::atMost ? s.median <= goal : s.median >= goal);
    std::printf(
        "GOAL %s: %.2fx %s (min %.2f, max %.2f of %zu rounds) (goal %s %.2fx): %s, "
        "peak RSS %.1f MiB\n",
        name.c_str(), s.median, what.c_str(), s.min, s.max, ratios.size(),
        kind == Goal::atMost ? "<=" : ">=", goal, met ? "met" : "not met", peakMiB);
    std::fflush(stdout);
    return met;
}

}  // namespace kvbench
