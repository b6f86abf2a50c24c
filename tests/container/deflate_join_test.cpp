// Whole deflate streams made joinable: chunks compressed on their own by libdeflate (every level
// kind: fastest, lazy, near-optimal) and by zlib in each of its block kinds (fixed and dynamic
// codes, stored blocks, run-length and Huffman-only) join into one stream that zlib inflates to
// the chunks' bytes in order; anything that is not exactly one complete stream of the stated size
// is refused without reading past its bytes.
#include "container/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "container/open_fixture.h"

namespace kv {
namespace {

using Bytes = std::vector<unsigned char>;
using Compressor = std::function<Bytes(const std::string&)>;

Bytes libdeflate(const std::string& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + kDeflateJoinGrowth);
    const size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

Bytes zlibDeflate(const std::string& in, int level, int strategy) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())) + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

// Inflates the raw stream; "<invalid>" unless it ends exactly at the end of its bytes.
std::string inflateAll(const Bytes& stream) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out;
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        unsigned char buffer[1 << 16];
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole ? out : "<invalid>";
}

std::string textOf(size_t size, unsigned seed) {
    static const char* words[] = {"the ",   "Grüße ", "€ ",    "Кириллица ", "中文 ",
                                  "עברית ", "😀 ",     "\xFF ", "log=42 ",    "\n"};
    std::string s;
    for (unsigned x = seed; s.size() < size; x = x * 1103515245u + 12345u)
        s += words[(x >> 16) % 10];
    s.resize(size);
    return s;
}

// Fields of `bits` bits each, least significant bit first, as deflate packs them.
Bytes packBits(const std::vector<std::pair<unsigned, unsigned>>& fields) {
    Bytes out;
    size_t at = 0;
    for (const auto& [value, bits] : fields) {
        for (unsigned b = 0; b < bits; ++b, ++at) {
            if (at % 8 == 0) out.push_back(0);
            out.back() |= static_cast<unsigned char>(((value >> b) & 1u) << (at % 8));
        }
    }
    return out;
}

unsigned reversed(unsigned code, unsigned bits) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((code >> b) & 1u) << (bits - 1 - b);
    return r;
}

std::string randomOf(size_t size) {
    return kvtest::randomBytes(size);
}

// Compresses each chunk alone, joins all but the last and returns the whole stream; `growths`
// collects how much each join added.
Bytes joined(const std::vector<std::string>& chunks, const Compressor& compress,
             std::set<size_t>* growths) {
    Bytes all;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Bytes piece = compress(chunks[i]);
        if (i + 1 < chunks.size()) {
            const size_t size = piece.size();
            piece.resize(size + kDeflateJoinGrowth);
            const size_t made = makeDeflateJoinable(piece.data(), size, chunks[i].size());
            EXPECT_NE(made, 0u) << "chunk " << i;
            if (made == 0) return {};
            growths->insert(made - size);
            piece.resize(made);
        }
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

TEST(DeflateJoin, ChunksOfEveryCompressorAndBlockKindJoinIntoOneStream) {
    const std::vector<std::pair<const char*, Compressor>> compressors = {
        {"libdeflate 1", [](const std::string& s) { return libdeflate(s, 1); }},
        {"libdeflate 6", [](const std::string& s) { return libdeflate(s, 6); }},
        {"libdeflate 12", [](const std::string& s) { return libdeflate(s, 12); }},
        {"zlib 6", [](const std::string& s) { return zlibDeflate(s, 6, Z_DEFAULT_STRATEGY); }},
        {"zlib fixed codes", [](const std::string& s) { return zlibDeflate(s, 6, Z_FIXED); }},
        {"zlib stored", [](const std::string& s) { return zlibDeflate(s, 0, Z_DEFAULT_STRATEGY); }},
        {"zlib run-length", [](const std::string& s) { return zlibDeflate(s, 6, Z_RLE); }},
        {"zlib Huffman only",
         [](const std::string& s) { return zlibDeflate(s, 6, Z_HUFFMAN_ONLY); }},
    };
    // Chunks of text in many scripts and invalid UTF-8, random bytes, runs of one byte, single
    // bytes and nothing at all; sizes spread so that streams end on every bit of a byte.
    std::vector<std::string> chunks;
    for (unsigned i = 0; i < 24; ++i) chunks.push_back(textOf(1 + i * 977 % 20011, i));
    chunks.push_back(randomOf(70000));  // more than one stored block
    chunks.push_back(std::string(300000, 'a'));
    chunks.push_back("x");
    chunks.push_back("");
    chunks.push_back(textOf(5, 99));
    std::string expected;
    for (const std::string& c : chunks) expected += c;
    std::set<size_t> growths;
    for (const auto& [name, compress] : compressors) {
        SCOPED_TRACE(name);
        const Bytes stream = joined(chunks, compress, &growths);
        EXPECT_TRUE(inflateAll(stream) == expected);
    }
    // Both ways of placing the empty stored block were taken: in the last byte's spare bits, and
    // in a byte of its own.
    EXPECT_EQ(growths, (std::set<size_t>{4, 5}));
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStreamOfTheStatedSize) {
    const std::string text = textOf(5000, 7);
    const Bytes whole = libdeflate(text, 6);
    const auto join = [](Bytes bytes, uint64_t size) {
        const size_t n = bytes.size();
        bytes.resize(n + kDeflateJoinGrowth);
        return makeDeflateJoinable(bytes.data(), n, size);
    };
    EXPECT_NE(join(whole, text.size()), 0u);
    EXPECT_EQ(join(whole, text.size() + 1), 0u);  // decodes to fewer bytes than stated
    EXPECT_EQ(join(whole, text.size() - 1), 0u);
    EXPECT_EQ(join({}, 0), 0u);
    // Every cut of the stream runs out before its final block ends.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes head(whole.begin(), whole.begin() + static_cast<long>(cut));
        EXPECT_EQ(join(head, text.size()), 0u) << "cut at " << cut;
    }
    // A dynamic block whose code-length code has 19 codes of one bit.
    std::vector<std::pair<unsigned, unsigned>> fields = {{1, 1}, {2, 2}, {0, 5}, {0, 5}, {15, 4}};
    for (int i = 0; i < 19; ++i) fields.push_back({1, 3});
    const Bytes overSubscribed = packBits(fields);
    // Fixed codes: the literal "a" (8 bits, 0x91), a length of 3 (7 bits, 1) at distance 2 (5
    // bits, 1), the end of the block (7 bits, 0). Codes go first bit first, hence reversed.
    const Bytes matchBeforeStart = packBits(
        {{1, 1}, {1, 2}, {reversed(0x91, 8), 8}, {reversed(1, 7), 7}, {reversed(1, 5), 5}, {0, 7}});
    const std::vector<std::pair<const char*, Bytes>> broken = {
        {"reserved block type", {0x07, 0x00}},
        {"stored length not matched by its complement", {0x01, 0x05, 0x00, 0x00, 0x00}},
        {"stored block longer than the bytes", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'}},
        {"over-subscribed code", overSubscribed},
        {"match before the start", matchBeforeStart},
        {"zeros", Bytes(64, 0x00)},
        {"ones", Bytes(64, 0xFF)},
    };
    for (const auto& [what, bytes] : broken) EXPECT_EQ(join(bytes, 4), 0u) << what;
    // The same match at distance 1 is valid: "aaaa".
    const Bytes valid = packBits(
        {{1, 1}, {1, 2}, {reversed(0x91, 8), 8}, {reversed(1, 7), 7}, {reversed(0, 5), 5}, {0, 7}});
    EXPECT_TRUE(inflateAll(valid) == "aaaa");
    EXPECT_NE(join(valid, 4), 0u);
    // Random bytes never make it read or write outside them (the sanitizers watch).
    for (unsigned seed = 0; seed < 300; ++seed) {
        const std::string noise = randomOf(1 + seed % 97);
        EXPECT_LE(join(Bytes(noise.begin(), noise.end()), seed % 5), noise.size() + 5);
    }
}

}  // namespace
}  // namespace kv
