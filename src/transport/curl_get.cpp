#include "transport/curl_get.h"

#include "transport/curl_request.h"
#include "transport/transport_log.h"

namespace kv {

std::string CURL_Get(const std::string& url, CurlContext* context) {
    CurlRequest request;
    setCurlRequest(url, request, context, "GET");
    KV_LOG(kLogVerb, kCurlSource, 2428, "GET:" + url);
    if (CURL_doRequest(request) != 0) return std::string();
    return std::move(request.response.body);
}

int downloadToFile(const std::string& url, const std::string& path, CurlContext* context) {
    CurlRequest request;
    setCurlRequest(url, request, context, "GET");
    request.targetFile = path;
    return CURL_doRequest(request);
}

}  // namespace kv
