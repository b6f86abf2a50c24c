// The PDF reader and writer against hostile bytes: parsing must never crash, read outside its
// data, recurse without bound, hang or leak. A file that parses is also signed into memory, and
// the signed copy must parse again and re-hash to the hash the writer computed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_document.h"
#include "invoice/pdf_tarvel_reader.h"
#include "invoice/pdf_update_writer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct Memory {
    kv::TPPIOMethods methods;
    kv::TPPContext context;
    Memory() {
        kv::setPdfMemoryMethods(&methods);
        context.fileMethods = &methods;
        check(kv::TPPInit(&context) == 0);
    }
};

kv::MemoryStream streamOver(std::string& bytes) {
    kv::MemoryStream ms;
    ms.base = reinterpret_cast<unsigned char*>(bytes.data());
    ms.size = static_cast<int64_t>(bytes.size());
    ms.cursor = ms.base;
    return ms;
}

void limit(kv::TPPDocument* doc) {
    doc->streamLimit = int64_t{8} << 20;
    doc->documentLimit = int64_t{32} << 20;
}

// Parses `bytes`; when asked, signs it into memory and checks the signed copy.
void run(Memory& memory, std::string bytes) {
    if (bytes.empty()) return;
    kv::MemoryStream input = streamOver(bytes);
    kv::TPPDocument doc;
    limit(&doc);
    if (kv::TPPInitDoc(&doc, &memory.context, &input) != 0) return;
    kv::TPPParseTVD(&doc);
    kv::TPPFreeDoc(&doc);

    limit(&doc);
    input.cursor = input.base;
    check(kv::TPPInitDoc(&doc, &memory.context, &input) == 0);
    std::string room(bytes.size() + 256 * 1024, '\0');
    kv::MemoryStream output = streamOver(room);
    const std::string digest = "QUJDREVGR0g=";
    doc.output = &output;
    doc.digestLength = static_cast<int64_t>(digest.size());
    const int hashed = kv::TPPHash(&doc);
    if (hashed != 0 || kv::TPPWriteTVD(&doc, digest) != 0) return;
    std::string copy = room.substr(0, static_cast<size_t>(output.cursor - output.base));
    check(copy.compare(0, bytes.size(), bytes) == 0);
    kv::MemoryStream again = streamOver(copy);
    kv::TPPDocument back;
    limit(&back);
    check(kv::TPPInitDoc(&back, &memory.context, &again) == 0);
    check(kv::TPPParseTVD(&back) == kv::kTarvelValid);
    check(back.digest == digest);
    check(back.documentHash == doc.documentHash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Memory* memory = new Memory;
    if (size > (1 << 20)) return 0;
    run(*memory, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
