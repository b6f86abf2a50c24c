// What a provider answers, after it was read as JSON: the connect answer of a login, provider
// data, the configuration lookup, the envelope of encrypted operations, advertising and the web
// portal. libcurl is replaced by a table that answers each transfer with the next answer of the
// input, so the real request code reads them; nothing may crash, leak or hang.
//
// Input: one byte choosing the exchange, then up to four answers separated by zero bytes.
#include <stdlib.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "api/advertising.h"
#include "fuzz_input.h"
#include "platform/utf16.h"
#include "session/configuration.h"
#include "session/login.h"
#include "session/provider_data.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "session/web_portal.h"
#include "support/fake_curl_slist.h"
#include "transport/curl_binding.h"

using kvfuzz::check;

namespace {

using kvtest::fakeSlistAppend;
using kvtest::fakeSlistFree;

// ---- A libcurl that answers from the input ----

using WriteFn = size_t (*)(char*, size_t, size_t, void*);

struct Handle {
    WriteFn write = nullptr;
    void* writeData = nullptr;
    WriteFn header = nullptr;
    void* headerData = nullptr;
};

std::map<long, Handle> handles;
long nextHandle = 1;
std::deque<std::string> answers;  // consumed one per transfer; then transfers fail

CURL* fakeInit() {
    const long id = nextHandle++;
    handles[id] = Handle{};
    return reinterpret_cast<CURL*>(id);
}

CURLcode fakeSetopt(CURL* curl, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    Handle& h = handles[reinterpret_cast<long>(curl)];
    const int number = static_cast<int>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        va_arg(args, long);
    } else if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        void* pointer = va_arg(args, void*);
        if (option == CURLOPT_WRITEDATA) h.writeData = pointer;
        if (option == CURLOPT_HEADERDATA) h.headerData = pointer;
    } else if (number < CURLOPTTYPE_OFF_T) {
        auto function = va_arg(args, void (*)());
        if (option == CURLOPT_WRITEFUNCTION) h.write = reinterpret_cast<WriteFn>(function);
        if (option == CURLOPT_HEADERFUNCTION) h.header = reinterpret_cast<WriteFn>(function);
    } else {
        va_arg(args, curl_off_t);
    }
    va_end(args);
    return CURLE_OK;
}

CURLcode fakePerform(CURL* curl) {
    if (answers.empty()) return CURLE_COULDNT_CONNECT;
    std::string body = std::move(answers.front());
    answers.pop_front();
    const Handle& h = handles[reinterpret_cast<long>(curl)];
    std::string status = "HTTP/1.1 200 OK\r\n";
    if (h.header) h.header(status.data(), 1, status.size(), h.headerData);
    // Delivered in pieces, as the network would.
    for (size_t at = 0; h.write && at < body.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, body.size() - at);
        if (h.write(body.data() + at, 1, n, h.writeData) != n) return CURLE_WRITE_ERROR;
    }
    return CURLE_OK;
}

void fakeCleanup(CURL* curl) {
    handles.erase(reinterpret_cast<long>(curl));
}

const char* fakeStrerror(CURLcode) {
    return "fake transfer error";
}

CURLFORMcode fakeFormadd(curl_httppost**, curl_httppost**, ...) {
    return CURL_FORMADD_OK;
}

void fakeFormfree(curl_httppost*) {}

curl_version_info_data* fakeVersionInfo(CURLversion) {
    static std::string version = "8.0.0";
    static curl_version_info_data data{};
    data.age = CURLVERSION_FOURTH;
    data.version = version.c_str();
    data.features = CURL_VERSION_SSL | CURL_VERSION_IPV6 | CURL_VERSION_LIBZ;
    return &data;
}

const kv::CurlApi kFakeApi = {fakeInit,     fakeSetopt,      fakePerform,   fakeCleanup,
                              fakeStrerror, fakeSlistAppend, fakeSlistFree, fakeFormadd,
                              fakeFormfree, fakeVersionInfo};

constexpr const char* kProvider = "https://127.0.0.1:9";
constexpr const char* kSessionKey =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// A session as a login leaves it, without having talked to anyone.
kv::SdkSession* connectedSession() {
    kv::SdkSession* session = kv::kvNewSession("", "", "", "", "");
    check(session != nullptr);
    session->providerSet = 1;
    session->providerURL = kProvider;
    session->userSet = 1;
    session->userName = "fuzz";
    session->password = "fuzz-secret";
    session->sessionKey = kSessionKey;
    session->webSession = "sid=1";
    session->connected = 1;
    session->exported = 1;  // no disconnect when freed
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Downloads (advertising images) land in a folder of the run, never in the user's.
    char folder[] = "/tmp/kv-fuzz-provider-XXXXXX";
    check(::mkdtemp(folder) != nullptr);
    ::setenv("HOME", folder, 1);
    ::setenv("TMPDIR", folder, 1);
    kv::setCurlApiForTesting(&kFakeApi);
    kv::setRateLimitPauseForTesting(0);
    kv::setConnectRetryPauseForTesting(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int which = data[0] % 6;
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 4);
    answers.assign(f.begin(), f.end());
    switch (which) {
        case 0: {  // the connect answer of a login
            kv::SdkSession* session = connectedSession();
            session->connected = 0;
            session->sessionKey.clear();
            session->webSession.clear();
            kv::kessvoLogin(session);
            session->exported = 1;
            kv::kessvoFreeSession(session);
            break;
        }
        case 1: {  // provider data as the host hands it over
            kv::SdkSession* session = kv::kvNewSession("", "", "", "", "");
            check(session != nullptr);
            kv::setSessionProvider(session, kProvider, f[0]);
            kv::kessvoFreeSession(session);
            break;
        }
        case 2:  // the configuration lookup of an account
            kv::kvGetConfiguration("fuzz@example.com", "secret", kProvider, "", "", "");
            break;
        case 3: {  // the envelope of an encrypted operation
            kv::SdkSession* session = connectedSession();
            kv::getEncodedResponse(session, R"({"op":"getuserdata"})", "getuserdata", 1, 1, "", "");
            kv::getEncodedResponse(session, R"({"op":"plain"})", "plain", 0, 0, "", "");
            kv::kessvoFreeSession(session);
            break;
        }
        case 4: {  // advertising
            kv::SdkSession* session = connectedSession();
            kv::kvGetAds(session);
            kv::kvDisplayAds(session);
            kv::kessvoFreeSession(session);
            break;
        }
        case 5: {  // the web portal, new and old route
            kv::SdkSession* session = connectedSession();
            kv::kessvoAutoLogin(session, "portal/page?x=1", "de");
            kv::OldAutoLogin(session, "page", "en");
            std::string challenge, parameter;
            if (kv::readAutoLoginChallenge(f[0], &challenge, &parameter) == 1)
                check(rt::utf16Length(challenge) >= 11 && rt::utf16Length(challenge) <= 29);
            kv::kessvoFreeSession(session);
            break;
        }
    }
    answers.clear();
    return 0;
}
