// Fault injection for test builds: a countdown of fault points on the calling thread. Code that
// may throw in a call through the C interface marks a fault point; a test arms the countdown, and
// the point that reaches zero throws the chosen exception, so that a test can show what the
// export barrier makes of an exception escaping from each depth of a call.
//
// Compiled only where KV_TEST_HOOKS is defined (test builds); in the deliverables faultPoint() is
// an empty inline function and nothing else of this module exists.
#pragma once

namespace kv {

#ifdef KV_TEST_HOOKS

enum class InjectedFault { kRuntimeError, kOutOfMemory };

// Throws when the calling thread's countdown is armed and reaches zero; otherwise counts down.
void faultPoint();

// Arms the calling thread: the fault point after `pointsToPass` others throws `fault` (once).
void armFaultForTesting(int pointsToPass, InjectedFault fault);
// Disarms the calling thread; true when the armed fault was thrown since it was armed.
bool disarmFaultForTesting();

#else

inline void faultPoint() {}

#endif

}  // namespace kv
