/*
 * Loads libcurl at run time and hands out easy handles that are already configured. _curl_load
 * resolves the entry points into a table and publishes it; curlApi gives that table to callers, or
 * a test's replacement where one is installed. _curl_initConnection settles the proxy and
 * certificate choices, loads the library if needed, creates a handle and runs configure on it,
 * freeing the handle if an option is refused. The binding state and the CA settings have separate
 * mutexes, and a generation counter tells holders of kept handles that settings have changed.
 */
#include "transport/curl_binding.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "foundation/ca_lookup.h"
#include "foundation/logger.h"
#include "platform/dynlib.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/numbers.h"
#include "transport/curl_log_filter.h"
#include "transport/curl_texts.h"
#include "transport/curl_transfer.h"
#include "transport/transport_log.h"

namespace kv {
namespace {

constexpr const char* kInit = "_curl_initConnection";

// Binding: the library is opened and the table filled under bindMutex; `bound` is published only
// after every entry point is stored, so a thread that sees it sees the whole table.
rt::NeverDestroyed<rt::ForkSafeMutex> bindMutex;
CurlApi realApi{};
std::atomic<const CurlApi*> bound{nullptr};
// Set only after the whole table is bound. A failed open or a missing entry point leaves it false,
// so the next _curl_load tries again.
std::atomic<bool> libraryOpened{false};
// The table a test installed in place of libcurl's; release builds have none.
#ifdef KV_TEST_HOOKS
std::atomic<const CurlApi*> testApi{nullptr};
// The acquire load pairs with the release store in setCurlApiForTesting, so a thread that sees the
// pointer also sees the filled table behind it.
const CurlApi* replacementApi() {
    return testApi.load(std::memory_order_acquire);
}
#else
constexpr const CurlApi* replacementApi() {
    return nullptr;
}
#endif

// CA settings, guarded by caMutex.
rt::NeverDestroyed<rt::ForkSafeMutex> caMutex;
rt::NeverDestroyed<std::string> caCertsFile;
rt::NeverDestroyed<std::string> lastCaPath;
// Goes up when a setting that is fixed into handles at creation changes. A handle kept from before
// can be recognised by comparing the number noted at its creation with curlCaGeneration().
std::atomic<uint64_t> caGeneration{1};

template <typename F>
bool lookUp(void* library, const char* name, F& slot) {
    // F is deduced from the slot, so each symbol is cast to the type its CurlApi member declares;
    // a wrong declaration there would not be noticed here.
    slot = reinterpret_cast<F>(rt::findSymbol(library, name));
    if (slot) return true;
    KV_CURL_LOG(kLogCrit, "_curl_load", logTag(1580),
                std::string("Missing entry point ") + name + " in " + kCurlLibraryPath);
    return false;
}

bool bindEntryPoints(void* library, CurlApi& api) {
    // Each line calls lookUp before testing `ok`, so the search goes on after a miss and one run
    // logs every missing name. Written as `ok && lookUp(...)`, it would stop at the first.
    bool ok = lookUp(library, "curl_easy_init", api.easy_init);
    ok = lookUp(library, "curl_easy_setopt", api.easy_setopt) && ok;
    ok = lookUp(library, "curl_easy_perform", api.easy_perform) && ok;
    ok = lookUp(library, "curl_easy_cleanup", api.easy_cleanup) && ok;
    ok = lookUp(library, "curl_easy_strerror", api.easy_strerror) && ok;
    ok = lookUp(library, "curl_slist_append", api.slist_append) && ok;
    ok = lookUp(library, "curl_slist_free_all", api.slist_free_all) && ok;
    ok = lookUp(library, "curl_formadd", api.formadd) && ok;
    ok = lookUp(library, "curl_formfree", api.formfree) && ok;
    ok = lookUp(library, "curl_version_info", api.version_info) && ok;
    ok = lookUp(library, "curl_multi_init", api.multi_init) && ok;
    ok = lookUp(library, "curl_multi_add_handle", api.multi_add_handle) && ok;
    ok = lookUp(library, "curl_multi_remove_handle", api.multi_remove_handle) && ok;
    ok = lookUp(library, "curl_multi_perform", api.multi_perform) && ok;
    ok = lookUp(library, "curl_multi_poll", api.multi_poll) && ok;
    ok = lookUp(library, "curl_multi_info_read", api.multi_info_read) && ok;
    ok = lookUp(library, "curl_multi_cleanup", api.multi_cleanup) && ok;
    ok = lookUp(library, "curl_share_init", api.share_init) && ok;
    ok = lookUp(library, "curl_share_setopt", api.share_setopt) && ok;
    ok = lookUp(library, "curl_share_cleanup", api.share_cleanup) && ok;
    return ok;
}

bool isSmtpUrl(const std::string& url) {
    auto startsNoCase = [&](const char* prefix) {
        for (size_t i = 0; prefix[i]; ++i) {
            if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        }
        return true;
    };
    return startsNoCase("smtp://") || startsNoCase("smtps://");
}

struct Settings {
    std::string proxyServer, proxyUser, proxyPassword;
    int64_t ignore = 0;
};

// Merges the call's arguments with the context. A non-zero ignoreSsl from the caller wins; with 0
// the context's value is used, and without a context 0 stands and certificates are verified. The
// proxy comes from the context alone.
Settings effectiveSettings(const CurlContext* ctx, int64_t ignoreSsl) {
    Settings s;
    s.ignore = ignoreSsl;
    if (!ctx) {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1653),
                    "*ctx is null. Use default proxy values and verify any ssl certs.");
    } else {
        s.proxyServer = ctx->proxyServer;
        s.proxyUser = ctx->proxyUsername;
        s.proxyPassword = ctx->proxyPassword;
        if (ignoreSsl == 0) {
            KV_CURL_LOG(kLogVerb, kInit, logTag(1661),
                        "setting IgnoreSSLCertificateErrors to *ctx\\ignoreSslCerts " +
                            std::to_string(ctx->ignoreSslCerts) + " (value from previous context)");
            s.ignore = ctx->ignoreSslCerts;
        }
    }
    if (s.ignore == 1) {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1668),
                    "IgnoreSSLCertificateErrors status: TRUE (SSL cert errors will be ignored)");
    } else {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1671),
                    "IgnoreSSLCertificateErrors status: FALSE (SSL cert errors are causing error)");
    }
    return s;
}

// One option of the set-up: a refusal is logged and stops the set-up.
bool optionOk(int code, int line, const char* text) {
    if (code == CURLE_OK) return true;
    KV_CURL_LOG(kLogCrit, kInit, line, text + std::to_string(code));
    return false;
}

// The CA bundle for a verifying set-up: the last path while it is a non-empty file, else the
// host's setting, else the system search.
std::string chooseCaPath() {
    std::string last, configured;
    {
        // Both paths are copied under one lock so they belong to the same moment. The lock is
        // released before the file checks and the search, so slow disk access does not hold up
        // other threads.
        std::lock_guard lock(*caMutex);
        last = *lastCaPath;
        configured = *caCertsFile;
    }
    if (!last.empty() && rt::fileSize(last) > 0) return last;
    KV_CURL_LOG(kLogVerb, kInit, logTag(1781), "looking for curlCaCertsFile [" + configured + "]");
    // Looser than the test above: only a size of -1 rules the host's setting out, so an empty file
    // is still taken here instead of starting the search.
    if (!configured.empty() && rt::fileSize(configured) != -1) return configured;
    const std::string found = FindCACerts();
    KV_CURL_LOG(kLogVerb, kInit, logTag(1785),
                "search other places for cacert.pem... (found [" + found + "])");
    return found;
}

bool setCaLocation(CURL* h) {
    // With the SecureTransport backend no path is chosen or remembered at all, and the set-up goes
    // on.
    if (getCurlVersionText().find("SecureTransport") != std::string::npos) {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1810),
                    "Skip setting certificate locations as  SecureTransport is used.");
        return true;
    }
    const std::string path = chooseCaPath();
    int code;
    // libcurl takes a directory of certificates and a single bundle file through different
    // options, so the kind of path decides which one is set.
    if (rt::isFolder(path)) {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1792),
                    "Set certificates location as path [" + path + "]");
        code = curlSetOptString(h, CURLOPT_CAPATH, path);
    } else {
        code = curlSetOptString(h, CURLOPT_CAINFO, path);
    }
    {
        // Remembering the path lets the next set-up return early from chooseCaPath. A folder or an
        // empty path may not pass the size test there, in which case the choice is made again.
        std::lock_guard lock(*caMutex);
        *lastCaPath = path;
    }
    if (code == CURLE_OK) return true;
    KV_CURL_LOG(kLogCrit, kInit, logTag(1805),
                "Cannot initialize " + path + ". Curl error " + std::to_string(code));
    return false;
}

bool setCertificateOptions(CURL* h, int64_t ignore) {
    // Turns off both the peer and the host name check and returns before any CA path is looked up,
    // so a missing bundle cannot fail such a connection.
    if (ignore != 0) {
        KV_CURL_LOG(kLogWarn, kInit, logTag(1848),
                    "TLS certificate verification is switched off for this connection");
        return optionOk(curlSetOptLong(h, CURLOPT_SSL_VERIFYPEER, 0), logTag(1852),
                        "Error setting CURLOPT_SSL_VERIFYPEER to 0. Curl ec:") &&
               optionOk(curlSetOptLong(h, CURLOPT_SSL_VERIFYHOST, 0), logTag(1860),
                        "Error setting CURLOPT_SSL_VERIFYHOST to 0. Curl ec:");
    }
    if (!setCaLocation(h)) return false;
    // KV_IGNORESSL lifts only the peer check. The host name check below still applies, unlike in
    // the branch above, and the CA location has been set by then.
    if (ignoreSslByEnvironment()) {
        KV_CURL_LOG(kLogVerb, kInit, logTag(1827),
                    "Disable CURLOPT_SSL_VERIFYPEER because of KV_IGNORESSL is set > 0");
        KV_CURL_LOG(kLogWarn, kInit, logTag(1828),
                    "TLS peer verification is switched off by KV_IGNORESSL");
        if (!optionOk(curlSetOptLong(h, CURLOPT_SSL_VERIFYPEER, 0), logTag(1831),
                      "Error setting CURLOPT_SSL_VERIFYPEER to 0. Curl ec:"))
            return false;
    } else if (!optionOk(curlSetOptLong(h, CURLOPT_SSL_VERIFYPEER, 1), logTag(1821),
                         "Error setting CURLOPT_SSL_VERIFYPEER to 1. Curl ec:")) {
        return false;
    }
    // The value 2 makes libcurl require that the certificate names the host being contacted.
    return optionOk(curlSetOptLong(h, CURLOPT_SSL_VERIFYHOST, 2), logTag(1841),
                    "Error setting CURLOPT_SSL_VERIFYHOST. Curl ec:");
}

bool setProxyOptions(CURL* h, const std::string& url, const Settings& s) {
    // An empty string is set explicitly because libcurl would otherwise take a proxy from
    // environment variables such as http_proxy. Mail connections go direct even when a proxy is
    // configured.
    if (s.proxyServer.empty() || isSmtpUrl(url)) {
        return optionOk(curlSetOptString(h, CURLOPT_PROXY, ""), logTag(1760),
                        "Error setting CURLOPT_PROXY. Curl ec:");
    }
    const long tunnel = url.compare(0, 5, "https") == 0 ? 1 : 0;
    return optionOk(curlSetOptLong(h, CURLOPT_HTTPPROXYTUNNEL, tunnel), logTag(1727),
                    "Error setting CURLOPT_HTTPPROXYTUNNEL. Curl ec:") &&
           optionOk(curlSetOptString(h, CURLOPT_PROXY, s.proxyServer), logTag(1734),
                    "Error setting CURLOPT_PROXY. Curl ec:") &&
           optionOk(
               curlSetOptLong(h, CURLOPT_PROXYAUTH,
                              static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM)),
               logTag(1743), "Error setting CURLOPT_PROXYAUTH. Curl ec:") &&
           optionOk(curlSetOptString(h, CURLOPT_PROXYUSERPWD, s.proxyUser + ":" + s.proxyPassword),
                    logTag(1751), "Error setting CURLOPT_PROXYUSERPWD. Curl ec:");
}

// Returns nothing because debug output is optional: a refused option here is logged as a warning
// and the connection is still set up.
void setDebugOptions(CURL* h) {
    if (!IsLogLevelEnabled(kLogVerb)) return;
    int code = curlSetOptLong(h, CURLOPT_VERBOSE, 1);
    if (code != CURLE_OK) {
        KV_CURL_LOG(kLogWarn, kInit, logTag(1692),
                    "Error setting CURLOPT_VERBOSE. Curl ec:" + std::to_string(code));
        return;
    }
    // The typed variable makes the compiler check the callback's signature, which passing it
    // straight to a variable argument list would not do.
    const curl_debug_callback callback = &_curlCb_debug;
    code = curlApi()->easy_setopt(h, CURLOPT_DEBUGFUNCTION, callback);
    if (code != CURLE_OK) {
        KV_CURL_LOG(kLogWarn, kInit, logTag(1698),
                    "Error setting CURLOPT_DEBUGFUNCTION. No curl debuginfo. Curl ec:" +
                        std::to_string(code));
    }
}

#ifdef KV_TEST_HOOKS
// 0 means no override, so stallSeconds() falls back to kStallSeconds.
std::atomic<long> stallSecondsForTesting{0};

// The connect-to list handles are given; every list ever installed is kept, because a handle
// made under it may still be in use or pooled (never destroyed, so they stay reachable at exit).
rt::NeverDestroyed<rt::ForkSafeMutex> connectToMutex;
curl_slist* connectToList = nullptr;
auto* connectToLists = new std::vector<curl_slist*>;

bool setTestConnectTo(CURL* h) {
    std::lock_guard lock(*connectToMutex);
    // Without a list the option is left untouched and the set-up counts as successful.
    if (!connectToList) return true;
    return optionOk(curlSetOptPointer(h, CURLOPT_CONNECT_TO, connectToList), logTag(1890),
                    "Error setting CURLOPT_CONNECT_TO. Curl ec:");
}
#else
bool setTestConnectTo(CURL*) {
    return true;
}
#endif

// Feeds both the mail server's reply timeout and the low speed time, so the two limits stay equal.
long stallSeconds() {
#ifdef KV_TEST_HOOKS
    if (const long seconds = stallSecondsForTesting.load()) return seconds;
#endif
    return kStallSeconds;
}

// Stops at the first option refused and returns false without freeing the handle;
// _curl_initConnection does that. The URL is set last, so a handle for which this returns true has
// every option in place.
bool configure(CURL* h, const std::string& url, int64_t useTls, const Settings& s) {
    setDebugOptions(h);
    if (!setProxyOptions(h, url, s)) return false;
    if (!setCertificateOptions(h, s.ignore)) return false;
    if (!setTestConnectTo(h)) return false;
    // Applies to mail URLs only. CURLUSESSL_ALL makes the connection fail when the server offers
    // no TLS; any useTls other than 1 asks for none.
    if (isSmtpUrl(url) && !optionOk(curlSetOptLong(h, CURLOPT_USE_SSL,
                                                   useTls == 1 ? CURLUSESSL_ALL : CURLUSESSL_NONE),
                                    logTag(1883), "Error setting CURLOPT_USE_SSL. Curl ec:"))
        return false;
    // A mail server's silence (after AUTH, or on a kept connection between two sends) is a
    // stalled transfer too: libcurl's own wait for a server reply is three minutes, and the
    // speed limit below does not cover it.
    if (isSmtpUrl(url) &&
        !optionOk(curlSetOptLong(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds()), logTag(1884),
                  "Error setting CURLOPT_SERVER_RESPONSE_TIMEOUT. Curl ec:"))
        return false;
    // Connecting may take 8 seconds. After that there is no limit on total time: libcurl aborts
    // only a transfer that stays below kStallBytesPerSecond for stallSeconds(), so a long but
    // moving download is not cut off. The buffer size, 64 * 1024 * 1024 = 67108864 bytes, is a
    // request that libcurl may reduce.
    return optionOk(curlSetOptLong(h, CURLOPT_HEADER, 0), logTag(1892),
                    "Error setting CURLOPT_HEADER. Curl ec:") &&
           optionOk(curlSetOptLong(h, CURLOPT_CONNECTTIMEOUT, 8), logTag(1900),
                    "Error setting CURLOPT_CONNECTTIMEOUT. Curl ec:") &&
           optionOk(curlSetOptLong(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond), logTag(1901),
                    "Error setting CURLOPT_LOW_SPEED_LIMIT. Curl ec:") &&
           optionOk(curlSetOptLong(h, CURLOPT_LOW_SPEED_TIME, stallSeconds()), logTag(1902),
                    "Error setting CURLOPT_LOW_SPEED_TIME. Curl ec:") &&
           optionOk(curlSetOptLong(h, CURLOPT_BUFFERSIZE, 67108864L), logTag(1909),
                    "Error setting CURLOPT_BUFFERSIZE. Curl ec:") &&
           optionOk(curlSetOptString(h, CURLOPT_URL, url), logTag(1917),
                    "Error setting URL. Curl ec:");
}

// A new easy handle of `api`, before any other option: no signals, because without that libcurl
// sets SIGPIPE to ignored, process-wide, around each transfer and around curl_easy_cleanup, and a
// host thread loses its SIGPIPEs meanwhile; sockets made by openSocket (curl_transfer.h). Null
// (logged for `proc`) when libcurl makes no handle or refuses either option.
CURL* newEasyHandle(const CurlApi& api, const char* proc) {
    // Uses the table passed in rather than curlApi(), so _curl_load can try out the one it has
    // just bound.
    CURL* h = api.easy_init();
    if (!h) {
        KV_CURL_LOG(kLogCrit, proc, logTag(1684), "Error calling curl_easy_init");
        return nullptr;
    }
    // The L suffix matters: libcurl reads this argument as a long, and a variable argument list
    // does not convert an int.
    int code = api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (code != CURLE_OK) {
        KV_CURL_LOG(kLogCrit, proc, logTag(1708),
                    "Error setting CURLOPT_NOSIGNAL. Curl ec:" + std::to_string(code));
        // The caller only ever gets a complete handle or null, so a half-configured one has to be
        // released here.
        api.easy_cleanup(h);
        return nullptr;
    }
    const curl_opensocket_callback open = &openSocket;
    code = api.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open);
    if (code != CURLE_OK) {
        KV_CURL_LOG(kLogCrit, proc, __LINE__,
                    "Error setting CURLOPT_OPENSOCKETFUNCTION. Curl ec:" + std::to_string(code));
        api.easy_cleanup(h);
        return nullptr;
    }
    return h;
}

}  // namespace

// Null until a load has succeeded. The curlSetOpt helpers use the result unchecked, so they may be
// called only with a handle that exists, which implies a bound table.
const CurlApi* curlApi() {
    if (const CurlApi* t = replacementApi()) return t;
    return bound.load(std::memory_order_acquire);
}

bool curlLibraryOpened() {
    return replacementApi() != nullptr || libraryOpened.load(std::memory_order_acquire);
}

int _curl_load() {
    if (replacementApi()) return 1;
    std::lock_guard lock(*bindMutex);
    // Checked again under the lock: a thread that waited while another one loaded the library
    // finds it open and does not bind it a second time.
    if (libraryOpened.load()) return bound.load() ? 1 : 0;
    KV_CURL_LOG(kLogVerb, "_curl_load", logTag(1567),
                std::string("Try to load libcurl from [") + kCurlLibraryPath + "]");
    void* library = rt::openLibrary(kCurlLibraryPath);
    if (!library) {
        KV_CURL_LOG(kLogCrit, "_curl_load", logTag(1570),
                    std::string("Can not open [") + kCurlLibraryPath + "]");
        return 0;
    }
    // Filled as a local first, so a missing entry point leaves realApi and `bound` as they were.
    CurlApi api{};
    if (!bindEntryPoints(library, api)) return 0;
    realApi = api;
    // Published before libraryOpened, so a thread that sees the library as opened also finds the
    // table.
    bound.store(&realApi, std::memory_order_release);
    libraryOpened.store(true, std::memory_order_release);
    // Finding every symbol does not show that libcurl can start. A trial handle does, and it is
    // freed again below.
    CURL* test = newEasyHandle(realApi, "_curl_load");
    if (!test) {
        KV_CURL_LOG(kLogCrit, "_curl_load", logTag(1593),
                    std::string("I was able to open ") + kCurlLibraryPath +
                        " but was not able to initialize. Check installation and system components "
                        "(curl / OpenSSL etc).");
        return 0;
    }
    realApi.easy_cleanup(test);
    return 1;
}

// The handle belongs to the caller on success; null means the load, the creation or an option
// failed, and nothing is left to free. `ctx` may be null.
CURL* _curl_initConnection(const std::string& url, const CurlContext* ctx, int64_t useTls,
                           int64_t ignoreSsl) {
    const Settings settings = effectiveSettings(ctx, ignoreSsl);
    // The load, which takes bindMutex, is skipped once the library is open, so later connections
    // do not queue on that lock.
    if (!curlLibraryOpened() && !_curl_load()) return nullptr;
    const CurlApi* api = curlApi();
    if (!api) return nullptr;
    CURL* h = newEasyHandle(*api, kInit);
    if (!h) return nullptr;
    if (!configure(h, url, useTls, settings)) {
        api->easy_cleanup(h);
        return nullptr;
    }
    return h;
}

int curlSetOptString(CURL* handle, CURLoption option, const std::string& value) {
    // libcurl copies text options during the call; the buffer is ours only for its duration.
    std::string buffer(value);
    return curlApi()->easy_setopt(handle, option, buffer.c_str());
}

// The parameter is a long so that callers' int constants are converted before they reach libcurl's
// variable argument list, which expects exactly that type.
int curlSetOptLong(CURL* handle, CURLoption option, long value) {
    return curlApi()->easy_setopt(handle, option, value);
}

// Unlike text, what the pointer refers to is not copied by libcurl for options such as
// CURLOPT_CONNECT_TO, so it must stay valid for as long as the handle may use it.
int curlSetOptPointer(CURL* handle, CURLoption option, const void* value) {
    return curlApi()->easy_setopt(handle, option, value);
}

// The level is checked again because it can change after the handle was made. `data` has no
// terminating zero, so its size goes along with it. libcurl expects 0 as the result.
int _curlCb_debug(CURL* handle, curl_infotype type, char* data, size_t size, void* userptr) {
    if (IsLogLevelEnabled(kLogVerb))
        KV_CURL_LOG(kLogVerb, "_curlCb_debug", logTag(2185),
                    "CURL: " + curlDebugText(type, data, size));
    return 0;
}

// Follows the same precedence as effectiveSettings but reduces the result to 0 or 1: with
// ignoreSsl 0 and a context value of 1 the result is 1, with both 0 or no context it is 0.
int effectiveIgnoreSsl(const CurlContext* ctx, int64_t ignoreSsl) {
    if (ignoreSsl != 0) return 1;
    return ctx && ctx->ignoreSslCerts != 0 ? 1 : 0;
}

// Mirrors the branches of setCertificateOptions: 1 when neither peer nor host name is checked, 2
// when only the peer check is lifted by the environment, 0 when both apply. The explicit setting
// is tested first because it also comes first there.
int curlChecksMode(const CurlContext* ctx, int64_t ignoreSsl) {
    if (effectiveIgnoreSsl(ctx, ignoreSsl)) return 1;
    return ignoreSslByEnvironment() ? 2 : 0;
}

bool ignoreSslByEnvironment() {
    // Read on each call, so a change to the variable counts from the next connection set up; a
    // value of 0 or below leaves the checks on.
    return rt::parseInteger(rt::getEnv("KV_IGNORESSL")) >= 1;
}

#ifdef KV_TEST_HOOKS
void setStallSecondsForTesting(long seconds) {
    stallSecondsForTesting.store(seconds);
    caGeneration.fetch_add(1);  // pooled handles keep the time they were made with
}

void setCurlConnectToForTesting(const std::vector<std::string>& entries) {
    // The list is built with libcurl's own slist_append, so the library has to be loaded first.
    if (!curlLibraryOpened() && !_curl_load()) return;
    curl_slist* list = nullptr;
    // slist_append returns the head of the list, which has to be carried into the next call. With
    // no entries the list stays null, and new handles then get no connect-to option.
    for (const std::string& entry : entries) list = curlApi()->slist_append(list, entry.c_str());
    std::lock_guard lock(*connectToMutex);
    connectToList = list;
    if (list) connectToLists->push_back(list);
    caGeneration.fetch_add(1);  // pooled handles keep the list they were made with
}
#endif

void setCurlCaCertsFile(const std::string& path) {
    std::lock_guard lock(*caMutex);
    // Setting the same path again changes nothing, so the remembered path stays and kept handles
    // are not made outdated.
    if (path == *caCertsFile) return;
    *caCertsFile = path;
    // chooseCaPath tries the remembered path first, so without this the old bundle would go on
    // being used in spite of the new setting.
    lastCaPath->clear();
    caGeneration.fetch_add(1);
}

std::string curlCaCertsFile() {
    // Returns a copy made under the lock, so the caller's text does not change when another thread
    // sets a new path.
    std::lock_guard lock(*caMutex);
    return *caCertsFile;
}

std::string curlLastCaPath() {
    std::lock_guard lock(*caMutex);
    return *lastCaPath;
}

uint64_t curlCaGeneration() {
    return caGeneration.load();
}

#ifdef KV_TEST_HOOKS
void setCurlApiForTesting(const CurlApi* api) {
    // Null goes back to the real libcurl table. Only the pointer is stored, so the caller's table
    // must outlive its use.
    testApi.store(api, std::memory_order_release);
}
#endif

}  // namespace kv
