// What of libcurl's debug records may reach the log. Credentials never do, at any level: header
// values of Authorization, Proxy-Authorization, Cookie and Set-Cookie, the arguments of SMTP AUTH
// and every line a client sends during an authentication exchange become "***". Transferred data
// (request and response bodies, mail content, TLS records) is logged by its size only, because
// form fields and answers carry passwords and keys.
#pragma once

#include <cstddef>
#include <string>

#include "transport/curl_headers.h"

namespace kv {

// The text to log for one debug record: the bytes up to `size` or the first zero byte, line feeds
// and then carriage returns removed from both ends, secrets replaced as described above.
std::string curlDebugText(curl_infotype type, const char* data, size_t size);

}  // namespace kv
