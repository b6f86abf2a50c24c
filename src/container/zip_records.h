// The fixed parts of a zip archive's records, as the reader of a zipped part's directory
// (zip_directory.h) reads them: little-endian values, the records' signatures and fixed sizes,
// the general-purpose flags and methods it looks at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::zip {

inline uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr size_t kLocalFixed = 30;
inline constexpr size_t kCentralFixed = 46;
inline constexpr size_t kEndFixed = 22;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kZip64EndFixed = 56;
inline constexpr size_t kMaxComment = 65535;
// A data descriptor: its signature (optional), the CRC-32, both sizes in 4 or 8 bytes.
inline constexpr size_t kMaxDescriptor = 24;
inline constexpr uint16_t kZip64Extra = 0x0001;
inline constexpr uint32_t kUnset32 = 0xFFFFFFFF;
inline constexpr uint16_t kUnset16 = 0xFFFF;
// General-purpose flag bits: encrypted (traditional or strong), sizes in a data descriptor.
inline constexpr uint16_t kEncrypted = 0x0001 | 0x0040;
inline constexpr uint16_t kDescriptor = 0x0008;
inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

}  // namespace kv::zip
