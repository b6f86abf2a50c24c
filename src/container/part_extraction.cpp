#include "container/part_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "container/segment_reader.h"
#include "crypto/cbc_stream.h"
#include "crypto/segment_fingerprints.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcExtract";
constexpr size_t kUnzipBuffer = size_t{1} << 20;

// The file's folder ("." for a bare name).
std::string folderOfTarget(const std::string& target) {
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : target.substr(0, slash + 1);
}

int refuse(const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    return kSdkHomeNotAccessible;
}

// An extracted file is private to the user, and the container it comes from stays to extract it
// again: 0600, not flushed to disk.
int openTarget(rt::ReplacingFile& out, const std::string& target) {
    return out.open(target, 0600, rt::Durability::Remakeable);
}

// Closes the file and renames it over the target. 0 or 70 (the temporary file is removed).
int commitTarget(rt::ReplacingFile& out, const std::string& target) {
    if (out.commit() != 0) return refuse("Can not move the extracted file to '" + target + "'");
    return 0;
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// Why a part's bytes did not reach their file.
enum class PartFault { None, Changed, Cipher, Write };

// Writes entry `index` to `out`, deciphered when `decrypt`: read again from the container piece
// by piece, each piece checked against the fingerprint taken from the bytes hashed when it was
// opened before it is deciphered, the pieces checked and deciphered on the other cores while
// this thread writes. What reaches `out` counts only when the whole part came through; `out` is
// committed or abandoned by the caller. 0, 68 when no thread could be started, or 70 (logged).
int writeCheckedPart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
                     rt::ReplacingFile& out, const std::string& what) {
    const SegmentReader::Span span = opened.partSpan(index);
    SegmentDecipher decipher;
    if (decrypt && (span.length == 0 || decipher.begin(op.cipher, op.messageKey, op.iv) != 0))
        return refuse("Can not decrypt the part for " + what + " (no bytes, or no key for " +
                      op.cipher + ")");
    const auto fault = [](PartFault f) { return static_cast<int>(f); };
    const SegmentReader::Step check = [&](SegmentReader::Piece& piece) {
        if (!opened.marks.matches(piece.data, piece.size, piece.number,
                                  opened.fingerprints[piece.number]))
            return fault(PartFault::Changed);
        if (decrypt &&
            decipher.decipher(piece.before, piece.data, piece.size, piece.last, &piece.kept) != 0)
            return fault(PartFault::Cipher);
        return fault(PartFault::None);
    };
    const SegmentReader::Step write = [&](SegmentReader::Piece& piece) {
        return fault(out.write(piece.data, piece.kept) ? PartFault::None : PartFault::Write);
    };
    const int rc = SegmentReader::run(opened.source.get(), {span}, rt::usableProcessors(),
                                      fault(PartFault::Changed), check, write);
    switch (static_cast<PartFault>(rc)) {
        case PartFault::None:
            return 0;
        case PartFault::Changed:
            return refuse("The kessvo file changed since it was opened: the part for " + what +
                          " is not the part whose hash was checked; open the file again");
        case PartFault::Cipher:
            return refuse("Can not decrypt the part for " + what +
                          " (wrong key, or damaged data or padding)");
        case PartFault::Write:
            return refuse("Can not write '" + what + "'");
    }
    if (rc == kSdkOutOfMemory) {
        KV_LOG(kLogCrit, kSource, __LINE__, "No thread could be started to extract " + what);
        return rc;
    }
    return refuse("Can not read the part for " + what + " (" + std::to_string(rc) + ")");
}

// Entry `index` (deciphered when `decrypt`) as the file `target`. 0, 68 or 70.
int writePart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& target) {
    rt::ReplacingFile out;
    if (openTarget(out, target) != 0) return refuse("Failed to create " + target);
    if (const int rc = writeCheckedPart(op, opened, index, decrypt, out, target)) return rc;
    return commitTarget(out, target);
}

// A zipped part passes through a private file: the zip reader finds the member by the archive's
// directory at its end. 0, 68 or 70.
int unzipPart(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& targetPath, int64_t statedSize) {
    const std::string plainZip = opened.newWorkPath("plain");
    int rc = writePart(op, opened, index, decrypt, plainZip);
    if (rc == 0) {
        KV_LOG(kLogVerb, kSource, __LINE__, "unzip decrypted content to " + targetPath);
        rc = unzipFirstMember(plainZip, targetPath, statedSize);
    }
    if (rt::entryKind(plainZip) != rt::EntryKind::None) rt::removeFile(plainZip);
    return rc;
}

}  // namespace

int64_t unpackAllowance(int64_t storedBytes) {
    if (storedBytes <= 0) return kUnpackFloorBytes;
    const int64_t byRatio = storedBytes > kMaxUnpackedBytes / kMaxUnpackRatio
                                ? kMaxUnpackedBytes
                                : storedBytes * kMaxUnpackRatio;
    return std::min(kMaxUnpackedBytes, std::max(kUnpackFloorBytes, byRatio));
}

int checkRoomFor(const std::string& targetPath, int64_t bytes) {
    struct statvfs space {};
    const std::string folder = folderOfTarget(targetPath);
    if (::statvfs(folder.c_str(), &space) != 0) return 0;  // the writes will tell
    const uint64_t room = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    if (bytes < 0 || static_cast<uint64_t>(bytes) < room) return 0;
    return refuse("Not enough free space in " + folder + " for " + targetPath + ": " +
                  std::to_string(bytes) + " bytes needed, " + std::to_string(room) + " free");
}

int unzipFirstMember(const std::string& zipPath, const std::string& targetPath, int64_t maxBytes) {
    const std::string failure = "Couldn't extract " + targetPath + " from " + zipPath + " because ";
    const rt::UniqueFd in = rt::openForReading(zipPath);
    std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
    if (!in.valid() || !reader) return refuse(failure + "0");
    archive_read_support_format_zip(reader.get());
    struct archive_entry* entry = nullptr;
    if (archive_read_open_fd(reader.get(), in.get(), 64 * 1024) != ARCHIVE_OK)
        return refuse(failure + "0");
    const int first = archive_read_next_header(reader.get(), &entry);
    if ((first != ARCHIVE_OK && first != ARCHIVE_WARN) || !entry) return refuse(failure + "0");
    if (archive_entry_filetype(entry) != AE_IFREG)
        return refuse(failure + "its first member is not a file");
    rt::ReplacingFile out;
    if (openTarget(out, targetPath) != 0)
        return refuse("Failed to create a temporary file beside " + targetPath);
    std::vector<unsigned char> buffer(kUnzipBuffer);
    int64_t total = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (got < 0) return refuse(failure + archive_error_string(reader.get()));
        if (got == 0) break;
        total += got;
        if (total > maxBytes) {
            return refuse(failure + "it unpacks to more than the stated " +
                          std::to_string(maxBytes) + " bytes");
        }
        if (!out.write(buffer.data(), static_cast<size_t>(got)))
            return refuse("Can not write '" + targetPath + "'");
    }
    if (total <= 0) return refuse(failure + "0");
    return commitTarget(out, targetPath);
}

int extractContainerPart(OpObj* op, OpenedContainer& opened, size_t index,
                         const std::string& targetPath) {
    const ContainerFileEntry& entry = opened.header.entries[index - 1];
    const bool encrypted = entry.flags.find('A') != std::string::npos;
    const bool zipped = entry.flags.find('Z') != std::string::npos;
    KV_LOG(
        kLogVerb, kSource, __LINE__,
        "Extract file to destination filename: [" + targetPath + "] flags:[" + entry.flags + "]");
    const int64_t expected = zipped ? entry.sourceSize : entry.length;
    if (zipped && entry.sourceSize > unpackAllowance(entry.length)) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Refusing to unpack " + std::to_string(entry.length) + " stored bytes to the " +
                   std::to_string(entry.sourceSize) + " bytes stated for " + targetPath +
                   " (at most " + std::to_string(unpackAllowance(entry.length)) + ")");
        setLastError(kSdkHomeNotAccessible);
        return 0;
    }
    int rc = checkRoomFor(targetPath, expected);
    if (rc == 0 && zipped) {
        rc = unzipPart(*op, opened, index, encrypted, targetPath, entry.sourceSize);
    } else if (rc == 0) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               std::string(encrypted ? "decrypt" : "copy") + " the part to " + targetPath);
        rc = writePart(*op, opened, index, encrypted, targetPath);
    }
    if (rc == 0) return 1;
    const int code = rc == kSdkOutOfMemory ? kSdkOutOfMemory : kSdkHomeNotAccessible;
    setLastError(code);
    KV_LOG(kLogVerb, kSource, __LINE__, "Set lastErrorCode: " + std::to_string(code));
    return 0;
}

int kessvoParseExtractFile(OpObj* op, int64_t index, const std::string& targetPath) {
    if (!isValidOpObj(op)) return 0;
    OpenedContainer* opened = openedContainerOf(op);
    if (!opened || !holdsHeaders(op)) {
        setLastError(kSdkInternalError);
        return 0;
    }
    if (op->messageKey.empty()) {
        setLastError(kSdkNoDecryptedFile);
        return 0;
    }
    const auto count = static_cast<int64_t>(opened->header.entries.size());
    if (index < 1 || index > count || targetPath.empty() || targetPath.back() == '/') {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "No file " + std::to_string(index) + " (the container holds " +
                   std::to_string(count) + ") or no target path: '" + targetPath + "'");
        setLastError(kSdkInvalidParameter);
        return 0;
    }
    if (extractContainerPart(op, *opened, static_cast<size_t>(index), targetPath) == 1) {
        KV_LOG(kLogVerb, kSource, __LINE__, "all good");
        return 1;
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "failed");
    return 0;
}

}  // namespace kv
