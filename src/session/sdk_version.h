// The version text the library reports: the release number and the processor suffix.
#pragma once

#include <string>

namespace kv {

// "3.12.1-3471.x86_64".
std::string getSdkVersion();

}  // namespace kv
