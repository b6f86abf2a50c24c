/*
 * Keeps one process-wide handler in an atomic pointer, which ErrorBox reads and SetErrorBoxHandler
 * swaps without a lock.
 */
#include "foundation/error_box.h"

#include <atomic>
#include <cstdio>

namespace kv {
namespace {

std::atomic<ErrorBoxHandler> installedHandler{nullptr};

}  // namespace

int ErrorBox(const std::string& text) {
    // Loaded once into a local, so a swap to null on another thread cannot come between the test
    // and the call.
    ErrorBoxHandler handler = installedHandler.load(std::memory_order_acquire);
    if (handler != nullptr) handler("Error", text);
    return 0;
}

ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler) {
    return installedHandler.exchange(handler, std::memory_order_acq_rel);
}

void printErrorBox(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

void UseClientErrorBox() {
    SetErrorBoxHandler(&printErrorBox);
}

}  // namespace kv
