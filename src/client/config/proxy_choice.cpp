/*
 * Turns the stored proxy choice into the proxy for one URL, and fills a record that holds no
 * choice from the environment. Once installProxyResolution has run, other code reaches
 * getProxyForUrl through the frame's services; its PAC branch asks GetProxyAutoConfig for a rule
 * and lets proxyOfPacRule cut the server out. takeEnvironmentProxy writes the same selection
 * numbers, 1 and 2, that getProxyForUrl reads later.
 */
#include "client/config/proxy_choice.h"

#include "client/config/proxy_auto_config.h"
#include "foundation/text_helpers.h"
#include "platform/environment.h"

namespace kv::client {

std::string proxyOfPacRule(const std::string& rule) {
    const std::string trimmed = trimSpaces(rule);
    if (!trimmed.starts_with("PROXY ")) return "";
    // "PROXY a:80; DIRECT" is cut at the semicolon to "PROXY a:80", and dropping the 6 characters
    // of "PROXY " leaves "a:80". Without a semicolon find gives npos and the whole rule is the
    // entry.
    const std::string entry = trimSpaces(std::string_view(trimmed).substr(0, trimmed.find(';')));
    return entry.size() > 6 ? entry.substr(6) : "";
}

void getProxyForUrl(const std::string& url, ResolvedProxy& resolved,
                    const ProxySettings& settings) {
    // Cleared first, so that every early return below means a direct connection and no proxy of an
    // earlier call survives.
    resolved = ResolvedProxy{};
    if (settings.selection == 1) {
        resolved = {settings.server, settings.username, settings.password};
        return;
    }
    if (settings.selection != 2) return;
    const std::string rule = trimSpaces(GetProxyAutoConfig(settings.pacFile, url));
    if (rule.empty() || rule.starts_with("DIRECT") || !rule.starts_with("PROXY ")) return;
    resolved.proxy = proxyOfPacRule(rule);
    resolved.username = settings.username;
    resolved.password = settings.password;
}

std::string GetEnvProxy() {
    if (std::string pac = rt::getEnv("auto_proxy"); !pac.empty()) return "PAC:" + pac;
    if (std::string https = rt::getEnv("https_proxy"); !https.empty()) return https;
    return rt::getEnv("http_proxy");
}

bool takeEnvironmentProxy(ProxySettings& settings) {
    if (settings.selection != 0 || !settings.server.empty() || !settings.pacFile.empty())
        return false;
    const std::string value = GetEnvProxy();
    if (value.empty()) return false;
    if (value.starts_with("PAC:")) {
        settings.selection = 2;
        settings.pacFile = value.substr(4);
    } else {
        settings.selection = 1;
        settings.server = value;
    }
    return true;
}

void installProxyResolution() {
    frameServices().getProxyForUrl = getProxyForUrl;
}

}  // namespace kv::client
