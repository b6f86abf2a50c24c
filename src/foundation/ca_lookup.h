// Where the certificates of trusted certificate authorities are, when the settings name none.
#pragma once

#include <string>
#include <vector>

namespace kv {

// True in builds that look at developer locations relative to the current folder (debug builds).
#ifdef NDEBUG
inline constexpr bool kCaDeveloperCandidates = false;
#else
inline constexpr bool kCaDeveloperCandidates = true;
#endif

// The candidate locations in the order they are tried. A candidate ending with "/" names a folder,
// any other a file. In order: "/etc/ssl/certs/ca-certificates.crt" (the bundle of Debian and its
// relatives), "/etc/ssl/certs/", "/etc/pki/tls/certs/ca-bundle.crt", home + "kessvo/cacerts.pem",
// $KV_INCLUDES_COMPILER + "third-party/cacert.pem", $KV_INCLUDES + "third-party/cacert.pem".
// A variable that is unset or empty would leave a path relative to the current folder, which
// another user may control: that candidate is left out unless `developerCandidates` is true.
std::vector<std::string> caCandidates(bool developerCandidates = kCaDeveloperCandidates);

// The first non-empty candidate that exists as the kind it names (ending with "/": an existing
// folder; otherwise an existing file of any size, an empty one included); the empty text when none
// does.
std::string firstExistingPath(const std::vector<std::string>& candidates);

// firstExistingPath of caCandidates(): a CA bundle file or a certificate folder (with its
// trailing "/"), or the empty text. Looks at the file system afresh at every call.
std::string FindCACerts();

}  // namespace kv
