// Stream data after "stream", the row predictors, the filter step that attaches decoded bytes to
// an entry, and the walk over cross-reference stream entries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_stream_data.h"
#include "invoice/pdf_xref_stream.h"
#include "pdf_test_support.h"

namespace kv {
namespace {

using Bytes = std::vector<unsigned char>;
using kvtest::LexerDoc;

std::string zipped(const std::string& raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytes::value_type*>(out.data()), &size,
             reinterpret_cast<const Bytes::value_type*>(raw.data()), raw.size());
    out.resize(size);
    return out;
}

Bytes decode(int64_t predictor, int64_t colors, int64_t bits, int64_t columns, const Bytes& in,
             int64_t* status) {
    int64_t length = -1;
    unsigned char* out = tpp_decodePredictor(predictor, colors, bits, columns, in.data(),
                                             static_cast<int64_t>(in.size()), &length, status);
    Bytes result;
    if (out != nullptr) result.assign(out, out + length);
    std::free(out);
    if (out == nullptr) {
        EXPECT_EQ(length, 0);
    }
    return result;
}

TEST(PdfStreams, DataAfterTheKeyword) {
    struct Case {
        std::string after;
        std::string data;
    } cases[] = {
        {"\r\nABCD", "ABCD"}, {"\nABCD", "ABCD"},   {"\rABCD", "ABCD"},     {"   \nABCD", "ABCD"},
        {"ABCD", "ABCD"},     {"\t\nAB", "\t\nAB"}, {"\r\r\nAB", "\r\nAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        LexerDoc d(c.after + "rest");
        ASSERT_EQ(tpp_parseStream(&d.doc, static_cast<int64_t>(c.data.size())), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.doc.streamData), c.data.size()), c.data);
    }
    LexerDoc shorter("\nABCDEFGH");
    ASSERT_EQ(tpp_parseStream(&shorter.doc, 3), 0);
    EXPECT_EQ(shorter.rest(), "DEFGH");
    unsigned char* kept = shorter.doc.streamData;
    // Fewer bytes than /Length: refused before anything is allocated; the old data stays.
    EXPECT_EQ(tpp_parseStream(&shorter.doc, 6), 99);
    EXPECT_EQ(shorter.doc.streamData, kept);
    EXPECT_EQ(tpp_parseStream(&shorter.doc, int64_t{1} << 62), 99);
    EXPECT_EQ(tpp_parseStream(&shorter.doc, 0), 68);
}

TEST(PdfStreams, Predictors) {
    int64_t status = -1;
    const Bytes input{1, 2, 3, 250};
    EXPECT_EQ(decode(1, 1, 8, 1, input, &status), input);
    EXPECT_EQ(status, 0);
    // PNG Up, 4 columns: two rows of a filter byte and four data bytes.
    const Bytes up{2, 1, 2, 3, 4, 2, 1, 1, 1, 255};
    EXPECT_EQ(decode(12, 1, 8, 4, up, &status), (Bytes{1, 2, 3, 4, 2, 3, 4, 3}));
    // Sub, Average, Paeth, None, an unknown filter type and Up in one stream.
    const Bytes mixed{1, 10, 5, 3, 0, 4, 4, 4, 0, 0, 2, 2, 9, 9, 5, 2, 7, 7};
    EXPECT_EQ(decode(15, 1, 8, 2, mixed, &status),
              (Bytes{10, 15, 5, 14, 9, 14, 2, 2, 9, 5, 16, 12}));
    // Average with left and above 255 adds 255 (no wrap before halving); Paeth with left 255,
    // above 255 and upper left 0 takes the left byte.
    EXPECT_EQ(decode(13, 1, 8, 2, Bytes{0, 255, 255, 3, 128, 5}, &status),
              (Bytes{255, 255, 255, 4}));
    EXPECT_EQ(decode(14, 1, 8, 2, Bytes{0, 0, 255, 4, 255, 1}, &status), (Bytes{0, 255, 255, 0}));
    // A short last row keeps what the row before left; a trailing filter byte adds no row.
    EXPECT_EQ(decode(12, 1, 8, 3, Bytes{0, 1, 2, 3, 2, 1, 2}, &status), (Bytes{1, 2, 3, 2, 4, 6}));
    EXPECT_EQ(decode(12, 1, 8, 2, Bytes{0, 1, 2, 2}, &status), (Bytes{1, 2}));
    // TIFF predictor 2 with 3 colours: each byte adds the byte one pixel to the left.
    EXPECT_EQ(decode(2, 3, 8, 2, Bytes{1, 2, 3, 1, 1, 1}, &status), (Bytes{1, 2, 3, 2, 3, 4}));
    EXPECT_TRUE(decode(2, 1, 16, 2, Bytes{1, 2, 3, 4}, &status).empty());
    EXPECT_EQ(status, 99);
    EXPECT_TRUE(decode(2, 1, 16, 2, Bytes{}, &status).empty());
    EXPECT_EQ(status, 0);
    // Parameters that give no row, or rows longer than the data, are refused.
    for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{1} << 40, INT64_MAX}) {
        decode(12, 1, 8, bad, up, &status);
        EXPECT_EQ(status, 99) << bad;
        decode(12, bad, 8, 4, up, &status);
        EXPECT_EQ(status, 99) << bad;
        decode(12, 1, bad, 4, up, &status);
        EXPECT_EQ(status, 99) << bad;
    }
    EXPECT_EQ(memoryToHex("\x0a\xff\x00", 3, " "), "0A FF 00 ");
    EXPECT_EQ(memoryToHex("x", 0, " "), "");
}

TEST(PdfStreams, FilterNames) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(tppFilterNames("/FlateDecode"), Names{"FlateDecode"});
    EXPECT_EQ(tppFilterNames("[/FlateDecode]"), Names{"FlateDecode"});
    EXPECT_EQ(tppFilterNames("[ /FlateDecode ]"), Names{"FlateDecode"});
    EXPECT_EQ(tppFilterNames("[/FlateDecode/FlateDecode]"), (Names{"FlateDecode", "FlateDecode"}));
    EXPECT_EQ(tppFilterNames("[/A85\n/LZWDecode]"), (Names{"A85", "LZWDecode"}));
    EXPECT_EQ(tppFilterNames(""), Names{});
}

// An object-stream container dictionary (state 17) read with its stream; the decoded bytes land
// in the entry of the object key.
struct StreamDict {
    LexerDoc d;
    int status;
    StreamDict(const std::string& dict, const std::string& payload)
        : d(dict + "\nstream\n" + payload) {
        d.doc.parseState = kStateObjectStream;
        d.doc.objectKey = "7_0";
        status = tpp_parseDictionary(&d.doc, "ObjStm");
    }
    std::string data() {
        const TPPXrefEntry& e = d.doc.xrefMap["7_0"];
        return e.data == nullptr ? std::string()
                                 : std::string(reinterpret_cast<char*>(e.data), e.dataLength);
    }
};

TEST(PdfStreams, FilterStep) {
    const std::string raw = "10 0 11 15 12 31";
    const std::string z = zipped(raw);
    const std::string len = std::to_string(z.size());
    StreamDict flate("<< /Length " + len + " /First 42 /Filter /FlateDecode >>", z);
    ASSERT_EQ(flate.status, 0);
    EXPECT_EQ(flate.data(), raw);
    EXPECT_EQ(flate.d.doc.xrefMap["7_0"].dataOffset, 42);
    EXPECT_EQ(flate.d.doc.xrefMap["7_0"].ownsData, 1);
    StreamDict spaced("<< /Length " + len + " /Filter [ /FlateDecode ] >>", z);
    ASSERT_EQ(spaced.status, 0);
    EXPECT_EQ(spaced.data(), raw);
    const std::string zz = zipped(z);
    StreamDict twice(
        "<< /Length " + std::to_string(zz.size()) + " /Filter [/FlateDecode /FlateDecode] >>", zz);
    ASSERT_EQ(twice.status, 0);
    EXPECT_EQ(twice.data(), raw);
    // Unfiltered data belongs to the entry, not to the next stream read.
    StreamDict plain("<< /Length 5 >>", "ABCDE");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.data(), "ABCDE");
    EXPECT_EQ(plain.d.doc.streamData, nullptr);
    StreamDict lzw("<< /Length 5 /Filter /LZWDecode >>", "ABCDE");
    EXPECT_EQ(lzw.status, 99);
    EXPECT_EQ(lzw.d.doc.xrefMap["7_0"].data, nullptr);
    StreamDict broken("<< /Length 5 /Filter /FlateDecode >>", "ABCDE");
    EXPECT_EQ(broken.status, 99);
    StreamDict other("<< /Length 5 >>\nendobj", "");
    EXPECT_EQ(other.status, 0);
    // PNG Up with 5 columns, an ignored parameter, and a parameter on its own line.
    const std::string rows = std::string("\x02\x01\x02\x03\x04\x05\x02\x01\x01\x01\x01\x01", 12);
    StreamDict predicted("<< /Length 12 /DecodeParms << /Columns\n5 /Predictor 12 /Other 3 >> >>",
                         rows);
    ASSERT_EQ(predicted.status, 0);
    EXPECT_EQ(predicted.data(), std::string("\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06", 10));
    // A decompression bomb stops at the document's limit.
    const std::string bomb = zipped(std::string(4 << 20, 'a'));
    LexerDoc big("<< /Length " + std::to_string(bomb.size()) +
                 " /Filter /FlateDecode >>\nstream\n" + bomb);
    big.doc.parseState = kStateObjectStream;
    big.doc.objectKey = "7_0";
    big.doc.streamLimit = 1 << 20;
    EXPECT_EQ(tpp_parseDictionary(&big.doc, "ObjStm"), 68);
}

TEST(PdfStreams, CrossReferenceEntries) {
    LexerDoc d("");
    // /W [1 4 2]: an offset entry and an object-stream entry.
    const Bytes data{1, 0, 0, 1, 0xA0, 0, 0, 2, 0, 0, 0, 7, 0, 3, 1, 0x80, 0, 0, 0, 0, 1};
    ASSERT_EQ(tpp_ParseXrefStream(&d.doc, data.data(), 21, "5 3", 1, 4, 2), 0);
    EXPECT_EQ(d.doc.xrefMap.at("5_0").offset, 416);
    EXPECT_EQ(d.doc.xrefMap.at("6_0").streamNumber, 7);
    EXPECT_EQ(d.doc.xrefMap.at("6_0").streamIndex, 3);
    EXPECT_EQ(d.doc.xrefMap.at("7_1").offset, 2147483648);
    EXPECT_EQ(d.doc.highestObjectNumber, 7);
    // /Index [3 2 10 1] records 3, 4 and 10; a first count of 0 ends the walk.
    LexerDoc idx("");
    const Bytes three{1, 9, 0, 1, 8, 0, 1, 7, 0};
    ASSERT_EQ(tpp_ParseXrefStream(&idx.doc, three.data(), 9, " 3 2 10 1 ", 1, 1, 1), 0);
    EXPECT_EQ(idx.doc.xrefMap.size(), 3u);
    EXPECT_EQ(idx.doc.xrefMap.at("10_0").offset, 7);
    LexerDoc none("");
    ASSERT_EQ(tpp_ParseXrefStream(&none.doc, three.data(), 9, "0 0 5 2", 1, 1, 1), 0);
    EXPECT_TRUE(none.doc.xrefMap.empty());
    // Type 0 and unknown types record nothing; a missing type field means type 1.
    LexerDoc types("");
    const Bytes typed{0, 5, 0, 3, 5, 0};
    ASSERT_EQ(tpp_ParseXrefStream(&types.doc, typed.data(), 6, "0 2", 1, 1, 1), 0);
    EXPECT_TRUE(types.doc.xrefMap.empty());
    EXPECT_EQ(types.doc.highestObjectNumber, 1);
    LexerDoc implicit("");
    ASSERT_EQ(tpp_ParseXrefStream(&implicit.doc, typed.data(), 6, "0 3", 0, 2, 0), 0);
    EXPECT_EQ(implicit.doc.xrefMap.at("2_0").offset, 0x0500);
    // More entries promised than the data holds: the walk ends at the data's end.
    LexerDoc shortData("");
    ASSERT_EQ(tpp_ParseXrefStream(&shortData.doc, three.data(), 9, "0 1000000", 1, 1, 1), 0);
    EXPECT_EQ(shortData.doc.xrefMap.size(), 3u);
    LexerDoc huge("");
    EXPECT_EQ(tpp_ParseXrefStream(&huge.doc, three.data(), 9, "0 1099511627776", 1, 1, 1), 99);
    EXPECT_EQ(tpp_ParseXrefStream(&huge.doc, nullptr, 0, "0 1", 1, 1, 1), 64);
    EXPECT_EQ(tpp_readIntBE(data.data() + 15, 4), 2147483648);
    EXPECT_EQ(tpp_readIntBE(data.data(), 0), 0);
}

}  // namespace
}  // namespace kv
