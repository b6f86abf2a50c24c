// What a provider answers, after it was read as JSON: the connect answer of a login, provider
// data, the configuration lookup, the envelope of encrypted operations, advertising and the web
// portal. libcurl is replaced by a table that answers each transfer with the header lines and
// the next answer of the input, so the real request code reads them; nothing may crash, leak or
// hang. The advertising account is a private one, so that the advertisement answer is read and
// its image fetched; the result text must name a non-empty image of the cache and well-formed
// link areas, and no empty image may stay in the cache.
//
// Input: one byte choosing the exchange, then the header lines every transfer receives (the
// status line among them, as a server sends it) and up to four answers, separated by zero bytes.
#include <stdlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "api/advertising.h"
#include "foundation/folders.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"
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
std::deque<std::string> answers;       // consumed one per transfer; then transfers fail
std::vector<std::string> headerLines;  // every transfer's, each with its line end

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
    for (std::string line : headerLines)
        if (h.header && h.header(line.data(), 1, line.size(), h.headerData) != line.size())
            return CURLE_WRITE_ERROR;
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

// The header block cut into lines, each keeping its line feed (the last one may have none).
std::vector<std::string> linesOf(const std::string& block) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < block.size();) {
        const size_t end = std::min(block.find('\n', start), block.size() - 1);
        lines.push_back(block.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

bool isDecimal(const std::string& text) {
    const size_t digits = text.size() > 1 && text[0] == '-' ? 1 : 0;
    return text.size() > digits &&
           text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// The advertisement result: "" or the cached image's path, "|", and link areas
// "URL;X;Y;W;H" joined by "|" (no area: nothing after the "|"). Whatever the answer, no empty
// image is left in the cache.
void checkAdvertisement(const std::string& result) {
    const std::string folder = kv::getUserDataFolder(0) + "ads/";
    std::vector<std::string> names;
    if (rt::listFolder(folder, &names) == 0)
        for (const std::string& name : names) check(rt::fileSize(folder + name) > 0);
    if (result.empty()) return;
    const size_t bar = result.find('|');
    check(bar != std::string::npos && result.compare(0, folder.size(), folder) == 0);
    const std::string name = result.substr(folder.size(), bar - folder.size());
    check(!name.empty() && name.find('/') == std::string::npos);
    check(rt::fileSize(folder + name) > 0);
    const std::string areas = result.substr(bar + 1);
    for (size_t start = 0; !areas.empty() && start <= areas.size();) {
        const size_t end = std::min(areas.find('|', start), areas.size());
        const std::string area = areas.substr(start, end - start);
        std::vector<std::string> parts;
        for (size_t from = 0;;) {
            const size_t semicolon = area.find(';', from);
            parts.push_back(area.substr(from, semicolon - from));
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
        }
        check(parts.size() == 5);
        for (size_t i = 1; i < parts.size(); ++i) check(isDecimal(parts[i]));
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Downloads (advertising images) land in a folder of the run, never in the user's.
    const std::string folder = kvfuzz::runFolder("provider");
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    kv::setCurlApiForTesting(&kFakeApi);
    kv::setRateLimitPauseForTesting(0);
    kv::setConnectRetryPauseForTesting(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int which = data[0] % 6;
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 5);
    headerLines = linesOf(f[0]);
    answers.assign(f.begin() + 1, f.end());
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
            kv::setSessionProvider(session, kProvider, f[1]);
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
        case 4: {  // advertising, for the private account it is shown to
            kv::SdkSession* session = connectedSession();
            session->userState = "private";
            check(kv::kvDisplayAds(session) == 1);
            checkAdvertisement(kv::kvGetAds(session));
            kv::kessvoFreeSession(session);
            break;
        }
        case 5: {  // the web portal, new and old route
            kv::SdkSession* session = connectedSession();
            kv::kessvoAutoLogin(session, "portal/page?x=1", "de");
            kv::OldAutoLogin(session, "page", "en");
            std::string challenge, parameter;
            if (kv::readAutoLoginChallenge(f[1], &challenge, &parameter) == 1)
                check(rt::utf16Length(challenge) >= 11 && rt::utf16Length(challenge) <= 29);
            kv::kessvoFreeSession(session);
            break;
        }
    }
    answers.clear();
    return 0;
}
