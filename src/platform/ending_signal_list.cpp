/*
 * Passes paths on to the add and forget functions a program installs, through two atomic pointers
 * that stay null until then.
 */
#include "platform/ending_signal_list.h"

#include <atomic>

namespace rt {

namespace {

std::atomic<bool (*)(const std::string&)> installedAdd{nullptr};
std::atomic<void (*)(const std::string&)> installedForget{nullptr};

}  // namespace

void installEndingSignalList(EndingSignalList list) {
    // Stored before add: a thread that acquires the new add also sees this forget, so it can
    // unlist what it listed.
    installedForget.store(list.forget, std::memory_order_release);
    installedAdd.store(list.add, std::memory_order_release);
}

bool listForEndingSignal(const std::string& path) {
    const auto add = installedAdd.load(std::memory_order_acquire);
    return add != nullptr && add(path);
}

void unlistForEndingSignal(const std::string& path) {
    if (const auto forget = installedForget.load(std::memory_order_acquire)) forget(path);
}

}  // namespace rt
