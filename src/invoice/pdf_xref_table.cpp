/*
 * Finds the newest cross-reference section from the end of the file and follows the chain back to
 * the oldest, filling `xrefMap` on the way. tpp_Parsetail gets the start offset, readXrefChain
 * walks the sections, and readSection sends each one to the classic table and trailer parsers or
 * to the stream parser. They share the read position, `status` and the section fields of the
 * document; `sectionDepth` and `hiddenSection` tell the parsers whether they may overwrite
 * entries. Newer sections must be read first, because older ones only fill gaps. Objects are
 * resolved once the whole chain has been read.
 */
#include "invoice/pdf_xref_table.h"

#include <limits>

#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "invoice/pdf_xref_stream.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// Where the tail's startxref offset is: the smallest window at the end of the file with exactly
// one match of the tail pattern. False when there is none.
bool findTail(TPPDocument* document, std::string* kept) {
    const int64_t size = document->stream->size;
    // The window grows backwards one byte at a time, so the match nearest the end of the file is
    // met first, before the window is long enough to take in more text ahead of it.
    for (int64_t n = 17; n <= 40; ++n) {
        if (n > size) break;
        const std::string window = tpp_readText(document, n, 1, size - n);
        int count = 0;
        if (!tppRegexFindAll(document->context->xrefRegex, window, kept, &count)) continue;
        if (count == 1) return true;
    }
    return false;
}

// Directs the dictionary entries of one section to `target` and puts the former target back on
// every return path. The two offsets start at -1, meaning not named, so that nothing carries over
// from the section before. They are not restored at the end, because readXrefChain reads them
// after the section is done.
struct SectionScope {
    TPPDocument* document;
    TPPDictionary* savedDict;
    explicit SectionScope(TPPDocument* d, TPPDictionary* target)
        : document(d), savedDict(d->sectionDict) {
        d->sectionDict = target;
        d->sectionPrev = -1;
        d->sectionXrefStm = -1;
    }
    ~SectionScope() { document->sectionDict = savedDict; }
};

// Reads the section at `offset` into `dict`: a classic table with its trailer, or a
// cross-reference stream. `isStream` tells which.
int readSection(TPPDocument* document, int64_t offset, TPPDictionary* dict, bool* isStream) {
    // The set of visited offsets breaks loops: if the section at 900 names 500 as /Prev and the
    // one at 500 names 900, the second visit to 900 fails here. Hidden streams go into the same
    // set and count towards kTppMaxSections.
    if (offset < 0 || offset >= document->fileStream.size ||
        !document->sectionOffsets.insert(offset).second ||
        static_cast<int>(document->sectionOffsets.size()) > kTppMaxSections) {
        TPP_LOG(kLogWarn, "tpp_Parsetail", logTag(1033),
                "no cross-reference section can be read at offset " + std::to_string(offset) +
                    " (outside the file, read before, or too many sections)");
        return kTppMalformed;
    }
    SectionScope scope(document, dict);
    document->xrefOffset = offset;
    tpp_seekTo(document, offset);
    const std::string token = tpp_readToken(document);
    TPP_LOG(kLogVerb, "tpp_Parsetail", logTag(1033),
            "xref string [" + rt::latin1ToUtf8(token) + "]");
    if (token == "xref") {
        *isStream = false;
        // A hidden stream counts as older even at depth 0, so it cannot overwrite what the newest
        // table recorded.
        const int older = document->sectionDepth > 0 || document->hiddenSection != 0;
        const int result = tpp_ParseXrefTable(document, older);
        if (result != 0) return result;
        // The table parser stops in front of the 't' of "trailer", which is where this call has to
        // start.
        return tpp_Parsetrailer(document);
    }
    *isStream = true;
    // The token just read was the start of the object header, such as the 12 of "12 0 obj", so the
    // stream parser has to begin again at the offset.
    tpp_seekTo(document, offset);
    return tpp_ParseXrefDict(document);
}

// The stream that a hybrid file's classic trailer names with /XRefStm: its entries fill what the
// table leaves open.
int readHiddenStream(TPPDocument* document, int64_t offset) {
    // Takes the hidden stream's dictionary entries, which keeps them out of the document's own
    // dictionaries.
    TPPDictionary scratch;
    bool isStream = false;
    document->hiddenSection = 1;
    // Reading the stream resets `sectionPrev`. The table's value is put back, so the chain goes on
    // from the table and not from the hidden stream.
    const int64_t prev = document->sectionPrev;
    const int result = readSection(document, offset, &scratch, &isStream);
    document->hiddenSection = 0;
    document->sectionPrev = prev;
    // /XRefStm has to lead to a stream; a classic table at that offset is malformed even if it
    // parsed well.
    if (result == 0 && !isStream) return kTppMalformed;
    return result;
}

// Every section from startxref along /Prev, newest first; each older one adds only the keys that
// newer ones lack.
int readXrefChain(TPPDocument* document) {
    int64_t offset = document->startXref;
    bool newestIsStream = false;
    for (int depth = 0;; ++depth) {
        document->sectionDepth = depth;
        TPPDictionary scratch;
        bool isStream = false;
        // The newest section records into the document's own dictionaries; which of the two is
        // known only once its first token has been read, so both start from the trailer's.
        // Older sections record into a scratch dictionary.
        int result = 0;
        if (depth == 0) {
            result = readSection(document, offset, &document->trailerDict, &isStream);
            if (result == 0 && isStream) {
                // The newest section turned out to be a stream, so its entries move to
                // `xrefStreamDict` and the trailer dictionary is left empty.
                document->xrefStreamDict = document->trailerDict;
                document->trailerDict.clear();
            }
            newestIsStream = isStream;
            if (result != 0) return result;
        } else {
            result = readSection(document, offset, &scratch, &isStream);
            if (result != 0) {
                TPP_LOG(kLogWarn, "tpp_parseDictionary", isStream ? 1820 : 1789,
                        isStream ? "failed to parse Prev xref stream"
                                 : "failed to parse Prev xref table");
                return result;
            }
        }
        const TPPDictionary& own =
            depth == 0 ? (isStream ? document->xrefStreamDict : document->trailerDict) : scratch;
        TPPDictionary& newest = newestIsStream ? document->xrefStreamDict : document->trailerDict;
        // A newest section without /Root takes it from the nearest older one that has it. After
        // that `newest` has the key, so sections further back no longer change it.
        if (depth > 0 && !newest.has("Root") && own.has("Root"))
            newest.setEarliest("Root", own.get("Root"));
        // Copied now, because the hidden stream read below goes through the same field.
        const int64_t prev = document->sectionPrev;
        // The hidden stream comes after its own table but before the next /Prev section. Its
        // entries thus fill the table's gaps ahead of any older section.
        if (!isStream && document->sectionXrefStm >= 0) {
            result = readHiddenStream(document, document->sectionXrefStm);
            if (result != 0) {
                TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1820),
                        "failed to parse Prev xref stream");
                return result;
            }
        }
        // -1 means that the section named no /Prev, so it is the oldest and the chain ends.
        if (prev < 0) break;
        offset = prev;
    }
    // Back to the value for the newest section, so that later code does not take the document to
    // be inside an older one.
    document->sectionDepth = 0;
    document->xrefIsStream = newestIsStream ? 1 : 0;
    return 0;
}

}  // namespace

int tpp_Parsetail(TPPDocument* document) {
    TPP_LOG(kLogFlow, "tpp_Parsetail", logTag(990), "start");
    std::string kept;
    if (!findTail(document, &kept)) {
        TPP_LOG(kLogWarn, "tpp_Parsetail", logTag(1011), "file has invalid trailer section");
        return kTppMalformed;
    }
    std::string digits;
    int count = 0;
    // The tail match still has other text around the number; the integer pattern picks out the
    // digits of the offset.
    tppRegexFindAll(document->context->integerRegex, kept, &digits, &count);
    document->startXref = tpp_digitsToInt(digits, 10);
    TPP_LOG(kLogVerb, "tpp_Parsetail", logTag(1020),
            "xref is at offset " + std::to_string(document->startXref));
    document->xrefOffset = document->startXref;
    int result = readXrefChain(document);
    // Runs only after the full chain, since an object may be listed in the oldest section alone.
    if (result == 0) result = tppResolveDocumentObjects(document);
    return result;
}

namespace {

// One entry line of a classic table for object `number`: 0, or 99 (logged) when the line is not
// an entry.
int readTableEntry(TPPDocument* document, int64_t number, int older) {
    const char* proc = "tpp_ParseXrefTable";
    if (tpp_atEnd(document)) {
        TPP_LOG(kLogWarn, proc, logTag(1132), "premature End of file");
        return kTppMalformed;
    }
    const int ch = tpp_readByte(document);
    if (tpp_isDelimiter(ch)) {
        TPP_LOG(kLogWarn, proc, logTag(1138),
                "nonsense character at byte: " + std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    // A 't' here means that the trailer began before the subsection delivered the number of
    // entries its header announced.
    if (ch == 't') {
        TPP_LOG(kLogWarn, proc, logTag(1143),
                "premature trailer section at byte: " + std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    // The first byte was read only to test it; the line must contain it again for the pattern to
    // match.
    tpp_stepBack(document);
    const std::string line = tpp_readLine(document);
    if (document->status != 0) return kTppMalformed;
    int matches = 0;
    // The splitting below relies on this match: without it the two spaces might be absent and the
    // substrings meaningless.
    tppRegexFindAll(document->context->xrefEntryRegex, line, nullptr, &matches);
    if (matches == 0) {
        TPP_LOG(kLogWarn, proc, logTag(1154), "invalid xref line: " + rt::latin1ToUtf8(line));
        return kTppMalformed;
    }
    if (number > kTppMaxObjectNumber) {
        TPP_LOG(kLogWarn, proc, logTag(1154),
                "object number " + std::to_string(number) + " is out of range");
        return kTppMalformed;
    }
    // For "0000000300 00002 n" the spaces are at 10 and 16, which gives offset 300 and generation
    // 2.
    const size_t space1 = line.find(' ');
    const size_t space2 = line.find(' ', space1 + 1);
    const int64_t offset = tpp_digitsToInt(line.substr(0, space1), 10);
    const int64_t generation = tpp_digitsToInt(line.substr(space1 + 1, space2 - space1 - 1), 10);
    const std::string key = tppXrefKey(number, generation);
    // The newest table overwrites, while an older one adds only absent keys. An entry stored with
    // offset 0 still holds its key, but recordEntry lets a hidden stream replace it.
    if (older == 0 || document->xrefMap.find(key) == document->xrefMap.end()) {
        TPPXrefEntry& entry = document->xrefMap[key];
        entry.offset = offset;
        entry.generation = generation;
        entry.streamNumber = 0;
        TPP_LOG(kLogVerb, proc, logTag(1165),
                "got [" + key + "] at offset " + std::to_string(offset));
    }
    if (number > document->highestObjectNumber) document->highestObjectNumber = number;
    return 0;
}

}  // namespace

// Reads subsections until the trailer. Each has a header with first number and count, then one
// line per object: "7 2" announces objects 7 and 8. On success the position is at the 't' of
// "trailer", which stays unread for tpp_Parsetrailer.
int tpp_ParseXrefTable(TPPDocument* document, int older) {
    if (document->opened == 0) return kTppMalformed;
    TPP_LOG(kLogFlow, "tpp_ParseXrefTable", logTag(1109), "start");
    int result = 0;
    for (;;) {
        const int64_t first = tpp_readNextInt(document);
        // 0 is a valid start index, so only `status` can tell that the number was not readable.
        if (document->status != 0) {
            TPP_LOG(kLogWarn, "tpp_ParseXrefTable", logTag(1116), "xref section lacks start index");
            return kTppMalformed;
        }
        const int64_t count = tpp_readNextInt(document);
        if (document->status != 0) {
            TPP_LOG(kLogWarn, "tpp_ParseXrefTable", logTag(1123),
                    "xref section lacks start count after start index");
            return kTppMalformed;
        }
        tpp_skipWhiteSpace(document);
        for (int64_t k = 0; k < count; ++k) {
            // An oversized `first` is passed on without adding `k`, which could overflow;
            // readTableEntry then rejects it. From a permitted `first`, a huge count ends at the
            // first number above the limit.
            const int64_t number = first > kTppMaxObjectNumber ? first : first + k;
            if (readTableEntry(document, number, older) != 0) {
                result = kTppMalformed;
                break;
            }
            tpp_skipWhiteSpace(document);
        }
        // After a failed entry the table is read on, but the result stays 99.
        const int ch = tpp_peekByte(document);
        if (ch == 't') return result;
        // A digit starts the header of another subsection; any other byte means the table is
        // broken.
        if (!tpp_isDigit(ch)) {
            TPP_LOG(kLogWarn, "tpp_ParseXrefTable", logTag(1180),
                    "xref should be followed by trailer but got: " + tppCharText(ch) +
                        " at offset: " + std::to_string(tpp_tell(document)));
            return kTppMalformed;
        }
        tpp_skipWhiteSpace(document);
    }
}

int tpp_Parsetrailer(TPPDocument* document) {
    TPP_LOG(kLogFlow, "tpp_Parsetrailer", logTag(1069), "start");
    const int ch = tpp_peekByte(document);
    if (ch != 't') {
        TPP_LOG(kLogWarn, "tpp_Parsetrailer", logTag(1074),
                "trailer doesn't start with t but " + tppCharText(ch) + " at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    const int64_t position = tpp_tell(document);
    // Only the newest classic trailer sets this offset; older trailers and hidden sections leave
    // it alone.
    if (document->sectionDepth == 0 && document->hiddenSection == 0)
        document->trailerOffset = position;
    const std::string token = tpp_readToken(document);
    if (token != "trailer") {
        tpp_seekTo(document, tpp_tell(document) - static_cast<int64_t>(token.size()));
        TPP_LOG(kLogWarn, "tpp_Parsetrailer", logTag(1087),
                "found " + rt::latin1ToUtf8(token) + " instead of trailer token at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    tpp_skipWhiteSpace(document);
    // Set before the dictionary is parsed, so that the parser runs in the trailer state.
    document->parseState = kStateTrailer;
    const int result = tpp_parseDictionary(document, "trailer");
    if (result == 0) tpp_skipWhiteSpace(document);
    return result;
}

// Returns the text up to and including the first end-of-line byte. After a CR LF pair the LF is
// still unread, and the table parser skips it as white space. Failure is shown by `status` with an
// empty string.
std::string tpp_readLine(TPPDocument* document) {
    if (tpp_atEnd(document)) {
        TPP_LOG(kLogWarn, "tpp_readLine", logTag(1600), "End-of-File, expected line");
        document->status = kTppMalformed;
        return std::string();
    }
    std::string line;
    for (;;) {
        const int ch = tpp_readByte(document);
        // A last line without an end-of-line byte fails too, and the text gathered so far is
        // dropped.
        if (ch == kTppEnd || static_cast<int64_t>(line.size()) >= kTppMaxTokenLength) {
            TPP_LOG(kLogWarn, "tpp_readLine", logTag(1612),
                    "Unexpected End-of-File, expected line");
            document->status = kTppMalformed;
            return std::string();
        }
        line += static_cast<char>(ch);
        if (tpp_isEndOfLine(ch)) break;
    }
    document->status = 0;
    // The text is cut at the first zero byte, although the position has already moved past the
    // whole line.
    const size_t zero = line.find('\0');
    if (zero != std::string::npos) line.resize(zero);
    return line;
}

// Reads one decimal number after optional white space. On failure it returns 0 and sets `status`
// to 99, so callers must test `status` before they use the value.
int64_t tpp_readNextInt(TPPDocument* document) {
    tpp_skipWhiteSpace(document);
    int nonDigit = -1;
    int64_t nonDigitPosition = 0;
    int64_t value = 0;
    int64_t length = 0;
    bool overflow = false;
    bool ended = false;
    for (;;) {
        const int ch = tpp_readByte(document);
        if (ch == kTppEnd) {
            ended = true;
            break;
        }
        if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '<' || ch == 0) break;
        if (++length > kTppMaxTokenLength) overflow = true;
        // Only the first wrong byte is remembered for the log. Reading goes on to the end of the
        // token, so the position ends up behind all of "12x4" and not in its middle.
        if (!tpp_isDigit(ch)) {
            if (nonDigit < 0) {
                nonDigit = ch;
                nonDigitPosition = tpp_tell(document);
            }
            continue;
        }
        // Tested before multiplying, so the product cannot overflow. With 922337203685477580 read
        // so far, a 7 still fits and gives the largest int64_t, while an 8 sets `overflow`.
        if (value > (std::numeric_limits<int64_t>::max() - (ch - '0')) / 10) overflow = true;
        if (!overflow) value = value * 10 + (ch - '0');
        if (overflow && length > kTppMaxTokenLength) break;
    }
    // The byte that ended the number goes back, so a '<' directly after it is still there for the
    // next reader. At the end of the file there is no such byte.
    if (!ended) tpp_stepBack(document);
    if (nonDigit >= 0) {
        TPP_LOG(kLogWarn, "tpp_readNextInt", logTag(1583),
                "Expected an integer type, actual byte value='" + std::to_string(nonDigit) +
                    "' at byte offset:" + std::to_string(nonDigitPosition));
        document->status = kTppMalformed;
        return 0;
    }
    if (overflow) {
        TPP_LOG(kLogWarn, "tpp_readNextInt", logTag(1583), "integer out of range");
        document->status = kTppMalformed;
        return 0;
    }
    document->status = 0;
    return value;
}

}  // namespace kv
