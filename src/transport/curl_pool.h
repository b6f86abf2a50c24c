// The pool of libcurl easy handles for HTTP(S) requests. Handles are keyed by destination
// (scheme, port, host), connection settings (TLS switch, effective certificate checking, proxy)
// and the calling thread, so a thread that talks to the same destination again gets its handle
// back with libcurl's open connection. A free handle unused for more than six minutes is destroyed
// by a later release. The first request of a thread names it "thread_" + its id in hexadecimal.
// Each handle keeps its connections in a share of its own (curl_transfer.h), checked before the
// handle is handed out again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fork_safe_mutex.h"
#include "transport/curl_headers.h"
#include "transport/curl_records.h"
#include "transport/curl_transfer.h"

namespace kv {

struct CurlPoolEntry {
    CURL* handle = nullptr;
    std::string key;
    int64_t inUse = 0;    // 1 while a caller holds the handle
    int64_t lastUse = 0;  // elapsed-clock ms when last handed out or given back
    std::string threadName;
    uint64_t caGeneration = 0;  // CA setting the handle was made under
    // Destroyed after the handle (a share in use cannot be cleaned up).
    std::unique_ptr<CurlConnections> connections;
};

// Free handles are destroyed after this long without use.
inline constexpr int64_t kCurlPoolIdleMs = 360000;

// A handle held for the caller until CURL_Pool_ReleaseHandle; null when none could be made.
CURL* CURL_Pool_GetHandle(const std::string& url, const CurlContext* ctx, int64_t useTls,
                          int64_t ignoreSsl);

// Gives a handle back (null allowed); first destroys at most one handle idle for too long.
void CURL_Pool_ReleaseHandle(CURL* handle);

// Destroys a pooled handle and removes its entry; an unknown handle is left alone.
void CURL_Pool_DeleteHandle(CURL* handle);

// The pool's recursive mutex, created on first use and never freed.
rt::ForkSafeMutex& getCurlPoolMutex();

// The calling thread's identifier (pthread_self).
int64_t getThreadIdentifier();

// The pool key for a request of the calling thread:
// scheme|port|host|useTls|checks|proxy server + user + password|thread name, where checks is 1
// when certificate checks are off (argument or context), 2 when only KV_IGNORESSL turns peer
// checks off, else 0: a verifying request never gets a handle made without verification.
std::string curlPoolKey(const std::string& url, const CurlContext* ctx, int64_t useTls,
                        int64_t ignoreSsl);

// Number of pooled handles (in use or free).
size_t curlPoolSize();

}  // namespace kv
