/*
 * Signs PDFs by embedding an encrypted document hash in a JSON digest, and reads that digest back
 * to check it. A context needs its IO methods and then TVInit before TVInitDoc can attach a PDF to
 * a document. From there, signing takes the identity, URL and recipient from the setters and runs
 * TVCreateDoc, while checking runs TVParseDoc and then TVVerifyDoc, which relies on the hash,
 * fields, cipher and IV that parsing left in the TVDocument. The PDF work itself goes to the TPP
 * functions, which are given the SHA-256 callbacks defined here.
 */
#include "invoice/tarvel_document.h"

#include <new>
#include <string_view>

#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "invoice/pdf_update_writer.h"
#include "platform/clock.h"
#include "platform/json.h"

namespace kv {
namespace {

constexpr const char* kSource = "tarvel";
constexpr const char* kDefaultCipher = "ecb-aes-256";
constexpr const char* kKnownCiphers = "ecb-aes-256 cbc-aes-256";

// A 256-bit key written as hexadecimal takes 256 / 4 = 64 digits; both letter cases pass.
bool isHexKey(const std::string& key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The digest object with the members put in the writer's order of insertion.
rt::JsonDocumentPtr newDigest(const TVDocument* d, const std::string& placeholder) {
    rt::JsonDocumentPtr json = rt::jsonNewDocument();
    rt::JsonValue& root = json->root();
    root.putString("Format", "tarvel");
    root.putString("Version", "2.0");
    // Cipher and IV share one member, and TVParseDoc splits it at the first bar, so a cipher name
    // must not contain one.
    root.putString("Cipher", d->cipher + "|" + d->iv);
    root.putString("PDFHash", placeholder);
    root.putString("CreationDate", tvLocalDateTime());
    root.putString("Recipient", d->recipient);
    root.putString("SenderIdentity",
                   d->senderIdentity != nullptr ? d->senderIdentity->PublicCertificate : "");
    root.putString("ProviderURL", d->providerURL);
    return json;
}

// Members that are not strings are kept as their JSON text, so the number 5 is stored as "5" and
// callers need no type check.
void readFields(TVDocument* d) {
    d->fields.clear();
    // Set before parsing, so it stays set when the text is not a JSON object; the map is then
    // empty and TVGetField answers with empty strings.
    d->digestRead = 1;
    rt::JsonDocumentPtr json = rt::jsonParse(d->digest);
    if (!json || !json->root().isObject()) return;
    for (const rt::JsonMember* m : json->root().members())
        d->fields[m->key] =
            m->value->isString() ? m->value->stringValue() : rt::jsonWrite(*m->value);
}

}  // namespace

std::string tvLocalDateTime() {
    // The UTC offset is asked for the same second that is formatted, so it fits that moment even
    // around a clock change.
    const int64_t seconds = rt::nowMicros() / 1000000;
    return formatDateTime(seconds + rt::utcOffsetSeconds(seconds));
}

std::string tvEncodeDigest(const std::string& json) {
    return base64EncodeBytesAsText(json);
}

int64_t TVHashInit(int64_t) {
    int64_t error = 0;
    return HashInit("sha-256", &error);
}

// The result is 64 hexadecimal characters, a length the placeholder in TVCreateDoc depends on.
std::string TVHashFinish(int64_t hash) {
    int64_t error = 0;
    return HashFinish(hash, &error, kFormatHex);
}

// The methods are kept in the context for a later TVInit and also passed to a parser that already
// exists, so the call works before or after initialisation. Only the pointer is stored, so the
// methods must outlive the context's use of them.
int TVSetIOMethods(TVContext* context, const TPPIOMethods* methods) {
    if (context == nullptr) return kTppNullArgument;
    context->ioMethods = methods;
    if (context->parser) context->parser->fileMethods = methods;
    return 0;
}

int TVInit(TVContext* context) {
    if (context == nullptr) return kTppNullArgument;
    auto parser = std::unique_ptr<TPPContext>(new (std::nothrow) TPPContext);
    if (!parser) {
        setLastError(kTppOutOfMemory);
        return kTppOutOfMemory;
    }
    // Callbacks and file methods are filled in before TPPInit, which receives the finished parser
    // context.
    parser->fileMethods = context->ioMethods;
    parser->hashStart = TVHashInit;
    parser->hashUpdate = HashUpdate;
    parser->hashFinish = TVHashFinish;
    const int rc = TPPInit(parser.get());
    if (rc != 0) {
        setLastError(kTppMalformed);
        // TVFree also clears the IO methods, so another attempt has to begin with TVSetIOMethods.
        TVFree(context);
        return rc;
    }
    // The context takes ownership only after TPPInit succeeded, so initialised and a usable parser
    // go together.
    context->parser = std::move(parser);
    context->initialised = 1;
    return 0;
}

int TVFree(TVContext* context) {
    if (context == nullptr) return 0;
    context->parser.reset();
    context->initialised = 0;
    context->ioMethods = nullptr;
    return 0;
}

// The document keeps a plain pointer to the context, which must therefore outlive it; TVWork
// releases them in that order.
int TVInitDoc(TVDocument* document, TVContext* context, void* input) {
    if (document == nullptr || context == nullptr) return kTppNullArgument;
    if (context->initialised == 0 || !context->parser) return kTppMalformed;
    document->context = context;
    document->pdf.reset(new (std::nothrow) TPPDocument);
    if (!document->pdf) return kTppOutOfMemory;
    const int rc = TPPInitDoc(document->pdf.get(), context->parser.get(), input);
    if (rc != 0) {
        KV_LOG(kLogCrit, kSource, logTag(189), "failed to parse PDF error: " + std::to_string(rc));
        // Resets the whole document, including identity, URL and recipient if they were set
        // earlier. The code is kept in rc, so it survives the reset.
        TVFreeDoc(document);
        return rc;
    }
    return 0;
}

int TVFreeDoc(TVDocument* document) {
    if (document == nullptr) return 0;
    // TPPFreeDoc needs the object alive, so it runs before the assignment below destroys it and
    // puts every field back to its default.
    if (document->pdf) TPPFreeDoc(document->pdf.get());
    *document = TVDocument{};
    return 0;
}

// Only the pointer is kept, so the identity must stay alive until TVCreateDoc has read its
// certificate.
int TVSetSenderIdentity(TVDocument* document, const SdkIdentity* identity) {
    if (document != nullptr) document->senderIdentity = identity;
    return 0;
}

int TVSetProviderURL(TVDocument* document, const std::string& url) {
    if (document != nullptr) document->providerURL = url;
    return 0;
}

int TVSetRecipient(TVDocument* document, const std::string& recipient) {
    if (document != nullptr) document->recipient = recipient;
    return 0;
}

bool TVIsTarvelDoc(const TVDocument* document) {
    return document != nullptr && document->pdf && document->pdf->hasTarvel != 0;
}

// Works in two passes because the digest's length must be known before the PDF is hashed: a first
// digest with a placeholder gives the length, then the real encrypted hash takes the placeholder's
// place.
int TVCreateDoc(TVDocument* document, void* output) {
    if (document == nullptr || !document->pdf) return kTppNullArgument;
    TPPDocument* pdf = document->pdf.get();
    pdf->output = output;
    document->cipher = kDefaultCipher;
    int64_t error = 0;
    document->key = GenerateRandomHEX(256, &error);
    // Without a key of its full length, or without the encrypted hash, the PDF would carry no
    // protection at all: refuse rather than sign.
    if (error != 0 || !isHexKey(document->key))
        return static_cast<int>(codeOr(error, kSdkInternalError));
    document->iv = GenerateRandomHEX(0, &error);
    // The key text serves as a placeholder because it is 64 characters long, just like the
    // hexadecimal SHA-256 that replaces it, so both plaintexts have the same length.
    const std::string placeholder =
        EncryptBytes(document->cipher, document->key, document->key, &error, document->iv);
    if (error != 0 || placeholder.empty())
        return static_cast<int>(codeOr(error, kSdkInternalError));
    rt::JsonDocumentPtr json = newDigest(document, placeholder);
    // The length is that of the encoded text, not of the JSON, since the encoded form is what
    // TPPWriteTVD receives.
    TPPSetDigestLength(pdf,
                       static_cast<int64_t>(tvEncodeDigest(rt::jsonWrite(json->root())).size()));
    if (const int rc = TPPHash(pdf)) return rc;
    const std::string pdfHash =
        EncryptBytes(document->cipher, TPPGetDocHash(pdf), document->key, &error, document->iv);
    if (error != 0 || pdfHash.empty()) return static_cast<int>(codeOr(error, kSdkInternalError));
    // Only this member changes; the creation date and the others stay as they were measured, so
    // the announced length is not disturbed by a second clock reading.
    json->root().putString("PDFHash", pdfHash);
    const std::string text = rt::jsonWrite(json->root());
    KV_LOG(kLogVerb, kSource, logTag(272), "Tarvel Digest: " + text);
    const std::string digest = tvEncodeDigest(text);
    document->digestHash = HashOfString(digest, "sha-256", &error, kFormatHex);
    return TPPWriteTVD(pdf, digest);
}

// Fills in everything TVVerifyDoc needs. A valid result here means the digest was read and names
// an accepted cipher; the hash comparison is still to come.
int TVParseDoc(TVDocument* document) {
    if (document == nullptr || !document->pdf) return kTarvelNone;
    TPPDocument* pdf = document->pdf.get();
    const int r = TPPParseTVD(pdf);
    // Copied before any return below, so TVGetStatus reports the parser's code for failed
    // documents too.
    document->status = pdf->status;
    if (document->status != 0) {
        KV_LOG(kLogCrit, kSource, logTag(293),
               "failed to verify PDF: " + std::to_string(document->status));
        setLastError(kSdkNoSignedInvoice);
        return r;
    }
    if (r != kTarvelValid) {
        setLastError(kSdkNoSignedInvoice);
        return r;
    }
    document->documentHash = TPPGetDocHash(pdf);
    const std::string digestText = TPPGetDigest(pdf);
    int64_t error = 0;
    // Taken over the still encoded text, as TVCreateDoc does, so it has to precede no decoding
    // step and is independent of the JSON layout.
    document->digestHash = HashOfString(digestText, "sha-256", &error, kFormatHex);
    document->digest = base64DecodeString(digestText, kEncodingUtf8);
    KV_LOG(kLogVerb, kSource, logTag(307), "Retrieved Digest: " + document->digest);
    // Must come before TVGetField, which returns nothing until digestRead is set.
    readFields(document);
    const std::string m = TVGetField(document, "Cipher");
    if (m.empty()) {
        document->cipher = kDefaultCipher;
        document->iv.clear();
    } else {
        // "cbc-aes-256|0a1b" gives cipher "cbc-aes-256" and IV "0a1b"; without a bar the whole
        // text is the cipher and the IV is empty.
        const size_t bar = m.find('|');
        document->cipher = m.substr(0, bar);
        document->iv = bar == std::string::npos ? std::string() : m.substr(bar + 1);
    }
    // A name that is part of the list passes here; one the crypto library does not know then
    // fails the decryption, so only the two ciphers of the format ever verify a document.
    if (document->cipher.empty() ||
        std::string_view(kKnownCiphers).find(document->cipher) == std::string_view::npos) {
        setLastError(kSdkUnsupportedAlgorithm);
        return kTarvelInvalid;
    }
    return kTarvelValid;
}

int TVVerifyDoc(TVDocument* document, const std::string& hashKey) {
    if (document == nullptr) return kTarvelInvalid;
    document->key = hashKey;
    const auto it = document->fields.find("PDFHash");
    const std::string encrypted = it == document->fields.end() ? std::string() : it->second;
    KV_LOG(kLogVerb, kSource, logTag(341), "Retrieved encrypted document hash: " + encrypted);
    int64_t error = 0;
    // The crypto binding gives the plain bytes as hexadecimal text.
    const std::string hex = encrypted.empty() ? std::string()
                                              : DecryptBytes(document->cipher, encrypted, hashKey,
                                                             &error, document->iv);
    const std::string decrypted = error == 0 ? hexToUtf8(hex) : std::string();
    // The emptiness test keeps a missing field or a failed decryption from matching an empty
    // documentHash.
    if (!decrypted.empty() && decrypted == document->documentHash) return kTarvelValid;
    KV_LOG(kLogVerb, kSource, logTag(349),
           "Document Hash: " + document->documentHash +
               " does not match document hash in tarvel digest: " + decrypted +
               " encrypted by AES key: ***");
    return kTarvelInvalid;
}

std::string TVGetField(const TVDocument* document, const std::string& name) {
    if (document == nullptr || document->digestRead == 0 || document->fields.empty() ||
        name.empty())
        return std::string();
    // Answered from the hash computed for the PDF, so a digest member with this name is never
    // returned.
    if (name == "DocumentHashcode") return document->documentHash;
    const auto it = document->fields.find(name);
    return it == document->fields.end() ? std::string() : it->second;
}

std::string TVGetDigestHash(const TVDocument* document) {
    return document == nullptr ? std::string() : document->digestHash;
}

int64_t TVGetStatus(const TVDocument* document) {
    return document == nullptr ? 0 : document->status;
}

std::string TVStatusText(int64_t code) {
    switch (code) {
        case kTarvelNone:
            return "Not a Tarvel document";
        case kTarvelCorrupt:
            return "Corrupted Tarvel document";
        case kTarvelInvalid:
            return "Invalid Tarvel document";
        case kTarvelValid:
            return "Valid Tarvel document";
        default:
            return "An unkwown Tarvel document status was returned.";
    }
}

int TPPSetDigestLength(TPPDocument* pdf, int64_t length) {
    if (pdf != nullptr) pdf->digestLength = length;
    return 0;
}

std::string TPPGetDocHash(TPPDocument* pdf) {
    if (pdf == nullptr) return std::string();
    // A PDF that already carries a Tarvel object must have been verified before its hash is given
    // out; a plain one only needs to have been hashed.
    const bool ready = pdf->hasTarvel != 0 ? pdf->verified != 0 : pdf->hashed != 0;
    if (!ready) {
        pdf->status = kTppMalformed;
        return std::string();
    }
    return pdf->documentHash;
}

std::string TPPGetDigest(TPPDocument* pdf) {
    if (pdf == nullptr) return std::string();
    if (pdf->verified == 0) {
        pdf->status = kTppMalformed;
        return std::string();
    }
    // Success clears an earlier error status, which TPPGetDocHash leaves untouched.
    pdf->status = 0;
    return pdf->digest;
}

}  // namespace kv
