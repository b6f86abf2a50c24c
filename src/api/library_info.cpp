/*
 * Returns the text KV_VERSION stands for in this build, unchanged.
 */
#include "api/library_info.h"

namespace kv {

const char* libraryVersion() {
    return KV_VERSION;
}

}  // namespace kv
