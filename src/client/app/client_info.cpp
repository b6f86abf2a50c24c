/*
 * Joins the fixed client name and KV_VERSION, without reading program().
 */
#include "client/app/client_info.h"

namespace kv::client {

std::string versionLine() { return std::string("kessvo_client ") + KV_VERSION; }

}  // namespace kv::client
