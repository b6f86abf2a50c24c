// A zip member's data unpacked as they come, once the archive's directory said what they are
// (zip_directory.h): stored bytes copied, deflated ones inflated by zlib, bzip2 ones by libbzip2,
// into an output the caller provides. The member comes out exactly as the directory states it or
// not at all: a byte beyond its stated size is refused at once, before the output sees it (and
// wiped in the room the output lent), and at its end its data must have ended with their last
// compressed byte, of the stated size and CRC-32.
// zlib is the one inflater: a deflate stream it refuses is refused (other inflaters take some
// damaged streams that zlib refuses).
//
// What the decoders keep of the plain text (zlib's window, bzip2's blocks) is wiped when they give
// it back. Not thread-safe: one member, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "container/zip_directory.h"

namespace kv {

// The most bytes deflate data give per byte of compressed data. Every byte that comes out is a
// literal's (one byte for a code of at least one bit) or a match's (at most 258 bytes, for a
// length code and a distance code of at least one bit each: zlib takes no code of 0 bits, and 258
// is length code 285, which has no extra bits, as distance 1 has none); stored blocks give one
// byte per byte, block headers nothing. So n compressed bytes (8n bits) give at most
// 8n * 258 / 2 = 1032n bytes, however the blocks are made. A member whose directory states more
// than this for its compressed size states what its data cannot be.
inline constexpr int64_t kMaxDeflateRatio = 1032;

// Where the member's bytes go: room() lends the next free bytes (at least one), filled() says how
// many of them were written. Either false or null: the output failed, and unpacking stops.
class MemberOutput {
  public:
    virtual ~MemberOutput() = default;
    virtual unsigned char* room(size_t* size) = 0;
    virtual bool filled(size_t size) = 0;
};

// "" when the member's stated size is one its compressed data can give; else why not.
std::string statedSizeFault(const ZipMember& member);

class MemberData {
  public:
    enum class Step { Going, Refused, OutputFailed };

    MemberData(const ZipMember& member, MemberOutput& output);
    ~MemberData();
    MemberData(const MemberData&) = delete;
    MemberData& operator=(const MemberData&) = delete;

    // The member's next compressed bytes. Going, or where unpacking stopped (then for good).
    Step feed(const unsigned char* data, size_t size);

    // After the member's last compressed byte: Going when it came out whole, as stated.
    Step finish();

    // Bytes handed to the output so far.
    int64_t produced() const { return produced_; }

    // Why unpacking stopped, for the log.
    const std::string& why() const { return why_; }

  private:
    struct Inflater;
    struct Bunzipper;

    Step stop(Step step, std::string why);
    Step copyStored(const unsigned char* data, size_t size);
    Step inflate(const unsigned char* data, size_t size);
    Step bunzip(const unsigned char* data, size_t size);
    bool take(unsigned char* out, size_t made);

    const ZipMember member_;
    MemberOutput& output_;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<Bunzipper> bunzipper_;
    Step stopped_ = Step::Going;
    std::string why_;
    int64_t fed_ = 0;
    int64_t produced_ = 0;
    uint32_t crc_ = 0;
    bool ended_ = false;  // the compressed stream reached its end
};

}  // namespace kv
