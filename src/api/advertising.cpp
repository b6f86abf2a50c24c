/*
 * Fetches an advertising picture and its link areas for connected sessions with a private account,
 * and returns both as one text. kvGetAds drives the work: it builds the request address, parses
 * the JSON answer, checks the picture's address and name, then reuses the stored copy or downloads
 * a new one. kvDisplayAds applies the same account test without any transfer. What lasts between
 * calls is the picture in the "ads/" folder, and both transfers use the session's curlContext.
 */
#include "api/advertising.h"

#include "crypto/hashes.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/language_tables.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "foundation/url_helpers.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "session/library_globals.h"
#include "transport/curl_get.h"

namespace kv {
namespace {

constexpr const char* kSource = "kessvoSdk";
constexpr const char* kAdsHost = "ads.kessvo.net";

// Matches "private" anywhere in the state and in any letter case; an empty state is not private.
// kvDisplayAds and kvGetAds share this test, so their answers agree.
bool isPrivateAccount(const SdkSession* session) {
    return lowerAscii(session->userState).find("private") != std::string::npos;
}

// "127.x.x.x:port", "localhost:port" or "[::1]:port", nothing else.
bool isLoopbackHostAndPort(const std::string& value) {
    // The empty test must come first, since front() needs a character. The refused characters
    // could end the host part early or, with "@", turn it into user information.
    if (value.empty() || value.find_first_of("/?#@ ") != std::string::npos) return false;
    // "[::1]:8080" gives "[::1]" and "localhost:8080" gives "localhost". A "[" without "]" gives
    // an empty host, because npos + 1 is 0, and is refused below.
    const std::string host = value.front() == '[' ? value.substr(0, value.find(']') + 1)
                                                  : value.substr(0, value.find(':'));
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string adsHost() {
    if (plsKeyMinIndex() == 1) {  // development mode
        const std::string host = rt::getEnv("KV_ADSHOST");
        if (isLoopbackHostAndPort(host)) return host;
    }
    return kAdsHost;
}

// Only web addresses are fetched: never file:, ftp: or any other scheme libcurl knows.
bool isWebUrl(const std::string& url) {
    const std::string lower = lowerAscii(url.substr(0, 8));
    return lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0;
}

// A link address with the two separators of the result text ("|" between entries, ";" between
// fields) percent-encoded, so that no address can add or shift an entry.
std::string linkUrl(const std::string& url) {
    // "a|b;c" becomes "a%7Cb%3Bc". "%" itself is left alone, so an address that is already encoded
    // is not encoded twice.
    std::string out;
    for (const char c : url) {
        if (c == '|')
            out += "%7C";
        else if (c == ';')
            out += "%3B";
        else
            out += c;
    }
    return out;
}

int64_t linkNumber(const rt::JsonValue& link, const char* key) {
    const rt::JsonValue* value = jsonGetMember(&link, key, rt::kJsonNumber);
    return value ? jsonGetInteger(&link, key, 0) : 0;
}

// The part of the address's path after its last "/" (query and fragment dropped).
std::string lastPathSegment(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        // The search starts behind "://". An address with a host but no path gives "", so the host
        // is never taken for a file name.
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    return path.substr(path.rfind('/') + 1);
}

bool hasUsableFile(const std::string& path, const std::string& imageHash) {
    if (rt::fileSize(path) <= 0) return false;
    KV_LOG(kLogVerb, kSource, __LINE__, "Ads image allready existing.");
    int64_t error = 0;
    const std::string digest = HashOfFile(path, "sha-256", &error, kFormatHex);
    // The hashes are compared as text, so letter case counts. An empty announced hash never
    // matches, which means such a picture is downloaded on each call.
    if (error == 0 && !digest.empty() && digest == imageHash) return true;
    KV_LOG(kLogVerb, kSource, __LINE__,
           "Image hash is not the same(" + digest + " != " + imageHash + ")! Need To reload...");
    return false;
}

// Downloads the image into `path` (replaced only by a complete download) and checks it against
// the announced digest. False when it is missing, empty or does not match; no file is left then.
bool downloadImage(SdkSession* session, const std::string& imageUrl, const std::string& imageHash,
                   const std::string& path) {
    KV_LOG(kLogVerb, kSource, __LINE__,
           "Start (re)loading Ads image from " + imageUrl + " to " + path);
    const int rc = downloadToFile(imageUrl, path, session->curlContext);
    if (rc != 0 || rt::fileSize(path) <= 0) {
        KV_LOG(kLogWarn, kSource, __LINE__, "Can not download and store image from " + imageUrl);
        rt::removeFile(path);  // an empty answer is no picture to keep
        return false;
    }
    int64_t error = 0;
    const std::string digest = HashOfFile(path, "sha-256", &error, kFormatHex);
    // Without an announced hash, a non-empty download is accepted as it is.
    if (!imageHash.empty() && digest != imageHash) {
        KV_LOG(kLogWarn, kSource, __LINE__,
               "Downloaded Ads image does not match its hash (" + digest + " != " + imageHash +
                   "), discarded: " + imageUrl);
        rt::removeFile(path);
        return false;
    }
    return true;
}

}  // namespace

// The session must not be null. 0 has two causes: no connection, which also sets kSdkNotConnected,
// and an account that is not private, which sets no error here.
int kvDisplayAds(SdkSession* session) {
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        KV_LOG(kLogWarn, kSource, __LINE__,
               "kessvoDisplayAds() returns 0, but normally does not work without established "
               "connection! Fix this!");
        return 0;
    }
    return isPrivateAccount(session) ? 1 : 0;
}

std::string adsRequestUrl(const SdkSession* session, const std::string& language) {
    // The provider name is encoded so that it stays one parameter; language is appended as given
    // and must already fit a query.
    return "https://" + adsHost() + "/ads.php?pid=" + std::to_string(session->providerID) +
           "&pn=" + urlEncode(session->providerName, 2) + "&lg=" + language;
}

// An empty result means refusal. The last dot decides: "a.PNG" passes with its case kept,
// "a.png.exe" does not.
std::string adsImageName(const std::string& imageUrl) {
    const std::string name = lastPathSegment(imageUrl);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    const std::string extension = lowerAscii(name.substr(dot + 1));
    if (extension != "jpg" && extension != "jpeg" && extension != "png") return "";
    // "|" separates the picture's path from the link areas in the result text.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\' || c == '|') return "";
    return name;
}

std::string adsLinkText(const rt::JsonValue* links) {
    std::string text;
    if (!links || !links->isArray()) return text;
    for (size_t i = 0; i < links->size(); ++i) {
        const rt::JsonValue* link = links->element(i);
        // Testing the text instead of the index works because each entry adds at least ";0;0;0;0",
        // even an element that is not an object. One full entry reads "u;1;2;3;4": address, X, Y,
        // W, H.
        if (!text.empty()) text += "|";
        text += linkUrl(jsonGetString(link, "URL", ""));
        for (const char* key : {"X", "Y", "W", "H"})
            text += ";" + std::to_string(link->isObject() ? linkNumber(*link, key) : 0);
    }
    return text;
}

// Each failure returns an empty text, but only the missing connection sets the last error in this
// function.
std::string kvGetAds(SdkSession* session) {
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        KV_LOG(kLogWarn, kSource, __LINE__,
               "kessvoGetAds() returns nothing, but normally does not work without established "
               "connection! Fix this!");
        return "";
    }
    if (!isPrivateAccount(session)) return "";
    const std::string url = adsRequestUrl(session, getSystemLanguage());
    KV_LOG(kLogVerb, kSource, __LINE__, "Getting Ads using: " + url);
    const std::string answer = CURL_Get(url, session->curlContext);
    if (answer.empty()) {
        KV_LOG(kLogWarn, kSource, __LINE__, "No result (empty) from Ads url!");
        return "";
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "Received Ads information (json): " + answer);
    rt::JsonDocumentPtr document = rt::jsonParse(answer);
    if (!document) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Ads result is no valid json!");
        return "";
    }
    const rt::JsonValue* root = &document->root();
    const std::string imageUrl = jsonGetString(root, "IMAGE_URL", "");
    const std::string imageHash = jsonGetString(root, "IMAGE_HASH", "");
    const std::string links = adsLinkText(jsonGetMember(root, "LINKS", rt::kJsonArray));
    // root points into the document and must not be used from here on; the values needed later are
    // already held in strings.
    jsonFree(document);

    // An address with another scheme gets an empty name and so leaves through the same warning as
    // a bad extension.
    const std::string name = isWebUrl(imageUrl) ? adsImageName(imageUrl) : "";
    if (name.empty()) {
        KV_LOG(kLogWarn, kSource, __LINE__,
               "Invalid Ads extension. The file " + lastPathSegment(imageUrl) + " is not allowed!");
        return "";
    }
    // The folder name is joined without a separator, so getUserDataFolder must return one at its
    // end.
    const std::string folder = getUserDataFolder(0) + "ads/";
    if (!rt::isFolder(folder)) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Creating Ads directory in home folder: " + folder);
        mkDir(folder, 0, 0, true);
    }
    const std::string path = folder + name;
    if (!hasUsableFile(path, imageHash)) {
        // Files are kept by name, so a changed picture can reuse an old name. Removing the old
        // file first means it is not left behind when the download fails.
        rt::removeFile(path);
        if (!downloadImage(session, imageUrl, imageHash, path)) return "";
    }
    // The first field is the local path and the link entries follow. Without links the text still
    // ends in "|".
    return path + "|" + links;
}

}  // namespace kv
