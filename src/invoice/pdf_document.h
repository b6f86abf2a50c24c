// One PDF being read, and possibly signed or validated, by the PDF parser and writer, and the
// elements of its cross-reference map.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/sdk_errors.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_dictionary.h"

namespace kv {

// Status codes of the reader and writer.
inline constexpr int kTppOk = kSdkOk;
inline constexpr int kTppNullArgument = kSdkMissingParameter;
inline constexpr int kTppOutOfMemory = kSdkOutOfMemory;
inline constexpr int kTppWriteFailed = kSdkHomeNotAccessible;
inline constexpr int kTppInvalid = kSdkInvalidParameter;
inline constexpr int kTppAlreadySigned = kSdkAlreadySigned;
// An encrypted input cannot take an unencrypted update.
inline constexpr int kTppEncrypted = kSdkUnsupportedAlgorithm;
inline constexpr int kTppMalformed = kSdkInternalError;

// Parse states: which dictionary or value the parser is in.
inline constexpr int kStateNone = 9;
inline constexpr int kStateTrailer = 10;
inline constexpr int kStateCatalog = 11;
inline constexpr int kStateAcroForm = 12;
inline constexpr int kStateSigFlags = 13;
inline constexpr int kStateTarvel = 14;
inline constexpr int kStateSize = 15;
inline constexpr int kStateXrefStream = 16;
inline constexpr int kStateObjectStream = 17;

inline constexpr int64_t kTppBufferSize = 65536;

// Limits against hostile input.
inline constexpr int64_t kTppMaxObjectNumber = 8388607;  // the largest object number of PDF
inline constexpr int64_t kTppMaxGeneration = 65535;
inline constexpr int kTppMaxNesting = 64;     // dictionaries, arrays and references
inline constexpr int kTppMaxSections = 4096;  // cross-reference sections in one chain
inline constexpr int64_t kTppMaxTokenLength = kTppBufferSize;            // tokens and lines
inline constexpr int64_t kTppDefaultStreamLimit = int64_t{128} << 20;    // one inflated stream
inline constexpr int64_t kTppDefaultDocumentLimit = int64_t{512} << 20;  // all decoded streams

struct TPPXrefEntry {
    int64_t generation = 0;
    int64_t offset = 0;             // below 1: no usable position
    unsigned char* data = nullptr;  // decoded bytes of an object stream or cross-reference stream
    int64_t dataLength = 0;
    uint8_t ownsData = 0;
    int64_t streamNumber = 0;  // object stream holding the object, 0 for none
    int64_t streamIndex = 0;
    int64_t dataOffset = 0;  // the object stream's /First
};

// Key of an entry: object number, "_", generation, in decimal.
std::string tppXrefKey(int64_t number, int64_t generation);

// The fields of a document record; TPPDocument adds ownership of the blocks they point to.
struct TPPDocumentFields {
    TPPContext* context = nullptr;
    int64_t digestLength = 0;
    TPPStream fileStream;
    TPPStream* stream = nullptr;
    void* output = nullptr;
    int64_t hashHandle = 0;
    uint8_t opened = 0;
    uint8_t parsed = 0;
    uint8_t hashed = 0;
    uint8_t verified = 0;
    int64_t status = 0;
    unsigned char* buffer = nullptr;
    unsigned char* streamData = nullptr;
    int64_t streamDataLength = 0;
    int64_t parseState = kStateNone;
    int64_t lastInteger = 0;
    std::string objectKey;
    int64_t captureValue = 0;
    int64_t xrefOffset = 0;
    std::string heldText;
    uint8_t xrefIsStream = 0;
    int64_t xrefWidth1 = 0;
    int64_t xrefWidth2 = 0;
    int64_t xrefWidth3 = 0;
    unsigned char* heldXrefData = nullptr;
    int64_t heldXrefDataLength = 0;
    std::string heldTextAfterData;
    uint8_t inReference = 0;
    int64_t startXref = 0;
    int64_t trailerOffset = 0;
    std::unordered_map<std::string, TPPXrefEntry> xrefMap;
    int64_t highestObjectNumber = 0;
    int64_t trailerSize = 0;
    int64_t sigFlags = -1;
    std::string documentHash;
    std::string digest;
    TPPDictionary trailerDict;
    int64_t catalogNumber = 0;
    int64_t catalogGeneration = 0;
    TPPDictionary xrefStreamDict;
    TPPDictionary catalogDict;
    int64_t acroFormNumber = 0;
    int64_t acroFormGeneration = 0;
    TPPDictionary acroFormDict;
    int64_t tarvelNumber = 0;
    int64_t tarvelGeneration = 0;
    TPPDictionary tarvelDict;
    int64_t contentsOffset = 0;
    int64_t contentsLength = 0;
    int64_t hasAcroForm = 0;
    int64_t hasSigFlags = 0;
    int64_t hasTarvel = 0;
    int64_t keepSigFlags = 0;

    // Reading state that keeps hostile input bounded and sections apart.
    int nesting = 0;                       // dictionaries, arrays and references open right now
    int sectionDepth = 0;                  // 0 for the newest cross-reference section, +1 per /Prev
    TPPDictionary* sectionDict = nullptr;  // where the section being read records its entries
    int64_t sectionPrev = -1;              // /Prev of the section being read, -1 for none
    int64_t sectionXrefStm = -1;           // /XRefStm of the classic section being read
    int64_t catalogDepth = -1;             // section that gave the catalog reference, -1 for none
    int64_t tarvelDepth = -1;              // section that gave the Tarvel reference
    uint8_t hiddenSection = 0;     // reading the stream that a classic trailer's /XRefStm names
    uint8_t contentsInFile = 0;    // /Contents was read from the file, not an object stream
    uint8_t writeFailed = 0;       // a write to the output took fewer bytes than given
    uint8_t hashRunning = 0;       // hashHandle is started and not yet finished
    uint8_t lastWasReference = 0;  // the last value read was an indirect reference
    int64_t lastReferenceNumber = 0;
    int64_t lastReferenceGeneration = 0;
    int64_t streamLimit = kTppDefaultStreamLimit;      // bytes one decoded stream may have
    int64_t documentLimit = kTppDefaultDocumentLimit;  // bytes all decoded streams may have
    int64_t decodedBytes = 0;
    std::unordered_set<int64_t> sectionOffsets;  // cross-reference sections already read
};

struct TPPDocument : TPPDocumentFields {
    TPPDocument() = default;
    ~TPPDocument();
    TPPDocument(const TPPDocument&) = delete;
    TPPDocument& operator=(const TPPDocument&) = delete;
};

// Sets the record up over the input `handle` and parses the file's tail, cross-reference data
// and trailer: 0; 99 context not initialised (record untouched), digest not started, or the PDF
// could not be read; 68 no work buffer; or the status of the parse.
int TPPInitDoc(TPPDocument* document, TPPContext* context, void* handle);

// Parses the tail, the cross-reference chain and the objects signing needs; sets `parsed`.
int tpp_open(TPPDocument* document);

// Releases everything the record owns (a running hash is finished and dropped) and brings it back
// to its initial state. Returns 0.
int TPPFreeDoc(TPPDocument* document);

// Finishes the running document hash and returns its text; the empty text when none runs.
std::string tppFinishHash(TPPDocument* document);

}  // namespace kv
