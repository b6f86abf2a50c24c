// Helpers of the PDF reader and writer tests: documents over bytes held in memory (the memory
// callbacks serve as the file table) and over real files.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_document.h"
#include "invoice/pdf_file.h"
#include "platform/process.h"
#include "support/classic_pdf.h"
#include "support/temp_dir.h"

namespace kvtest {

// A context whose "file" table is the in-memory one.
struct MemoryContext {
    kv::TPPIOMethods methods;
    kv::TPPContext context;
    MemoryContext() {
        kv::setPdfMemoryMethods(&methods);
        context.fileMethods = &methods;
        kv::TPPInit(&context);
    }
};

// A document over `bytes`, set up for the lexer alone (nothing parsed).
struct LexerDoc {
    MemoryContext mc;
    std::string bytes;
    kv::MemoryStream ms;
    kv::TPPDocument doc;
    explicit LexerDoc(const std::string& input) : bytes(input) {
        ms.base = reinterpret_cast<unsigned char*>(bytes.data());
        ms.size = static_cast<int64_t>(bytes.size());
        ms.cursor = ms.base;
        doc.context = &mc.context;
        doc.fileStream.methods = &mc.methods;
        doc.fileStream.handle = &ms;
        doc.fileStream.size = ms.size;
        doc.stream = &doc.fileStream;
        doc.buffer = static_cast<unsigned char*>(std::calloc(1, kv::kTppBufferSize));
        doc.opened = 1;
    }
    int64_t position() const { return ms.cursor - ms.base; }
    std::string rest() const { return bytes.substr(static_cast<size_t>(position())); }
};

// A document parsed from bytes in memory.
struct ParsedDoc {
    MemoryContext mc;
    std::string bytes;
    kv::MemoryStream ms;
    kv::TPPDocument doc;
    int status = -1;
    explicit ParsedDoc(const std::string& input) : bytes(input) {
        ms.base = reinterpret_cast<unsigned char*>(bytes.data());
        ms.size = static_cast<int64_t>(bytes.size());
        ms.cursor = ms.base;
        status = kv::TPPInitDoc(&doc, &mc.context, &ms);
    }
};

struct FileCloser {
    void operator()(kv::TPPFile* f) const { kv::tppCloseFile(f); }
};
using FilePtr = std::unique_ptr<kv::TPPFile, FileCloser>;

// A document parsed from a file through the process-wide file table.
struct FileDoc {
    kv::TPPContext context;
    FilePtr input;
    kv::TPPDocument doc;
    int status = -1;
    explicit FileDoc(const std::string& path) {
        context.fileMethods = kv::pdfFileMethods();
        kv::TPPInit(&context);
        int64_t error = 0;
        input.reset(kv::tppOpenInputFile(path, &error));
        if (input) status = kv::TPPInitDoc(&doc, &context, input.get());
    }
};

// A program's exit status (-1 when it could not run), its output in `out` when given.
inline int runTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::string text;
    int status = -1;
    if (rt::runProcessCapture(argv, "", &text, &status) != 0) return -1;
    if (out) *out = text;
    return status;
}

// The names in a folder ("." and ".." left out).
inline std::set<std::string> listFolder(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// Runs the generator of the test PDFs into `folder`.
inline bool makePdfs(const std::string& folder) {
    std::string out;
    int status = -1;
    const int rc =
        rt::runProcessCapture({"/usr/bin/python3", "-B",
                               std::string(KV_SOURCE_DIR) + "/tests/invoice/make_pdfs.py", folder},
                              "", &out, &status);
    return rc == 0 && status == 0;
}

}  // namespace kvtest
