// The first member of a zip archive read in one pass over the archive's bytes, as they come, with
// nothing of the archive kept but its last kCentralTail bytes: its local header, then its data
// inflated (by zlib, as the reader by directory does) or copied into an output the caller
// provides, then, once the archive has ended,
// the central directory's first entry found through the end record and checked against what came
// out (the same member, a regular file, its CRC-32, size and compressed size), as is the data
// descriptor that follows the data when the local header announces one.
//
// One written profile is read this way, every byte of the archive's directory, Zip64 records and
// end record in it; anything else the caller reads the other way (whole, by its directory), and
// feed() or finish() answer NotInOrder. The profile is what this library's writers (the
// composer's parallel writer, the zip packer) and the common ones (Info-ZIP, Python's zipfile,
// Java's, libarchive's) make:
// - the first local header at the archive's start, its member deflated or stored, not encrypted;
//   a data descriptor only after deflated data (with or without its signature; 8-byte sizes when
//   the local header has a Zip64 field), agreeing with the data;
// - extra fields of whole blocks of these kinds only, each of the length its writers give it:
//   Zip64 (exactly the values whose 32-bit fields are unset; in a local header also both sizes),
//   extended timestamp, Unix ids (either form), old Unix times, NTFS times, the Java marker;
// - the directory within the last kCentralTail bytes, after the member's bytes (its data descriptor
//   too): its entries one after the other, on the
//   first disk (each entry's disk number 0), the first naming the member at offset 0 by its local
//   name, method and flags, with its CRC-32 and sizes (the local header's too, unless a data
//   descriptor follows), a plain file by its name and attributes, every other member after it;
// - then, when the archive needs them, the Zip64 end record (of its fixed size, one disk) and
//   its locator, and last the end record, every value it states the Zip64 record's or unset in
//   its favour, its comment running to the archive's end and holding no record's signature.
// The member's name is never looked at but to compare the headers and to see a folder (a name
// ending in "/"): a backslash, dots, any bytes are a file's name like any other.
//
// Refused (the archive is damaged or hostile): deflate data that zlib does not inflate or that end
// early, a CRC-32 or size other than the directory's (and the local header's, which agrees with
// it), a member that unpacks to more than its local header states (the data stop at the first byte
// beyond it), that states more than deflate gives for its compressed size (kMaxDeflateRatio), or
// that does not fit the bytes the caller allows (the room on the target's file system), each only
// once the archive's end showed a directory of
// the profile that names this member first (until then feed() takes the bytes, the output no
// more): where the directory names another, the reader by directory decides, as it does about a
// first member whose name or attributes are not a plain file's, and about a local header that
// disagrees with the directory (values of 0 too): NotInOrder. The output then holds partial
// bytes that the caller throws away.
//
// Not thread-safe: one reader per archive, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// The most bytes deflate data give per byte of compressed data. Every byte that comes out is a
// literal's (one byte for a code of at least one bit) or a match's (at most 258 bytes, for a
// length code and a distance code of at least one bit each: zlib takes no code of 0 bits, and 258
// is length code 285, which has no extra bits, as distance 1 has none); stored blocks give one
// byte per byte, block headers nothing. So n compressed bytes (8n bits) give at most
// 8n * 258 / 2 = 1032n bytes, however the blocks are made. A member whose headers state more than
// this for its compressed size states what its data cannot be.
inline constexpr int64_t kMaxDeflateRatio = 1032;

// Where the member's bytes go: room() lends the next free bytes (at least one), filled() says how
// many of them were written. Either false or null: the output failed, and reading stops.
class MemberOutput {
  public:
    virtual ~MemberOutput() = default;
    virtual unsigned char* room(size_t* size) = 0;
    virtual bool filled(size_t size) = 0;
};

class ZipFirstMember {
  public:
    enum class Step { Going, NotInOrder, Refused, OutputFailed };

    // Bytes of the archive's end kept to find its directory: a directory larger than this, less
    // the end records, takes the other road.
    static constexpr size_t kCentralTail = size_t{1} << 20;
    // A local header is 30 bytes, a name and an extra field of at most 65535 bytes each.
    static constexpr size_t kMaxLocalHeader = 30 + 2 * 65535;

    // `maxBytes`: the most bytes the output may take (the room on the target's file system);
    // a member that states more, or one more byte, refuses it. While a member without stated size
    // (sizes in a data descriptor) is inflated, this is its only bound besides deflate's own
    // (kMaxDeflateRatio times the compressed bytes read so far).
    ZipFirstMember(int64_t maxBytes, MemberOutput& output);
    ~ZipFirstMember();
    ZipFirstMember(const ZipFirstMember&) = delete;
    ZipFirstMember& operator=(const ZipFirstMember&) = delete;

    // The archive's next `size` bytes. Going, or where reading stopped (then for good).
    Step feed(const unsigned char* data, size_t size);

    // After the archive's last byte: Going when the member came out whole and matches the
    // directory; else NotInOrder, Refused or OutputFailed.
    Step finish();

    // Bytes of the member handed to the output so far.
    int64_t produced() const { return produced_; }

    // Why reading stopped, for the log.
    const std::string& why() const { return why_; }

  private:
    struct Inflater;
    // Skip: the member's data were found damaged; the rest is kept only to find the directory.
    enum class Phase { Header, Data, Tail, Skip };

    Step stop(Step step, std::string why);
    Step damaged(std::string why);
    Step takeHeader(const unsigned char*& data, size_t& size);
    Step startMember();
    Step takeData(const unsigned char*& data, size_t& size);
    Step inflate(const unsigned char*& data, size_t& size);
    Step copyStored(const unsigned char*& data, size_t& size);
    Step overLimit();
    void keepTail(const unsigned char* data, size_t size);
    void keepDescriptor(const unsigned char* data, size_t size);
    // Where the directory lies, as the end records state it.
    struct Directory {
        uint64_t at = 0, size = 0, end = 0, entries = 0;
    };
    const unsigned char* kept(uint64_t at, size_t length) const;
    Step findDirectory(Directory* directory);
    Step checkDirectory();
    size_t descriptorLength() const;
    Step checkDescriptor();

    const int64_t maxBytes_;
    MemberOutput& output_;
    std::unique_ptr<Inflater> inflater_;
    Phase phase_ = Phase::Header;
    Step stopped_ = Step::Going;
    std::string why_;
    std::string damage_;  // why the member's data cannot be delivered, decided at the end
    std::vector<unsigned char> header_;  // the local header while it comes in
    std::string localName_;              // the member's name in its local header
    std::vector<unsigned char> tail_;    // ring of the archive's last kCentralTail bytes
    int64_t fed_ = 0;                    // archive bytes fed so far
    int64_t dataAt_ = 0;                 // where the member's data start in the archive
    int64_t consumed_ = 0;     // bytes of member data read (compressed size), once they ended
    int64_t inflateIn_ = 0;    // archive bytes handed to the inflater
    bool localZip64_ = false;  // the local header has a Zip64 field: 8-byte descriptor sizes
    // The bytes that follow the member's data, as many as a data descriptor takes at most.
    static constexpr size_t kMaxDescriptor = 24;
    unsigned char descriptor_[kMaxDescriptor] = {};
    size_t descriptorKept_ = 0;
    uint16_t flags_ = 0;
    uint16_t method_ = 0;
    uint32_t localCrc_ = 0;
    int64_t localStored_ = 0;  // compressed size from the local header (stored members)
    int64_t localSize_ = 0;
    int64_t limit_ = 0;  // the most the member may unpack to: maxBytes_, or what it states
    int64_t storedLeft_ = 0;
    uint32_t crc_ = 0;
    int64_t produced_ = 0;
};

}  // namespace kv
