// Runs one prepared CurlRequest: a handle from the pool, the body to memory or to a file, the
// form fields as a multipart form (file parts streamed from disk), a form post or a plain GET,
// up to three attempts on TLS connect errors, and the response in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/curl_headers.h"
#include "transport/curl_records.h"

namespace kv {

// One file part of a running request; its address is the stream libcurl hands the read callback.
struct CurlUploadStream {
    int64_t bytesRead = 0;
    int file = -1;          // the part's file, read without a buffer of our own
    int64_t startTime = 0;  // elapsed-clock ms when the upload limit began measuring; 0 = not yet
    CurlRequest* request = nullptr;
};

// Status results of CURL_doRequest.
inline constexpr int kCurlRequestDone = 0;
inline constexpr int kCurlFileMissing = 69;  // a file part's file is missing or unreadable
inline constexpr int kCurlTargetNotCreated = 70;
inline constexpr int kCurlTransferFailed = 99;

// Runs the request and fills its response. 0: the transfer completed (the HTTP status is not
// judged); 69: a file part cannot be read (nothing is sent); 70: the target file cannot be
// created or completed; 99: no handle (curlResult 2), an option refused or the transfer failed
// (curlResult the libcurl code). A download is written to a temporary file that replaces the
// target only when the transfer completed; otherwise the previous file stays untouched.
int CURL_doRequest(CurlRequest& request);

// curl_easy_perform, repeated at once while it reports a TLS connect error (35), three calls at
// most. The result of the last call.
int curlPerformRetry(CURL* handle);

// libcurl callbacks (user pointer: the CurlRequest, or the CurlUploadStream for reads).
size_t _curlCb_writeMemory(char* data, size_t size, size_t count, void* request);
size_t _curlCb_write(char* data, size_t size, size_t count, void* request);
size_t _curlCb_header(char* data, size_t size, size_t count, void* request);
size_t _curlCb_read(char* buffer, size_t size, size_t count, void* stream);

// Records one header line in the response (and the status of an "HTTP" line; 0 when its digits
// are missing or more than nine). Returns 0.
int _curl_handleHeader(const std::string& line, CurlRequest& request);

// Sleeps in 1 ms steps until the average rate since `start` (counter bytes) is at most `limit`
// bytes per second. A start of 0 begins measuring now; a clock that went back restarts it.
void curlKeepSpeedLimit(int64_t counter, int64_t& start, int64_t limit);

}  // namespace kv
