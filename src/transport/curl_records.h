// The records of one HTTP request: the network context of an owner (proxy and certificate
// settings) and the request record with its nested response.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/secret_text.h"

namespace kv {

// Network settings of one owner (a session, a download). Owns its texts.
struct CurlContext {
    std::string proxyServer;     // as handed to libcurl; empty = no proxy
    std::string proxyUsername;   // may be empty
    SecretText proxyPassword;    // may be empty; never logged
    uint8_t ignoreSslCerts = 0;  // 1 = no peer and host verification
};

// One form part: a text, or a file streamed from disk with optional extra header lines.
struct CurlFormField {
    std::string value;  // the text, or the path of the file to send
    uint8_t isFile = 0;
    std::map<std::string, std::string> headers;  // file parts only: name -> value
    // File parts: when not -1 the open file sent in place of the one at `value`, read by position
    // from its start (a file without a name has no path); the caller keeps it open.
    int fd = -1;
};

struct CurlHeader {
    std::string name;  // empty for a line without a colon (status lines, the blank line)
    std::string value;
};

// Called after each block written to the target file.
using CurlProgressCallback = void (*)(int64_t bytesSoFar, void* progressData);

struct CurlResponse {
    int64_t httpCode = 0;             // status code of the last status line received
    std::vector<CurlHeader> headers;  // every header line, in order of arrival
    std::string body;                 // memory transfers: the decoded body
    char* bodyBuffer = nullptr;       // raw bytes while CURL_doRequest runs; null outside it
    int64_t bodyLength = 0;
    int64_t bodyFormat = 0;        // 2 UTF-8, 24 Latin-1
    int downloadFile = -1;         // open target (temporary) file while a download runs; -1 none
    int64_t bytesTransferred = 0;  // bytes written to the target file
    int64_t transferStart = 0;     // ms (elapsed clock) when the download limit began measuring
    int64_t curlResult = 0;        // libcurl result of the last request (2 = no handle)
};

// One prepared request and its response. The record owns its texts; not the context.
struct CurlRequest {
    std::string url;
    std::string method;                           // only "POST" is ever tested
    std::map<std::string, CurlFormField> fields;  // part name -> field; parts in map order
    std::string targetFile;  // empty: body to memory; otherwise the file receiving the body
    CurlContext* context = nullptr;
    CurlProgressCallback progressCallback = nullptr;
    void* progressData = nullptr;
    int64_t uploadSpeedLimit = 0;    // bytes/s for file parts; <= 0 no limit
    int64_t downloadSpeedLimit = 0;  // bytes/s for a body written to the target file
    CurlResponse response;
};

// A new context with the given settings after a test set-up of a libcurl handle with them.
// errOut (if given): 0, 68 (no memory) or 75 (no handle could be set up). Null on failure.
CurlContext* CURL_NewContext(const std::string& proxyServer, const std::string& proxyUsername,
                             const std::string& proxyPassword, int64_t* errOut,
                             uint8_t ignoreSslCerts);

// Frees the context (its password wiped first). Accepts null. Returns 0.
int freeCurlContext(CurlContext* context);

// Sets url, context and method and the body format UTF-8; nothing else changes. Returns 0.
int setCurlRequest(const std::string& url, CurlRequest& request, CurlContext* context,
                   const std::string& method);

// Empties the whole record (bodyFormat ends 0). Returns 0.
int CURL_ClearRequest(CurlRequest& request);

// Empties the response part and sets bodyFormat to UTF-8; the request part stays. Returns 0.
int CURL_ClearResponse(CurlRequest& request);

// "Field [k] =  Text [v], Field [f] =  Filepath [p] Headers [Name: value, ...]" in map order.
std::string dumpRequestFields(const CurlRequest& request);

}  // namespace kv
