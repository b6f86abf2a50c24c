/*
 * Checks the Tarvel object of an already parsed document and hashes the file again without the
 * bytes between the parentheses of /Contents. TPPParseTVD guards the call, check tests the object
 * and rehash feeds the two parts of the file to the running hash. The digest is extracted but not
 * compared with the hash: kTarvelValid says that both are available.
 */
#include "invoice/pdf_tarvel_reader.h"

#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "invoice/pdf_update_writer.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// The /Contents value must be a literal string of the file itself: "(" at contentsOffset, ")"
// at its last byte, all inside the input. Trailing white space after it is not part of it.
bool contentsSpan(TPPDocument* d, std::string* contents) {
    std::string text = d->tarvelDict.get("Contents");
    while (!text.empty() && tpp_isWhiteSpace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    const int64_t p = d->contentsOffset, n = static_cast<int64_t>(text.size());
    // Subtracting `n` from the size avoids an overflow that p + n could cause with a large offset.
    if (d->contentsInFile == 0 || n < 2 || text.front() != '(' || text.back() != ')' || p < 0 ||
        p > d->fileStream.size - n)
        return false;
    d->contentsLength = n;
    *contents = text;
    return true;
}

// Hashes up to and including "(" and again from ")" to the end. For "(QUJD)" at offset 100 in a
// file of 200 bytes, that is 101 bytes from 0 and 95 from 105; the four digest bytes are left out,
// as TPPHash leaves them out.
int rehash(TPPDocument* d) {
    const int64_t p = d->contentsOffset, n = d->contentsLength;
    // The hash covers the file itself, so the input is set back to it whatever stream was current.
    d->stream = &d->fileStream;
    tpp_seekTo(d, 0);
    int rc = tpp_writeInToOut(d, p + 1, 1);
    if (rc != 0) {
        d->status = rc;
        TPP_LOG(kLogCrit, "TPPParseTVD", logTag(853),
                "failed to read digest prefix error: " + std::to_string(rc));
        return kTarvelNone;
    }
    tpp_seekTo(d, p + n - 1);
    rc = tpp_writeInToOut(d, d->fileStream.size - (p + n - 1), 1);
    if (rc != 0) {
        d->status = rc;
        TPP_LOG(kLogCrit, "TPPParseTVD", logTag(863),
                "failed to read digest suffix error: " + std::to_string(rc));
        return kTarvelNone;
    }
    d->documentHash = tppFinishHash(d);
    if (d->documentHash.empty()) {
        d->status = kTppMalformed;
        return kTarvelNone;
    }
    d->verified = 1;
    return kTarvelValid;
}

// A damaged object gives kTarvelCorrupt and leaves `status` at 0; a failed read or hash gives
// kTarvelNone with `status` set. That separates a failure from a document without the object.
int check(TPPDocument* d) {
    if (d->hasTarvel == 0) return kTarvelNone;
    const std::string type = d->tarvelDict.get("Type");
    int matches = 0;
    tppRegexFindAll(d->context->tarvelTypeRegex, type, nullptr, &matches);
    if (matches == 0) {
        TPP_LOG(kLogVerb, "TPPParseTVD", logTag(835),
                "object type is not /Tarvel but [" + rt::latin1ToUtf8(type) + "]");
        return kTarvelCorrupt;
    }
    if (d->tarvelDict.get("Contents").empty()) return kTarvelCorrupt;
    std::string contents;
    if (!contentsSpan(d, &contents)) {
        TPP_LOG(kLogWarn, "TPPParseTVD", logTag(835),
                "the Tarvel object's /Contents is not a literal string of the file");
        return kTarvelCorrupt;
    }
    // rehash adds to a hash that is already running and cannot start one.
    if (d->hashRunning == 0) {
        d->status = kTppMalformed;
        return kTarvelNone;
    }
    d->digest = contents.substr(1, contents.size() - 2);
    return rehash(d);
}

}  // namespace

std::string tpp_statusWord(int status) {
    switch (status) {
        case kTarvelNone:
            return "no";
        case kTarvelCorrupt:
            return "corrupt";
        case kTarvelInvalid:
            return "invalid";
        case kTarvelValid:
            return "valid";
        default:
            return "invalid Tarvel document code";
    }
}

int TPPParseTVD(TPPDocument* document) {
    if (document == nullptr) return kTarvelNone;
    if (document->parsed == 0) {
        document->status = kTppMalformed;
        return kTarvelNone;
    }
    TPP_LOG(kLogFlow, "TPPParseTVD", logTag(824), "start");
    // Clears an earlier error, so that `status` describes this call alone.
    document->status = 0;
    const int result = check(document);
    TPP_LOG(kLogVerb, "TPPParseTVD", logTag(874),
            "verification status: " + tpp_statusWord(result) + " Tarvel document");
    return result;
}

}  // namespace kv
