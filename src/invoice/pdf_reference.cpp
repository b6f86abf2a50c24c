/*
 * Finds an object through `document->xrefMap` and parses its dictionary where it is stored. An
 * object lies either at an offset in the file or inside an object stream, whose decoded bytes are
 * then read through a memory stream. In the second case the container is first parsed as a normal
 * file object unless its data is already in its own entry. Each jump runs under an InputScope, so
 * the caller goes on reading where it was, whether the jump succeeds or fails.
 */
#include "invoice/pdf_reference.h"

#include <new>
#include <vector>

#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "invoice/pdf_xref_table.h"

namespace kv {
namespace {

// Returned by lookup for keys that are not in the map, so callers test the fields of an entry
// instead of a null pointer.
const TPPXrefEntry kNoEntry{};

const TPPXrefEntry& lookup(const TPPDocument* document, int64_t number, int64_t generation) {
    auto it = document->xrefMap.find(tppXrefKey(number, generation));
    return it == document->xrefMap.end() ? kNoEntry : it->second;
}

// Puts the input, its position and the object key back as they were.
class InputScope {
  public:
    explicit InputScope(TPPDocument* d)
        : document_(d), stream_(d->stream), position_(tpp_tell(d)), key_(d->objectKey) {}
    // The stream must be put back before the seek, because tpp_seekTo acts on the current stream
    // and the saved position belongs to the old one.
    ~InputScope() {
        document_->objectKey = key_;
        document_->stream = stream_;
        tpp_seekTo(document_, position_);
    }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

  private:
    TPPDocument* document_;
    TPPStream* stream_;
    int64_t position_;
    std::string key_;
};

// Lowers the count on every way out of the function that holds it.
struct NestingGuard {
    TPPDocument* document;
    explicit NestingGuard(TPPDocument* d) : document(d) { ++d->nesting; }
    ~NestingGuard() { --document->nesting; }
};

// The header fields of an object stream: LF and CR become blanks, then each pair of blanks
// one blank (one pass), then the text is split at single blanks.
std::vector<std::string> headerFields(const unsigned char* data, int64_t first) {
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(first));
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        joined += text[i];
        // Three blanks become two, not one, so "1   0" yields the fields "1", "" and "0". A CR LF
        // pair does shrink to a single blank.
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t blank = joined.find(' ', start);
        // At the last field `blank` is npos, and the huge length makes substr run to the end of
        // the text.
        fields.push_back(joined.substr(start, blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return fields;
}

// The integer value of a header field (optional sign, leading digits); false when the field is
// missing or holds no digit.
bool fieldValue(const std::vector<std::string>& fields, int64_t index, int64_t* value) {
    // `index` counts from 1.
    if (index < 1 || index > static_cast<int64_t>(fields.size())) return false;
    const std::string& field = fields[static_cast<size_t>(index - 1)];
    size_t at = 0;
    bool negative = false;
    if (at < field.size() && (field[at] == '-' || field[at] == '+')) negative = field[at++] == '-';
    if (at >= field.size() || field[at] < '0' || field[at] > '9') return false;
    // The magnitude is at most the largest 64-bit value, so negating it cannot overflow.
    const int64_t magnitude = tpp_digitsToInt(field.substr(at), 10);
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Parses the object stream `s` itself, so that its decoded data ends up in its xref entry.
// Generation 0 is used because object streams have no other.
int loadObjectStream(TPPDocument* document, const std::string& name, int64_t s, int required) {
    const int64_t savedState = document->parseState;
    const uint8_t savedInReference = document->inReference;
    document->parseState = kStateObjectStream;
    document->inReference = 1;
    const int result = tpp_parseUncompressedReference(document, name, s, 0, required);
    // Both fields are restored before the result is looked at, so a failure does not leave the
    // document in the object stream state.
    document->parseState = savedState;
    document->inReference = savedInReference;
    if (result != 0) return result;
    // A result of 0 does not prove that there is data: an object that is not required may be
    // missing and still give 0.
    return lookup(document, s, 0).data == nullptr ? kTppMalformed : 0;
}

// The decoded data starts with `first` bytes of number and offset pairs, followed by the objects.
// The entry's index selects the pair, and the number found there must match the one asked for.
int parseInObjectStream(TPPDocument* document, const std::string& name, int64_t number,
                        const TPPXrefEntry& container, int64_t index) {
    const int64_t first = container.dataOffset;
    // headerFields reads `first` bytes without a check of its own, so the range must hold here.
    if (first < 0 || first > container.dataLength) {
        TPP_LOG(kLogWarn, "tpp_parseReference", logTag(2323),
                "object stream header of " + std::to_string(first) + " bytes exceeds its " +
                    std::to_string(container.dataLength) + " bytes of data");
        return kTppMalformed;
    }
    const std::vector<std::string> fields = headerFields(container.data, first);
    int64_t n = 0, o = 0;
    // Pair k sits in fields 2k+1 and 2k+2, counted from 1. In "11 0 12 30" index 1 gives object 12
    // at offset 30. The upper limit on the index keeps the doubling from overflowing.
    const bool found =
        index >= 0 && index < (int64_t{1} << 40) && fieldValue(fields, 2 * index + 1, &n);
    if (!found || n != number) {
        TPP_LOG(kLogWarn, "tpp_parseReference", logTag(2323),
                "found reference '" + (found ? std::to_string(n) : std::string()) +
                    " 0' does't match xref entry '" + std::to_string(number) + " 0");
        return kTppMalformed;
    }
    if (!fieldValue(fields, 2 * index + 2, &o) || o < 0) {
        TPP_LOG(kLogWarn, "tpp_parseReference", logTag(2323),
                "object " + std::to_string(number) + " has no offset in its object stream");
        return kTppMalformed;
    }
    // The objects run to the end of the decoded data; a zero byte inside a string does not end
    // them.
    const int64_t length = container.dataLength - first;
    TPPStream memory;
    memory.methods = &document->context->memoryMethods;
    // Starting after the header makes offsets count from the first object: with `first` 10, offset
    // 30 is byte 40 of the decoded data.
    memory.handle = tpp_openMemoryStream(container.data + first, length);
    memory.size = length;
    int result = 0;
    {
        // The inner block ends the scope before the memory stream is closed. Until then the
        // document still points at `memory`, and the restoring seek must go to the caller's
        // stream.
        InputScope scope(document);
        document->stream = &memory;
        tpp_seekTo(document, o);
        tpp_skipWhiteSpace(document);
        document->objectKey = std::to_string(n) + "_0";
        result = tpp_parseDictionary(document, name);
    }
    tpp_closeMemoryStream(static_cast<TPPMemoryStream*>(memory.handle));
    return result;
}

// Reads "n g obj" at the current position and checks it against the reference.
int readObjectHeader(TPPDocument* document, const char* proc, int64_t number, int64_t generation) {
    // Both numbers report failure through `status`, so it is checked after each of them, before
    // the value is used.
    const int64_t n = tpp_readNextInt(document);
    if (document->status != 0) {
        TPP_LOG(kLogWarn, proc, logTag(2227),
                "tpp_parseDictValue failed reading idx: " + std::to_string(document->status));
        return static_cast<int>(document->status);
    }
    const int64_t g = tpp_readNextInt(document);
    if (document->status != 0) {
        TPP_LOG(kLogWarn, proc, logTag(2234),
                "tpp_parseDictValue failed reading rev: " + std::to_string(document->status));
        return static_cast<int>(document->status);
    }
    // Catches an xref offset that leads to a different object.
    if (n != number || g != generation) {
        TPP_LOG(kLogWarn, proc, logTag(2239),
                "found reference '" + std::to_string(n) + " " + std::to_string(g) +
                    "' does't match xref entry '" + std::to_string(number) + " " +
                    std::to_string(generation));
        return kTppMalformed;
    }
    // A '<' ends a token, so "obj<<" without a blank is accepted too.
    if (tpp_readToken(document) != "obj") {
        TPP_LOG(kLogWarn, proc, logTag(2245),
                "tpp_parseDictValue failed reading obj at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    return 0;
}

}  // namespace

// Chooses between the two storage forms. A missing object is an error only when `required` is set;
// otherwise the result is 0 with nothing parsed.
int tpp_parseReference(TPPDocument* document, const std::string& name, int64_t number,
                       int64_t generation, int required) {
    TPP_LOG(kLogVerb, "tpp_parseReference", logTag(2273),
            "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
    // Resolving a reference can lead to further ones, so the depth is limited before the guard
    // raises it.
    if (document->nesting >= kTppMaxNesting) {
        TPP_LOG(kLogWarn, "tpp_parseReference", logTag(2273), "references nested too deeply");
        return kTppMalformed;
    }
    NestingGuard guard(document);
    const TPPXrefEntry& entry = lookup(document, number, generation);
    if (entry.streamNumber == 0)
        return tpp_parseUncompressedReference(document, name, number, generation, required);
    // Copied before the container is parsed, so the rest does not rely on `entry` afterwards.
    const int64_t s = entry.streamNumber, k = entry.streamIndex;
    // The container must itself have a place in the file, since it is loaded by offset.
    if (lookup(document, s, 0).offset < 1) {
        TPP_LOG(required ? kLogWarn : kLogVerb, "tpp_parseReference", logTag(2291),
                "could not find obj for xref " + std::to_string(s) + " 0 R");
        return required ? kTppMalformed : 0;
    }
    // Decoded data is kept in the container's entry, so further objects from the same stream skip
    // this step.
    if (lookup(document, s, 0).data == nullptr) {
        if (const int result = loadObjectStream(document, name, s, required)) return result;
    }
    return parseInObjectStream(document, name, number, lookup(document, s, 0), k);
}

int tpp_parseUncompressedReference(TPPDocument* document, const std::string& name, int64_t number,
                                   int64_t generation, int required) {
    const char* proc = "tpp_parseUncompressedReference";
    TPP_LOG(kLogVerb, proc, logTag(2204),
            "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
    const TPPXrefEntry& entry = lookup(document, number, generation);
    if (entry.offset < 1) {
        TPP_LOG(required ? kLogWarn : kLogVerb, proc, logTag(2213),
                "could not find obj for xref " + std::to_string(number) + " " +
                    std::to_string(generation) + " R");
        return required ? kTppMalformed : 0;
    }
    InputScope scope(document);
    // Offsets in the xref table count from the start of the file, so the file stream is selected
    // even if the caller is reading from memory.
    document->stream = &document->fileStream;
    tpp_seekTo(document, entry.offset);
    if (const int result = readObjectHeader(document, proc, number, generation)) return result;
    tpp_skipWhiteSpace(document);
    // Names the object whose dictionary is parsed next; the scope brings back the caller's key.
    document->objectKey = tppXrefKey(number, generation);
    return tpp_parseDictionary(document, name);
}

// Reads an object whose whole content is one integer, as in "7 0 obj 1234". Objects inside an
// object stream are refused, and `value` is written only on success.
int tppReadIntegerObject(TPPDocument* document, int64_t number, int64_t generation,
                         int64_t* value) {
    const TPPXrefEntry& entry = lookup(document, number, generation);
    if (entry.offset < 1 || entry.streamNumber != 0) {
        TPP_LOG(kLogWarn, "tpp_parseUncompressedReference", logTag(2213),
                "could not find obj for xref " + std::to_string(number) + " " +
                    std::to_string(generation) + " R");
        return kTppMalformed;
    }
    InputScope scope(document);
    document->stream = &document->fileStream;
    tpp_seekTo(document, entry.offset);
    const char* proc = "tpp_parseUncompressedReference";
    if (const int result = readObjectHeader(document, proc, number, generation)) return result;
    const int64_t read = tpp_readNextInt(document);
    if (document->status != 0) return kTppMalformed;
    *value = read;
    return 0;
}

// The stream borrows the bytes at `address` without copying them, so they must stay in place until
// it is closed. Null or empty data gives no stream.
TPPMemoryStream* tpp_openMemoryStream(unsigned char* address, int64_t size) {
    if (address == nullptr || size <= 0) return nullptr;
    auto* stream = new (std::nothrow) TPPMemoryStream;
    if (stream == nullptr) return nullptr;
    stream->base = address;
    stream->size = size;
    stream->cursor = address;
    return stream;
}

// Frees the stream record only; the bytes it read from stay with their owner. Null is accepted,
// which covers a stream that could not be opened.
int tpp_closeMemoryStream(TPPMemoryStream* handle) {
    if (handle == nullptr) return 0;
    *handle = TPPMemoryStream{};
    delete handle;
    return 0;
}

}  // namespace kv
