#include "container/part_preparer.h"

#include "container/zip_packer.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

// Zips the source into `zipPath` as its one member; true when the archive is complete.
bool zipSource(const std::string& sourcePath, const std::string& fileName,
               const std::string& zipPath) {
    ZipPacker zip;
    if (zip.create(zipPath) != 0) return false;
    if (zip.addFile(sourcePath, fileName) != 0) return false;  // the packer removes its file
    return zip.close() == 0;
}

}  // namespace

int preparePart(const std::string& sourcePath, const std::string& fileName, bool enforced,
                size_t index, const std::string& workFolder, const PartKeys& keys,
                PreparedPart* out) {
    ContainerFileEntry entry;
    entry.flags = enforced ? "E" : "";
    const std::string base = "part_" + std::to_string(index - 1);
    entry.extension = fileExtension(fileName);
    entry.storedName = storedPartName(index - 1, entry.extension);
    entry.sourceSize = rt::fileSize(sourcePath);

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
            rt::removeFile(zipPath);
            zipPath.clear();
        }
    }

    KV_LOG(kLogVerb, kSource, __LINE__, "Start file content encryption...");
    const std::string encryptedPath = workFolder + base + ".enc";
    int64_t error = 0;
    EncryptFile(keys.cipher, source, keys.messageKey, encryptedPath, &error, keys.iv);
    if (!zipPath.empty()) rt::removeFile(zipPath);
    if (error != 0) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Error while crypting file " + source + " to working folder (" + workFolder +
                   "). Maybe a rights problem? Abort creation of container. EC:" +
                   std::to_string(error));
        return static_cast<int>(error);
    }
    entry.flags += "A";
    entry.length = rt::fileSize(encryptedPath);
    if (entry.length <= 0) return kSdkFileNotOpened;

    entry.caption = EncryptString(keys.cipher, fileName, keys.messageKey, &error, keys.iv);
    if (error != 0 || entry.caption.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Can not encrypt the caption of " + source + " [" + std::to_string(error) + "]");
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    out->entry = std::move(entry);
    out->encryptedPath = encryptedPath;
    return 0;
}

}  // namespace kv
