#include "client/app/subsystem_setup.h"

#include "client/config/proxy_choice.h"

namespace kv::client {

void installClientSubsystems() {
    // Client configuration: per-URL proxy resolution with proxy auto-configuration.
    installProxyResolution();
}

}  // namespace kv::client
