// Fault injection for test builds: a countdown of fault points on the calling thread. Code that
// may throw in a call through the C interface marks a fault point; a test arms the countdown, and
// the point that reaches zero throws the chosen exception, so that a test can show what the
// export barrier makes of an exception escaping from each depth of a call. Code that fails by
// its return value marks points that report an injected failure instead, so that a test can show
// what its callers make of a failure that real conditions make too rare to provoke.
//
// Compiled only where KV_TEST_HOOKS is defined (test builds); in the deliverables faultPoint() is
// an empty inline function and nothing else of this module exists.
#pragma once

namespace kv {

#ifdef KV_TEST_HOOKS

// kFailure is the failure of code that reports its failures as return values rather than
// exceptions (a cipher that stops part-way): only faultPointFails() raises it.
enum class InjectedFault { kRuntimeError, kOutOfMemory, kFailure };

// Throws when the calling thread's countdown is armed and reaches zero; otherwise counts down.
// A countdown of kFailure passes it by without counting.
void faultPoint();

// The same for kFailure: true (once) where the countdown armed with it reaches zero, so that the
// caller fails as it would on an error of its own. Countdowns of exceptions pass it by.
bool faultPointFails();

// Arms the calling thread: the fault point after `pointsToPass` others throws `fault` (once).
void armFaultForTesting(int pointsToPass, InjectedFault fault);
// Disarms the calling thread; true when the armed fault was thrown (or reported) since it was
// armed.
bool disarmFaultForTesting();

#else

inline void faultPoint() {}
inline bool faultPointFails() {
    return false;
}

#endif

}  // namespace kv
