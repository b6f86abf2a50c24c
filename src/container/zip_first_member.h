// The first member of a zip archive read in one pass over the archive's bytes, as they come, with
// nothing of the archive kept but its last kCentralTail bytes: its local header, then its data
// inflated (ISA-L) or copied into an output the caller provides, then, once the archive has ended,
// the central directory's first entry found through the end record and checked against what came
// out (the same member, a regular file, its CRC-32, size and compressed size), as is the data
// descriptor that follows the data when the local header announces one.
//
// Zips the writer of this library makes, and those of other writers with deflated or stored
// members, data descriptors after deflated data (with or without their signature, with 8-byte
// sizes when the local header has a Zip64 field), Zip64 fields and any names, read this way. Some
// archives cannot be read in order; feed() or finish() then answer NotInOrder and the caller reads
// the archive the other way (whole, by its directory): a first local header that is not at the
// archive's start, a stored member whose size only a data descriptor gives, an encrypted member, a
// method other than deflate or stored, an archive without end record or whose directory does not
// fit in the kept tail, an end record that names a disk other than the first (a split archive), a
// directory whose first entry is not the member at offset 0 or names it otherwise, a name ending in
// a backslash, headers that state a compressed size other than the data's, a data descriptor that
// disagrees with the data.
//
// Refused (the archive is damaged or hostile): deflate data that do not inflate or end early, more
// bytes than the caller allows, a CRC-32 or size other than the directory's, a first member that
// is a folder or a link. The output then holds partial bytes that the caller throws away.
//
// Not thread-safe: one reader per archive, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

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

    // `maxBytes`: the most the member may unpack to; one more byte refuses it.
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
    enum class Phase { Header, Data, Tail };

    Step stop(Step step, std::string why);
    Step takeHeader(const unsigned char*& data, size_t& size);
    Step startMember();
    Step takeData(const unsigned char*& data, size_t& size);
    Step inflate(const unsigned char*& data, size_t& size);
    Step copyStored(const unsigned char*& data, size_t& size);
    void keepTail(const unsigned char* data, size_t size);
    void keepDescriptor(const unsigned char* data, size_t size);
    Step checkDirectory();
    Step checkDescriptor();

    const int64_t maxBytes_;
    MemberOutput& output_;
    std::unique_ptr<Inflater> inflater_;
    Phase phase_ = Phase::Header;
    Step stopped_ = Step::Going;
    std::string why_;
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
    int64_t storedLeft_ = 0;
    uint32_t crc_ = 0;
    int64_t produced_ = 0;
};

}  // namespace kv
