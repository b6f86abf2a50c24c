// The client's name and version as it reports them.
#pragma once

#include <string>

namespace kv::client {

std::string versionLine();

}  // namespace kv::client
