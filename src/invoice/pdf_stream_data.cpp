/*
 * Turns the bytes behind a "stream" keyword into decoded data attached to the object's
 * cross-reference entry. tpp_readDictStream drives the work: tpp_parseStream reads the raw block
 * into the document, a local Data takes it over, each filter and then the predictor swaps in a new
 * block, and the entry stored under `objectKey` receives the last one. Inflated sizes add up in
 * `decodedBytes`, so that streams of one document share a limit. Nothing reaches the entry until
 * the last step has succeeded.
 */
#include "invoice/pdf_stream_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/text_helpers.h"
#include "foundation/zlib_binding.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// The current data of the stream step: an address, a length and whether it is owned.
struct Data {
    // There is no destructor, so leaving scope frees nothing. That lets the final block pass to
    // the cross-reference entry, and it obliges every error path to call release() itself.
    unsigned char* bytes = nullptr;
    int64_t length = 0;
    bool owned = false;

    // Takes over `newBytes`, which must come from malloc because std::free ends it. The old block
    // goes only here, after the new one has been computed from it; passing the block already held
    // would leave a dangling pointer.
    void replace(unsigned char* newBytes, int64_t newLength) {
        if (owned) std::free(bytes);
        bytes = newBytes;
        length = newLength;
        owned = true;
    }
    void release() {
        if (owned) std::free(bytes);
        bytes = nullptr;
        owned = false;
    }
};

// Picks the neighbour nearest to left + above - upperLeft, with ties going to left, then above.
// For left 10, above 20 and upperLeft 18 the estimate is 12, the distances are 2, 8 and 6, and
// left wins.
int paeth(int left, int above, int upperLeft) {
    const int estimate = left + above - upperLeft;
    const int dl = std::abs(estimate - left), da = std::abs(estimate - above),
              du = std::abs(estimate - upperLeft);
    if (dl <= da && dl <= du) return left;
    if (da <= du) return above;
    return upperLeft;
}

// Decodes one row in place. Both buffers carry `bpp` zero bytes in front, so the first pixel has a
// valid left neighbour of 0. Running left to right matters, because `left` must already be
// decoded: with bpp 1 and type 11 the bytes 5, 3, 255 become 5, 8, 7, the last being 263 cut to
// eight bits.
void decodeRow(int64_t type, unsigned char* row, const unsigned char* previous, int64_t bpp,
               int64_t rowLength) {
    for (int64_t i = bpp; i < bpp + rowLength; ++i) {
        const int raw = row[i], left = row[i - bpp], above = previous[i],
                  upperLeft = previous[i - bpp];
        int value = raw;
        switch (type) {
            case 2:
            case 11:
                value = raw + left;
                break;
            case 12:
                value = raw + above;
                break;
            case 13:
                // The sum is taken in int, so 200 and 100 average to 150 without wrapping at 256.
                value = raw + (left + above) / 2;
                break;
            case 14:
                value = raw + paeth(left, above, upperLeft);
                break;
            // Type 10, a PNG row without a filter, and types not listed keep their raw bytes.
            default:
                break;
        }
        row[i] = static_cast<unsigned char>(value & 0xFF);
    }
}

// Bytes per pixel and row length; false when a parameter is out of range or a row would be
// longer than the whole input.
bool rowGeometry(int64_t colors, int64_t bits, int64_t columns, int64_t inputLength, int64_t* bpp,
                 int64_t* rowLength) {
    if (colors < 1 || bits < 1 || columns < 1) return false;
    // Three colors of 8 bits in 5 columns give 24 pixel bits and 120 row bits, so bpp 3 and a row
    // of 15 bytes. One color of 1 bit in 10 columns rounds up to bpp 1 and a row of 2 bytes.
    int64_t pixelBits = 0, rowBits = 0;
    // The products come from file values and may overflow; the last test keeps room for the + 7 of
    // the rounding below.
    if (__builtin_mul_overflow(colors, bits, &pixelBits) ||
        __builtin_mul_overflow(pixelBits, columns, &rowBits) || rowBits > INT64_MAX - 7)
        return false;
    *bpp = (pixelBits + 7) / 8;
    *rowLength = (rowBits + 7) / 8;
    // This bound also keeps the output allocation in tpp_decodePredictor at no more than twice the
    // input length.
    return *rowLength <= inputLength;
}

// Common exit of tpp_decodePredictor. It owns `output`: with a non-zero result the block is freed
// and null with length 0 is returned, so a caller never gets partial data along with an error.
unsigned char* finish(unsigned char* output, int64_t produced, int64_t result,
                      int64_t* outputLength, int64_t* status) {
    if (result != 0) {
        std::free(output);
        output = nullptr;
        produced = 0;
    }
    *status = result;
    *outputLength = produced;
    TPP_LOG(kLogVerb, "tpp_decodePredictor", logTag(2879),
            "Result code was: " + std::to_string(result) + ". Returning " +
                std::to_string(produced) + " bytes.");
    return output;
}

// Accepts one leading sign before the digits. A negative color, bit or column count survives here
// and is refused later by rowGeometry.
int64_t parameterValue(const std::string& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const int64_t magnitude = tpp_digitsToInt(text.substr(at), 10);
    return negative ? -magnitude : magnitude;
}

// The initial values are the PDF defaults, used for every key the dictionary leaves out; predictor
// 1 means no prediction.
struct Predictor {
    int64_t predictor = 1, colors = 1, bits = 8, columns = 1;
};

// Cuts the text at each slash and takes the first word of a piece as key and the second as value,
// so "/Predictor 12 /Columns 5" sets 12 and 5. Text before the first slash is skipped, and a
// repeated key keeps its last value.
Predictor readDecodeParms(const std::string& source) {
    Predictor p;
    // Any white space separates a key from its value, as a blank does.
    std::string text = source;
    for (char& c : text)
        if (tpp_isWhiteSpace(static_cast<unsigned char>(c))) c = ' ';
    size_t start = text.find('/');
    while (start != std::string::npos) {
        const size_t next = text.find('/', start + 1);
        // For the last key `next` is npos; the count is then huge and substr stops at the end of
        // the text.
        const std::string field = trimSpaces(text.substr(start + 1, next - start - 1));
        const size_t blank = field.find(' ');
        const std::string name = field.substr(0, blank);
        // Nothing but blanks between two slashes ends the parsing; values read so far stay in
        // force.
        if (name.empty()) break;
        std::string rest = blank == std::string::npos ? std::string() : field.substr(blank + 1);
        rest = trimSpaces(rest);
        const int64_t value = parameterValue(rest.substr(0, rest.find(' ')));
        if (name == "Predictor")
            p.predictor = value;
        else if (name == "Colors")
            p.colors = value;
        else if (name == "BitsPerComponent")
            p.bits = value;
        else if (name == "Columns")
            p.columns = value;
        else
            TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1928),
                    "Ignoring unsupported DecodeParms parameter [" + rt::latin1ToUtf8(name) + "]");
        start = next;
    }
    return p;
}

int inflateInto(TPPDocument* document, Data* current) {
    // The stream may use its own limit or what the document has left, whichever is less: with a
    // stream limit of 100, a document limit of 250 and 200 bytes already decoded, 50 remain.
    const int64_t budget =
        std::min(document->streamLimit, document->documentLimit - document->decodedBytes);
    int64_t outLength = 0, status = 0;
    unsigned char* out = nullptr;
    if (budget <= 0) {
        status = kTppOutOfMemory;
    } else if (current->length > 0) {
        out = MiniZip_flateDecode(current->bytes, current->length, &outLength, &status, budget);
        // After this a status of 0 guarantees a block, which replace() below relies on.
        if (out == nullptr && status == 0) status = kTppMalformed;
    } else {
        status = kTppMalformed;
    }
    if (status != 0) {
        std::free(out);
        TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1894), "failed inflating the stream");
        return static_cast<int>(status);
    }
    // Only successful output counts against the document, and a second filter on the same stream
    // counts again.
    document->decodedBytes += outLength;
    current->replace(out, outLength);
    return 0;
}

// Runs once on the fully unfiltered data. Any decoder failure, lack of memory included, is
// reported as kTppMalformed; an empty result is a success that leaves null and length 0.
int applyPredictor(TPPDocument* document, const std::string& decodeParms, Data* current) {
    const Predictor p = readDecodeParms(decodeParms);
    int64_t outLength = 0, status = 0;
    unsigned char* out = tpp_decodePredictor(p.predictor, p.colors, p.bits, p.columns,
                                             current->bytes, current->length, &outLength, &status);
    if (status != 0) {
        TPP_LOG(kLogCrit, "tpp_parseDictionary", logTag(1938),
                "failed to decode " + document->objectKey);
        return kTppMalformed;
    }
    current->replace(out, outLength);
    return 0;
}

}  // namespace

// Skips blanks and then at most one line end: CR LF, LF or a lone CR. Every later byte belongs to
// the data, even if it looks like white space.
int tpp_parseStream(TPPDocument* document, int64_t length) {
    int ch = tpp_readByte(document);
    while (ch == ' ') ch = tpp_readByte(document);
    if (ch == '\r') {
        const int next = tpp_readByte(document);
        // After a lone CR the byte just read is already data and goes back. At the end of the
        // input there is no byte to return.
        if (next != '\n' && next != kTppEnd) tpp_stepBack(document);
    } else if (ch != '\n' && ch != kTppEnd) {
        tpp_stepBack(document);
    }
    if (length < 1) {
        TPP_LOG(kLogCrit, "tpp_parseStream", logTag(2080), "failed getting room for stream data");
        return kTppOutOfMemory;
    }
    // Comparing with the remaining input before malloc keeps a false /Length from causing a huge
    // allocation.
    const int64_t available = std::max<int64_t>(document->stream->size - tpp_tell(document), 0);
    if (length > available) {
        TPP_LOG(kLogCrit, "tpp_parseStream", logTag(2085),
                "failed to read [" + std::to_string(length) +
                    "] bytes of stream data. Only read [" + std::to_string(available) + "]");
        return kTppMalformed;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (block == nullptr) {
        TPP_LOG(kLogCrit, "tpp_parseStream", logTag(2080), "failed getting room for stream data");
        return kTppOutOfMemory;
    }
    TPPStream* s = document->stream;
    const int64_t got = s->methods->read(s->handle, block, length);
    if (got != length) {
        std::free(block);
        TPP_LOG(kLogCrit, "tpp_parseStream", logTag(2085),
                "failed to read [" + std::to_string(length) +
                    "] bytes of stream data. Only read [" + std::to_string(got) + "]");
        return kTppMalformed;
    }
    // The former block is released only once the new one is completely read, so a failed read
    // leaves the document's data as it was.
    std::free(document->streamData);
    document->streamData = block;
    document->streamDataLength = length;
    return 0;
}

unsigned char* tpp_decodePredictor(int64_t predictor, int64_t colors, int64_t bitsPerComponent,
                                   int64_t columns, const unsigned char* input, int64_t inputLength,
                                   int64_t* outputLength, int64_t* status) {
    TPP_LOG(kLogVerb, "tpp_decodePredictor", logTag(2733),
            "predictor [" + std::to_string(predictor) + "], colors [" + std::to_string(colors) +
                "], bitsPerPixel [" + std::to_string(bitsPerComponent) + "], columns [" +
                std::to_string(columns) + "], inLen [" + std::to_string(inputLength) + "]");
    // Empty input is a success with a null block, not an error.
    if (input == nullptr || inputLength <= 0) {
        *outputLength = 0;
        *status = 0;
        if (predictor == 1) return nullptr;
        return finish(nullptr, 0, 0, outputLength, status);
    }
    if (predictor == 1) {
        // Even without prediction the caller gets a copy, so the result can be freed independently
        // of the input.
        auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(inputLength)));
        *status = copy == nullptr ? kTppOutOfMemory : 0;
        *outputLength = copy == nullptr ? 0 : inputLength;
        if (copy != nullptr) std::memcpy(copy, input, static_cast<size_t>(inputLength));
        return copy;
    }
    int64_t bpp = 0, rowLength = 0;
    if (!rowGeometry(colors, bitsPerComponent, columns, inputLength, &bpp, &rowLength)) {
        TPP_LOG(kLogCrit, "tpp_decodePredictor", logTag(2733),
                "predictor parameters give no usable row for " + std::to_string(inputLength) +
                    " bytes of data");
        return finish(nullptr, 0, kTppMalformed, outputLength, status);
    }
    // Every row but a short last one consumes at least its own length of input.
    const int64_t capacity = inputLength + rowLength;
    // With predictor 12, one 8-bit color and 4 columns, 10 input bytes are two rows of a tag and 4
    // data bytes; 8 bytes are produced and 14 reserved.
    auto* output = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
    std::vector<unsigned char> row, previous;
    try {
        row.assign(static_cast<size_t>(bpp + rowLength), 0);
        previous.assign(static_cast<size_t>(bpp + rowLength), 0);
    } catch (const std::bad_alloc&) {
        // Failure of either row buffer is folded into the null check below, so all three
        // allocations share one error exit.
        std::free(output);
        output = nullptr;
    }
    if (output == nullptr) {
        TPP_LOG(kLogCrit, "tpp_decodePredictor", logTag(2856),
                "Failed to allocate " + std::to_string(capacity) + " bytes of memeory");
        return finish(nullptr, 0, kTppOutOfMemory, outputLength, status);
    }
    // Asked once before the loop, since building the hex text for each row is costly.
    const bool logRows = IsLogLevelEnabled(kLogVerb) != 0;
    int64_t position = 0, produced = 0, result = 0;
    while (position < inputLength) {
        int64_t type = predictor;
        // From 10 upwards the predictor only says that every row starts with its own PNG filter
        // tag. Tags 0 to 4 become types 10 to 14, whatever the declared number was.
        if (predictor >= 10) {
            type = input[position++] + 10;
            // A tag with no data behind it yields no row.
            if (position == inputLength) break;
        }
        // A short last row copies only what is left, yet a full row is decoded and written, so the
        // output length is a multiple of `rowLength`.
        const int64_t n = std::min(rowLength, inputLength - position);
        std::memcpy(row.data() + bpp, input + position, static_cast<size_t>(n));
        position += n;
        if (logRows)
            TPP_LOG(kLogVerb, "tpp_decodePredictor", logTag(2781),
                    "old actline: " + memoryToHex(row.data() + bpp, n, " "));
        // The left neighbour is added byte by byte, which matches TIFF prediction only for 8-bit
        // components.
        if (type == 2 && bitsPerComponent != 8) {
            TPP_LOG(kLogCrit, "tpp_decodePredictor", logTag(2790),
                    "TIFF-Predictor with " + std::to_string(bitsPerComponent) +
                        " bits per component not supported");
            result = kTppMalformed;
            break;
        }
        decodeRow(type, row.data(), previous.data(), bpp, rowLength);
        if (logRows)
            TPP_LOG(kLogVerb, "tpp_decodePredictor", logTag(2847),
                    "new actline: " + memoryToHex(row.data() + bpp, rowLength, " "));
        // Types 12 to 14 refer to the decoded row above, so the copy is made after decodeRow.
        previous = row;
        std::memcpy(output + produced, row.data() + bpp, static_cast<size_t>(rowLength));
        produced += rowLength;
    }
    // Reached, for example, when a single tag byte is the whole input: the result is null with
    // status 0.
    if (produced == 0 && result == 0) {
        std::free(output);
        output = nullptr;
    }
    return finish(output, produced, result, outputLength, status);
}

// The separator also follows the last byte: 0A and FF with a blank give "0A FF ".
std::string memoryToHex(const void* address, int64_t count, const std::string& separator) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(address);
    for (int64_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        text += separator;
    }
    return text;
}

std::vector<std::string> tppFilterNames(const std::string& filterValue) {
    std::vector<std::string> names;
    std::string current;
    bool inName = false;
    auto flush = [&] {
        // A slash with no name after it adds nothing, so "/ /A" yields only "A".
        if (inName && !current.empty()) names.push_back(current);
        current.clear();
        inName = false;
    };
    for (char c : filterValue) {
        if (c == '/') {
            flush();
            inName = true;
        } else if (c == '[' || c == ']' || tpp_isWhiteSpace(static_cast<unsigned char>(c))) {
            flush();
        } else if (inName) {
            current += c;
        } else {
            // A bare word where a name belongs is a filter no reader knows.
            current += c;
            inName = true;
        }
    }
    flush();
    return names;
}

// Without the "stream" keyword the object simply has no data: the result is 0 and its entry stays
// untouched.
int tpp_readDictStream(TPPDocument* document, int64_t length, int64_t first,
                       const std::string& filterValue, const std::string& decodeParms) {
    if (tpp_readToken(document) != "stream") return 0;
    if (const int result = tpp_parseStream(document, length)) {
        TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1877), "failed parsing the stream");
        return result;
    }
    // The entry takes the raw block over, so that the next stream read cannot free it.
    Data current{document->streamData, document->streamDataLength, true};
    document->streamData = nullptr;
    document->streamDataLength = 0;
    // Filters run in the order listed, each on the output of the one before. With no filter the
    // raw bytes go on unchanged.
    for (const std::string& name : tppFilterNames(filterValue)) {
        if (name != "FlateDecode") {
            TPP_LOG(kLogCrit, "tpp_parseDictionary", logTag(1898),
                    "codec [" + rt::latin1ToUtf8(name) + "] is not supported");
            current.release();
            return kTppMalformed;
        }
        if (const int result = inflateInto(document, &current)) {
            current.release();
            return result;
        }
    }
    if (!decodeParms.empty()) {
        if (const int result = applyPredictor(document, decodeParms, &current)) {
            current.release();
            return result;
        }
    }
    // Indexing creates the entry if the map lacks it. Data from an earlier read is freed only now,
    // when its replacement is complete.
    TPPXrefEntry& entry = document->xrefMap[document->objectKey];
    if (entry.ownsData != 0) std::free(entry.data);
    entry.data = current.bytes;
    entry.dataLength = current.length;
    // Ownership moves to the entry here, so `current` must not be released afterwards.
    entry.ownsData = current.owned ? 1 : 0;
    entry.dataOffset = first;
    return 0;
}

}  // namespace kv
