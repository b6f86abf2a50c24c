/*
 * Creates and empties the records a transfer works on. A context is built first and tried out by
 * setting up a libcurl handle with it. A request then borrows that context by pointer, so the
 * context must outlive every run of the request. Clearing assigns a fresh record, and the dump
 * gives a readable text of the form parts.
 */
#include "transport/curl_records.h"

#include <new>

#include "foundation/logger.h"
#include "foundation/secret_text.h"
#include "transport/curl_binding.h"

namespace kv {
CurlContext* CURL_NewContext(const std::string& proxyServer, const std::string& proxyUsername,
                             const std::string& proxyPassword, int64_t* errOut,
                             uint8_t ignoreSslCerts) {
    CurlContext* ctx = new (std::nothrow) CurlContext();
    if (!ctx) {
        if (errOut) *errOut = 68;
        KV_LOG(kLogCrit, "curl_include", logTag(2048), "out of memory");
        return nullptr;
    }
    ctx->proxyServer = proxyServer;
    ctx->proxyUsername = proxyUsername;
    ctx->proxyPassword = proxyPassword;
    ctx->ignoreSslCerts = ignoreSslCerts;

    // A throwaway handle shows at creation time whether one can be set up with these settings; it
    // is cleaned up below and only the context is handed out.
    CURL* test = _curl_initConnection("", ctx, 1, 0);
    if (!test) {
        if (errOut) *errOut = 75;
        freeCurlContext(ctx);
        return nullptr;
    }
    curlApi()->easy_cleanup(test);
    if (errOut) *errOut = 0;
    return ctx;
}

int freeCurlContext(CurlContext* context) {
    if (!context) return 0;
    context->proxyPassword.clear();
    context->proxyServer.clear();
    context->proxyUsername.clear();
    context->ignoreSslCerts = 0;
    delete context;
    return 0;
}

int setCurlRequest(const std::string& url, CurlRequest& request, CurlContext* context,
                   const std::string& method) {
    request.url = url;
    request.context = context;
    request.method = method;
    request.response.bodyFormat = 2;
    return 0;
}

int CURL_ClearRequest(CurlRequest& request) {
    // The body buffer and the download file belong to a running CURL_doRequest, which releases
    // them itself; clearing only forgets them.
    request = CurlRequest();
    request.response.bodyFormat = 0;
    return 0;
}

int CURL_ClearResponse(CurlRequest& request) {
    request.response = CurlResponse();
    // A fresh response has bodyFormat 0, so UTF-8 has to be set again here.
    request.response.bodyFormat = 2;
    return 0;
}

std::string dumpRequestFields(const CurlRequest& request) {
    std::string out;
    for (const auto& [key, field] : request.fields) {
        // The separator goes before each part but the first, so a request without fields gives an
        // empty text.
        if (!out.empty()) out += ", ";
        out += "Field [" + key + "] = ";
        if (field.isFile) {
            out += " Filepath [" + field.value + "]";
            if (!field.headers.empty()) {
                std::string headers;
                for (const auto& [name, value] : field.headers) {
                    if (!headers.empty()) headers += ", ";
                    headers += name + ": " + value;
                }
                out += " Headers [" + headers + "]";
            }
        } else {
            out += " Text [" + field.value + "]";
        }
    }
    return out;
}

}  // namespace kv
