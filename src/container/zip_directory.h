// The first member of a zip archive as its directory states it: where its data lie, how they are
// compressed, and the size and CRC-32 they must come out as. Read from the archive's end before a
// byte of the member is unpacked, so that whoever unpacks it (zip_member_data.h) knows before its
// first byte what it delivers, how much, and whether the target can take it.
//
// The archive is read as Python's zipfile and Info-ZIP's unzip read it: the end record is the last
// one within the reach of a comment of the largest size (65,535 bytes) from the archive's end,
// whatever follows it there (a comment, even one its length says runs past the archive, a block
// writer's padding); the Zip64 end record right before its locator, when there is one; the
// directory ends where the end records begin, and every offset counts from where it then starts
// less the offset the end record states (bytes in front of the archive, such as a self-extracting
// stub, shift them all). The locator's own offset is the exception: it must name the record right
// before it counted from the file's start, as readers that follow the locator read it, so that
// they read no other record. (A writer of a self-extracting archive counts all its offsets from
// the file's start; a Zip64 archive put behind a stub afterwards is refused: `zip -A` gives up on
// adjusting one, and unzip calls it an error.) The member is the one the directory lists first,
// which every writer stores first too.
//
// Refused, with why(), before anything is unpacked: no end record; records on other disks; a
// directory that does not lie where its end records say, that lists no member or more than
// kMaxZipEntries (as its end record states them, or counted as its entries are read), or whose
// entries run past it; Zip64 values that are missing, or an entry's extra field with a block
// running past it; a first member that is a folder, a link or a device by its name or attributes
// (a Unix host's mode, an MS-DOS host's folder bit), that is encrypted, or of a method other than
// stored, deflated or bzip2; a local header of another name, method or flags than the
// directory's, or of another CRC-32 or size (0 there leaves a value to the directory; 0xFFFFFFFF
// is a CRC-32 like any other), or whose sizes are left to a Zip64 block that does not hold them;
// a data descriptor (where the flags announce one) that states other values than the directory; a
// first member whose bytes (local header, data, data descriptor) reach into the directory or hold
// the local header of any member the directory lists (an archive made to unpack several members
// from the same bytes, or one that lists a member twice), or that is stored after another member
// the directory lists (a reader that goes by the local headers in their order would deliver
// another); sizes that do not fit the archive, and a stored member whose compressed size is not
// its size.
//
// The archive's bytes stay where they are: they are read through ZipBytes in pieces, the
// directory's entries one after the other with nothing kept of them, so memory does not grow with
// the number of entries. Not thread-safe; one call at a time per ZipBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// An archive's bytes, read at any place.
class ZipBytes {
  public:
    virtual ~ZipBytes() = default;
    // The archive's size in bytes.
    virtual int64_t size() const = 0;
    // Exactly `length` bytes at `at` (within size()) into `into`; false when they cannot be read,
    // with why in `*why`.
    virtual bool read(int64_t at, unsigned char* into, size_t length, std::string* why) = 0;
};

struct ZipMember {
    static constexpr uint16_t kStored = 0;
    static constexpr uint16_t kDeflated = 8;
    static constexpr uint16_t kBzip2 = 12;

    int64_t headerAt = 0;        // its local header
    int64_t dataAt = 0;          // its data's first byte
    int64_t compressedSize = 0;  // its data's bytes
    int64_t size = 0;            // what they unpack to
    int64_t end = 0;             // after its data and data descriptor
    uint32_t crc = 0;
    uint16_t method = 0;
};

// The most entries a directory is read for: more than any archive of parts holds (the composer
// writes one member), as many as a directory without Zip64 records can list and more.
inline constexpr uint64_t kMaxZipEntries = uint64_t{1} << 20;

// Reads the end records, the directory and the first member's local header and data descriptor.
// True with `*member`; false with why in `*why` (for the log: no names or contents of the archive).
bool findFirstMember(ZipBytes& bytes, ZipMember* member, std::string* why);

}  // namespace kv
