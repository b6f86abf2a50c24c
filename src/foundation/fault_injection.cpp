#include "foundation/fault_injection.h"

#ifdef KV_TEST_HOOKS

#include <new>
#include <stdexcept>

namespace kv {
namespace {

struct FaultCountdown {
    bool armed = false;
    bool thrown = false;
    int pointsToPass = 0;
    InjectedFault fault = InjectedFault::kRuntimeError;
};

FaultCountdown& countdown() {
    thread_local FaultCountdown state;
    return state;
}

// Counts the point down when the countdown is armed with a fault of its kind; true when it
// reaches zero (the fault then happens, once).
bool reachedZero(bool failureKind) {
    FaultCountdown& state = countdown();
    if (!state.armed || (state.fault == InjectedFault::kFailure) != failureKind) return false;
    if (state.pointsToPass > 0) {
        --state.pointsToPass;
        return false;
    }
    state.armed = false;
    state.thrown = true;
    return true;
}

}  // namespace

void faultPoint() {
    if (!reachedZero(false)) return;
    if (countdown().fault == InjectedFault::kOutOfMemory) throw std::bad_alloc();
    throw std::runtime_error("injected fault");
}

bool faultPointFails() {
    return reachedZero(true);
}

void armFaultForTesting(int pointsToPass, InjectedFault fault) {
    countdown() = FaultCountdown{true, false, pointsToPass, fault};
}

bool disarmFaultForTesting() {
    const bool thrown = countdown().thrown;
    countdown() = FaultCountdown{};
    return thrown;
}

}  // namespace kv

#endif
