// The signed-invoice (Tarvel) document layer: a parser context that digests documents with
// SHA-256 through the crypto library, one document with the values of its digest, and the
// operations that sign a PDF, read a signed one and verify its hash with the provider's key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "crypto/identity.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_document.h"
#include "invoice/pdf_tarvel_reader.h"

namespace kv {

struct TVContext {
    std::unique_ptr<TPPContext> parser;
    uint8_t initialised = 0;
    const TPPIOMethods* ioMethods = nullptr;
};

struct TVDocument {
    TVContext* context = nullptr;
    std::unique_ptr<TPPDocument> pdf;
    const SdkIdentity* senderIdentity = nullptr;
    std::string providerURL;
    std::string recipient;
    int64_t status = 0;
    std::string documentHash;
    SecretText key;  // secret: never logged
    std::string cipher;
    std::string iv;
    std::string digest;
    std::string digestHash;
    std::map<std::string, std::string> fields;
    uint8_t digestRead = 0;
};

int TVSetIOMethods(TVContext* context, const TPPIOMethods* methods);
// 0; 64 null context; 68 out of memory (lastError 68); TPPInit's code (lastError 99).
int TVInit(TVContext* context);
int TVFree(TVContext* context);

// 0; 64 null argument; 99 context not initialised; 68 out of memory; TPPInitDoc's code (the
// document is released again).
int TVInitDoc(TVDocument* document, TVContext* context, void* input);
int TVFreeDoc(TVDocument* document);

int TVSetSenderIdentity(TVDocument* document, const SdkIdentity* identity);
int TVSetProviderURL(TVDocument* document, const std::string& url);
int TVSetRecipient(TVDocument* document, const std::string& recipient);
bool TVIsTarvelDoc(const TVDocument* document);

// Writes the signed copy to `output`: 0, TPPHash's or TPPWriteTVD's code, or the crypto
// library's code when the key or an encryption could not be made.
int TVCreateDoc(TVDocument* document, void* output);

// 20, 21, 22 or 23 (see pdf_tarvel_reader.h).
int TVParseDoc(TVDocument* document);
// 22 or 23.
int TVVerifyDoc(TVDocument* document, const std::string& hashKey);

std::string TVGetField(const TVDocument* document, const std::string& name);
std::string TVGetDigestHash(const TVDocument* document);
int64_t TVGetStatus(const TVDocument* document);
std::string TVStatusText(int64_t code);

// The hash callbacks of a Tarvel context: SHA-256 of the crypto library, hexadecimal text.
int64_t TVHashInit(int64_t number);
std::string TVHashFinish(int64_t hash);

int TPPSetDigestLength(TPPDocument* pdf, int64_t length);
std::string TPPGetDocHash(TPPDocument* pdf);
std::string TPPGetDigest(TPPDocument* pdf);

// The local date and time now as "YYYY/MM/DD hh:mm:ss".
std::string tvLocalDateTime();

// The digest text of a JSON text: Base64 of its UTF-8 bytes, made even by one zero byte.
std::string tvEncodeDigest(const std::string& json);

// One context with one document, both released together when the work ends.
struct TVWork {
    TVContext context;
    TVDocument document;
    TVWork() = default;
    ~TVWork() {
        TVFreeDoc(&document);
        TVFree(&context);
    }
    TVWork(const TVWork&) = delete;
    TVWork& operator=(const TVWork&) = delete;
};

}  // namespace kv
