#include "container/deflate_join.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// The stream's bits, least significant first, read through a 64-bit window. Past the end it
// reads zeros; position() tells whether a read went beyond the stream.
class BitReader {
  public:
    BitReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    // At least 56 bits in the window: enough for a length code, a distance code and their extra
    // bits, so one call serves a whole symbol pair.
    void refill() {
        if (next_ + 8 <= size_) {
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            window_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            if (next_ < size_) window_ |= static_cast<uint64_t>(data_[next_]) << count_;
            ++next_;
            count_ += 8;
        }
    }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(window_ & ((1ull << n) - 1)); }
    void drop(unsigned n) {
        window_ >>= n;
        count_ -= n;
    }
    uint32_t take(unsigned n) {
        if (count_ < n) refill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Bits consumed so far.
    uint64_t position() const { return static_cast<uint64_t>(next_) * 8 - count_; }
    bool overrun() const { return position() > static_cast<uint64_t>(size_) * 8; }
    void toByteBoundary() { drop(count_ % 8); }
    // Skips `n` whole bytes from a byte boundary.
    void skipBytes(size_t n) {
        const size_t at = static_cast<size_t>(position() / 8);
        window_ = 0;
        count_ = 0;
        next_ = n > size_ - std::min(at, size_) ? size_ + 1 : at + n;
    }

  private:
    const unsigned char* data_;
    size_t size_;
    size_t next_ = 0;  // next byte to load into the window
    uint64_t window_ = 0;
    unsigned count_ = 0;
};

// A canonical Huffman code: a table for the codes of up to kFast bits, and the counts per length
// for the longer, rarer ones.
class Huffman {
  public:
    // False for an over-subscribed code. An incomplete code is taken: its missing codes fail
    // when they are met.
    bool build(const uint8_t* lengths, unsigned n) {
        std::memset(count_, 0, sizeof count_);
        for (unsigned s = 0; s < n; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            left = 2 * left - count_[len];
            if (left < 0) return false;
        }
        uint16_t offset[kMaxCodeLength + 2] = {};
        for (unsigned len = 1; len <= kMaxCodeLength; ++len)
            offset[len + 1] = offset[len] + count_[len];
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s] != 0) symbols_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        std::memset(fast_, 0, sizeof fast_);
        uint32_t code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kFast; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
                // Codes are sent from their first bit on: the table is indexed by the reversed
                // code, every index whose low `len` bits hold it.
                uint32_t reversed = 0;
                for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const uint16_t entry = static_cast<uint16_t>(symbols_[index] << 4 | len);
                for (uint32_t i = reversed; i < (1u << kFast); i += 1u << len) fast_[i] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code that is not in the table. The reader must hold at least
    // kMaxCodeLength bits.
    int decode(BitReader& in) const {
        const uint16_t entry = fast_[in.peek(kFast)];
        if (entry != 0) {
            in.drop(entry & 15);
            return entry >> 4;
        }
        // Bit by bit through the lengths (codes of one length are consecutive numbers).
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            code |= static_cast<int>(in.take(1));
            const int count = count_[len];
            if (code - first < count) return symbols_[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

  private:
    static constexpr unsigned kFast = 10;
    uint16_t count_[kMaxCodeLength + 1] = {};
    uint16_t symbols_[kLitLenSymbols] = {};
    uint16_t fast_[1u << kFast] = {};
};

class BlockWalker {
  public:
    BlockWalker(const unsigned char* data, size_t size) : in_(data, size) {}

    // Walks every block; false when the stream is invalid or runs past its bytes.
    bool walk(uint64_t* finalHeader, uint64_t* end, uint64_t* decoded) {
        for (bool final = false; !final;) {
            *finalHeader = in_.position();
            final = in_.take(1) != 0;
            const uint32_t type = in_.take(2);
            bool ok = false;
            if (type == 0) ok = stored();
            if (type == 1) ok = fixedCodes() && symbols();
            if (type == 2) ok = dynamicCodes() && symbols();
            if (!ok || in_.overrun()) return false;
        }
        *end = in_.position();
        *decoded = decoded_;
        return true;
    }

  private:
    bool stored() {
        in_.toByteBoundary();
        const uint32_t length = in_.take(16);
        if ((in_.take(16) ^ 0xFFFFu) != length) return false;
        in_.skipBytes(length);
        decoded_ += length;
        return !in_.overrun();
    }

    bool fixedCodes() {
        uint8_t lengths[kLitLenSymbols + kDistSymbols];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + kLitLenSymbols, 5, kDistSymbols);
        return litLen_.build(lengths, kLitLenSymbols) &&
               dist_.build(lengths + kLitLenSymbols, kDistSymbols);
    }

    bool dynamicCodes() {
        const unsigned litLenCount = in_.take(5) + 257;
        const unsigned distCount = in_.take(5) + 1;
        const unsigned codeLengthCount = in_.take(4) + 4;
        if (litLenCount > 286 || distCount > 30) return false;
        uint8_t codeLengths[kCodeLengthSymbols] = {};
        for (unsigned i = 0; i < codeLengthCount; ++i)
            codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in_.take(3));
        Huffman lengthCode;
        if (!lengthCode.build(codeLengths, kCodeLengthSymbols)) return false;
        uint8_t lengths[kLitLenSymbols + kDistSymbols] = {};
        const unsigned total = litLenCount + distCount;
        for (unsigned i = 0; i < total;) {
            in_.refill();
            const int symbol = lengthCode.decode(in_);
            if (symbol < 0 || in_.overrun()) return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + in_.take(2);
            } else if (symbol == 17) {
                repeat = 3 + in_.take(3);
            } else {
                repeat = 11 + in_.take(7);
            }
            if (i + repeat > total) return false;
            std::memset(lengths + i, value, repeat);
            i += repeat;
        }
        if (lengths[256] == 0) return false;  // no end of block
        return litLen_.build(lengths, litLenCount) && dist_.build(lengths + litLenCount, distCount);
    }

    // Literals and matches up to the end of the block.
    bool symbols() {
        for (;;) {
            in_.refill();
            // Garbage read as codes must not run on past the stream.
            if (in_.overrun()) return false;
            const int symbol = litLen_.decode(in_);
            if (symbol < 256) {
                if (symbol < 0) return false;
                ++decoded_;
                continue;
            }
            if (symbol == 256) return true;
            const unsigned length = static_cast<unsigned>(symbol) - 257;
            if (length >= 29) return false;
            in_.refill();
            const uint32_t copied = kLengthBase[length] + in_.take(kLengthExtra[length]);
            const int code = dist_.decode(in_);
            if (code < 0 || code >= 30) return false;
            // A stream of its own refers to nothing before its start.
            if (kDistBase[code] + in_.take(kDistExtra[code]) > decoded_) return false;
            decoded_ += copied;
        }
    }

    BitReader in_;
    Huffman litLen_, dist_;
    uint64_t decoded_ = 0;
};

}  // namespace

size_t makeDeflateJoinable(unsigned char* stream, size_t size, uint64_t decodedSize) {
    if (size == 0) return 0;
    uint64_t finalHeader = 0, end = 0, decoded = 0;
    BlockWalker walker(stream, size);
    if (!walker.walk(&finalHeader, &end, &decoded) || decoded != decodedSize) return 0;
    stream[finalHeader / 8] &= static_cast<unsigned char>(~(1u << (finalHeader % 8)));
    // The stored block's header (three bits, none set) goes into the bits after the stream's
    // end when three are left in its last byte; else into a byte of its own.
    size_t used = static_cast<size_t>((end + 7) / 8);
    const unsigned tail = static_cast<unsigned>(end % 8);
    if (tail != 0) stream[used - 1] &= static_cast<unsigned char>((1u << tail) - 1);
    if (tail == 0 || tail > 5) stream[used++] = 0;
    static constexpr unsigned char kEmptyStoredBlock[] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(stream + used, kEmptyStoredBlock, sizeof kEmptyStoredBlock);
    return used + sizeof kEmptyStoredBlock;
}

}  // namespace kv
