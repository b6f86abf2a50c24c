/*
 * Implements the scripted libcurl replacement. Constructing a FakeCurl fills a function table with
 * the free functions below and installs it in the transport; those functions forward to the one
 * object that `active` points to, which records the call and answers from its script. Since there
 * is a single `active` pointer, use one FakeCurl at a time, and call through the table only while
 * it lives. Misuse of handles goes into `errors`, so a test has to look there to notice it.
 */
#include "transport/fake_curl_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>

#include "support/fake_curl_slist.h"

namespace kvtest {
namespace {

using kvtest::fakeSlistAppend;
using kvtest::fakeSlistFree;

// The table holds plain functions without a user pointer, so this is how they find the fake.
FakeCurl* active = nullptr;
long nextHandle = 1;  // unique across fakes, so a handle left in the pool is never mistaken

bool isTextOption(int option) {
    static const std::set<int> kText = {
        CURLOPT_URL,      CURLOPT_PROXY,    CURLOPT_PROXYUSERPWD,  CURLOPT_CAINFO,   CURLOPT_CAPATH,
        CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_LOGIN_OPTIONS, CURLOPT_MAIL_FROM};
    return kText.count(option) > 0;
}

CURL* fakeInit() {
    return active->init();
}

// libcurl encodes the argument type in the option number: below 10000 a long, from 10000 an object
// pointer, from 20000 a function pointer, from 30000 a curl_off_t. CURLOPT_URL, 10002, is thus
// read as a pointer. The va_arg type has to match what the caller passed, otherwise the behaviour
// is undefined.
CURLcode fakeSetopt(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    FakeOption value;
    const int number = static_cast<int>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        value.number = va_arg(args, long);
    } else if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        value.pointer = va_arg(args, const void*);
        if (isTextOption(number)) {
            value.isText = true;
            // A null text is recorded as "" with a null pointer, so a test can still tell it from
            // an empty string.
            value.text = value.pointer ? static_cast<const char*>(value.pointer) : "";
        }
    } else if (number < CURLOPTTYPE_OFF_T) {
        value.pointer = reinterpret_cast<const void*>(va_arg(args, void (*)()));
    } else {
        value.number = va_arg(args, curl_off_t);
    }
    va_end(args);
    return active->setopt(handle, number, value);
}

CURLcode fakePerform(CURL* handle) {
    return active->perform(handle);
}
void fakeCleanup(CURL* handle) {
    active->cleanup(handle);
}

const char* fakeStrerror(CURLcode code) {
    // Callers get a pointer they do not free, so the text has to outlive the call; it holds until
    // the next call on the same thread.
    static thread_local std::string text;
    text = "fake error " + std::to_string(static_cast<int>(code));
    active->events.push_back("strerror " + std::to_string(static_cast<int>(code)));
    return text.c_str();
}

// The form functions only log the call; the list pointers of the caller stay untouched.
CURLFORMcode fakeFormadd(curl_httppost** first, curl_httppost** last, ...) {
    active->events.push_back("formadd");
    return CURL_FORMADD_OK;
}

void fakeFormfree(curl_httppost*) {
    active->events.push_back("formfree");
}

curl_version_info_data* fakeVersionInfo(CURLversion) {
    return &active->version;
}

}  // namespace

FakeCurl::FakeCurl() {
    active = this;
    api.easy_init = fakeInit;
    api.easy_setopt = fakeSetopt;
    api.easy_perform = fakePerform;
    api.easy_cleanup = fakeCleanup;
    api.easy_strerror = fakeStrerror;
    api.slist_append = fakeSlistAppend;
    api.slist_free_all = fakeSlistFree;
    api.formadd = fakeFormadd;
    api.formfree = fakeFormfree;
    api.version_info = fakeVersionInfo;
    version.age = CURLVERSION_FOURTH;
    // These point into strings owned by this object, so they are valid only as long as the fake
    // lives.
    version.version = versionText_.c_str();
    version.host = hostText_.c_str();
    version.ssl_version = sslText_.c_str();
    version.libz_version = zlibText_.c_str();
    version.features = CURL_VERSION_SSL | CURL_VERSION_IPV6 | CURL_VERSION_LIBZ;
    kv::setCurlApiForTesting(&api);
}

FakeCurl::~FakeCurl() {
    // The table is withdrawn before `active` becomes null, so that no installed function can reach
    // a null fake.
    kv::setCurlApiForTesting(nullptr);
    active = nullptr;
}

FakeCurl* FakeCurl::current() {
    return active;
}

CURL* FakeCurl::init() {
    if (failInit) {
        events.push_back("init failed");
        return nullptr;
    }
    // Number N becomes the pointer value 16 * N, and the events show that value: handle 1 is
    // logged as "init 16". Counting from 1 keeps a handle from being null, which means a failed
    // init.
    CURL* handle = fakeHandle(nextHandle++);
    live.push_back(handle);
    events.push_back("init " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
    return handle;
}

CURLcode FakeCurl::setopt(CURL* handle, int option, FakeOption value) {
    if (std::find(live.begin(), live.end(), handle) == live.end())
        errors.push_back("setopt on unknown handle " + std::to_string(option));
    // The setting is recorded before the script is consulted, so refused options also appear in
    // `options` and in last().
    value.handle = handle;
    value.option = option;
    options.push_back(value);
    // A one-time refusal goes first and is used up; the next setting of the option falls through
    // to `refuse`.
    const auto once = refuseOnce.find(option);
    if (once != refuseOnce.end()) {
        const CURLcode code = once->second;
        refuseOnce.erase(once);
        return code;
    }
    const auto it = refuse.find(option);
    return it == refuse.end() ? CURLE_OK : it->second;
}

CURLcode FakeCurl::perform(CURL* handle) {
    events.push_back("perform " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
    if (performResults.empty()) return CURLE_OK;
    const CURLcode code = performResults.front();
    performResults.pop_front();
    return code;
}

void FakeCurl::cleanup(CURL* handle) {
    const auto it = std::find(live.begin(), live.end(), handle);
    // An unknown handle leaves an error but no event, so cleanupCount() counts only handles that
    // were live.
    if (it == live.end()) {
        errors.push_back("cleanup of unknown handle");
        return;
    }
    live.erase(it);
    events.push_back("cleanup " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
}

std::vector<FakeOption> FakeCurl::optionsOf(CURL* handle) const {
    std::vector<FakeOption> out;
    for (const FakeOption& o : options)
        if (o.handle == handle) out.push_back(o);
    return out;
}

std::optional<FakeOption> FakeCurl::last(CURL* handle, int option) const {
    std::optional<FakeOption> found;
    for (const FakeOption& o : options)
        if (o.handle == handle && o.option == option) found = o;
    return found;
}

std::vector<int> FakeCurl::optionSequence(CURL* handle) const {
    std::vector<int> out;
    for (const FakeOption& o : options)
        if (o.handle == handle) out.push_back(o.option);
    return out;
}

int FakeCurl::performCount() const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("perform ", 0) == 0;
    }));
}

size_t FakeCurl::cleanupCount() const {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(),
                      [](const std::string& e) { return e.rfind("cleanup ", 0) == 0; }));
}

}  // namespace kvtest
