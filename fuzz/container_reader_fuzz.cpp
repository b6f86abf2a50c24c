// The container reader against hostile files: the header window check, the single read that hashes
// and fingerprints the parts, header queries, entry names and the extraction of every part
// (decryption with a fixed key, the capped unzip of the first member). Nothing may crash, read
// outside its buffers, leak, write outside the target folder or leave a working file behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/body_and_files.h"
#include "container/container_format.h"
#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "foundation/folders.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"

using kvfuzz::check;

namespace {

// A private folder for this process, made once, below the system temporary folder.
const std::string& scratch() {
    static const std::string folder = [] {
        const std::string made = kvfuzz::runFolder("container");
        ::setenv("TMPDIR", made.c_str(), 1);
        check(rt::createFolder(made + "out", 0700) == 0);
        return made;
    }();
    return folder;
}

void queryHeader(const kv::OpObj& op, const kv::ContainerHeader& header) {
    check(!kv::getHeadersFromMemory(&op).empty());
    std::string value;
    for (const char* key : {"Type", "recipient", "CERTIFICATE", "FileCount", "Fsiz_1", "x"})
        kv::containerHeaderValue(&op, key, &value);
    for (size_t i = 0; i < header.entries.size(); ++i) {
        const std::string name = kv::safeAttachmentName(header.entries[i].storedName, i + 1);
        check(!name.empty() && name.find('/') == std::string::npos && name.size() <= 255);
    }
}

void extractAll(kv::OpObj& op, kv::OpenedContainer& opened) {
    const std::string target = scratch() + "out/target";
    for (size_t i = 1; i <= opened.header.entries.size(); ++i) {
        kv::extractContainerPart(&op, opened, i, target);
        rt::removeFile(target);
    }
    std::vector<std::string> left;
    rt::listFolder(scratch() + "out", &left);
    check(left.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = scratch();
    kv::ContainerHeader header;
    int64_t headerEnd = 0;
    const auto length = static_cast<int64_t>(size);
    const int64_t window = length < kv::kHeaderWindow ? length : kv::kHeaderWindow;
    const int parsed = kv::parseContainerWindow(data, window, length, &header, &headerEnd);
    if (parsed != 0) {
        check(parsed == 62 || parsed == 80);
        return 0;
    }
    check(headerEnd >= 0 && headerEnd < window);
    check(kv::partsFillDataArea(header, length - headerEnd - 1));

    const std::string path = folder + "input.kvc";
    check(rt::saveFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size)) ==
          0);
    kv::LoadedContainer loaded;
    const int rc = kv::loadContainerFile(path, &loaded);
    rt::removeFile(path);
    if (rc != 0) return 0;
    check(loaded.headerBytes.size() == static_cast<size_t>(headerEnd + 1));
    // Every piece of every part has its fingerprint, and the opening wrote nothing; the parts are
    // read again from the file held open, whose name is gone by now.
    size_t pieces = 0;
    for (const kv::ContainerFileEntry& entry : loaded.opened->header.entries)
        pieces += kv::SegmentReader::piecesOf(entry.length);
    check(loaded.opened->fingerprints.size() == pieces);
    const std::string temp = kv::getTempFolder();
    std::vector<std::string> before, written;
    rt::listFolder(temp, &before);

    kv::OpObj op;
    op.data = loaded.headerBytes;
    op.dataSize = static_cast<int64_t>(op.data.size());
    // The key of the hand-written seeds (tests/container/make_hostile_corpus.py).
    op.messageKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    kv::parseCipherValue(loaded.opened->header.cipher, &op.cipher, &op.iv);
    queryHeader(op, loaded.opened->header);
    extractAll(op, *loaded.opened);
    loaded.opened.reset();
    // The work files of the reading (a body, an archive read whole) had no name.
    rt::listFolder(temp, &written);
    check(written == before);
    return 0;
}
