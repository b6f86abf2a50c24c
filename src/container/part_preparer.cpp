/*
 * Turns a source file into the entry that describes it in a container, by one of two routes.
 * planPart opens the source, measures its archive where zipping applies and works out the stored
 * length without encrypting the content, so that the pipeline can later read the source again and
 * check it against the plan. preparePart instead zips and encrypts through files in a work folder
 * and hands back the path of the encrypted one. Both name the entry first, add its flags as the
 * steps succeed, store the bytes unzipped when zipping fails, and encrypt the caption last. The
 * two length functions bound the stored size from the source's size and name alone.
 */
#include "container/part_preparer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "container/parallel_zip.h"
#include "container/zip_member_data.h"
#include "container/zip_packer.h"
#include "container/zip_records.h"
#include "crypto/cbc_stream.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

// Zips the source into `zipPath` as its one member; true when the archive is complete.
bool zipSource(const std::string& sourcePath, const std::string& fileName,
               const std::string& zipPath) {
    // The archive counts as complete only when close succeeds too, so the caller must not use
    // zipPath after a false.
    ZipPacker zip;
    if (zip.create(zipPath) != 0) return false;
    if (zip.addFile(sourcePath, fileName) != 0) return false;  // the packer removes its file
    return zip.close() == 0;
}

// The caption: the file name encrypted with the message key. 0 or the crypto code.
int encryptCaption(const std::string& fileName, const std::string& source, const PartKeys& keys,
                   std::string* caption) {
    int64_t error = 0;
    *caption = EncryptString(keys.cipher, fileName, keys.messageKey, &error, keys.iv);
    // An empty caption is a failure even when no error code was set.
    if (error != 0 || caption->empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Can not encrypt the caption of " + source + " [" + std::to_string(error) + "]");
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    return 0;
}

// Assigns the flags afresh, so it has to run before "Z" or "A" is added. The index is 1-based
// while stored names count from 0: entry 1 is named with 0, and an index of 0 would wrap around.
void nameEntry(const std::string& fileName, bool enforced, size_t index,
               ContainerFileEntry* entry) {
    entry->flags = enforced ? "E" : "";
    entry->extension = fileExtension(fileName);
    entry->storedName = storedPartName(index - 1, entry->extension);
}

}  // namespace

int64_t maxStoredLength(int64_t sourceSize, const std::string& fileName) {
    int64_t plain = sourceSize;
    // Files stored uncompressed skip the allowance for zipping, leaving the cipher's size of the
    // source itself as the bound.
    if (!storedUncompressed(fileExtension(fileName), sourceSize)) {
        // A chunk's deflate output never outgrows an eighth over its input (the compressors'
        // own bounds are a few bytes per 16 KiB); each chunk adds its joint and the archive its
        // headers, which hold the name twice.
        const int64_t chunks = sourceSize / static_cast<int64_t>(ParallelZip::kChunk) + 1;
        constexpr int64_t kArchiveFrame = 512;
        constexpr int64_t kPerChunk = 64;
        // For 8000 bytes that fit within one chunk and a name of 10 bytes: 8000 + 1000 + 64 + 512
        // + 20 = 9596 bytes of archive at most, before the cipher's own growth.
        plain = sourceSize + sourceSize / 8 + chunks * kPerChunk + kArchiveFrame +
                2 * static_cast<int64_t>(fileName.size());
    }
    return CbcEncryptStream::cipherSize(plain);
}

// The lower bound has to hold for both outcomes of a file that may be zipped, since a failed
// zipping stores it as it is.
int64_t minStoredLength(int64_t sourceSize, const std::string& fileName) {
    const int64_t stored = CbcEncryptStream::cipherSize(sourceSize);
    if (storedUncompressed(fileExtension(fileName), sourceSize)) return stored;
    // The smallest conceivable archive: its fixed records, the name twice, and data shrunk by the
    // highest ratio deflate can reach.
    const int64_t archive = static_cast<int64_t>(zip::kLocalFixed + zip::kCentralFixed +
                                                 zip::kEndFixed + 2 * fileName.size()) +
                            sourceSize / kMaxDeflateRatio;
    // For a source of a few bytes the archive's records alone outweigh the content, so the
    // unzipped size is the smaller one; for large sources it is the archive.
    return std::min(stored, CbcEncryptStream::cipherSize(archive));
}

// Fills *out only on success; on any error code the caller's part is left as it was.
int planPart(const SourceFile& source, const std::string& fileName, bool enforced, size_t index,
             const PartKeys& keys, const std::string& scratchFolder,
             const std::atomic<bool>* cancel, PlannedPart* out) {
    PlannedPart part;
    nameEntry(fileName, enforced, index, &part.entry);
    const rt::UniqueFd in = source.open();
    struct stat st {};
    // Size, type and modification time come from the descriptor that is then measured, not from
    // the path, so they describe the same file even if the path is replaced meanwhile.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Can not read the file " + source.shown());
        return kSdkFileNotOpened;
    }
    part.entry.sourceSize = st.st_size;
    part.source = source;
    // Stands for the unzipped case and stays in force when measuring fails; a successful
    // measurement replaces it.
    part.plainSize = st.st_size;
    if (storedUncompressed(part.entry.extension, part.entry.sourceSize)) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "Use this file uncompressed (because of size or extension)");
    } else {
        KV_LOG(kLogVerb, kSource, __LINE__, "Start file compression...");
        auto zip = std::make_shared<ParallelZip>();
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        const int rc =
            zip->measure(in.get(), st.st_size, fileName, st.st_mtim.tv_sec, scratchFolder, cancel);
        // A cancellation ends the planning here; any other failure falls through to storing the
        // file unzipped.
        if (rc == kSdkUserAborted) return rc;
        if (rc == 0) {
            part.zip = std::move(zip);
            // The cipher's input is now the archive, and the pipeline fails the part if it
            // produces any other number of bytes than this.
            part.plainSize = part.zip->archiveSize();
            part.entry.flags += "Z";
        } else {
            KV_LOG(kLogWarn, kSource, __LINE__,
                   "Error zipping file " + source.shown() + ". Added unzipped...");
        }
    }
    // Added after "Z", in the order the steps are applied: an enforced, zipped part ends up with
    // "EZA", an unzipped one that is not enforced with "A".
    part.entry.flags += "A";
    // The encrypted size follows from the plain size alone, so the entry's length is known before
    // any content is encrypted.
    part.entry.length = CbcEncryptStream::cipherSize(part.plainSize);
    if (const int rc = encryptCaption(fileName, source.shown(), keys, &part.entry.caption))
        return rc;
    *out = std::move(part);
    return 0;
}

// workFolder is joined to the file names without a separator, so it must end in one. The index
// keeps the names of different parts apart.
int preparePart(const std::string& sourcePath, const std::string& fileName, bool enforced,
                size_t index, const std::string& workFolder, const PartKeys& keys,
                PreparedPart* out) {
    ContainerFileEntry entry;
    nameEntry(fileName, enforced, index, &entry);
    const std::string base = "part_" + std::to_string(index - 1);
    entry.sourceSize = rt::fileSize(sourcePath);

    // Names the cipher's input: the original file, or the archive once zipping has succeeded.
    std::string source = sourcePath;
    std::string zipPath;
    if (storedUncompressed(entry.extension, entry.sourceSize)) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "Use this file uncompressed (because of size or extension)");
    } else {
        KV_LOG(kLogVerb, kSource, __LINE__, "Start file compression...");
        zipPath = workFolder + base + ".zip";
        if (zipSource(sourcePath, fileName, zipPath)) {
            source = zipPath;
            entry.flags += "Z";
        } else {
            KV_LOG(kLogWarn, kSource, __LINE__,
                   "Error zipping file " + sourcePath + ". Added unzipped...");
            // Clearing the path as well keeps the removal after the encryption from running for an
            // archive that is already gone.
            rt::removeFile(zipPath);
            zipPath.clear();
        }
    }

    KV_LOG(kLogVerb, kSource, __LINE__, "Start file content encryption...");
    const std::string encryptedPath = workFolder + base + ".enc";
    int64_t error = 0;
    EncryptFile(keys.cipher, source, keys.messageKey, encryptedPath, &error, keys.iv);
    // Comes before the error check so that the unencrypted archive is removed whether or not the
    // encryption worked.
    if (!zipPath.empty()) rt::removeFile(zipPath);
    if (error != 0) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Error while crypting file " + source + " to working folder (" + workFolder +
                   "). Maybe a rights problem? Abort creation of container. EC:" +
                   std::to_string(error));
        return static_cast<int>(error);
    }
    entry.flags += "A";
    // Taken from the file actually written, unlike in planPart, which calculates it; an empty or
    // unreadable result is refused.
    entry.length = rt::fileSize(encryptedPath);
    if (entry.length <= 0) return kSdkFileNotOpened;

    if (const int rc = encryptCaption(fileName, source, keys, &entry.caption)) return rc;
    out->entry = std::move(entry);
    out->encryptedPath = encryptedPath;
    return 0;
}

}  // namespace kv
