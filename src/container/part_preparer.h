// The stored part of one container entry: the source file, zipped when the compression rule
// allows it, encrypted whole with the message key and IV, and its caption (the file name
// encrypted the same way). planPart() settles everything the header states without writing
// anything, for parts encrypted straight into the container (container/part_pipeline.h);
// preparePart() encrypts a part into a working folder.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "container/compose_entry.h"
#include "container/container_format.h"
#include "foundation/secret_text.h"

namespace kv {

struct PartKeys {
    std::string cipher;     // algorithm name, "cbc-aes-256"
    SecretText messageKey;  // 64 hex digits
    std::string iv;         // 32 hex digits
};

class ParallelZip;

struct PlannedPart {
    ContainerFileEntry entry;  // every field but offset filled
    SourceFile source;
    int64_t plainSize = 0;             // bytes to encrypt: the file's, or its zip archive's
    std::shared_ptr<ParallelZip> zip;  // the zip archive to make, or null to store the file
};

// Plans entry `index` (1-based) from the file `source`, named `fileName` in the
// container; a zipped part is compressed here, once, to learn its size, its output kept for the
// writing in memory and in a scratch file without a name in `scratchFolder` (see
// container/parallel_zip.h). When zipping fails the file is stored unzipped (level-2 log
// line). 0; 69 when the source is no readable regular file; the crypto library's code when the
// caption cannot be encrypted. `cancel`, when not null, stops the zipping (98).
// The most bytes planPart() can state as Lgth for a source of `sourceSize` bytes named
// `fileName`: the zip archive at its largest (stored blocks, the chunk joints, the headers with
// the name twice and Zip64 records) plus the padding, and never less than the part really
// takes, so a header built with it is never shorter than the real one.
int64_t maxStoredLength(int64_t sourceSize, const std::string& fileName);

// The fewest bytes planPart() can state as Lgth for that source: its zip archive as small as
// deflate can make it (each compressed byte giving its most) with the headers that hold the name
// twice, or the file as it is where zipping fails, padded; never more than the part really takes.
int64_t minStoredLength(int64_t sourceSize, const std::string& fileName);

int planPart(const SourceFile& source, const std::string& fileName, bool enforced, size_t index,
             const PartKeys& keys, const std::string& scratchFolder,
             const std::atomic<bool>* cancel, PlannedPart* out);

struct PreparedPart {
    ContainerFileEntry entry;   // every field but offset filled
    std::string encryptedPath;  // working folder + "part_<index-1>.enc"
};

// Prepares entry `index` (1-based) from the file at `sourcePath`, named `fileName` in the
// container. Zipping goes to working folder + "part_<index-1>.zip", which is removed once the
// part is encrypted; when zipping fails the file is stored unzipped (level-2 log line).
// 0; the crypto library's code when the part or the caption cannot be encrypted; 69 when the
// encrypted part cannot be examined.
int preparePart(const std::string& sourcePath, const std::string& fileName, bool enforced,
                size_t index, const std::string& workFolder, const PartKeys& keys,
                PreparedPart* out);

}  // namespace kv
