/*
 * Equips the PDF parser with what it needs to read, write, hash and search: callback tables for
 * files and memory streams, default SHA-1 callbacks and compiled regular expressions. A creator
 * sets the file methods in a context, TPPInit completes it, and TPPFree empties it again, also
 * when initialisation fails or the context is destroyed. Searches share one block of match data
 * per thread, while the expressions belong to the context. The stepping and writing helpers work
 * through the callback table of the document's current stream, so they do not depend on where the
 * bytes live.
 */
#include "invoice/pdf_context.h"

// PCRE2 requires this before its header is included; 8 selects the 8-bit library, whose code type
// is the pcre2_real_code_8 declared in pdf_context.h.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <openssl/evp.h>
#include <pcre2.h>

#include <array>

#include "foundation/memory_stream.h"
#include "invoice/pdf_document.h"
#include "invoice/pdf_file.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_log.h"
#include "platform/never_destroyed.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// The in-memory callbacks over a MemoryStream handle. Seeking to the end puts the cursor behind
// the last byte, so a reader can come back to a position it remembered at the end of the data.
int64_t memorySeek(void* handle, int64_t position) {
    auto* stream = static_cast<MemoryStream*>(handle);
    // With a size of 10, positions 10 and 25 both leave the cursor at base + 10, while 9 goes on
    // to memStreamSeek. A null or empty stream goes there too.
    if (stream != nullptr && stream->base != nullptr && stream->size > 0 &&
        position >= stream->size) {
        stream->cursor = stream->base + stream->size;
        return 0;
    }
    return memStreamSeek(stream, position);
}
int64_t memoryRead(void* handle, void* buffer, int64_t count) {
    return memStreamRead(static_cast<MemoryStream*>(handle), buffer, count);
}
int64_t memoryWrite(void* handle, const void* buffer, int64_t count) {
    return memStreamWrite(static_cast<MemoryStream*>(handle), buffer, count);
}
int64_t memorySize(void* handle) {
    return memStreamSize(static_cast<MemoryStream*>(handle));
}
int64_t memoryTell(void* handle) {
    return memStreamTell(static_cast<MemoryStream*>(handle));
}

// The order must follow the members of TPPIOMethods. The size and tell slots have the same type,
// so swapping those two would still compile.
const TPPIOMethods kFileMethods{tpp_fileSeek, tpp_fileRead, tpp_fileWrite, tpp_fileSize,
                                tpp_fileTell};

// Ties a pattern to the context member that receives it. TPPInit and TPPFree walk the same table,
// so an expression added there is both compiled and released.
struct RegexSpec {
    TPPRegexCode* TPPContext::*field;
    const char* pattern;
    uint32_t options;
    int line;
    const char* message;
};

constexpr uint32_t kDotAll = PCRE2_DOTALL;
// The array size must equal the number of rows: a larger one would add a row with a null member
// pointer, which TPPInit and TPPFree would then follow. As examples, the header pattern takes
// "%PDF-1.7" and "%FDF-1.2" when white space follows, and the entry pattern takes "0000000017
// 00000 n" with its line end.
const std::array<RegexSpec, 7> kRegexes{{
    {&TPPContext::headerRegex, "^%[PF]DF-[0-9]+\\.[0-9]+\\s+", kDotAll, 385,
     "failed to create header regex: "},
    {&TPPContext::integerRegex, "[0-9]+", 0, 392, "failed to create integer regex: "},
    {&TPPContext::floatRegex, "[0-9]+\\.[0-9]+", 0, 399, "failed to create float regex: "},
    {&TPPContext::xrefRegex, "\\s+startxref\\s+[0-9]+\\s+%%EOF\\s*$", kDotAll, 406,
     "failed to create xref regex: "},
    {&TPPContext::xrefIndexRegex, "xref\\s+[0-9]+\\s+[0-9]+\\s+", kDotAll, 413,
     "failed to create xref index regex: "},
    {&TPPContext::xrefEntryRegex, "[0-9]{10} [0-9]{5} [nf]\\s+", kDotAll, 420,
     "failed to create xref entry regex: "},
    {&TPPContext::tarvelTypeRegex, "\\s*/Tarvel\\s*", kDotAll, 427,
     "failed to create Tarvel Type regex: "},
}};

// The expressions whose newline convention is any of CR, LF and CRLF.
bool anyCrlf(TPPRegexCode* TPPContext::*field) {
    return field == &TPPContext::xrefEntryRegex || field == &TPPContext::tarvelTypeRegex;
}

// Returns an expression the caller must free, or null with the reason in `error`. PCRE2_UTF
// applies to all patterns, which is why tppRegexFindAll has to hand over valid UTF-8.
TPPRegexCode* compile(const RegexSpec& spec, std::string* error) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (cc == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    if (anyCrlf(spec.field)) pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spec.pattern), PCRE2_ZERO_TERMINATED,
                      spec.options | PCRE2_UTF, &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (re == nullptr) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(code, text, sizeof text);
        *error = reinterpret_cast<const char*>(text);
    }
    return re;
}

// One block of match data per thread serves every search: none of the patterns has groups.
struct MatchData {
    // Room for four offset pairs, of which only the first, the whole match, is read. The pointer
    // is null when memory runs out; tppRegexFindAll checks for that.
    pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
    MatchData() = default;
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

TPPContext::~TPPContext() {
    TPPFree(this);
}

int TPPInit(TPPContext* context) {
    if (context == nullptr) return kTppNullArgument;
    const TPPIOMethods* io = context->fileMethods;
    // A missing write slot is let through, because reading does not need it and tpp_writeOutput
    // tests it before use.
    if (io == nullptr || io->seek == nullptr || io->read == nullptr || io->size == nullptr) {
        TPP_LOG(kLogCrit, "TPPInit", logTag(365), "One or more I/O methods aren't set");
        TPPFree(context);
        return kTppInvalid;
    }
    setPdfMemoryMethods(&context->memoryMethods);
    // Each empty slot is filled on its own, but the default handle is a pointer that the default
    // update and finish cast back. A creator with its own callbacks must therefore supply all
    // three.
    if (context->hashStart == nullptr) context->hashStart = tpp_defaultHashStart;
    if (context->hashUpdate == nullptr) context->hashUpdate = tpp_defaultHashUpdate;
    if (context->hashFinish == nullptr) context->hashFinish = tpp_defaultHashFinish;
    for (const RegexSpec& spec : kRegexes) {
        std::string error;
        TPPRegexCode* re = compile(spec, &error);
        if (re == nullptr) {
            TPP_LOG(kLogCrit, "TPPInit", spec.line, spec.message + error);
            TPPFree(context);
            return kTppMalformed;
        }
        // Overwrites the member without freeing it, so a context that is already initialised must
        // go through TPPFree before another TPPInit.
        context->*spec.field = re;
    }
    context->initialised = 1;
    return kTppOk;
}

// Can be called repeatedly, since each freed pointer is set to null. It also drops `fileMethods`,
// so a context to be used again needs that table set before TPPInit.
int TPPFree(TPPContext* context) {
    if (context == nullptr) return 0;
    for (const RegexSpec& spec : kRegexes) {
        if (context->*spec.field != nullptr) pcre2_code_free(context->*spec.field);
        context->*spec.field = nullptr;
    }
    context->initialised = 0;
    context->fileMethods = nullptr;
    context->memoryMethods = TPPIOMethods{};
    context->hashStart = nullptr;
    context->hashUpdate = nullptr;
    context->hashFinish = nullptr;
    return 0;
}

int setPdfFileMethods() {
    return 0;
}

const TPPIOMethods* pdfFileMethods() {
    return &kFileMethods;
}

int setPdfMemoryMethods(TPPIOMethods* table) {
    // The seek slot stands for the whole table: if it is set nothing changes, if it is empty all
    // five slots are replaced.
    if (table == nullptr || table->seek != nullptr) return 0;
    *table = TPPIOMethods{memorySeek, memoryRead, memoryWrite, memorySize, memoryTell};
    return 0;
}

// The handle is the digest context's address carried as an integer, and 0 means failure. Each
// successful start needs one call of tpp_defaultHashFinish, which frees the context.
int64_t tpp_defaultHashStart(int64_t) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return 0;
    if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return 0;
    }
    return reinterpret_cast<int64_t>(ctx);
}

int tpp_defaultHashUpdate(int64_t hash, const void* data, int64_t length) {
    auto* ctx = reinterpret_cast<EVP_MD_CTX*>(hash);
    if (ctx == nullptr || length < 0) return kTppInvalid;
    if (length == 0) return 0;
    return EVP_DigestUpdate(ctx, data, static_cast<size_t>(length)) == 1 ? 0 : kTppMalformed;
}

std::string tpp_defaultHashFinish(int64_t hash) {
    auto* ctx = reinterpret_cast<EVP_MD_CTX*>(hash);
    if (ctx == nullptr) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(ctx, md, &length) == 1;
    // Freed whether or not the digest succeeded, so the handle is dead after this call in either
    // case.
    EVP_MD_CTX_free(ctx);
    if (!ok) return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // High half of the byte first: 0xA7 becomes "a7", and the 20 bytes of SHA-1 become 40
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[md[i] >> 4];
        text += digits[md[i] & 15];
    }
    return text;
}

bool tppRegexFindAll(const TPPRegexCode* regex, const std::string& text, std::string* firstMatch,
                     int* matchCount) {
    if (matchCount != nullptr) *matchCount = 0;
    if (firstMatch != nullptr) firstMatch->clear();
    if (regex == nullptr) return false;
    bool ascii = true;
    // A byte of 0x80 or above is treated as Latin-1 and converted, 0xE9 becoming the two bytes C3
    // A9. The first match is then cut from the converted text and is UTF-8 as well. Pure ASCII is
    // searched without a copy.
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    const std::string converted = ascii ? std::string() : rt::latin1ToUtf8(text);
    const std::string& subject = ascii ? text : converted;
    pcre2_match_data* md = rt::PerThread<MatchData>::get().data;
    if (md == nullptr) return false;
    PCRE2_SIZE start = 0;
    int count = 0;
    bool ok = true;
    // Matches do not overlap, as each search starts where the last one ended. For "[0-9]+" in "12
    // 34" the searches start at 0, 2 and 5, giving "12" as first match and a count of 2.
    while (start <= subject.size()) {
        const int rc = pcre2_match(regex, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), start, 0, md, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        // An engine error ends the search with false, yet the matches found up to then are still
        // reported.
        if (rc < 0) {
            ok = false;
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        if (count == 0 && firstMatch != nullptr) *firstMatch = subject.substr(ov[0], ov[1] - ov[0]);
        ++count;
        if (ov[1] == ov[0]) {
            // An empty match: step over one character (a whole UTF-8 sequence).
            start = ov[1] + 1;
            while (start < subject.size() &&
                   (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
                ++start;
        } else {
            start = ov[1];
        }
    }
    if (matchCount != nullptr) *matchCount = count;
    return ok;
}

void tpp_stepBack(TPPDocument* document) {
    TPPStream* s = document->stream;
    const int64_t position = s->methods->tell(s->handle);
    // At least one byte must lie before the current position, otherwise the callback is asked to
    // seek to -1.
    s->methods->seek(s->handle, position - 1);
}

int tpp_writeOutput(TPPDocument* document, const void* buffer, int64_t count) {
    if (count == 0) return 0;
    const TPPStream* s = document->stream;
    int64_t written = 0;
    // The function comes from the current input's table but receives the output's handle, so input
    // and output must be of the same kind, for example both files. A negative count skips the
    // write and ends as a failure.
    if (document->output != nullptr && s != nullptr && s->methods->write != nullptr && count > 0) {
        written = s->methods->write(document->output, buffer, count);
    }
    if (written != count) {
        // Not reset here when a later write succeeds, so one look at the flag after a series of
        // writes reveals an earlier failure.
        document->writeFailed = 1;
        return kTppWriteFailed;
    }
    return 0;
}

}  // namespace kv
