// libcurl bound at run time, and the set-up that gives every easy handle of the system its
// uniform connection options: no signals and close-on-exec sockets (set first, on every handle,
// the loader's own test handle too), debug output into the log, the proxy, certificate
// verification with a CA bundle, TLS for SMTP, the connect time-out, the stall limit, the buffer
// size and the URL.
//
// Only libcurl's headers are used at build time (types and constants); every function is looked
// up in "libcurl.so.4" on first use. Tests may replace the whole table of functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/curl_headers.h"
#include "transport/curl_records.h"

namespace kv {

// The libcurl functions the transport calls.
struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLFORMcode (*formadd)(curl_httppost**, curl_httppost**, ...);
    void (*formfree)(curl_httppost*);
    curl_version_info_data* (*version_info)(CURLversion);
    // Transfers run through a multi handle of their own and keep connections in a share
    // (curl_transfer.h); a table without them (a test's) runs curl_easy_perform and keeps none.
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
};

// The library file opened on first use.
inline constexpr const char* kCurlLibraryPath = "libcurl.so.4";

// The bound table; null while libcurl is not bound (and no test table is installed).
const CurlApi* curlApi();

// True once the library file was opened (or a test table is installed).
bool curlLibraryOpened();

// Opens libcurl, binds every entry point and checks that a handle can be made. 1 or 0.
// Two threads arriving together bind once.
int _curl_load();

// A new easy handle for `url` carrying the uniform connection options, or null (reason logged).
// ctx may be null (no proxy, verification as `ignoreSsl` says). useTls 1 asks for TLS on SMTP
// connections; a nonzero ignoreSsl switches verification off, 0 lets the context decide.
CURL* _curl_initConnection(const std::string& url, const CurlContext* ctx, int64_t useTls,
                           int64_t ignoreSsl);

// Sets a text option (UTF-8); libcurl copies it. The result of curl_easy_setopt.
int curlSetOptString(CURL* handle, CURLoption option, const std::string& value);

// Typed option setters (variadic calls need the exact argument type).
int curlSetOptLong(CURL* handle, CURLoption option, long value);
int curlSetOptPointer(CURL* handle, CURLoption option, const void* value);

// libcurl's debug callback: one level-5 log line per record, secrets replaced by "***".
int _curlCb_debug(CURL* handle, curl_infotype type, char* data, size_t size, void* userptr);

// 1 when certificate checks are switched off for a set-up with these arguments: the argument
// when nonzero, else the context's flag.
int effectiveIgnoreSsl(const CurlContext* ctx, int64_t ignoreSsl);

// True when KV_IGNORESSL holds an integer of 1 or more (peer verification off).
bool ignoreSslByEnvironment();

// How a set-up with these arguments checks certificates: 1 no checks (argument or context),
// 2 host checks only (KV_IGNORESSL), 0 full checks. Handles are reused only for the same mode.
int curlChecksMode(const CurlContext* ctx, int64_t ignoreSsl);

// The CA bundle (file or folder) that the host names; empty = search. Setting a different value
// forgets the last path chosen and bumps the CA generation, so later set-ups use the new one.
void setCurlCaCertsFile(const std::string& path);
std::string curlCaCertsFile();
std::string curlLastCaPath();
// Changes whenever the CA setting changes; handles made under an older value are not reused.
uint64_t curlCaGeneration();

#ifdef KV_TEST_HOOKS
// Tests: install a replacement table (null restores libcurl). The table must outlive its use.
void setCurlApiForTesting(const CurlApi* api);
#endif

// A transfer that moves fewer than kStallBytesPerSecond bytes a second for kStallSeconds in a row
// ends with CURLE_OPERATION_TIMEDOUT: a provider that stops answering is given up, while a large
// upload or download that keeps moving, however long it takes, is never cut.
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr long kStallSeconds = 60;

#ifdef KV_TEST_HOOKS
// Tests: the stall time of handles configured from now on (0 restores kStallSeconds).
void setStallSecondsForTesting(long seconds);
// Tests: libcurl's connect-to entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT") for handles
// configured from now on, so that a name of the test's own reaches a loopback server; an empty
// list removes them.
void setCurlConnectToForTesting(const std::vector<std::string>& entries);
#endif

}  // namespace kv
