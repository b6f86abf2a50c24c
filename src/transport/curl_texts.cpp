/*
 * Turns what libcurl reports about itself and about a result code into readable texts. The version
 * text binds libcurl on demand, while the error text only uses a binding that already exists. Both
 * give an empty text when libcurl is not available or returns nothing.
 */
#include "transport/curl_texts.h"

#include "platform/utf16.h"
#include "transport/curl_binding.h"

namespace kv {
namespace {

// Single-byte (Latin-1) text of a field that libcurl may leave null.
std::string latin1Field(const char* field) {
    return field ? rt::latin1ToUtf8(field) : std::string();
}

std::string featureText(int features) {
    struct Word {
        int bit;
        const char* word;
    };
    static constexpr Word kWords[] = {
        {CURL_VERSION_SSL, " SSL"},        {CURL_VERSION_NTLM, " NTLM"},
        {CURL_VERSION_IPV6, " IPV6"},      {CURL_VERSION_LIBZ, " LIBZ"},
        {CURL_VERSION_ASYNCHDNS, " ADNS"}, {CURL_VERSION_SSPI, " SSPI"},
        {CURL_VERSION_IDN, " IDNA"},
    };
    std::string out;
    // Table order sets word order. Each word brings its own leading blank, of which the first is
    // cut below: SSL with LIBZ builds " SSL LIBZ" and returns "SSL LIBZ".
    for (const Word& w : kWords)
        if (features & w.bit) out += w.word;
    const size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace

std::string getCurlVersionText() {
    if (!curlLibraryOpened() && !_curl_load()) return std::string();
    const CurlApi* api = curlApi();
    if (!api) return std::string();
    const curl_version_info_data* info = api->version_info(CURLVERSION_FOURTH);
    if (!info) return std::string();
    return "cURL Version: " + latin1Field(info->version) + " (" + latin1Field(info->host) +
           ") SSLVersion: " + latin1Field(info->ssl_version) +
           " LibZVersion: " + latin1Field(info->libz_version) +
           " Features: " + featureText(info->features);
}

std::string curlErrorText(int code) {
    const CurlApi* api = curlApi();
    if (!api) return std::string();
    const char* message = api->easy_strerror(static_cast<CURLcode>(code));
    if (!message) return std::string();
    // The message belongs to libcurl and must not be freed or changed, so the hint is added to a
    // copy.
    std::string text(message);
    if (code == CURLE_SSL_CONNECT_ERROR) {
        text +=
            ". Most likely your proxy server intercepts the SSL connection or does not allow you "
            "to connect to all CRL of the certificates. Best to look into the proxy server "
            "logfile to find blocked calls.";
    }
    return text;
}

}  // namespace kv
