#include "container/enforced_documents.h"

#include <string_view>

#include "crypto/hashes.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "session/provider_request.h"
#include "transport/curl_get.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcEnforced";

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A web address (http or https, the scheme in any letter case) with something after the scheme.
// The document's integrity is the provider's hash, whatever carried it; but any other scheme
// would let the provider name a file of this computer (file:) and learn from the outcome whether
// its content is the one it guessed.
bool isWebAddress(const std::string& url) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() &&
            findStringNoCase(std::string_view(url).substr(0, scheme.size()), scheme, 1) == 1)
            return true;
    }
    return false;
}

// Upper-case SHA-256 of a file of at least one byte; "" for a missing or empty file or a
// hashing error.
std::string cachedDigest(const std::string& path) {
    if (rt::fileSize(path) < 1) return "";
    int64_t error = 0;
    const std::string digest = HashOfFile(path, "sha-256", &error, kFormatHex);
    return error == 0 ? upper(digest) : "";
}

// An empty provider hash or an empty digest never matches.
bool matches(const std::string& digest, const std::string& wanted) {
    return !wanted.empty() && digest == wanted;
}

void appendDocument(ComposeList& list, const std::string& path) {
    ComposeEntry entry;
    entry.source.path = path;
    entry.enforced = true;
    list.push_back(std::move(entry));
}

// One document: reused from the cache, or downloaded and checked. 0 or 99.
int ensureDocument(SdkSession* session, const rt::JsonValue& document, const std::string& folder,
                   ComposeList& list) {
    const std::string name = jsonGetString(&document, "file", "");
    const std::string url = jsonGetString(&document, "url", "");
    const std::string hash = upper(jsonGetString(&document, "hash", ""));
    const std::string plain = safeDocumentName(name);
    if (plain.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Refused enforced document name '" + name + "'");
        return kSdkInternalError;
    }
    const std::string localPath = folder + plain;
    if (matches(cachedDigest(localPath), hash)) {
        appendDocument(list, localPath);
        return 0;
    }
    if (!isWebAddress(url)) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Refused enforced document from " + url + ": not an http or https address");
        return kSdkInternalError;
    }
    // The download replaces a stale copy only once it is complete, so that a composition of
    // another thread or process never sees the document missing or half written.
    if (downloadToFile(url, localPath, session->curlContext) != 0) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Error while downloading enforced document from " + url + " to " + localPath);
        return kSdkInternalError;
    }
    if (!matches(cachedDigest(localPath), hash)) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Error with file-integrity while downloading enforced document from " + url +
                   " to " + localPath);
        return kSdkInternalError;
    }
    appendDocument(list, localPath);
    return 0;
}

}  // namespace

std::string enforcedDocumentsFolder() {
    return getUserDataFolder(0) + "kessvo_attachments/";
}

std::string safeDocumentName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return "";
    for (const char c : base) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "";
    }
    return base;
}

int EnsureEnforcedDocuments(SdkSession* session, ComposeList& list) {
    if (!isValidSession(session)) return kSdkInternalError;
    const std::string folder = enforcedDocumentsFolder();
    mkDir(folder, 0, 0, true);

    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "requestEnforced");
    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, rt::jsonWrite(request->root()), "", 0, 1, "", "");
    if (!answer) return kSdkProtocolError;

    const rt::JsonValue* files = answer->root().member("files");
    if (!files || files->isNull()) return 0;
    if (!files->isArray()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "The enforced documents are not a list");
        return kSdkInternalError;
    }
    for (size_t i = 0; i < files->size(); ++i) {
        const rt::JsonValue* document = files->element(i);
        if (!document->isObject()) {
            KV_LOG(kLogCrit, kSource, __LINE__, "An enforced document is not an object");
            return kSdkInternalError;
        }
        if (const int rc = ensureDocument(session, *document, folder, list)) return rc;
    }
    return 0;
}

}  // namespace kv
