// The proxy choice turned into the proxy for one connection, and the proxy the environment names.
#pragma once

#include <string>

#include "client/app/frame_services.h"
#include "client/app/settings.h"

namespace kv::client {

// Overwrites `resolved` with the proxy to use for `url` under `settings`: nothing (selection 0
// or any unknown value), the stored server with its user and password (1), or the first entry
// of the PAC script's rule when it is a "PROXY host:port" entry (2; any other entry is direct).
void getProxyForUrl(const std::string& url, ResolvedProxy& resolved, const ProxySettings& settings);

// The proxy of a PAC rule: the server of its first entry when that is "PROXY host:port" (blanks
// around the rule and the entry cut), else "" (DIRECT, any other kind, an empty rule).
std::string proxyOfPacRule(const std::string& rule);

// "PAC:" + auto_proxy when that is set, else https_proxy, else http_proxy; "" when none is set.
// A variable set to the empty text counts as not set.
std::string GetEnvProxy();

// Takes the environment's proxy into a record that holds no choice yet (selection 0, no server,
// no PAC location): "PAC:" + location gives selection 2, any other value selection 1 with that
// server. True when the record changed.
bool takeEnvironmentProxy(ProxySettings& settings);

// Makes getProxyForUrl (with proxy auto-configuration) the frame's proxy resolution.
void installProxyResolution();

}  // namespace kv::client
