#include "foundation/thread_state.h"

namespace kv {

ThreadState& currentThreadState() {
    thread_local ThreadState state;
    return state;
}

}  // namespace kv
