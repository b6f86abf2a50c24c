#include "foundation/ca_lookup.h"

#include "platform/environment.h"
#include "platform/file.h"

namespace kv {
namespace {

constexpr const char* kDeveloperBundle = "third-party/cacert.pem";

std::string homeWithSlash() {
    std::string home = rt::homeFolder();
    if (home.empty() || home.back() != '/') home += '/';
    return home;
}

// $NAME + the developer bundle; a relative result only when developer candidates are wanted.
std::string developerCandidate(const char* variable, bool developerCandidates) {
    const std::string value = rt::getEnv(variable);
    if (value.empty() && !developerCandidates) return "";
    return value + kDeveloperBundle;
}

}  // namespace

std::vector<std::string> caCandidates(bool developerCandidates) {
    // The macOS keychain folders hold no certificates OpenSSL can read and the bundle beside the
    // program belonged to old macOS versions only; the Linux bundle file comes first.
    return {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/ssl/certs/",
        "/etc/pki/tls/certs/ca-bundle.crt",
        homeWithSlash() + "kessvo/cacerts.pem",
        developerCandidate("KV_INCLUDES_COMPILER", developerCandidates),
        developerCandidate("KV_INCLUDES", developerCandidates),
    };
}

std::string firstExistingPath(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        if (candidate.back() == '/') {
            if (rt::isFolder(candidate)) return candidate;
        } else if (rt::fileSize(candidate) >= 0) {
            return candidate;
        }
    }
    return "";
}

std::string FindCACerts() {
    return firstExistingPath(caCandidates());
}

}  // namespace kv
