/*
 * Decides whether a signed invoice PDF is genuine and reports the verdict as JSON text plus the
 * thread's last error. kvValidateTarvelPDF drives one fixed sequence: the document layer parses
 * the file, the digest's fields are gathered in an Outcome, askProvider trades the digest hash for
 * a key, and TVVerifyDoc checks the document with that key. Failures before the sender and the
 * provider address are known end in the bare error word; later ones end in resultText with
 * whatever the Outcome holds by then. The session passes through askProvider, which must install
 * the provider's data before it can check the provider's signature.
 */
#include "invoice/invoice_validation.h"

#include <strings.h>

#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "foundation/json_access.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "invoice/invoice_signing.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_file.h"
#include "invoice/sdk_log.h"
#include "invoice/tarvel_document.h"
#include "platform/json.h"
#include "session/identity_query.h"
#include "session/provider_data.h"
#include "session/provider_request.h"
#include "transport/curl_records.h"

namespace kv {
namespace {

constexpr const char* kProc = "kessvoValidateTarvelPDF";
constexpr const char* kError = "ERROR";

// What the result reports, gathered step by step; members not reached stay empty.
struct Outcome {
    std::string filename;
    // Starts as the failing verdict, so an early return needs no assignment; only the last step of
    // kvValidateTarvelPDF changes it.
    std::string result = "invalid";
    std::string recipient;
    std::string providerName;
    std::string providerUrl;
    // Filled from the certificate text inside the document before the provider is asked, so an
    // invalid result still shows the sender the document claims.
    SdkIdentity sender;
    std::string creationDate;
    std::string documentHash;
    std::string digestHash;
};

// Writes the Outcome as it stands: the member names stay the same however far the run came, and
// steps not reached show as empty text. ValidationDate is the local time of this call, not a value
// from the document.
std::string resultText(const Outcome& o) {
    rt::JsonDocumentPtr json = rt::jsonNewDocument();
    rt::JsonValue& r = json->root();
    r.putString("Filename", o.filename);
    r.putString("Result", o.result);
    r.putString("Recipient", o.recipient);
    r.putString("ValidationDate", tvLocalDateTime());
    r.putString("ValidationProvidername", o.providerName);
    r.putString("ValidationProviderURL", o.providerUrl);
    r.putString("SenderAuthType", o.sender.OwnerType);
    r.putString("SenderAuthName", o.sender.OwnerName);
    r.putString("SenderAuthOrganisation", o.sender.OwnerOrganisation);
    r.putString("SenderAuthVATID", o.sender.VATNumber);
    r.putString("SenderAuthLevel", o.sender.AuthLevel);
    r.putString("SenderAuthIssuer", o.sender.ProviderName);
    r.putString("SenderAuthDate", o.sender.KeyDate);
    r.putString("DocumentCreationDate", o.creationDate);
    r.putString("DocumentHashcode", o.documentHash);
    r.putString("DigestHashcode", o.digestHash);
    return rt::jsonWrite(r);
}

// For failures whose code is chosen in this file. The places that return kError directly leave the
// last error as the document layer left it.
std::string errorResult(int64_t code) {
    setLastError(code);
    return kError;
}

// An address from the document itself is untrusted: it is only ever asked over TLS.
bool isHttpsUrl(const std::string& url) {
    return url.size() > 8 && ::strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The provider's answer to "validatetarvel", checked; 0 with Result still "invalid" and the key
// in `hashKey`, or the failure's code (last error set).
int askProvider(SdkSession* session, Outcome& o, std::string* hashKey) {
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "validatetarvel");
    request->root().putString("tarvelDigestHashcode", o.digestHash);
    CurlRequest curl;
    setCurlRequest(o.providerUrl + "/kessvo2.php", curl, session->curlContext, "GET");
    curl.fields["data"].value = rt::jsonWrite(request->root());
    rt::JsonDocumentPtr answer = doJsonPost(session, curl);
    if (!answer) {
        // The return value 0 means success to the caller, so a null answer that came without a
        // code is given one here.
        if (lastError() == 0) setLastError(kSdkProtocolError);
        return static_cast<int>(lastError());
    }
    const rt::JsonValue* root = &answer->root();
    const std::string providerData = jsonGetString(root, "providerData", "");
    *hashKey = jsonGetString(root, "hashKey", "");
    const std::string providerName = jsonGetString(root, "providerName", "");
    const std::string sig = jsonGetString(root, "sig", "");
    // One row per required member of the answer, tested in order; the first empty one decides the
    // code. With both the hash key and the signature absent, the hash key's row wins and the
    // result is kSdkInternalError.
    struct Missing {
        bool missing;
        int line;
        const char* text;
        int64_t code;
    };
    for (const Missing& m :
         {Missing{providerData.empty(), 4290, "failed to get provider data", kSdkProtocolError},
          Missing{hashKey->empty(), 4297, "failed to get the hash key", kSdkInternalError},
          Missing{providerName.empty(), 4304, "failed to get provider name", kSdkProtocolError},
          Missing{sig.empty(), 4311, "failed to get signature", kSdkProtocolError}}) {
        if (!m.missing) continue;
        SDK_LOG(kLogCrit, kProc, m.line, m.text);
        setLastError(m.code);
        return static_cast<int>(m.code);
    }
    // Stored ahead of the checks below, so a result that stays "invalid" can name a provider whose
    // data or signature did not verify.
    o.providerName = providerName;
    // Has to precede RSAVerify, which takes session->providerKey: the key must belong to the
    // provider that gave this answer.
    if (!setSessionProvider(session, o.providerUrl, providerData)) {
        SDK_LOG(kLogCrit, kProc, logTag(4319), "failed to verify provider data");
        setLastError(kSdkProviderNotVerified);
        return kSdkProviderNotVerified;
    }
    int64_t error = 0;
    // The signature covers the hexadecimal SHA-256 of the three values joined by colons: data "D",
    // key "K" and name "N" are hashed as "D:K:N". Another order or separator would make every
    // genuine signature fail.
    const std::string message = HashOfString(providerData + ":" + *hashKey + ":" + providerName,
                                             "sha-256", &error, kFormatHex);
    if (error != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4328),
                "HashOfString for sig failed ec: " + std::to_string(error));
        setLastError(error);
        return static_cast<int>(error);
    }
    // The verdict arrives in `error`; the returned text serves the log alone.
    const std::string errorText = RSAVerify(message, sig, session->providerKey, &error);
    // The crypto library reports a signature that does not verify as 77; like 99, that is a
    // forged or damaged answer, never a pass.
    if (error == kSdkInternalError || error == kSdkInvalidParameter) {
        SDK_LOG(kLogCrit, kProc, logTag(4335), "failed to verify provider signature");
        setLastError(kSdkProviderNotVerified);
        return kSdkProviderNotVerified;
    }
    if (error != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4341), "failed to verify provider signature: " + errorText);
        setLastError(error);
        return static_cast<int>(error);
    }
    return 0;
}

}  // namespace

std::string kvValidateTarvelPDF(SdkSession* session, const std::string& pdfPath,
                                const std::string& providerUrl) {
    if (pdfPath.empty()) return errorResult(kSdkMissingParameter);
    setPdfFileMethods();
    int64_t error = 0;
    // Declared before `work` and therefore destroyed after it, so the file outlives the document
    // that was given its raw pointer.
    TPPFilePtr input(tppOpenInputFile(pdfPath, &error));
    if (!input) {
        SDK_LOG(kLogCrit, kProc, logTag(4201), "cannot open input file: " + pdfPath);
        return errorResult(kSdkFileNotFound);
    }
    TVWork work;
    TVSetIOMethods(&work.context, pdfFileMethods());
    int rc = TVInit(&work.context);
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4208), "failed TVInit error: " + std::to_string(rc));
        return kError;
    }
    SDK_LOG(kLogVerb, kProc, logTag(4212), "Validating " + pdfPath);
    TVDocument& document = work.document;
    rc = TVInitDoc(&document, &work.context, input.get());
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4216), "failed TVInitDoc error: " + std::to_string(rc));
        return errorResult(rc);
    }
    rc = TVParseDoc(&document);
    // Two answers are examined: first the status kept by the document, then the return value,
    // which has to be exactly kTarvelValid.
    if (TVGetStatus(&document) != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4225),
                "failed to verify PDF: " + std::to_string(TVGetStatus(&document)));
        return kError;
    }
    if (rc != kTarvelValid) {
        SDK_LOG(kLogCrit, kProc, logTag(4229), "failed to verify PDF: " + TVStatusText(rc));
        return kError;
    }
    Outcome o;
    o.filename = pathFileName(pdfPath);
    const std::string certificate = TVGetField(&document, "SenderIdentity");
    if (certificate.empty() || !parseIdentityString(certificate, o.sender)) {
        SDK_LOG(kLogCrit, kProc, logTag(4236),
                "failed to parse sender identity from: [" + certificate + "]");
        return errorResult(kSdkNoSignedInvoice);
    }
    o.providerUrl = providerUrl;
    // The https rule applies to an address read from the document; one passed by the caller is
    // used as given.
    if (o.providerUrl.empty()) {
        o.providerUrl = TVGetField(&document, "ProviderURL");
        if (o.providerUrl.empty()) {
            SDK_LOG(kLogCrit, kProc, logTag(4245), "failed to retrieve providerUrl");
            return errorResult(kSdkNoSignedInvoice);
        }
        if (!isHttpsUrl(o.providerUrl)) {
            SDK_LOG(kLogCrit, kProc, logTag(4247),
                    "the document names a provider that is not an https address: " + o.providerUrl);
            return errorResult(kSdkNoSignedInvoice);
        }
    }
    // Preset for the return on an empty digest hash, which sets no code itself. Later failures put
    // their own code over it, and success has to clear it.
    setLastError(kSdkNoSignedInvoice);
    SDK_LOG(kLogVerb, kProc, logTag(4258),
            "used crypto in digest: " + document.cipher + " iv: " + document.iv);
    o.recipient = TVGetField(&document, "Recipient");
    o.creationDate = TVGetField(&document, "CreationDate");
    o.documentHash = TVGetField(&document, "DocumentHashcode");
    o.digestHash = TVGetDigestHash(&document);
    if (o.digestHash.empty()) {
        SDK_LOG(kLogCrit, kProc, logTag(4267), "failed to get tarvel digest");
        return resultText(o);
    }
    std::string hashKey;
    const bool answered = askProvider(session, o, &hashKey) == 0;
    // The && keeps TVVerifyDoc from running without a key from a verified answer. Both outcomes
    // are kept in flags so that the key is wiped once, before any of the returns below.
    const bool matches = answered && TVVerifyDoc(&document, hashKey) == kTarvelValid;
    wipeText(hashKey);
    if (!answered) return resultText(o);
    if (!matches) {
        setLastError(kSdkNoSignedInvoice);
        return resultText(o);
    }
    // A matching hash is not enough: a document without a recipient, creation date or document
    // hash stays "invalid".
    if (o.recipient.empty() || o.creationDate.empty() || o.documentHash.empty()) {
        SDK_LOG(kLogCrit, kProc, logTag(4355), "one of the tarvel data fields is not set");
        setLastError(kSdkNoSignedInvoice);
        return resultText(o);
    }
    o.result = "valid";
    // Without this the code preset before the provider was asked could still stand beside a
    // "valid" result.
    setLastError(kSdkOk);
    return resultText(o);
}

}  // namespace kv
