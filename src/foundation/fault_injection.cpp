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

}  // namespace

void faultPoint() {
    FaultCountdown& state = countdown();
    if (!state.armed) return;
    if (state.pointsToPass > 0) {
        --state.pointsToPass;
        return;
    }
    state.armed = false;
    state.thrown = true;
    if (state.fault == InjectedFault::kOutOfMemory) throw std::bad_alloc();
    throw std::runtime_error("injected fault");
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
