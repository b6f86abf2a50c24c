/*
 * Wraps CURL_doRequest for plain GETs: each function fills a CurlRequest, runs it and turns the
 * status and the response fields into the caller's result.
 */
#include "transport/curl_get.h"

#include "transport/curl_request.h"
#include "transport/transport_log.h"

namespace kv {

std::string CURL_Get(const std::string& url, CurlContext* context, int64_t* curlResult) {
    CurlRequest request;
    setCurlRequest(url, request, context, "GET");
    KV_LOG(kLogVerb, kCurlSource, logTag(2428), "GET:" + url);
    const bool done = CURL_doRequest(request) == 0;
    if (curlResult) {
        *curlResult = done ? 0 : request.response.curlResult;
        // A failure that carries no libcurl code would read as 0, meaning success, so it becomes
        // -1.
        if (!done && *curlResult == 0) *curlResult = -1;
    }
    if (!done) return std::string();
    return std::move(request.response.body);
}

int downloadToFile(const std::string& url, const std::string& path, CurlContext* context,
                   int64_t* curlResult) {
    CurlRequest request;
    setCurlRequest(url, request, context, "GET");
    request.targetFile = path;
    const int status = CURL_doRequest(request);
    // A file that could not be created leaves 0 here; the returned status alone tells it from
    // success.
    if (curlResult) {
        *curlResult = status == kCurlTransferFailed ? request.response.curlResult : 0;
        if (status == kCurlTransferFailed && *curlResult == 0) *curlResult = -1;
    }
    return status;
}

}  // namespace kv
