/*
 * Sets a document record up over an input, starts its parse and releases what it owns. TPPInitDoc
 * checks the context, attaches the input, allocates the work buffer and starts the digest before
 * it hands over to tpp_open, which parses the tail. A setup step that fails after the input is
 * attached frees the record again, whereas a failed parse leaves it filled until TPPFreeDoc or the
 * destructor runs. Both of these go through releaseOwned.
 */
#include "invoice/pdf_document.h"

#include <cstdlib>

#include "invoice/pdf_log.h"
#include "invoice/pdf_xref_table.h"

namespace kv {
namespace {

// The pointers are not cleared here, so a second call needs the fields reset first, as TPPFreeDoc
// does.
void releaseOwned(TPPDocument* document) {
    std::free(document->buffer);
    std::free(document->streamData);
    std::free(document->heldXrefData);
    for (auto& item : document->xrefMap) {
        if (item.second.ownsData != 0 && item.second.data != nullptr) std::free(item.second.data);
    }
    tppFinishHash(document);
}

}  // namespace

std::string tppXrefKey(int64_t number, int64_t generation) {
    return std::to_string(number) + "_" + std::to_string(generation);
}

TPPDocument::~TPPDocument() {
    releaseOwned(this);
}

std::string tppFinishHash(TPPDocument* document) {
    if (document->hashRunning == 0 || document->context == nullptr ||
        document->context->hashFinish == nullptr)
        return std::string();
    // Cleared before the finish call, so a later call returns the empty text instead of finishing
    // the handle twice.
    document->hashRunning = 0;
    const int64_t handle = document->hashHandle;
    document->hashHandle = 0;
    return document->context->hashFinish(handle);
}

int TPPInitDoc(TPPDocument* document, TPPContext* context, void* handle) {
    if (context == nullptr || context->initialised == 0) return kTppMalformed;
    if (document == nullptr) return kTppNullArgument;
    document->context = context;
    document->fileStream.handle = handle;
    document->fileStream.methods = context->fileMethods;
    document->stream = &document->fileStream;
    if (context->fileMethods->tell == nullptr) {
        // Every step back and every remembered position needs the position of the input.
        TPP_LOG(kLogCrit, "TPPInitDoc", logTag(365), "One or more I/O methods aren't set");
        TPPFreeDoc(document);
        return kTppInvalid;
    }
    document->buffer = static_cast<unsigned char*>(std::calloc(1, kTppBufferSize));
    if (document->buffer == nullptr) {
        TPP_LOG(kLogCrit, "TPPInitDoc", logTag(456),
                "failed to allocate memory for the data buffer");
        TPPFreeDoc(document);
        return kTppOutOfMemory;
    }
    document->hashHandle = context->hashStart(-1);
    if (document->hashHandle == 0) {
        TPP_LOG(kLogCrit, "TPPInitDoc", logTag(463), "failed to start digest object");
        TPPFreeDoc(document);
        return kTppMalformed;
    }
    // Set only after a successful start, so an earlier failure frees the record without finishing
    // a hash.
    document->hashRunning = 1;
    document->sigFlags = -1;
    document->parseState = kStateNone;
    document->fileStream.size = context->fileMethods->size(handle);
    document->opened = 1;
    return tpp_open(document);
}

int tpp_open(TPPDocument* document) {
    if (document == nullptr || document->opened == 0) return kTppMalformed;
    TPP_LOG(kLogFlow, "tpp_open", logTag(927), "start");
    const int result = tpp_Parsetail(document);
    if (result != 0) {
        TPP_LOG(kLogCrit, "tpp_open", logTag(940),
                "failed to parse trailer error: " + std::to_string(result));
        return result;
    }
    document->parsed = 1;
    return 0;
}

int TPPFreeDoc(TPPDocument* document) {
    if (document == nullptr) return 0;
    releaseOwned(document);
    // Assigning through the base resets the fields in one step, which the deleted assignment of
    // TPPDocument would not allow. The pointers become null, so the destructor has nothing to free
    // a second time.
    static_cast<TPPDocumentFields&>(*document) = TPPDocumentFields{};
    return 0;
}

}  // namespace kv
