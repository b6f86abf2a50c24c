#include "foundation/zlib_binding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "platform/dynlib.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// Test data is made with the system's zlib, opened on its own so that the binding under test
// keeps its own count of opens.
class Deflater {
  public:
    Deflater() {
        lib_ = rt::openLibrary("libz.so.1");
        compress2_ = reinterpret_cast<decltype(compress2_)>(rt::findSymbol(lib_, "compress2"));
        init_ = reinterpret_cast<decltype(init_)>(rt::findSymbol(lib_, "deflateInit2_"));
        deflate_ = reinterpret_cast<decltype(deflate_)>(rt::findSymbol(lib_, "deflate"));
        end_ = reinterpret_cast<decltype(end_)>(rt::findSymbol(lib_, "deflateEnd"));
    }
    bool ready() const { return compress2_ && init_ && deflate_ && end_; }

    // compress(): a zlib stream with header and Adler-32 trailer.
    std::string compress(const std::string& data) const {
        std::string out(data.size() + data.size() / 100 + 64, '\0');
        uLongf size = out.size();
        if (compress2_(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(data.data()), data.size(),
                       Z_DEFAULT_COMPRESSION) != Z_OK)
            return {};
        out.resize(size);
        return out;
    }

    // `zeros` zero bytes fed in 1 MiB pieces; windowBits 15 zlib, -15 raw deflate, 31 gzip.
    std::string deflateZeros(uint64_t zeros, int windowBits) const {
        z_stream zs{};
        if (init_(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY,
                  ZLIB_VERSION, sizeof(z_stream)) != Z_OK)
            return {};
        const std::vector<unsigned char> piece(1 << 20, 0);
        std::string out;
        std::vector<unsigned char> buf(1 << 16);
        for (uint64_t left = zeros;;) {
            const uint64_t n = std::min<uint64_t>(left, piece.size());
            left -= n;
            zs.next_in = const_cast<unsigned char*>(piece.data());
            zs.avail_in = static_cast<uInt>(n);
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            do {
                zs.next_out = buf.data();
                zs.avail_out = static_cast<uInt>(buf.size());
                rc = deflate_(&zs, flush);
                out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
            } while (zs.avail_out == 0);
            if (rc == Z_STREAM_END) break;
        }
        end_(&zs);
        return out;
    }

  private:
    void* lib_ = nullptr;
    int (*compress2_)(Bytef*, uLongf*, const Bytef*, uLong, int) = nullptr;
    int (*init_)(z_streamp, int, int, int, int, int, const char*, int) = nullptr;
    int (*deflate_)(z_streamp, int) = nullptr;
    int (*end_)(z_streamp) = nullptr;
};

struct Decoded {
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
    int64_t length = -1;
    int64_t error = -1;
    std::string text() const {
        return data ? std::string(reinterpret_cast<const char*>(data.get()), length) : "";
    }
};

Decoded decode(const std::string& input, int64_t limit = kFlateDefaultOutputLimit) {
    Decoded d;
    d.data.reset(MiniZip_flateDecode(reinterpret_cast<const unsigned char*>(input.data()),
                                     static_cast<int64_t>(input.size()), &d.length, &d.error,
                                     limit));
    return d;
}

class ZlibBinding : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(zlib.ready()); }
    Deflater zlib;
};

TEST_F(ZlibBinding, InflatesACompressedWord) {
    const Decoded d = decode(zlib.compress("hello"));
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.length, 5);
    EXPECT_EQ(d.text(), "hello");
}

TEST_F(ZlibBinding, IgnoresBytesAfterTheStream) {
    const std::string text = "A line of PDF stream content, repeated. " + std::string(300, 'x');
    const Decoded d = decode(zlib.compress(text) + "\r\n");
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.text(), text);
}

TEST_F(ZlibBinding, RefusesDataThatIsNotACompleteZlibStream) {
    std::string random(4000, '\0');
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919) >> 3);
    const std::string stream = zlib.compress(random);
    const std::string cases[] = {
        stream.substr(0, stream.size() / 2),  // cut in the middle
        stream.substr(0, stream.size() - 2),  // trailer cut short
        zlib.deflateZeros(1000, -15),         // raw deflate, no header
        zlib.deflateZeros(1000, 31),          // gzip member
        "not compressed at all",
    };
    for (const std::string& input : cases) {
        const Decoded d = decode(input);
        EXPECT_EQ(d.error, 99);
        EXPECT_EQ(d.data, nullptr);
        EXPECT_EQ(d.length, 0);
    }
}

TEST_F(ZlibBinding, InflatesAMillionZerosThroughGrowthSteps) {
    const std::string stream = zlib.compress(std::string(1000000, '\0'));
    EXPECT_LT(stream.size(), 1100u);  // about 1000:1, far beyond the first 3x block
    const Decoded d = decode(stream);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.length, 1000000);
    EXPECT_EQ(d.text(), std::string(1000000, '\0'));
}

TEST_F(ZlibBinding, OutputLimitStopsABomb) {
    const std::string bomb = zlib.deflateZeros(uint64_t{300} << 20, 15);  // 300 MiB of zeros
    ASSERT_LT(bomb.size(), 400000u);
    const Decoded d = decode(bomb);  // default limit 256 MiB
    EXPECT_EQ(d.error, 68);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.length, 0);

    const std::string mib = zlib.deflateZeros(1 << 20, 15);
    EXPECT_EQ(decode(mib, (1 << 20) - 1).error, 68);  // one byte too many
    const Decoded exact = decode(mib, 1 << 20);       // exactly the limit
    EXPECT_EQ(exact.error, 0);
    EXPECT_EQ(exact.length, 1 << 20);
}

TEST_F(ZlibBinding, ArgumentsOutsideTheContract) {
    const std::string stream = zlib.compress("hello");
    const auto* in = reinterpret_cast<const unsigned char*>(stream.data());
    int64_t length = -5, error = -5;
    EXPECT_EQ(MiniZip_flateDecode(nullptr, 5, &length, &error), nullptr);
    EXPECT_EQ(MiniZip_flateDecode(in, 0, &length, &error), nullptr);
    EXPECT_EQ(MiniZip_flateDecode(in, -1, &length, &error), nullptr);
    EXPECT_EQ(MiniZip_flateDecode(in, 5, nullptr, &error), nullptr);
    EXPECT_EQ(MiniZip_flateDecode(in, 5, &length, nullptr), nullptr);
    EXPECT_EQ(length, -5);  // nothing written
    EXPECT_EQ(error, -5);
    // Beyond zlib's 32-bit counts: refused before a byte is read.
    EXPECT_EQ(MiniZip_flateDecode(in, int64_t{1} << 32, &length, &error), nullptr);
    EXPECT_EQ(error, 99);
    EXPECT_EQ(length, 0);
}

TEST_F(ZlibBinding, ThreadsDecodeTogether) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    const std::string text(100000, 'k');
    const std::string stream = zlib.compress(text);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) ok[t] += decode(stream).text() == text;
        });
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 20);
    EXPECT_EQ(zlibOpenCount(), 1);
}

// The load is process-wide, so the first-load cases run in a fresh process each.
class ZlibFirstLoad : public ZlibBinding {
  protected:
    void SetUp() override {
        ZlibBinding::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Child bodies: each exits 0 when every check held.
[[noreturn]] void firstLoadFromTwoThreads(const std::string& stream) {
    std::vector<std::thread> threads;
    int good = 0;
    std::mutex m;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            const bool ok = decode(stream).text() == "hello";
            std::lock_guard<std::mutex> lock(m);
            good += ok;
        });
    }
    for (auto& th : threads) th.join();
    good += decode(stream).text() == "hello";  // a second decode in a row
    std::exit(good == 3 && zlibOpenCount() == 1 ? 0 : 1);
}

[[noreturn]] void firstLoadWithoutZlib(const std::string& stream) {
    kvtest::TempDir dir;
    SetLogFilePath(dir.file("z.log"));
    SetLogLevel(1);
    setZlibLibraryName("libz-missing.so.9");
    int64_t length = -5;
    int64_t error = -5;
    const auto* in = reinterpret_cast<const unsigned char*>(stream.data());
    const bool refused = MiniZip_flateDecode(in, 5, &length, &error) == nullptr && error == 99 &&
                         length == -5 && loadZlib() == 0;
    const std::string log = kvtest::readFile(dir.file("z.log"));
    const bool logged =
        log.find("CRIT: loadZlib(zlib_include:129): Can not open libz-missing.so.9") !=
        std::string::npos;
    setZlibLibraryName("libz.so.1");  // a failed load is tried again
    const bool recovered = decode(stream).text() == "hello" && zlibOpenCount() == 3;
    std::exit(refused && logged && recovered ? 0 : 1);
}

TEST_F(ZlibFirstLoad, TwoThreadsArrivingTogetherOpenZlibOnce) {
    const std::string stream = zlib.compress("hello");
    EXPECT_EXIT(firstLoadFromTwoThreads(stream), ::testing::ExitedWithCode(0), "");
}

TEST_F(ZlibFirstLoad, MissingLibraryGives99AndIsTriedAgain) {
    const std::string stream = zlib.compress("hello");
    EXPECT_EXIT(firstLoadWithoutZlib(stream), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv
