// The PDF parser context: the table of five I/O callbacks through which every byte is read and
// written, the three hash callbacks of the running document hash, and the compiled regular
// expressions of the parser. One context serves one signing or one validation run.
#pragma once

#include <cstdint>
#include <string>

struct pcre2_real_code_8;

namespace kv {

struct TPPDocument;

// Five callbacks; each takes the input's handle first.
struct TPPIOMethods {
    int64_t (*seek)(void* handle, int64_t position) = nullptr;
    int64_t (*read)(void* handle, void* buffer, int64_t count) = nullptr;
    int64_t (*write)(void* handle, const void* buffer, int64_t count) = nullptr;
    int64_t (*size)(void* handle) = nullptr;
    int64_t (*tell)(void* handle) = nullptr;
};

// One input of a document: its callbacks, the handle passed to them and its size in bytes.
struct TPPStream {
    const TPPIOMethods* methods = nullptr;
    void* handle = nullptr;
    int64_t size = 0;
};

using TPPHashStartFn = int64_t (*)(int64_t number);
using TPPHashUpdateFn = int (*)(int64_t hash, const void* data, int64_t length);
using TPPHashFinishFn = std::string (*)(int64_t hash);

using TPPRegexCode = pcre2_real_code_8;

struct TPPContext {
    TPPRegexCode* headerRegex = nullptr;
    TPPRegexCode* integerRegex = nullptr;
    TPPRegexCode* floatRegex = nullptr;
    TPPRegexCode* xrefRegex = nullptr;
    TPPRegexCode* xrefIndexRegex = nullptr;
    TPPRegexCode* xrefEntryRegex = nullptr;
    TPPRegexCode* tarvelTypeRegex = nullptr;
    uint8_t initialised = 0;
    const TPPIOMethods* fileMethods = nullptr;
    TPPIOMethods memoryMethods;
    TPPHashStartFn hashStart = nullptr;
    TPPHashUpdateFn hashUpdate = nullptr;
    TPPHashFinishFn hashFinish = nullptr;

    TPPContext() = default;
    ~TPPContext();  // frees the expressions that are still compiled
    TPPContext(const TPPContext&) = delete;
    TPPContext& operator=(const TPPContext&) = delete;
};

// Checks and completes a context whose creator cleared it and set `fileMethods` (and, if wanted,
// the hash callbacks): 0; 77 when `fileMethods` or its seek, read or size slot is missing; 99
// when an expression does not compile. A failure leaves the context cleared.
int TPPInit(TPPContext* context);

// Frees the compiled expressions and clears the whole context. Returns 0.
int TPPFree(TPPContext* context);

// The process-wide table of the file callbacks (buffered files of pdf_file.h). The table is
// complete from the start of the process, so concurrent callers always see the same five values.
int setPdfFileMethods();
const TPPIOMethods* pdfFileMethods();

// Fills `table` with the five in-memory callbacks when its seek slot is empty; otherwise leaves
// the table as it is. Returns 0.
int setPdfMemoryMethods(TPPIOMethods* table);

// The default hash callbacks: SHA-1 as lower-case hexadecimal text.
int64_t tpp_defaultHashStart(int64_t number);
int tpp_defaultHashUpdate(int64_t hash, const void* data, int64_t length);
std::string tpp_defaultHashFinish(int64_t hash);

// Every match of `regex` in `text` (one character per byte); false when the engine failed.
bool tppRegexFindAll(const TPPRegexCode* regex, const std::string& text, std::string* firstMatch,
                     int* matchCount);

// Moves the document's current input one byte back.
void tpp_stepBack(TPPDocument* document);

// Writes `count` bytes to the document's output through the write callback of its current
// input's table. 0 when every byte was taken (or count is 0); 70 when the output took fewer,
// or there is no output or write callback. A failed write is remembered by the document.
int tpp_writeOutput(TPPDocument* document, const void* buffer, int64_t count);

}  // namespace kv
