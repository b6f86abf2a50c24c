/*
 * Turns a cross-reference stream object into entries of the document's `xrefMap`.
 * tpp_ParseXrefDict reads the object header and dictionary, takes the decoded bytes out of the
 * map, derives widths and index pairs and hands both to tpp_ParseXrefStream, which cuts the bytes
 * into entries for recordEntry. The caller sets `sectionDepth` and `hiddenSection` beforehand,
 * since they decide whether an entry overwrites or only fills a gap. Unusable widths or index
 * pairs give a nonzero code, while data that is merely too short keeps the entries read so far.
 */
#include "invoice/pdf_xref_stream.h"

#include <cstdlib>
#include <vector>

#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "invoice/pdf_xref_table.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// Trims brackets at the two ends only; blanks stay, because numbers() skips them. "[1 2 1]" gives
// "1 2 1".
std::string stripBrackets(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] == '[') ++first;
    while (last > first && text[last - 1] == '[') --last;
    while (first < last && text[first] == ']') ++first;
    while (last > first && text[last - 1] == ']') --last;
    return text.substr(first, last - first);
}

// The numbers of an array text, split at any run of white space; a field that is no number
// counts 0.
std::vector<int64_t> numbers(const std::string& text) {
    std::vector<int64_t> values;
    std::string field;
    auto flush = [&] {
        if (field.empty()) return;
        const bool digit = field[0] >= '0' && field[0] <= '9';
        // Any field with a leading minus becomes -1, whatever its digits; that is enough for the
        // range checks on widths and index pairs to reject it.
        values.push_back(digit ? tpp_digitsToInt(field, 10) : (field[0] == '-' ? -1 : 0));
        field.clear();
    };
    for (char c : text) {
        if (tpp_isWhiteSpace(static_cast<unsigned char>(c)))
            flush();
        else
            field += c;
    }
    // The last field may have no white space after it, so it is flushed here; on empty text this
    // adds nothing.
    flush();
    return values;
}

// Records one entry. The newest section overwrites; older sections (and the stream a hybrid
// file's trailer names) only add what is missing.
void recordEntry(TPPDocument* document, int64_t i, int64_t type, int64_t second, int64_t third) {
    // For type 1 the third field is the generation and belongs in the key. For type 2 it is the
    // position within the object stream, so the key takes generation 0 instead.
    const std::string key = type == 1 ? tppXrefKey(i, third) : tppXrefKey(i, 0);
    auto found = document->xrefMap.find(key);
    const bool older = document->sectionDepth > 0 || document->hiddenSection != 0;
    if (older && found != document->xrefMap.end()) {
        const TPPXrefEntry& e = found->second;
        // An entry with neither a file offset nor a stream number leads nowhere, and only a hidden
        // stream may replace it. For a section further back along /Prev, the mere presence of the
        // key keeps the newer entry.
        const bool unusable = e.offset < 1 && e.streamNumber == 0;
        if (document->hiddenSection == 0 || !unusable) return;
    }
    TPPXrefEntry& entry = document->xrefMap[key];
    if (type == 1) {
        entry.generation = third;
        entry.offset = second;
        // Clears a stream number left by an earlier type 2 entry under the same key, so that the
        // entry counts as lying directly in the file.
        entry.streamNumber = 0;
        TPP_LOG(kLogVerb, "tpp_ParseXrefStream", logTag(1275),
                "got [" + key + "] at offset " + std::to_string(second));
    } else {
        entry.streamNumber = second;
        entry.streamIndex = third;
        TPP_LOG(kLogVerb, "tpp_ParseXrefStream", logTag(1279),
                "got [" + key + "] at index " + std::to_string(second) + " ordinal " +
                    std::to_string(third));
    }
}

// Reads a header such as "12 0 obj". `status` is tested right after each number, because
// tpp_readNextInt sets it anew on each call and its return of 0 alone cannot tell a failure from a
// real 0.
int readStreamObjectHeader(TPPDocument* document, int64_t* number, int64_t* generation) {
    *number = tpp_readNextInt(document);
    if (document->status != 0) {
        TPP_LOG(
            kLogWarn, "tpp_ParseXrefDict", logTag(1296),
            "failed reading idx for cross reference stream: " + std::to_string(document->status));
        return static_cast<int>(document->status);
    }
    *generation = tpp_readNextInt(document);
    if (document->status != 0) {
        TPP_LOG(
            kLogWarn, "tpp_ParseXrefDict", logTag(1303),
            "failed reading rev for cross reference stream: " + std::to_string(document->status));
        return static_cast<int>(document->status);
    }
    if (tpp_readToken(document) != "obj") {
        TPP_LOG(
            kLogWarn, "tpp_ParseXrefDict", logTag(1309),
            "failed reading obj for cross reference stream: " + std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    return 0;
}

}  // namespace

int64_t tpp_readIntBE(const unsigned char* address, int64_t width) {
    uint64_t value = 0;
    // Each step shifts the earlier bytes up by eight bits: 01 2C gives 1, then 1 * 256 + 44 = 300.
    for (int64_t i = 0; i < width && i < 8; ++i) value = (value << 8) | address[i];
    return static_cast<int64_t>(value);
}

int tpp_ParseXrefDict(TPPDocument* document) {
    // The object's start serves twice: it makes the temporary data key distinct and becomes the
    // stream object's own offset at the end.
    const int64_t p0 = tpp_tell(document);
    int64_t number = 0, generation = 0;
    if (const int result = readStreamObjectHeader(document, &number, &generation)) return result;
    tpp_skipWhiteSpace(document);
    document->parseState = kStateXrefStream;
    const std::string savedKey = document->objectKey;
    const std::string key = tppXrefKey(number, generation);
    const bool older = document->sectionDepth > 0 || document->hiddenSection != 0;
    // The decoded entries go to an entry of their own, so that they never take the place of an
    // object's data.
    const std::string dataKey = "xref@" + std::to_string(p0);
    document->objectKey = dataKey;
    int result = tpp_parseDictionary(document, "XRef");
    document->objectKey = savedKey;
    TPPXrefEntry holder;
    // The copy in `holder` keeps the data pointer, so the temporary entry can leave the map at
    // once, also when parsing failed. No later lookup by object key should meet it.
    if (auto it = document->xrefMap.find(dataKey); it != document->xrefMap.end()) {
        holder = it->second;
        document->xrefMap.erase(it);
    }
    if (result == 0) {
        const TPPDictionary& dict =
            document->sectionDict != nullptr ? *document->sectionDict : document->xrefStreamDict;
        // Without /Index the stream covers one run from object 0: a /Size of 20 gives "0 20".
        const std::string index =
            dict.has("Index") ? stripBrackets(dict.get("Index")) : "0 " + dict.get("Size");
        std::vector<int64_t> w = numbers(stripBrackets(dict.get("W")));
        // Missing widths become 0 and surplus ones are dropped, so w[0] to w[2] exist whatever /W
        // held.
        w.resize(3, 0);
        // A field wider than 8 bytes would not fit the 64-bit value. A sum of 0 is refused too:
        // entries without size would never run past the data, so the end-of-data test could not
        // stop the walk.
        if (w[0] < 0 || w[0] > 8 || w[1] < 0 || w[1] > 8 || w[2] < 0 || w[2] > 8 ||
            w[0] + w[1] + w[2] == 0) {
            TPP_LOG(kLogWarn, "tpp_ParseXrefDict", logTag(1309),
                    "unusable /W " + rt::latin1ToUtf8(dict.get("W")));
            result = kTppMalformed;
        } else {
            if (!older) {
                document->xrefWidth1 = w[0];
                document->xrefWidth2 = w[1];
                document->xrefWidth3 = w[2];
            }
            result = tpp_ParseXrefStream(document, holder.data, holder.dataLength, index, w[0],
                                         w[1], w[2]);
        }
    }
    // The walk reads these bytes, so they are released only after it, on the failure paths as
    // well.
    if (holder.ownsData != 0) std::free(holder.data);
    // The stream object itself is added only when no section lists its key: the entries of the
    // sections come first, also when a stream reuses the number of an object it lists.
    if (result == 0 && document->xrefMap.find(key) == document->xrefMap.end()) {
        TPPXrefEntry& entry = document->xrefMap[key];
        entry.generation = generation;
        entry.offset = p0;
    }
    return result;
}

int tpp_ParseXrefStream(TPPDocument* document, const unsigned char* data, int64_t length,
                        const std::string& indexText, int64_t w0, int64_t w1, int64_t w2) {
    if (document == nullptr || data == nullptr) return kTppNullArgument;
    const std::vector<int64_t> pairs = numbers(indexText);
    const int64_t entrySize = w0 + w1 + w2;
    int64_t p = 0;
    for (size_t k = 0; k < pairs.size(); k += 2) {
        const int64_t first = pairs[k];
        // A first number without a partner gets count 0, and a count of 0 ends the walk with
        // success.
        const int64_t count = k + 1 < pairs.size() ? pairs[k + 1] : 0;
        if (count == 0) return 0;
        // `first` is bounded before it is subtracted, so the right side is at least 1 and no sum
        // can overflow. For a pair that passes, the last object number is at most
        // kTppMaxObjectNumber.
        if (first < 0 || count < 0 || first > kTppMaxObjectNumber ||
            count > kTppMaxObjectNumber + 1 - first) {
            TPP_LOG(kLogWarn, "tpp_ParseXrefStream", logTag(1263),
                    "index pair [" + std::to_string(first) + " " + std::to_string(count) +
                        "] is out of range");
            return kTppMalformed;
        }
        for (int64_t i = first; i < first + count; ++i) {
            // With widths 1 2 1 and 10 bytes of data, entries start at 0 and 4; at 8 only 2 of the
            // 4 bytes remain, so the walk stops after two entries.
            if (entrySize > length - p) {
                TPP_LOG(
                    kLogWarn, "tpp_ParseXrefStream", logTag(1263),
                    "cross-reference stream data ends before entry [" + std::to_string(i) + "]");
                return 0;
            }
            // A type field of width 0 means type 1.
            const int64_t type = w0 == 0 ? 1 : tpp_readIntBE(data + p, w0);
            // With widths 1 2 1 the bytes 01 01 2C 00 give type 1, second 300 and third 0: an
            // object at offset 300 with generation 0.
            const int64_t second = tpp_readIntBE(data + p + w0, w1);
            const int64_t third = tpp_readIntBE(data + p + w0 + w1, w2);
            p += entrySize;
            // Raised before the type is looked at, so the numbers of ignored entries count as
            // well.
            if (i > document->highestObjectNumber) document->highestObjectNumber = i;
            const std::string numbersText = "[" + std::to_string(type) + "] [" +
                                            std::to_string(second) + "] [" + std::to_string(third) +
                                            "]";
            TPP_LOG(kLogVerb, "tpp_ParseXrefStream", logTag(1253),
                    "running index number [" + std::to_string(i) + "] sequence " + numbersText);
            if (type == 0) {
                TPP_LOG(kLogVerb, "tpp_ParseXrefStream", logTag(1260),
                        "ignoring type 0 number sequence " + numbersText);
                continue;
            }
            if (type != 1 && type != 2) {
                TPP_LOG(kLogWarn, "tpp_ParseXrefStream", logTag(1263),
                        "ignoring invalid number sequence " + numbersText + " at index [" +
                            std::to_string(i) + "]");
                continue;
            }
            recordEntry(document, i, type, second, third);
        }
    }
    return 0;
}

}  // namespace kv
