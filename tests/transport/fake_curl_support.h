// A recording stand-in for libcurl: installed as the transport's function table, it records every
// handle and option and answers as the test scripts it. Handles are numbers, never memory.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/curl_binding.h"

namespace kvtest {

struct FakeOption {
    CURL* handle = nullptr;
    int option = 0;
    bool isText = false;
    std::string text;               // text options (copied, as libcurl does)
    long long number = 0;           // long and curl_off_t options
    const void* pointer = nullptr;  // object and function options
};

class FakeCurl {
  public:
    // Installs the table; the destructor restores libcurl.
    FakeCurl();
    ~FakeCurl();
    FakeCurl(const FakeCurl&) = delete;
    FakeCurl& operator=(const FakeCurl&) = delete;

    static FakeCurl* current();

    // Script.
    bool failInit = false;
    std::map<int, CURLcode> refuse;       // option -> code returned for it
    std::map<int, CURLcode> refuseOnce;   // the same for the next setting of the option only
    std::deque<CURLcode> performResults;  // consumed one per perform; then CURLE_OK
    curl_version_info_data version{};     // what curl_version_info returns

    // Record.
    std::vector<FakeOption> options;  // every setopt, in order
    std::vector<std::string> events;  // "init N", "cleanup N", "perform N", "strerror C"
    std::vector<std::string> errors;  // misuse: cleanup of an unknown handle, ...
    std::vector<CURL*> live;          // handles not cleaned up

    // Options set on one handle, in order; and the last value of one option (if set).
    std::vector<FakeOption> optionsOf(CURL* handle) const;
    std::optional<FakeOption> last(CURL* handle, int option) const;
    // The option numbers set on one handle, in order.
    std::vector<int> optionSequence(CURL* handle) const;
    int performCount() const;
    size_t cleanupCount() const;

    // Handlers of the table.
    CURL* init();
    CURLcode setopt(CURL* handle, int option, FakeOption value);
    CURLcode perform(CURL* handle);
    void cleanup(CURL* handle);

    kv::CurlApi api{};

  private:
    std::string versionText_ = "7.88.1";
    std::string hostText_ = "x86_64-pc-linux-gnu";
    std::string sslText_ = "OpenSSL/3.0.19";
    std::string zlibText_ = "1.2.13";
};

// Handle number N as the fake gives it.
inline CURL* fakeHandle(long n) {
    return reinterpret_cast<CURL*>(n * 16);
}

}  // namespace kvtest
