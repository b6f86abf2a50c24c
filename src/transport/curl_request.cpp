/*
 * Carries out a prepared HTTP request through one Execution object on the stack, which takes a
 * pooled handle, sets its options, performs the transfer and settles the result. While libcurl
 * runs, it calls the callbacks below, which get the request record or an upload stream as user
 * pointer. Setup and transfer failures all meet in finish(), which releases the handle before it
 * settles the download and decodes the body. The speed limit works by sleeping inside the
 * callbacks.
 */
#include "transport/curl_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

#include "foundation/text_encoding.h"
#include "foundation/text_helpers.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/standard_numbers.h"
#include "platform/utf16.h"
#include "transport/curl_binding.h"
#include "transport/curl_pool.h"
#include "transport/curl_transfer.h"
#include "transport/transport_log.h"

namespace kv {
namespace {

constexpr const char* kProc = "CURL_doRequest";

std::string hexNumber(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// Everything one execution holds, released at its end whatever step it stopped at.
class Execution {
  public:
    explicit Execution(CurlRequest& request) : request_(request) {}
    ~Execution() { release(); }

    int run();

  private:
    bool setupBody();
    bool setupCallbacks();
    bool addFields();
    bool addFilePart(const std::string& key, const CurlFormField& field);
    bool selectMethod();
    bool setOption(int code, int line, const char* text);
    void release();
    int finish();

    CurlRequest& request_;
    const CurlApi* api_ = nullptr;
    CURL* handle_ = nullptr;
    curl_httppost* first_ = nullptr;
    curl_httppost* last_ = nullptr;
    // libcurl does not copy these lists when a part is added, so they must live until the transfer
    // is over.
    std::vector<curl_slist*> partHeaders_;
    curl_slist* requestHeaders_ = nullptr;
    // A list and not a vector, because libcurl holds the address of each element and growth must
    // not move the earlier ones.
    std::list<CurlUploadStream> streams_;
    // A download replaces the file at its target only when complete, so a failed or cut-off
    // transfer never destroys or truncates what was there before.
    rt::ReplacingFile target_;
    bool fileFieldSeen_ = false;
    bool released_ = false;
    int64_t start_ = rt::elapsedMs();
    int lastCode_ = CURLE_OK;
    int result_ = kCurlRequestDone;
};

// Turns a refused option into false, so calls can be chained with &&. The code kept in lastCode_
// later becomes curlResult and makes finish() return 99.
bool Execution::setOption(int code, int line, const char* text) {
    if (code == CURLE_OK) return true;
    KV_CURL_LOG(kLogCrit, kProc, line, text + std::to_string(code));
    lastCode_ = code;
    return false;
}

bool Execution::setupBody() {
    const curl_write_callback memory = &_curlCb_writeMemory;
    const curl_write_callback file = &_curlCb_write;
    if (request_.targetFile.empty())
        return setOption(api_->easy_setopt(handle_, CURLOPT_WRITEFUNCTION, memory), logTag(2259),
                         "Error setting CURLOPT_WRITEFUNCTION. Curl ec:");
    if (rt::isFolder(request_.targetFile) ||
        target_.open(request_.targetFile, rt::kKeepMode, rt::Durability::Flushed) != 0) {
        KV_CURL_LOG(kLogCrit, kProc, logTag(2251),
                    "Error creating new file " + request_.targetFile + " on disk.");
        result_ = kCurlTargetNotCreated;
        return false;
    }
    // The write callback uses this descriptor, and finish() takes a value of 0 or more as the sign
    // that a target must be committed or abandoned.
    request_.response.downloadFile = target_.fd();
    return setOption(api_->easy_setopt(handle_, CURLOPT_WRITEFUNCTION, file), logTag(2259),
                     "Error setting CURLOPT_WRITEFUNCTION. Curl ec:");
}

bool Execution::setupCallbacks() {
    const curl_write_callback header = &_curlCb_header;
    return setOption(curlSetOptPointer(handle_, CURLOPT_WRITEDATA, &request_), logTag(2266),
                     "Error setting CURLOPT_WRITEDATA. Curl ec:") &&
           setOption(api_->easy_setopt(handle_, CURLOPT_HEADERFUNCTION, header), logTag(2273),
                     "Error setting CURLOPT_HEADERFUNCTION. Curl ec:") &&
           setOption(curlSetOptPointer(handle_, CURLOPT_HEADERDATA, &request_), logTag(2279),
                     "Error setting CURLOPT_HEADERDATA. Curl ec:");
}

bool Execution::addFilePart(const std::string& key, const CurlFormField& field) {
    fileFieldSeen_ = true;
    const std::string& path = field.value;
    const int64_t size = field.fd >= 0 ? rt::fileSize(field.fd) : rt::fileSize(path);
    // A part that cannot be sent fails the request before anything goes out: a request without
    // its file must never look like a success to the caller.
    if (size < 0) {
        KV_CURL_LOG(kLogCrit, kProc, logTag(2302),
                    "File size of " + path + " is " + std::to_string(size));
        result_ = kCurlFileMissing;
        return false;
    }
    CurlUploadStream& stream = streams_.emplace_back();
    // Duplicating the caller's descriptor lets release() close every stream alike and leaves the
    // caller's own open. The duplicate shares its file position, which is why the read callback
    // uses pread.
    stream.file =
        rt::aboveStandardNumbers(field.fd >= 0 ? ::fcntl(field.fd, F_DUPFD_CLOEXEC, 0)
                                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (stream.file < 0) {
        KV_CURL_LOG(kLogCrit, kProc, logTag(2313), "Failed to open " + path);
        result_ = kCurlFileMissing;
        return false;
    }
    stream.request = &request_;
    KV_CURL_LOG(kLogVerb, kProc, logTag(2318),
                "fileName:" + rt::baseNameOf(path) + " handle:" + hexNumber(stream.file) +
                    " length:" + std::to_string(size));
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : field.headers) {
        curl_slist* grown = api_->slist_append(headers, (name + ": " + value).c_str());
        if (!grown) break;
        headers = grown;
    }
    if (headers) partHeaders_.push_back(headers);
    CURLFORMcode rc;
    if (headers) {
        // formadd takes variable arguments and cannot convert them, so the length must be passed
        // as a long.
        rc = api_->formadd(&first_, &last_, CURLFORM_COPYNAME, key.c_str(), CURLFORM_STREAM,
                           static_cast<void*>(&stream), CURLFORM_CONTENTSLENGTH,
                           static_cast<long>(size), CURLFORM_CONTENTHEADER, headers, CURLFORM_END);
    } else {
        rc = api_->formadd(&first_, &last_, CURLFORM_COPYNAME, key.c_str(), CURLFORM_STREAM,
                           static_cast<void*>(&stream), CURLFORM_CONTENTSLENGTH,
                           static_cast<long>(size), CURLFORM_END);
    }
    if (rc == CURL_FORMADD_OK) return true;
    KV_CURL_LOG(kLogCrit, kProc, logTag(2330),
                "Error adding form part " + key + ". Form ec:" + std::to_string(rc));
    // A form error is a CURLFORMcode, not a transfer code, so the status is set directly and
    // curlResult stays 0.
    result_ = kCurlTransferFailed;
    return false;
}

bool Execution::addFields() {
    for (const auto& [key, field] : request_.fields) {
        if (field.isFile) {
            if (!addFilePart(key, field)) return false;
            continue;
        }
        // The explicit length keeps a value whole when it contains zero bytes.
        const CURLFORMcode rc =
            api_->formadd(&first_, &last_, CURLFORM_COPYNAME, key.c_str(), CURLFORM_COPYCONTENTS,
                          field.value.c_str(), CURLFORM_CONTENTSLENGTH,
                          static_cast<long>(field.value.size()), CURLFORM_END);
        if (rc != CURL_FORMADD_OK) {
            KV_CURL_LOG(kLogCrit, kProc, logTag(2330),
                        "Error adding form part " + key + ". Form ec:" + std::to_string(rc));
            result_ = kCurlTransferFailed;
            return false;
        }
    }
    return true;
}

// Must follow addFields(): fileFieldSeen_ picks the read callback and first_ is the finished form.
// A handle keeps its options between transfers, so read function, form and header list are written
// even when they are null.
bool Execution::selectMethod() {
    const curl_read_callback reader = &_curlCb_read;
    const curl_read_callback none = nullptr;
    if (fileFieldSeen_) {
        if (!setOption(api_->easy_setopt(handle_, CURLOPT_READFUNCTION, reader), logTag(2345),
                       "Error setting CURLOPT_READFUNCTION form. Curl ec:"))
            return false;
    } else if (!setOption(api_->easy_setopt(handle_, CURLOPT_READFUNCTION, none), logTag(2352),
                          "Error setting CURLOPT_READFUNCTION:0 form. Curl ec:")) {
        return false;
    }
    // Setting the form also switches the handle to POST, even with a null form, so CURLOPT_HTTPGET
    // has to come later to make a plain request a GET.
    if (!setOption(curlSetOptPointer(handle_, CURLOPT_HTTPPOST, first_), logTag(2360),
                   "Error setting CURLOPT_HTTPPOST:*post form. Curl ec:"))
        return false;
    // One field is enough for a post whatever the method says, and "POST" without fields is still
    // a post.
    const bool get = request_.fields.empty() && request_.method != "POST";
    // Form posts go out at once, without waiting for a "100 Continue".
    if (!get) requestHeaders_ = api_->slist_append(nullptr, "Expect:");
    if (!setOption(curlSetOptPointer(handle_, CURLOPT_HTTPHEADER, requestHeaders_), logTag(2365),
                   "Error setting CURLOPT_HTTPHEADER. Curl ec:"))
        return false;
    if (get)
        return setOption(curlSetOptLong(handle_, CURLOPT_HTTPGET, 1), logTag(2370),
                         "Error setting CURLOPT_HTTPGET. Curl ec:");
    return true;
}

// The steps run in this order and the first failure skips the rest, including the transfer. A
// failing step has recorded its reason in result_ or lastCode_, so each path ends in finish().
int Execution::run() {
    handle_ = CURL_Pool_GetHandle(request_.url, request_.context, 1, 0);
    api_ = curlApi();
    if (!handle_ || !api_) {
        KV_CURL_LOG(kLogCrit, kProc, logTag(2237), "Failed getting curl handle");
        lastCode_ = CURLE_FAILED_INIT;
        return finish();
    }
    if (setupBody() && setupCallbacks() && addFields() && selectMethod()) {
        const int code = curlPerformRetry(handle_);
        if (code != CURLE_OK) {
            KV_CURL_LOG(kLogCrit, kProc, logTag(2377),
                        "Error performing POST. Curl ec:" + std::to_string(code));
            lastCode_ = code;
        }
    }
    return finish();
}

// Lets go of the libcurl objects and upload files once, whether called by finish() or the
// destructor. The download target is left alone, since finish() still has to decide about it.
void Execution::release() {
    if (released_) return;
    released_ = true;
    if (handle_ && api_) {
        // The handle goes back to the pool: it must not keep pointers to what is freed here.
        curlSetOptPointer(handle_, CURLOPT_HTTPHEADER, nullptr);
    }
    if (api_) {
        for (curl_slist* list : partHeaders_) api_->slist_free_all(list);
        if (requestHeaders_) api_->slist_free_all(requestHeaders_);
        if (first_) api_->formfree(first_);
    }
    partHeaders_.clear();
    requestHeaders_ = nullptr;
    first_ = last_ = nullptr;
    for (CurlUploadStream& stream : streams_) {
        if (stream.file < 0) continue;
        KV_CURL_LOG(kLogVerb, kProc, logTag(2388), "closing handle:" + hexNumber(stream.file));
        ::close(stream.file);
        stream.file = -1;
    }
    CURL_Pool_ReleaseHandle(handle_);
    handle_ = nullptr;
}

// Releases first, so libcurl is done with the request before download and body are settled. A
// missing upload file (69) or a target error (70) leaves curlResult 0, because lastCode_ is still
// CURLE_OK then.
int Execution::finish() {
    release();
    CurlResponse& response = request_.response;
    if (response.downloadFile >= 0) {
        if (result_ == kCurlRequestDone && lastCode_ == CURLE_OK) {
            if (target_.commit() != 0) {
                KV_CURL_LOG(kLogCrit, kProc, logTag(2251),
                            "Error creating new file " + request_.targetFile + " on disk.");
                result_ = kCurlTargetNotCreated;
            }
        } else {
            target_.abandon();
        }
        response.downloadFile = -1;
    }
    // Also runs after a failed transfer, so the bytes that did arrive are decoded. A format other
    // than 24 is read as UTF-8.
    if (request_.targetFile.empty() && response.bodyBuffer) {
        const std::string encoding = response.bodyFormat == 24 ? "iso" : "utf-8";
        response.body = response.bodyLength > 0
                            ? decodeTextBufferAs(encoding, response.bodyBuffer, response.bodyLength)
                            : std::string();
        std::free(response.bodyBuffer);
        response.bodyBuffer = nullptr;
        response.bodyLength = 0;
    }
    KV_CURL_LOG(kLogVerb, kProc, logTag(2411),
                "Last cURL call needed " + std::to_string(rt::elapsedMs() - start_) + "ms.");
    if (lastCode_ != CURLE_OK) result_ = kCurlTransferFailed;
    response.curlResult = lastCode_;
    return result_;
}

void sleepOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int CURL_doRequest(CurlRequest& request) {
    Execution execution(request);
    return execution.run();
}

// Other failures may come after form data has gone out, so they are returned at once rather than
// posted a second time. With codes 35, 35, 0 the third call's 0 is returned.
int curlPerformRetry(CURL* handle) {
    int code = CURLE_OK;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        code = curlTransfer(handle);
        if (code != CURLE_SSL_CONNECT_ERROR) break;
    }
    return code;
}

// Blocks the calling callback, and with it the transfer. With 50000 bytes after 100 ms and a limit
// of 100000, the rate is 500000, so it loops until 500 ms have passed and the rate is down to
// 100000.
void curlKeepSpeedLimit(int64_t counter, int64_t& start, int64_t limit) {
    // Starting one millisecond back keeps the first elapsed time above zero, which the division
    // needs.
    if (start == 0) start = rt::elapsedMs() - 1;
    for (;;) {
        const int64_t now = rt::elapsedMs();
        int64_t elapsed = now - start;
        if (elapsed < 0) {
            start = now;
            elapsed = 1;
        }
        const float rate = static_cast<float>(counter) / static_cast<float>(elapsed) * 1000.0f;
        sleepOneMs();
        if (!(rate > static_cast<float>(limit))) return;
    }
}

// Appends a block to the raw body; the buffer has no closing zero, bodyLength alone marks its end.
// Returning anything but the offered size makes libcurl stop with a write error.
size_t _curlCb_writeMemory(char* data, size_t size, size_t count, void* userdata) {
    auto& response = static_cast<CurlRequest*>(userdata)->response;
    const size_t n = size * count;
    if (n == 0) return 0;
    char* grown = static_cast<char*>(
        std::realloc(response.bodyBuffer, static_cast<size_t>(response.bodyLength) + n));
    if (!grown) {
        // A failed realloc leaves the old block allocated, so it is freed here and the length
        // reset with it.
        std::free(response.bodyBuffer);
        response.bodyBuffer = nullptr;
        response.bodyLength = 0;
        return 0;
    }
    response.bodyBuffer = grown;
    std::memcpy(response.bodyBuffer + response.bodyLength, data, n);
    response.bodyLength += static_cast<int64_t>(n);
    return n;
}

// Writes a block to the download file and reports how much arrived there; a short count makes
// libcurl fail the transfer, after which finish() abandons the target.
size_t _curlCb_write(char* data, size_t size, size_t count, void* userdata) {
    auto* request = static_cast<CurlRequest*>(userdata);
    auto& response = request->response;
    const size_t n = size * count;
    size_t written = 0;
    while (written < n) {
        // write may take only part of the block, so the loop goes on from where it stopped: 10000
        // bytes taken as 6000 and 4000 need two rounds.
        const ssize_t w = ::write(response.downloadFile, data + written, n - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        written += static_cast<size_t>(w);
    }
    response.bytesTransferred += static_cast<int64_t>(written);
    if (request->downloadSpeedLimit > 0)
        curlKeepSpeedLimit(response.bytesTransferred, response.transferStart,
                           request->downloadSpeedLimit);
    if (request->progressCallback)
        request->progressCallback(response.bytesTransferred, request->progressData);
    return written;
}

// Feeds a file part to libcurl piece by piece; 0 at the end of the file tells it there is no more.
// A read error aborts the transfer instead of passing for an early end.
size_t _curlCb_read(char* buffer, size_t size, size_t count, void* userdata) {
    auto* stream = static_cast<CurlUploadStream*>(userdata);
    const size_t n = size * count;
    ssize_t r;
    do {
        r = ::pread(stream->file, buffer, n, stream->bytesRead);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return CURL_READFUNC_ABORT;
    stream->bytesRead += r;
    if (stream->request && stream->request->uploadSpeedLimit > 0)
        curlKeepSpeedLimit(stream->bytesRead, stream->startTime, stream->request->uploadSpeedLimit);
    return static_cast<size_t>(r);
}

// The line is not zero-terminated, so its length goes along. The raw byte count is returned,
// because the converted text can be longer and a different number would stop the transfer.
size_t _curlCb_header(char* data, size_t size, size_t count, void* userdata) {
    const size_t n = size * count;
    _curl_handleHeader(rt::latin1ToUtf8(std::string_view(data, n)),
                       *static_cast<CurlRequest*>(userdata));
    return n;
}

// Each line becomes one header entry. Only the first colon splits it, so "Host: a:80" gives the
// name "Host" and the value "a:80".
int _curl_handleHeader(const std::string& rawLine, CurlRequest& request) {
    std::string line = rawLine;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    CurlHeader& header = request.response.headers.emplace_back();
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        header.name = trimSpacesAndTabs(line.substr(0, colon));
        header.value = trimSpacesAndTabs(line.substr(colon + 1));
        return 0;
    }
    header.value = trimSpacesAndTabs(line);
    if (line.compare(0, 4, "HTTP") == 0) {
        // The second blank-separated field: the digits after leading blanks. A run too long for
        // any status is no status (0), whatever its length.
        constexpr size_t kMaxStatusDigits = 9;
        // For "HTTP/1.1 200 OK" the blank is at index 8, the digits start at 9 and code grows 2,
        // 20, 200.
        const size_t blank = line.find(' ');
        int64_t code = 0;
        if (blank != std::string::npos) {
            size_t i = blank + 1;
            while (i < line.size() && line[i] == ' ') ++i;
            size_t digits = 0;
            // Digits past the ninth are counted but not added, so code stays below 1000000000
            // while the count still shows that the run was too long.
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
                if (digits < kMaxStatusDigits) code = code * 10 + (line[i] - '0');
            if (digits > kMaxStatusDigits) code = 0;
        }
        request.response.httpCode = code;
        KV_CURL_LOG(kLogVerb, "_curl_handleHeader", logTag(1632),
                    "HTTP code: " + std::to_string(code));
    }
    return 0;
}

}  // namespace kv
