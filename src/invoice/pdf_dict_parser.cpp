/*
 * Reads PDF dictionaries entry by entry and lets the parse state decide what is kept of them.
 * tpp_parseDictionary takes its own state from document->parseState on entry, and parseEntry sets
 * state and capture flag before tpp_parseDictValue reads each value. The value reader leaves its
 * result in lastInteger and the lastReference fields, which the helpers use before another value
 * is parsed. Section dictionaries note which objects /Root and /Tarvel name;
 * tppResolveDocumentObjects reads those objects afterwards, so it has to run after the last
 * section.
 */
#include "invoice/pdf_dict_parser.h"

#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "invoice/pdf_reference.h"
#include "invoice/pdf_stream_data.h"
#include "platform/utf16.h"

namespace kv {
namespace {

std::string trimChar(const std::string& text, char c) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] == c) ++first;
    while (last > first && text[last - 1] == c) --last;
    return text.substr(first, last - first);
}

bool isSectionState(int64_t state) {
    return state == kStateTrailer || state == kStateXrefStream;
}

bool keepsText(int64_t state) {
    return state == kStateTrailer || state == kStateCatalog || state == kStateAcroForm ||
           state == kStateTarvel || state == kStateXrefStream || state == kStateObjectStream;
}

// The parse state and capture flag for the value of `key` in a dictionary of state `own`.
void applyRecognisedKey(TPPDocument* document, int64_t own, const std::string& key) {
    // Both fields start out neutral, because the value may itself hold dictionaries and those take
    // parseState as their own state. Without the reset, a nested dictionary under an unrecognised
    // trailer key would be handled as a trailer.
    document->parseState = kStateNone;
    document->captureValue = 0;
    if (isSectionState(own)) {
        if (key == "Root")
            document->parseState = kStateCatalog;
        else if (key == "Size")
            document->parseState = kStateSize;
        else if (key == "Tarvel")
            document->parseState = kStateTarvel;
        else if (key != "Prev")
            return;
        // /Prev arrives here with the state still kStateNone: tpp_parseDictValue then records
        // nothing for it, and recordSectionLink picks the number up from lastInteger.
        document->captureValue = 1;
        if (key == "Tarvel") document->hasTarvel = 1;
    } else if (own == kStateCatalog && key == "AcroForm") {
        document->parseState = kStateAcroForm;
        document->captureValue = 1;
        document->hasAcroForm = 1;
    } else if (own == kStateAcroForm && key == "SigFlags") {
        document->parseState = kStateSigFlags;
        document->captureValue = 1;
        document->hasSigFlags = 1;
    }
}

// Skips stray bytes where a key should start: 0 at the next "/" or ">", 99 at "endobj",
// "endstream" or the end of the input.
int junkScan(TPPDocument* document) {
    const int first = tpp_peekByte(document);
    TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1652),
            "Invalid dictionary, found: '" + tppCharText(first) + "' but expected: '/' at " +
                std::to_string(tpp_tell(document)));
    for (;;) {
        int ch = tpp_readByte(document);
        if (ch == kTppEnd) return kTppMalformed;
        if (ch == '/' || ch == '>') {
            // The delimiter is left unread so that the caller's loop can peek at it and choose
            // between another entry and the closing.
            tpp_stepBack(document);
            return 0;
        }
        if (ch != 'e') continue;
        if (tpp_readByte(document) != 'n' || tpp_readByte(document) != 'd') continue;
        ch = tpp_readByte(document);
        const char* rest = ch == 's' ? "tream" : ch == 'o' ? "bj" : nullptr;
        if (rest == nullptr) continue;
        bool complete = true;
        for (const char* p = rest; *p != 0; ++p) {
            if (tpp_readByte(document) != *p) {
                complete = false;
                break;
            }
        }
        if (complete) return kTppMalformed;
    }
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Records the section-level keys that lead elsewhere: /Prev and /XRefStm.
int recordSectionLink(TPPDocument* document, int64_t own, const std::string& key,
                      const std::string& text) {
    if (key != "Prev" && !(key == "XRefStm" && own == kStateTrailer)) return 0;
    // The text has to be digits alone, which rules out "12 0 R", but the number itself comes from
    // lastInteger, so this call must precede the parsing of another value.
    if (!allDigits(text) || document->lastInteger < 0) {
        TPP_LOG(kLogWarn, "tpp_parseDictionary", own == kStateTrailer ? 1789 : 1820,
                own == kStateTrailer ? "failed to parse Prev xref table"
                                     : "failed to parse Prev xref stream");
        return kTppMalformed;
    }
    if (key == "Prev")
        document->sectionPrev = document->lastInteger;
    else
        document->sectionXrefStm = document->lastInteger;
    return 0;
}

void recordContents(TPPDocument* document, int64_t valueStart, const std::string& text) {
    // The offset counts in whichever input was being read, and contentsInFile tells whether that
    // was the file. The length comes from the trimmed text and so leaves out white space behind
    // the value.
    document->contentsOffset = valueStart;
    document->contentsLength = static_cast<int64_t>(text.size());
    document->contentsInFile = document->stream == &document->fileStream ? 1 : 0;
}

// A reference in a section dictionary names the catalog or the Tarvel object: the newest
// section that names one is the one that counts.
void recordSectionReference(TPPDocument* document, int64_t n, int64_t g) {
    if (document->hiddenSection != 0) return;
    const int64_t depth = document->sectionDepth;
    if (document->parseState == kStateTarvel) {
        if (document->tarvelDepth < 0 || depth <= document->tarvelDepth) {
            document->tarvelNumber = n;
            document->tarvelGeneration = g;
            document->tarvelDepth = depth;
        }
        TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2161),
                "Got tarvel reference " + std::to_string(n) + " " + std::to_string(g) + " R");
        return;
    }
    // If section 0 gives 5 0 R, a 3 0 R from section 1 is ignored, since 1 is neither below nor
    // equal to 0. Within one section another object number replaces the stored one, while the same
    // number needs a higher generation: 5 1 R stays when 5 0 R follows.
    const bool newer = document->catalogDepth < 0 || depth < document->catalogDepth;
    const bool sameSection = depth == document->catalogDepth;
    if (newer ||
        (sameSection && (n != document->catalogNumber || g > document->catalogGeneration))) {
        document->catalogNumber = n;
        document->catalogGeneration = g;
        document->catalogDepth = depth;
    }
    TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2169),
            "Got Catalog reference " + std::to_string(n) + " " + std::to_string(g) + " R");
}

// A /Root that is no reference names no catalog object that could be rewritten; it still hides
// the /Root of every older section.
void refuseDirectRoot(TPPDocument* document) {
    const int64_t depth = document->sectionDepth;
    if (document->hiddenSection != 0) return;
    // Only a strictly newer section takes over, so a reference already found in the same section
    // stands. The stored depth is what blocks older sections: with catalogDepth 0, a reference at
    // depth 1 is not newer.
    if (document->catalogDepth < 0 || depth < document->catalogDepth) {
        document->catalogNumber = document->catalogGeneration = 0;
        document->catalogDepth = depth;
    }
}

void recordSigFlags(TPPDocument* document, int64_t value) {
    document->sigFlags = value;
    // The test looks at the bit of value 2: 1 leaves keepSigFlags untouched, while 2 or 3 sets it.
    if ((value & 2) == 0) {
        TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2119),
                "Will be updating sigflags value " + std::to_string(value));
    } else {
        document->keepSigFlags = 1;
        TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2122),
                "No need to change sigflags value " + std::to_string(value));
    }
}

// Counts one open dictionary for as long as it is in scope, so each later return path of
// tpp_parseDictionary lowers document->nesting again.
struct NestingGuard {
    TPPDocument* document;
    explicit NestingGuard(TPPDocument* d) : document(d) { ++d->nesting; }
    ~NestingGuard() { --document->nesting; }
};

// Gathers the stream settings of one dictionary, whose keys may come in any order. A length left
// at 0 means that no stream is read after the closing.
struct StreamParameters {
    std::string filter;
    std::string decodeParms;
    int64_t length = 0;
    int64_t first = 0;
};

// Length and First may be indirect: their value is then the integer object they name.
int streamInteger(TPPDocument* document, int64_t* value) {
    if (document->lastWasReference == 0) {
        *value = document->lastInteger;
        return 0;
    }
    return tppReadIntegerObject(document, document->lastReferenceNumber,
                                document->lastReferenceGeneration, value);
}

int takeStreamParameter(TPPDocument* document, const std::string& key, const std::string& text,
                        StreamParameters* params) {
    if (key == "Filter") {
        params->filter = text;
    } else if (key == "DecodeParms") {
        // The delimiters come off first and the blanks inside them last: "<< /Predictor 12 >>"
        // turns into " /Predictor 12 >>", then " /Predictor 12 ", then "/Predictor 12".
        params->decodeParms = trimChar(trimChar(trimChar(text, '<'), '>'), ' ');
    } else if (key == "Length") {
        return streamInteger(document, &params->length);
    } else if (key == "First") {
        return streamInteger(document, &params->first);
    }
    return 0;
}

// One entry, positioned at its "/": the key, the value and what the state records of them.
int parseEntry(TPPDocument* document, int64_t own, StreamParameters* params) {
    const int64_t keyStart = tpp_tell(document);
    const std::string key = tpp_parseDictName(document);
    const int64_t keyEnd = tpp_tell(document);
    tpp_skipWhiteSpace(document);
    const int64_t valueStart = tpp_tell(document);
    // applyRecognisedKey overwrites both fields, so the failing and the normal path each put them
    // back for the entries that follow.
    const int64_t savedState = document->parseState, savedCapture = document->captureValue;
    applyRecognisedKey(document, own, key);
    int result = tpp_parseDictValue(document, key);
    if (result != 0) {
        document->parseState = savedState;
        document->captureValue = savedCapture;
        TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1841),
                "Bad Dictionary Value at " + std::to_string(tpp_tell(document)));
        return result;
    }
    if (keepsText(own)) {
        const int64_t end = tpp_tell(document);
        // The raw key leaves out the "/": a name starting at 100 with keyEnd 105 is read as 4
        // bytes from 101. Unlike the decoded key, it keeps the spelling of the input.
        const std::string rawKey =
            tpp_readText(document, keyEnd - keyStart - 1, 1, keyStart + 1, false);
        // The value parser skips white space to look for a reference, so the range can end behind
        // the value and needs trimming.
        const std::string text =
            tppTrimValue(tpp_readText(document, end - valueStart, 1, valueStart, false));
        if (own == kStateXrefStream || own == kStateObjectStream)
            result = takeStreamParameter(document, key, text, params);
        if (result == 0 && isSectionState(own)) {
            if (document->sectionDict != nullptr) document->sectionDict->set(key, text, rawKey);
            result = recordSectionLink(document, own, key, text);
            if (key == "Root" && document->lastWasReference == 0) refuseDirectRoot(document);
        } else if (own == kStateCatalog) {
            document->catalogDict.set(key, text, rawKey);
        } else if (own == kStateAcroForm) {
            document->acroFormDict.set(key, text, rawKey);
        } else if (own == kStateTarvel) {
            if (key == "Contents") recordContents(document, valueStart, text);
            document->tarvelDict.set(key, text, rawKey);
        }
    }
    document->parseState = savedState;
    document->captureValue = savedCapture;
    if (result != 0) return result;
    tpp_skipWhiteSpace(document);
    // A "def" after the value is accepted and skipped. Another word starting with 'd' is given
    // back by seeking to its start, and the caller's loop treats it as junk.
    if (tpp_peekByte(document) == 'd') {
        const int64_t position = tpp_tell(document);
        if (tpp_readToken(document) == "def")
            tpp_skipWhiteSpace(document);
        else
            tpp_seekTo(document, position);
    }
    return 0;
}

int expectClosing(TPPDocument* document) {
    for (int line : {1862, 1867}) {
        const int ch = tpp_readByte(document);
        if (ch != '>') {
            TPP_LOG(kLogWarn, "tpp_parseDictionary", line,
                    "expected='>' actual='" + tppCharText(ch) + "' at " +
                        std::to_string(tpp_tell(document)));
            return kTppMalformed;
        }
    }
    return 0;
}

int resolve(TPPDocument* document, const char* name, int64_t state, int64_t number,
            int64_t generation) {
    // A dictionary read through the reference takes this state as its own. Afterwards the state is
    // kStateTrailer with capturing off, whatever it was before.
    document->parseState = state;
    document->captureValue = 1;
    const int result = tpp_parseReference(document, name, number, generation, 1);
    document->parseState = kStateTrailer;
    document->captureValue = 0;
    return result;
}

}  // namespace

std::string tppTrimValue(const std::string& text) {
    return trimChar(trimChar(trimChar(text, ' '), '\n'), '\r');
}

int tpp_parseDictionary(TPPDocument* document, const std::string& name) {
    TPP_LOG(kLogFlow, "tpp_parseDictionary", logTag(1626), "start name:" + rt::latin1ToUtf8(name));
    for (int line : {1630, 1635}) {
        const int ch = tpp_readByte(document);
        if (ch != '<') {
            TPP_LOG(kLogWarn, "tpp_parseDictionary", line,
                    "expected='<' actual='" + tppCharText(ch) + "' at offset " +
                        std::to_string(tpp_tell(document)));
            return kTppMalformed;
        }
    }
    // The check stands before the guard, so a refused dictionary is not counted. With the limit of
    // 64, a dictionary is refused once 64 levels are open.
    if (document->nesting >= kTppMaxNesting) {
        TPP_LOG(kLogWarn, "tpp_parseDictionary", logTag(1635),
                "dictionaries nested too deeply at offset " + std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    NestingGuard guard(document);
    // Taken once at entry, because parseEntry changes parseState for each value.
    const int64_t own = document->parseState;
    tpp_skipWhiteSpace(document);
    StreamParameters params;
    for (;;) {
        tpp_skipWhiteSpace(document);
        const int ch = tpp_peekByte(document);
        if (ch == '>') break;
        if (ch != '/') {
            // After a 0 the input stands in front of '/' or '>', so going round again handles
            // either. Another status means that the object or the input ended inside the
            // dictionary.
            if (junkScan(document) != 0) return kTppMalformed;
            continue;
        }
        const int result = parseEntry(document, own, &params);
        if (result != 0) return result;
    }
    if (const int result = expectClosing(document)) return result;
    // Length is filled in the cross-reference stream and object stream states alone; elsewhere it
    // stays 0 and no stream is read. Waiting until the closing makes sure that Filter, DecodeParms
    // and First have been seen as well.
    if (params.length > 0)
        return tpp_readDictStream(document, params.length, params.first, params.filter,
                                  params.decodeParms);
    return 0;
}

int tpp_parseDictValue(TPPDocument* document, const std::string& key) {
    TPP_LOG(kLogFlow, "tpp_parseDictValue", logTag(2100), "start name:" + rt::latin1ToUtf8(key));
    // Cleared first, so a plain value does not inherit the mark of the entry before it.
    document->lastWasReference = 0;
    int result = tpp_parseDirObject(document, key);
    if (result != 0) {
        TPP_LOG(kLogWarn, "tpp_parseDictValue", logTag(2106), "tpp_parseDictValue failed");
        return result;
    }
    tpp_skipWhiteSpace(document);
    // A digit behind a positive integer announces a reference. In "12 0 R" the first parse leaves
    // 12 and the next byte is '0', so the code goes on to the generation and 'R'; in "20 /Root"
    // the '/' ends the value at 20. An integer of 0 never starts a reference.
    if (!(tpp_isDigit(tpp_peekByte(document)) && document->lastInteger > 0)) {
        if (document->captureValue == 1 && document->lastInteger >= 0) {
            if (document->parseState == kStateSigFlags) {
                recordSigFlags(document, document->lastInteger);
            } else if (document->parseState == kStateSize &&
                       document->lastInteger > document->trailerSize) {
                // The largest /Size seen so far wins: 20 followed by 15 stays 20.
                document->trailerSize = document->lastInteger;
                TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2129),
                        "Got trailer size value " + std::to_string(document->trailerSize));
            }
        }
        return 0;
    }
    // Saved now, because parsing the generation overwrites lastInteger.
    const int64_t n = document->lastInteger;
    result = tpp_parseDirObject(document, key);
    if (result != 0) {
        TPP_LOG(kLogWarn, "tpp_parseDictValue", logTag(2140), "tpp_parseDirObject failed");
        return result;
    }
    tpp_skipWhiteSpace(document);
    const int ch = tpp_readByte(document);
    if (ch != 'R') {
        TPP_LOG(kLogWarn, "tpp_parseDictValue", logTag(2146),
                "expected='R' actual='" + tppCharText(ch) + "' at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    const int64_t g = document->lastInteger;
    document->lastWasReference = 1;
    document->lastReferenceNumber = n;
    document->lastReferenceGeneration = g;
    if (document->captureValue == 0) return 0;
    switch (document->parseState) {
        case kStateTarvel:
        case kStateCatalog:
            // Followed once every section is known (tppResolveDocumentObjects).
            recordSectionReference(document, n, g);
            return 0;
        case kStateAcroForm:
            document->acroFormNumber = n;
            document->acroFormGeneration = g;
            TPP_LOG(kLogVerb, "tpp_parseDictValue", logTag(2175),
                    "Got AcroForm reference " + std::to_string(n) + " " + std::to_string(g) + " R");
            // Followed at once, while parseState is still kStateAcroForm, so a dictionary it leads
            // to is stored in acroFormDict.
            return tpp_parseReference(document, "AcroForm", n, g, 1);
        case kStateSigFlags: {
            // An indirect /SigFlags: its value is the integer object it names.
            int64_t value = 0;
            // A failed read is no parse error here: sigFlags keeps its value and the entry counts
            // as read.
            if (tppReadIntegerObject(document, n, g, &value) == 0) recordSigFlags(document, value);
            return 0;
        }
        default:
            return 0;
    }
}

int tppResolveDocumentObjects(TPPDocument* document) {
    // Drops what earlier reads left, so that the dictionaries start empty for the objects resolved
    // now. hasTarvel is not reset, since it is set while section dictionaries are read, before
    // this call.
    document->catalogDict.clear();
    document->acroFormDict.clear();
    document->tarvelDict.clear();
    document->hasAcroForm = document->hasSigFlags = document->keepSigFlags = 0;
    document->sigFlags = -1;
    document->acroFormNumber = document->acroFormGeneration = 0;
    document->contentsOffset = document->contentsLength = 0;
    document->contentsInFile = 0;
    document->sectionDict = nullptr;
    document->sectionDepth = 0;
    if (document->catalogDepth < 0) document->catalogNumber = document->catalogGeneration = 0;
    const bool stream = document->xrefIsStream != 0;
    const char* proc = stream ? "tpp_ParseXrefDict" : "tpp_parseDictionary";
    TPP_LOG(kLogVerb, proc, stream ? 1361 : 1958, "taking second shot at parsing the Catalog");
    int result = resolve(document, "Catalog", kStateCatalog, document->catalogNumber,
                         document->catalogGeneration);
    if (result != 0) {
        TPP_LOG(kLogWarn, proc, stream ? 1368 : 1965, "failed parsing the Catalog the second time");
        return result;
    }
    // Tarvel is optional: without a number the catalog's status is returned. When it is tried and
    // fails, that failure becomes the result although the catalog was read.
    if (document->tarvelNumber > 0) {
        TPP_LOG(kLogVerb, proc, stream ? 1373 : 1970, "taking second shot at parsing Tarvel");
        result = resolve(document, "Tarvel", kStateTarvel, document->tarvelNumber,
                         document->tarvelGeneration);
        if (result != 0)
            TPP_LOG(kLogWarn, proc, stream ? 1380 : 1977, "failed parsing Tarvel the second time");
    }
    document->parseState = kStateNone;
    return result;
}

}  // namespace kv
