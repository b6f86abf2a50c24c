// Texts derived from libcurl: the one-line description of the libcurl in use and the message of
// a libcurl result code.
#pragma once

#include <string>

namespace kv {

// "cURL Version: V (H) SSLVersion: T LibZVersion: Z Features: SSL NTLM IPV6 LIBZ ADNS SSPI IDNA"
// (the features present, in that order). Binds libcurl first when needed; the empty text when
// libcurl cannot be bound.
std::string getCurlVersionText();

// libcurl's message for the code; for 35 (TLS connect error) followed by a hint about proxies
// that intercept TLS. The empty text when libcurl has no message or is not bound.
std::string curlErrorText(int code);

}  // namespace kv
