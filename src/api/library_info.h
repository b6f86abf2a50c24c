// Version of the library as it reports itself.
#pragma once

namespace kv {

const char* libraryVersion();

}  // namespace kv
