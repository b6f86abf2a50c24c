/*
 * Hands out libcurl easy handles from one process-wide vector guarded by a recursive mutex.
 * CURL_Pool_GetHandle computes a key and lets reuseEntry look for a free match; failing that, it
 * creates a handle and inserts it already marked in use. CURL_Pool_ReleaseHandle marks the entry
 * free for the next request with that key, and CURL_Pool_DeleteHandle destroys a handle together
 * with its entry. Callers must pair a get with a release, because an entry in use is neither
 * reused nor aged out.
 */
#include "transport/curl_pool.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "foundation/thread_state.h"
#include "foundation/url_helpers.h"
#include "platform/clock.h"
#include "platform/fork_safe_mutex.h"
#include "transport/curl_binding.h"
#include "transport/transport_log.h"

namespace kv {
namespace {

// Never destroyed: free handles stay until the process ends, and threads may still release
// handles while static objects are torn down.
std::vector<CurlPoolEntry>& pool() {
    static auto* entries = new std::vector<CurlPoolEntry>();
    return *entries;
}

std::string handleText(const void* handle) {
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

// A name that is already set is kept. It is part of the pool key, so a thread whose name changes
// no longer matches the entries it made before.
const std::string& namedThread() {
    std::string& name = currentThreadState().threadName;
    if (name.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%" PRIX64,
                      static_cast<uint64_t>(static_cast<uintptr_t>(pthread_self())));
        name = std::string("thread_") + hex;
    }
    return name;
}

std::string checksField(const CurlContext* ctx, int64_t ignoreSsl) {
    return std::to_string(curlChecksMode(ctx, ignoreSsl));
}

// A proxy given as a URL may carry "user:password@" (as the environment's proxy variables do);
// the log shows "***@" in its place.
std::string proxyServerForLog(const std::string& server) {
    const size_t at = server.rfind('@');
    if (at == std::string::npos) return server;
    const size_t scheme = server.find("://");
    const size_t start = scheme == std::string::npos || scheme > at ? 0 : scheme + 3;
    return server.substr(0, start) + "***" + server.substr(at);
}

// The key with the proxy password replaced, for the log.
std::string keyForLog(const std::string& url, const CurlContext* ctx, int64_t useTls,
                      int64_t ignoreSsl, const std::string& thread) {
    // Keep the fields and their order in step with curlPoolKey, so that the logged identifier
    // describes the real key.
    std::string proxy;
    if (ctx) {
        proxy = proxyServerForLog(ctx->proxyServer) + ctx->proxyUsername;
        if (!ctx->proxyPassword.empty()) proxy += "***";
    }
    return getUrlPart(url, "/PC/") + "|" + getUrlPart(url, "/PO/") + "|" + getUrlPart(url, "/WS/") +
           "|" + std::to_string(useTls) + "|" + checksField(ctx, ignoreSsl) + "|" + proxy + "|" +
           thread;
}

// Call with the pool mutex held; the iterator is good only until the next insert or erase.
std::vector<CurlPoolEntry>::iterator findHandle(CURL* handle) {
    auto& entries = pool();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->handle == handle) return it;
    return entries.end();
}

// Takes the first free entry with this key made under the current CA setting. Free entries of an
// older CA setting are destroyed on the way. Returns the handle, or null; `slot` receives the
// position of an entry whose URL could not be set (its replacement goes there).
CURL* reuseEntry(const std::string& key, const std::string& url, const std::string& thread,
                 size_t* slot) {
    auto& entries = pool();
    const uint64_t generation = curlCaGeneration();
    for (size_t i = 0; i < entries.size(); ++i) {
        CurlPoolEntry& e = entries[i];
        // The key is compared before the CA generation, so an outdated entry under another key is
        // not removed here.
        if (e.inUse != 0 || e.key != key) continue;
        if (e.caGeneration != generation) {
            CURL_Pool_DeleteHandle(e.handle);
            // The deletion moved the next entry into position i, so the index steps back to visit
            // it. At i = 0 the unsigned value wraps and the loop's increment brings it back to 0.
            // The reference e must not be used after the deletion.
            --i;
            continue;
        }
        e.inUse = 1;
        e.lastUse = rt::elapsedMs();
        e.threadName = thread;
        CURL* handle = e.handle;
        // The key covers scheme, port and host but not the path, so the URL has to be set again.
        // If that or the connection check fails, the entry is deleted and its index is passed back
        // for the replacement.
        if ((e.connections && !e.connections->checkBeforeReuse(handle)) ||
            curlSetOptString(handle, CURLOPT_URL, url) != CURLE_OK) {
            KV_CURL_LOG(kLogWarn, "CURL_Pool_GetHandle", logTag(1414),
                        "I was unable to re-use curl pool handle " + handleText(handle));
            CURL_Pool_DeleteHandle(handle);
            *slot = i;
            return nullptr;
        }
        KV_CURL_LOG(
            kLogVerb, "CURL_Pool_GetHandle", logTag(1421),
            "Return re-use curl pool handle " + handleText(handle) + " to thread [" + thread + "]");
        return handle;
    }
    return nullptr;
}

}  // namespace

// It must be recursive: reuseEntry and CURL_Pool_ReleaseHandle call CURL_Pool_DeleteHandle, which
// locks again, while the lock is already held.
rt::ForkSafeMutex& getCurlPoolMutex() {
    static auto* mutex =
        new rt::ForkSafeMutex(rt::ForkSafeMutex::kHeldBriefly, rt::ForkSafeMutex::kRecursive);
    return *mutex;
}

int64_t getThreadIdentifier() {
    return static_cast<int64_t>(static_cast<uintptr_t>(pthread_self()));
}

std::string curlPoolKey(const std::string& url, const CurlContext* ctx, int64_t useTls,
                        int64_t ignoreSsl) {
    std::string proxy;
    // The key holds the proxy password in clear, so that a changed password gets another handle.
    // Never log it; keyForLog builds the form for the log.
    if (ctx) proxy = ctx->proxyServer + ctx->proxyUsername + ctx->proxyPassword.str();
    return getUrlPart(url, "/PC/") + "|" + getUrlPart(url, "/PO/") + "|" + getUrlPart(url, "/WS/") +
           "|" + std::to_string(useTls) + "|" + checksField(ctx, ignoreSsl) + "|" + proxy + "|" +
           namedThread();
}

CURL* CURL_Pool_GetHandle(const std::string& url, const CurlContext* ctx, int64_t useTls,
                          int64_t ignoreSsl) {
    const std::string thread = namedThread();
    const std::string key = curlPoolKey(url, ctx, useTls, ignoreSsl);
    std::lock_guard lock(getCurlPoolMutex());
    auto& entries = pool();
    size_t slot = entries.size();
    if (CURL* reused = reuseEntry(key, url, thread, &slot)) return reused;
    // reuseEntry may have deleted outdated entries. With 3 entries slot starts at 3; if one was
    // removed the size is 2, and inserting at 3 would be past the end.
    slot = std::min(slot, entries.size());

    // The handle is created with the pool mutex held, so other threads' pool calls wait until it
    // is done.
    CURL* handle = _curl_initConnection(url, ctx, useTls, ignoreSsl);
    if (!handle) {
        KV_CURL_LOG(kLogCrit, "CURL_Pool_GetHandle", logTag(1435),
                    "Failed to create new curl pool because no curl handle was available");
        return nullptr;
    }
    CurlPoolEntry entry;
    entry.connections = CurlConnections::make();
    // A failed attach is not fatal: the handle is pooled without connections of its own, and
    // reuseEntry then skips their check.
    if (entry.connections && !entry.connections->attach(handle)) entry.connections.reset();
    entry.handle = handle;
    entry.key = key;
    entry.inUse = 1;
    entry.lastUse = rt::elapsedMs();
    entry.threadName = thread;
    entry.caGeneration = curlCaGeneration();
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(slot), std::move(entry));
    KV_CURL_LOG(kLogVerb, "CURL_Pool_GetHandle", logTag(1447),
                "Return newly created curl pool handle " + handleText(handle) + " to thread [" +
                    thread + "]. Identifier: [" + keyForLog(url, ctx, useTls, ignoreSsl, thread) +
                    "]");
    return handle;
}

void CURL_Pool_ReleaseHandle(CURL* handle) {
    std::lock_guard lock(getCurlPoolMutex());
    auto& entries = pool();
    const int64_t now = rt::elapsedMs();
    for (const CurlPoolEntry& e : entries) {
        // Idle time must exceed the limit: 360000 ms stays, 360001 goes. A last use later than now
        // also counts as expired, since its age cannot be told.
        if (e.inUse == 0 && (now - e.lastUse > kCurlPoolIdleMs || e.lastUse > now)) {
            CURL* idle = e.handle;
            KV_CURL_LOG(kLogVerb, "CURL_Pool_ReleaseHandle", logTag(1462),
                        "Removed unused curl pool handle " + handleText(idle) +
                            " after 6 minutes not used");
            CURL_Pool_DeleteHandle(idle);
            // Deleting erased an element of the vector being iterated, so the loop must stop here.
            break;
        }
    }
    // Looked up only after the idle entry is gone, because that erase could invalidate an earlier
    // iterator.
    auto it = findHandle(handle);
    if (it == entries.end()) {
        KV_CURL_LOG(kLogVerb, "CURL_Pool_ReleaseHandle", logTag(1490),
                    "Unable to release curl pool handle " + handleText(handle) + " (not found)");
        return;
    }
    KV_CURL_LOG(kLogVerb, "CURL_Pool_ReleaseHandle", logTag(1482),
                "Released curl pool handle " + handleText(handle));
    it->inUse = 0;
    it->lastUse = rt::elapsedMs();
}

void CURL_Pool_DeleteHandle(CURL* handle) {
    std::lock_guard lock(getCurlPoolMutex());
    auto it = findHandle(handle);
    if (it == pool().end()) {
        KV_CURL_LOG(kLogVerb, "CURL_Pool_DeleteHandle", logTag(1344),
                    "Unable to delete curl pool handle " + handleText(handle) + " (not found)");
        return;
    }
    // The handle is cleaned up before the erase, which destroys the entry's connections: their
    // share must outlive the handle using it. Without a bound table the entry is just dropped.
    if (const CurlApi* api = curlApi()) api->easy_cleanup(handle);
    KV_CURL_LOG(kLogVerb, "CURL_Pool_DeleteHandle", logTag(1338),
                "Deleted curl pool handle " + handleText(handle));
    pool().erase(it);
}

size_t curlPoolSize() {
    std::lock_guard lock(getCurlPoolMutex());
    return pool().size();
}

}  // namespace kv
