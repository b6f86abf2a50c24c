// One-call plain GETs over CURL_doRequest: the body of a URL as text, or stored in a file.
#pragma once

#include <string>

#include "transport/curl_records.h"

namespace kv {

// The body of `url` decoded as UTF-8 (cut at a zero byte); the empty text when the request did
// not complete. The HTTP status is not judged: an error page comes back as the text.
// `curlResult`, when given, receives 0 for a completed request, else the libcurl code of the
// failure (-1 when the request failed before libcurl could report one).
std::string CURL_Get(const std::string& url, CurlContext* context, int64_t* curlResult = nullptr);

// Stores the body of `url` in `path`. 0 done (also for an error page), 70 the file could not be
// created, 99 no handle, an option refused or a failed transfer. The file at `path` is replaced
// only when the transfer completed; on failure it stays as it was. `curlResult`, when given,
// receives the libcurl code of a failed transfer (as CURL_Get gives it), else 0.
int downloadToFile(const std::string& url, const std::string& path, CurlContext* context,
                   int64_t* curlResult = nullptr);

}  // namespace kv
