// Reading back one part of a written container: its stored bytes and their decryption through
// the crypto library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "container/container_format.h"
#include "container/part_preparer.h"
#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "support/temp_dir.h"

namespace kvtest {

// The bytes of the written container at `path`, after checking that `hash` is their SHA-256 and
// that the parts fill its data area; its layout and the data area's offset.
inline std::string readWritten(const std::string& path, const std::string& hash,
                               kv::ContainerHeader* layout, int64_t* dataOffset) {
    int64_t error = 0;
    EXPECT_EQ(hash, kv::HashOfFile(path, "sha-256", &error, kv::kFormatHex));
    int64_t size = 0;
    EXPECT_EQ(kv::readContainerFileLayout(path, layout, dataOffset, &size), 0);
    EXPECT_TRUE(kv::partsFillDataArea(*layout, size - *dataOffset));
    return readFile(path);
}

// Entry `e` states the flags, the source size and (as its caption) the name it was written with.
inline void expectEntry(const kv::ContainerFileEntry& e, const std::string& name,
                        const std::string& bytes, const std::string& flags,
                        const kv::PartKeys& keys) {
    EXPECT_EQ(e.flags, flags);
    EXPECT_EQ(e.sourceSize, static_cast<int64_t>(bytes.size()));
    int64_t error = 0;
    EXPECT_EQ(kv::DecryptString(keys.cipher, e.caption, keys.messageKey, &error, keys.iv), name);
}

// The stored bytes of entry `e` in the container's bytes `file`, whose data area starts at
// `dataOffset`.
inline std::string storedPart(const std::string& file, int64_t dataOffset,
                              const kv::ContainerFileEntry& e) {
    return file.substr(static_cast<size_t>(dataOffset + e.offset), static_cast<size_t>(e.length));
}

// Decrypts the stored bytes through files in `scratch` (a folder path ending in "/"); the path
// of the plain file, or "" when the crypto library refuses.
inline std::string decryptPart(const std::string& stored, const kv::PartKeys& keys,
                               const std::string& scratch) {
    const std::string storedPath = scratch + "stored.bin";
    const std::string plain = scratch + "plain.bin";
    writeFile(storedPath, stored);
    int64_t error = 0;
    kv::DecryptFile(keys.cipher, storedPath, keys.messageKey, plain, &error, keys.iv);
    return error == 0 ? plain : "";
}

}  // namespace kvtest
