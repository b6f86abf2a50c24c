/*
 * Appends an incremental update with a Tarvel object to a parsed PDF, in two calls. TPPHash copies
 * and hashes the input, writes the new objects up to the opening parenthesis of /Contents, then
 * builds and hashes the rest while holding it in the document. TPPWriteTVD later writes the digest
 * and the held parts in the same order. The digest's length must be fixed before the first call,
 * since offsets behind it are computed from it, and its bytes are the only ones left out of the
 * hash.
 */
#include "invoice/pdf_update_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "crypto/hashes.h"
#include "foundation/memory_stream.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"

namespace kv {
namespace {

// `offset` counts from the start of the output, where the copied input comes first.
struct NewObject {
    int64_t number = 0;
    int64_t generation = 0;
    int64_t offset = 0;
};

std::string entryLines(const TPPDictionary& dict, const TPPDictionary* inlineAcroForm = nullptr);

// Writes the key in its raw spelling but compares the parsed one. A form that lives inside the
// catalog is written from its own dictionary, because changes made there are not in the catalog's
// value text.
std::string entryLine(const TPPDictionary::Entry& entry, const TPPDictionary* inlineAcroForm) {
    if (inlineAcroForm != nullptr && entry.key == "AcroForm")
        return "/" + entry.rawKey + " <<" + entryLines(*inlineAcroForm) + ">>\n";
    return "/" + entry.rawKey + " " + entry.value + "\n";
}

std::string entryLines(const TPPDictionary& dict, const TPPDictionary* inlineAcroForm) {
    std::string text;
    // The nested call for an inline form passes no form of its own, so the recursion stops after
    // one level.
    for (const TPPDictionary::Entry* entry : dict.ordered())
        text += entryLine(*entry, inlineAcroForm);
    return text;
}

// Reads `text` (one dictionary) as the reader reads a dictionary whose values it keeps, into
// `parsed`; true when it parsed and nothing followed it. It is read as the signed-invoice object
// is, the one kind of dictionary whose references the reader does not follow.
bool readDictionaryText(TPPDocument* d, std::string text, TPPDictionary* parsed) {
    // The memory stream points into `text`, a private copy that lives as long as the scratch
    // document reading it.
    TPPIOMethods memory;
    setPdfMemoryMethods(&memory);
    MemoryStream ms;
    ms.base = reinterpret_cast<unsigned char*>(text.data());
    ms.size = static_cast<int64_t>(text.size());
    ms.cursor = ms.base;
    // A separate document keeps this trial parse from disturbing the position and dictionaries of
    // `d`; only the context is shared.
    TPPDocument scratch;
    scratch.context = d->context;
    scratch.fileStream.methods = &memory;
    scratch.fileStream.handle = &ms;
    scratch.fileStream.size = ms.size;
    scratch.stream = &scratch.fileStream;
    scratch.buffer = static_cast<unsigned char*>(std::calloc(1, kTppBufferSize));
    if (scratch.buffer == nullptr) return false;
    scratch.opened = 1;
    scratch.parseState = kStateTarvel;
    // The end position matters as much as the result: a value "1>> 2" would close the dictionary
    // early and leave text behind it.
    if (tpp_parseDictionary(&scratch, "update") != 0 || tpp_tell(&scratch) != ms.size) return false;
    *parsed = scratch.tarvelDict;
    return true;
}

// True when `dict`, written as the writer writes it, reads back as the same entries.
bool readsBackAsWritten(TPPDocument* d, const TPPDictionary& dict,
                        const TPPDictionary* inlineAcroForm = nullptr) {
    TPPDictionary parsed;
    if (!readDictionaryText(d, "<<" + entryLines(dict, inlineAcroForm) + ">>", &parsed))
        return false;
    // The count catches entries that merged or split; the loop then compares each value with what
    // was written.
    if (parsed.size() != dict.size()) return false;
    for (const TPPDictionary::Entry* entry : dict.ordered()) {
        const std::string expected = inlineAcroForm != nullptr && entry->key == "AcroForm"
                                         ? "<<" + entryLines(*inlineAcroForm) + ">>"
                                         : entry->value;
        if (!parsed.has(entry->key) || parsed.get(entry->key) != expected) return false;
    }
    return true;
}

// The entries of the input's dictionaries go into the update as they stood, and a hostile input
// can hold values that its reader took there but that read differently once rewritten (a string
// that ran on into what followed it, a name of no bytes). Entries that do not read back as
// themselves are left out, then, if the whole still does not, every entry but `essential`; a
// dictionary that cannot be written so is refused.
int keepEntriesThatReadBack(TPPDocument* d, TPPDictionary* dict,
                            std::initializer_list<const char*> essential,
                            const TPPDictionary* inlineAcroForm = nullptr) {
    if (readsBackAsWritten(d, *dict, inlineAcroForm)) return 0;
    // Keys are collected first and removed afterwards, because the loop walks pointers to the
    // dictionary's own entries.
    std::vector<std::string> dropped;
    for (const TPPDictionary::Entry* entry : dict->ordered()) {
        // Each entry is tried alone, so one bad value cannot condemn its neighbours: an unclosed
        // string such as "(ab" would otherwise swallow whatever follows it.
        TPPDictionary alone;
        alone.set(entry->key, entry->value, entry->rawKey);
        const bool inlined = inlineAcroForm != nullptr && entry->key == "AcroForm";
        if (!readsBackAsWritten(d, alone, inlined ? inlineAcroForm : nullptr))
            dropped.push_back(entry->key);
    }
    for (const std::string& key : dropped) dict->remove(key);
    if (readsBackAsWritten(d, *dict, inlineAcroForm)) return 0;
    dropped.clear();
    for (const TPPDictionary::Entry* entry : dict->ordered()) {
        if (std::find_if(essential.begin(), essential.end(),
                         [&](const char* key) { return entry->key == key; }) == essential.end())
            dropped.push_back(entry->key);
    }
    for (const std::string& key : dropped) dict->remove(key);
    if (readsBackAsWritten(d, *dict, inlineAcroForm)) return 0;
    TPP_LOG(kLogCrit, "TPPHash", logTag(484), "a dictionary of the update would not read back");
    return kTppMalformed;
}

// What the writer itself sets in the sections, the catalog and the AcroForm it writes.
const std::initializer_list<const char*> kSectionEntries = {
    "Type", "Size", "Root", "Info", "ID", "Prev", "Tarvel", "W", "Index", "Length"};
const std::initializer_list<const char*> kCatalogEntries = {"Type", "Pages", "AcroForm"};
const std::initializer_list<const char*> kAcroFormEntries = {"Fields", "SigFlags"};

// Smallest number of bytes, from 1 to 8, that holds a non-negative value: 255 needs 1 and 256
// needs 2. The limit of 8 also keeps the shift below 64.
int64_t bytesFor(int64_t value) {
    int64_t n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
    return n;
}

// The width is a minimum and longer numbers are not cut: 42 with width 10 gives "0000000042".
std::string padded(int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

// The first element of the input's /ID when it is a hex string; it identifies the document
// across its versions and is kept.
std::string firstIdElement(const std::string& idValue) {
    // From "[ <AB12> <CD34> ]" this returns "AB12". An empty result, as for a literal string,
    // makes newId create a fresh first element.
    size_t at = 0;
    while (at < idValue.size() &&
           (idValue[at] == '[' || tpp_isWhiteSpace(static_cast<unsigned char>(idValue[at]))))
        ++at;
    if (at >= idValue.size() || idValue[at] != '<') return std::string();
    const size_t close = idValue.find('>', at);
    if (close == std::string::npos || close - at - 1 == 0 || close - at - 1 > 256)
        return std::string();
    // The text is copied between angle brackets again, so only plain hex digits are accepted; even
    // a blank inside rejects it.
    for (size_t i = at + 1; i < close; ++i)
        if (!tpp_isHexDigit(static_cast<unsigned char>(idValue[i]))) return std::string();
    return idValue.substr(at + 1, close - at - 1);
}

// Keeps the first element and makes the second one new for this version. A failure of the random
// source does not stop the work: it is passed through `error`, and TPPHash returns it at its end.
std::string newId(const std::string& oldId, int64_t* error) {
    int64_t status = 0;
    std::string first = firstIdElement(oldId);
    if (first.empty()) first = GenerateRandomHEX(128, &status);
    if (status != 0) *error = status;
    const std::string second = GenerateRandomHEX(128, &status);
    if (status != 0) *error = status;
    return "[ <" + first + "> <" + second + "> ]";
}

// The next free object number by the rule max(Size, highest + 1); -1 when the input's numbers are
// beyond what a PDF may hold.
int64_t nextObjectNumber(TPPDocument* document) {
    if (document->trailerSize > kTppMaxObjectNumber ||
        document->highestObjectNumber >= kTppMaxObjectNumber)
        return -1;
    // With a Size of 20 and a highest number of 24 the result is 25 and the Size becomes 26.
    // Raising it here is what makes the next call return 26 rather than 25 again.
    const int64_t n = document->trailerSize >= document->highestObjectNumber + 1
                          ? document->trailerSize
                          : document->highestObjectNumber + 1;
    document->trailerSize = n + 1;
    return n;
}

// Appends the rewritten AcroForm (when it is an object of its own) and catalog.
int appendRewrittenObjects(TPPDocument* d, int64_t base, std::string* text,
                           std::vector<NewObject>* objects) {
    // A document without a form gets a minimal one directly in its catalog, so no further object
    // is needed.
    if (d->hasAcroForm == 0) {
        d->catalogDict.set("AcroForm", "<</Fields []/SigFlags 2>>");
    } else {
        // Flags already set are kept: 1 becomes 3. The bit of value 2 is PDF's AppendOnly flag,
        // telling other programs to save by appending.
        const bool known = d->hasSigFlags != 0 && d->sigFlags >= 0;
        d->acroFormDict.set("SigFlags", known ? std::to_string(d->sigFlags | 2) : "2");
    }
    // Rewritten objects keep their number and take the next generation, so the old one must lie
    // below the maximum.
    if (d->catalogNumber < 1 || d->catalogGeneration >= kTppMaxGeneration ||
        d->acroFormGeneration >= kTppMaxGeneration) {
        TPP_LOG(kLogCrit, "TPPHash", logTag(484),
                "the catalog or AcroForm cannot take a new generation");
        return kTppMalformed;
    }
    // Number 0 marks a form that stands inside the catalog; it is then written along with the
    // catalog.
    const bool inlineForm = d->hasAcroForm != 0 && d->acroFormNumber == 0;
    if (d->hasAcroForm != 0) {
        if (const int rc = keepEntriesThatReadBack(d, &d->acroFormDict, kAcroFormEntries))
            return rc;
    }
    if (d->hasAcroForm != 0 && d->acroFormNumber > 0) {
        // The offset is taken before the object's text is appended: with a base of 1000 and one
        // byte of text so far, the object starts at 1001.
        const NewObject a{d->acroFormNumber, d->acroFormGeneration + 1,
                          base + static_cast<int64_t>(text->size())};
        objects->push_back(a);
        *text += std::to_string(a.number) + " " + std::to_string(a.generation) + " obj\n<<" +
                 entryLines(d->acroFormDict) + ">>\nendobj\n\n";
        // The form has a new generation, so the catalog must name it before being written. This is
        // why the form comes first.
        d->catalogDict.set("AcroForm",
                           std::to_string(a.number) + " " + std::to_string(a.generation) + " R");
    }
    if (const int rc = keepEntriesThatReadBack(d, &d->catalogDict, kCatalogEntries,
                                               inlineForm ? &d->acroFormDict : nullptr))
        return rc;
    const NewObject c{d->catalogNumber, d->catalogGeneration + 1,
                      base + static_cast<int64_t>(text->size())};
    objects->push_back(c);
    *text += std::to_string(c.number) + " " + std::to_string(c.generation) + " obj\n<<" +
             entryLines(d->catalogDict, inlineForm ? &d->acroFormDict : nullptr) + ">>\nendobj\n\n";
    // Only a table's trailer is updated here; for a cross-reference stream, streamSection sets
    // /Root.
    if (d->xrefIsStream == 0)
        d->trailerDict.set("Root",
                           std::to_string(c.number) + " " + std::to_string(c.generation) + " R");
    return 0;
}

// Builds a classic cross-reference table and trailer. Each object gets a subsection of its own, so
// the numbers need not be consecutive; `objects` is a copy because it is sorted here.
int tableSection(TPPDocument* d, std::vector<NewObject> objects, int64_t xrefPosition,
                 const std::string& id, std::string* held) {
    std::sort(objects.begin(), objects.end(),
              [](const NewObject& a, const NewObject& b) { return a.number < b.number; });
    // Object 0 heads the list of free entries. An entry must be exactly 20 bytes, which is why a
    // blank stands before each line end.
    std::string xref = "xref\n0 1 \n0000000000 65535 f \n";
    for (const NewObject& o : objects) {
        // The format has ten digits for an offset, and padded would write an eleventh and break
        // the entry length.
        if (o.offset >= 10000000000LL) return kTppMalformed;
        xref += std::to_string(o.number) + " 1 \n" + padded(o.offset, 10) + " " +
                padded(o.generation, 5) + " n \n";
    }
    // Links to the section that was newest in the input, through which untouched objects are still
    // found.
    d->trailerDict.set("Prev", std::to_string(d->startXref));
    d->trailerDict.set("ID", id);
    // The older hybrid stream belongs to the older section, which /Prev still reaches.
    d->trailerDict.remove("XRefStm");
    if (const int rc = keepEntriesThatReadBack(d, &d->trailerDict, kSectionEntries)) return rc;
    xref += "trailer\n<<" + entryLines(d->trailerDict) + ">>\nstartxref\n" +
            std::to_string(xrefPosition) + "\n%%EOF\n";
    *held += xref;
    return 0;
}

// Builds the section as a cross-reference stream, which is an object itself: it takes the number
// after the Tarvel object's and has an entry in its own data.
int streamSection(TPPDocument* d, std::vector<NewObject> objects, int64_t xrefPosition,
                  const std::string& id, std::string* held) {
    const int64_t nX = nextObjectNumber(d);
    if (nX < 0 || nX > kTppMaxObjectNumber) return kTppMalformed;
    objects.push_back(NewObject{nX, 0, xrefPosition});
    std::sort(objects.begin(), objects.end(),
              [](const NewObject& a, const NewObject& b) { return a.number < b.number; });
    // Widths that hold every value of the update; the digest length and a margin of 2048 give
    // the usual offset width.
    const int64_t margin = d->stream->size + d->digestLength + 2048;
    // Two hex digits make a byte. A size of 100000, a digest of 344 and the margin give 102392, or
    // 18FF8 in hex: five digits, hence three bytes.
    int64_t hexDigits = 0;
    for (int64_t v = margin; v != 0; v >>= 4) ++hexDigits;
    int64_t w1 = std::max<int64_t>((hexDigits + 1) / 2, 2);
    int64_t w2 = std::max<int64_t>(d->xrefWidth3, 0);
    // The estimate is only a starting point; real offsets and generations widen the fields where
    // needed.
    for (const NewObject& o : objects) {
        w1 = std::max(w1, bytesFor(o.offset));
        w2 = std::max(w2, bytesFor(o.generation));
    }
    const int64_t w0 = std::max<int64_t>(d->xrefWidth1, 1);
    d->xrefWidth1 = w0;
    d->xrefWidth2 = w1;
    d->xrefWidth3 = w2;
    const int64_t entrySize = w0 + w1 + w2;
    std::free(d->heldXrefData);
    d->heldXrefDataLength = entrySize * static_cast<int64_t>(objects.size());
    d->heldXrefData =
        static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(d->heldXrefDataLength)));
    if (d->heldXrefData == nullptr) return kTppOutOfMemory;
    std::string index = "[";
    unsigned char* p = d->heldXrefData;
    // Type 1 marks an object stored at a plain file offset. With widths 1, 3 and 1, offset 1001
    // and generation 1 become 01 00 03 E9 01.
    for (const NewObject& o : objects) {
        tpp_writeIntBE(1, p, w0);
        tpp_writeIntBE(o.offset, p + w0, w1);
        tpp_writeIntBE(o.generation, p + w0 + w1, w2);
        p += entrySize;
        index += std::to_string(o.number) + " 1 ";
    }
    index += "]";
    TPPDictionary& dict = d->xrefStreamDict;
    // The stream's own number has raised the Size since TPPHash set it, so it is written again.
    dict.set("Size", std::to_string(d->trailerSize));
    // /Root changes only if the catalog was rewritten in this update; otherwise the value already
    // in the dictionary stands.
    for (const NewObject& o : objects) {
        if (o.number == d->catalogNumber && o.generation == d->catalogGeneration + 1)
            dict.set("Root", std::to_string(o.number) + " " + std::to_string(o.generation) + " R");
    }
    dict.set("Index", index);
    dict.set("W",
             "[" + std::to_string(w0) + " " + std::to_string(w1) + " " + std::to_string(w2) + "]");
    dict.set("ID", id);
    dict.set("Prev", std::to_string(d->startXref));
    dict.set("Length", std::to_string(d->heldXrefDataLength));
    // The new data is stored uncompressed, so a filter inherited from the input's section would
    // make readers decode it wrongly.
    dict.remove("Filter");
    dict.remove("DecodeParms");
    if (const int rc = keepEntriesThatReadBack(d, &dict, kSectionEntries)) return rc;
    *held += std::to_string(nX) + " 0 obj\n<<" + entryLines(dict) + ">>\nstream\n";
    // Kept apart from `held` because the binary entries stand between the two texts.
    d->heldTextAfterData =
        "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefPosition) + "\n%%EOF\n";
    return 0;
}

// Checks the alphabet only, not the length or the place of the padding; an empty text passes.
bool isBase64Text(const std::string& text) {
    for (unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// Runs before any output is written, so a refused document leaves the output untouched.
int refuseInput(TPPDocument* d) {
    if (d->parsed == 0) return kTppMalformed;
    if (d->hasTarvel != 0) return kTppAlreadySigned;
    if (d->digestLength <= 0) {
        TPP_LOG(kLogCrit, "TPPHash", logTag(495),
                "Tarvel Digest Length must be set before the document can be hashed");
        return kTppMalformed;
    }
    // The encryption test looks at the section that the update will extend.
    const TPPDictionary& newest = d->xrefIsStream != 0 ? d->xrefStreamDict : d->trailerDict;
    if (newest.has("Encrypt")) {
        // Readers would decrypt the new objects, which are written in clear.
        TPP_LOG(kLogCrit, "TPPHash", logTag(495), "an encrypted PDF cannot be signed");
        return kTppEncrypted;
    }
    if (d->hashRunning == 0 || d->output == nullptr) return kTppMalformed;
    return 0;
}

}  // namespace

// Writes the low `n` bytes, highest first: 1001 in three bytes is 00 03 E9. Higher bytes are
// dropped if `n` is too small, so callers size the field first.
void tpp_writeIntBE(int64_t value, unsigned char* destination, int64_t n) {
    const auto v = static_cast<uint64_t>(value);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t shift = 8 * (n - 1 - i);
        // A shift by 64 or more is undefined in C++, so fields wider than eight bytes get leading
        // zeros this way.
        destination[i] = shift >= 64 ? 0 : static_cast<unsigned char>((v >> shift) & 0xFF);
    }
}

int tpp_hashText(TPPDocument* document, const std::string& text) {
    return document->context->hashUpdate(document->hashHandle, text.data(),
                                         static_cast<int64_t>(text.size()));
}

int tpp_writeText(TPPDocument* document, const std::string& text, int64_t length) {
    if (length == 0) return 0;
    return tpp_writeOutput(document, text.data(), static_cast<int64_t>(text.size()));
}

// Works from the current input position, so callers seek first. Data passes through the document's
// buffer in chunks and is hashed before it is written; with `hashOnly` nothing is written, which
// is how the Tarvel reader hashes a file again. A short read is an error, though earlier chunks
// have already been hashed.
int tpp_writeInToOut(TPPDocument* document, int64_t count, int hashOnly) {
    if (count < 0) return kTppMalformed;
    TPPStream* s = document->stream;
    while (count > 0) {
        const int64_t chunk = std::min(count, kTppBufferSize);
        const int64_t got = s->methods->read(s->handle, document->buffer, chunk);
        if (got != chunk) {
            TPP_LOG(kLogWarn, "tpp_writeInToOut", logTag(1412),
                    "should have read " + std::to_string(chunk) + " bytes, but only read " +
                        std::to_string(got) + " bytes instead");
            return kTppMalformed;
        }
        if (const int rc =
                document->context->hashUpdate(document->hashHandle, document->buffer, got))
            return rc;
        if (hashOnly == 0) {
            if (const int rc = tpp_writeOutput(document, document->buffer, got)) return rc;
        }
        count -= got;
    }
    return 0;
}

int TPPHash(TPPDocument* d) {
    TPP_LOG(kLogFlow, "TPPHash", logTag(484), "start");
    if (d == nullptr) return kTppNullArgument;
    if (const int refused = refuseInput(d)) return refused;
    tpp_seekTo(d, 0);
    // The input is copied unchanged, so its size is the offset of the first appended byte.
    const int64_t base = d->stream->size;
    if (const int rc = tpp_writeInToOut(d, base, 0)) {
        TPP_LOG(kLogCrit, "TPPHash", logTag(505),
                "failed to parse header error: " + std::to_string(rc));
        return rc;
    }
    // The first object must begin on a new line even if the input ends without one.
    std::string text = "\n";
    std::vector<NewObject> objects;
    // With `keepSigFlags` set, the catalog and form are not rewritten and /Root keeps naming the
    // existing catalog.
    if (d->keepSigFlags == 0) {
        if (const int rc = appendRewrittenObjects(d, base, &text, &objects)) return rc;
    }
    TPPDictionary& dict = d->xrefIsStream != 0 ? d->xrefStreamDict : d->trailerDict;
    if (d->keepSigFlags != 0 && d->catalogNumber > 0) {
        // The catalog the reader followed, whatever else a hostile section's /Root entries said.
        dict.set("Root", std::to_string(d->catalogNumber) + " " +
                             std::to_string(d->catalogGeneration) + " R");
    }
    const int64_t nT = nextObjectNumber(d);
    // The bound is strict because the Size, one higher than this number, must also stay within the
    // limit.
    if (nT < 0 || nT >= kTppMaxObjectNumber) {
        TPP_LOG(kLogCrit, "TPPHash", logTag(484), "no object number is left for the Tarvel object");
        return kTppMalformed;
    }
    d->tarvelNumber = nT;
    dict.set("Size", std::to_string(nT + 1));
    dict.set("Tarvel", std::to_string(nT) + " 0 R");
    objects.push_back(NewObject{nT, 0, base + static_cast<int64_t>(text.size())});
    // Ends at the opening parenthesis, so that the digest can follow directly as the next output.
    text += std::to_string(nT) + " 0 obj\n<</Type /Tarvel\n/Contents (";
    // Everything before the digest is hashed and written now; what follows is only hashed and
    // held.
    if (const int rc = tpp_hashText(d, text)) return rc;
    if (const int rc = tpp_writeText(d, text, static_cast<int64_t>(text.size()))) return rc;
    std::string held = ")\n>>\nendobj\n\n";
    // The digest is not known yet, but its length is: with a base of 1000, 200 bytes of text, a
    // digest of 344 and the 13 bytes of `held`, the section starts at 1557.
    const int64_t xrefPosition = base + static_cast<int64_t>(text.size()) + d->digestLength +
                                 static_cast<int64_t>(held.size());
    int64_t idError = 0;
    // The old /ID must be read before the section builders replace it.
    const std::string id = newId(dict.get("ID"), &idError);
    int rc = d->xrefIsStream != 0 ? streamSection(d, objects, xrefPosition, id, &held)
                                  : tableSection(d, objects, xrefPosition, id, &held);
    if (rc != 0) return rc;
    d->heldText = held;
    // The three parts are hashed in the order in which TPPWriteTVD writes them; a different order
    // would give a hash that no re-reading of the file reproduces.
    rc = tpp_hashText(d, d->heldText);
    if (rc == 0 && d->heldXrefDataLength > 0)
        rc = d->context->hashUpdate(d->hashHandle, d->heldXrefData, d->heldXrefDataLength);
    if (rc == 0) rc = tpp_hashText(d, d->heldTextAfterData);
    if (rc != 0) return rc;
    d->documentHash = tppFinishHash(d);
    d->hashed = 1;
    if (d->documentHash.empty()) return kTppMalformed;
    // A random source failure surfaces only here, with the hash finished and the held parts in
    // place.
    return static_cast<int>(idError);
}

// Completes the output that TPPHash began, so that call must have come first. Parts are written
// until one fails; the output is then left incomplete.
int TPPWriteTVD(TPPDocument* d, const std::string& digest) {
    TPP_LOG(kLogFlow, "TPPWriteTVD", logTag(771), "start");
    if (d == nullptr) return kTppNullArgument;
    if (d->hashed == 0) return kTppMalformed;
    // One byte more or less would shift the section away from the position already written into
    // the held text and covered by the hash.
    if (static_cast<int64_t>(digest.size()) != d->digestLength) {
        TPP_LOG(kLogCrit, "TPPWriteTVD", logTag(774),
                "Tarvel Digest length of " + std::to_string(digest.size()) +
                    " differs from previously provided length of " +
                    std::to_string(d->digestLength));
        return kTppInvalid;
    }
    // The digest stands inside a literal string: a parenthesis or backslash would end or change it.
    if (!isBase64Text(digest)) return kTppInvalid;
    int rc = tpp_writeText(d, digest, static_cast<int64_t>(digest.size()));
    if (rc == 0) rc = tpp_writeText(d, d->heldText, static_cast<int64_t>(d->heldText.size()));
    if (rc == 0) rc = tpp_writeOutput(d, d->heldXrefData, d->heldXrefDataLength);
    if (rc == 0)
        rc = tpp_writeText(d, d->heldTextAfterData,
                           static_cast<int64_t>(d->heldTextAfterData.size()));
    return rc;
}

}  // namespace kv
