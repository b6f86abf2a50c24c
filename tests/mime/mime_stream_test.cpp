/*
 * Streams built messages through mimeWrite and checks what each call delivers. A message is a row
 * of blocks, the header, one block for each attachment and the footer, and a call stops at the end
 * of the current block even if the buffer has room. The MimeObject keeps the position between
 * calls, so the caller repeats the call until it returns 0 for the end or -1 for a failure. The
 * tests also cover progress reports, the freeing of delivered blocks, a file that changes during
 * sending and the memory used for a large one.
 */
#include "mime/mime_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "mime_test_support.h"

namespace {

using kvtest::streamAll;

class MimeStream : public kvtest::MimeEnvironment {
  protected:
    // The smallest useful message: plain body, no attachment unless a file list is passed. Tests
    // add memory attachments to the result.
    kv::MailMessage message(const std::string& files = "") {
        kv::MailMessage m;
        m.fromAddress = "a@example.org";
        m.to = "b@example.org";
        m.subject = "s";
        m.body = "body";
        m.files = files;
        return m;
    }
};

// Lists the block lengths in the order of delivery, so an index into the result follows the
// stream.
std::vector<int64_t> blockLengths(const kv::MimeObject& mime) {
    std::vector<int64_t> lengths{mime.header.length};
    for (const kv::MimePart& p : mime.parts) lengths.push_back(p.length);
    lengths.push_back(mime.footer.length);
    return lengths;
}

TEST_F(MimeStream, AnyChunkSizeGivesTheSameBytesAndNeverSpansTwoBlocks) {
    // 110597 bytes: 2048 full Base64 lines of 54 bytes and a rest of 5, so the last line is short
    // and padded. The generator has a fixed seed, which gives the same data in each run.
    std::string big(54 * 1024 * 2 + 5, '\0');
    std::mt19937 rng(5);
    for (char& c : big) c = static_cast<char>(rng());
    const std::string path = dir_.file("big.bin");
    kvtest::writeFile(path, big);
    const std::string small(1000, 'z');
    auto build = [&] {
        // Installs a fresh counter for each build. The generated values then repeat, and messages
        // built separately can be compared byte for byte.
        kv::setMimeRandomSource([n = uint64_t{0}](uint64_t bound) mutable { return n++ % bound; });
        kv::MailMessage m = message(path);
        m.attachments.push_back({"", 0, 0, "empty", "text/plain"});
        m.attachments.push_back({small.data(), 0, 1000, "small", "text/plain"});
        auto mime = kv::mimeCreate(m);
        EXPECT_TRUE(mime);
        return mime;
    };
    auto whole = build();
    const std::vector<int64_t> lengths = blockLengths(*whole);
    int64_t total = 0;
    for (int64_t l : lengths) total += l;
    EXPECT_EQ(whole->totalSize, total);
    const std::string reference = streamAll(*whole, int64_t{1} << 30);
    ASSERT_EQ(static_cast<int64_t>(reference.size()), total);
    // The sizes 72 and 74 are a Base64 line without and with its line end. The small ones split
    // lines and line ends at every possible place, and the largest exceeds each block.
    for (int64_t chunk : {int64_t{1}, int64_t{7}, int64_t{72}, int64_t{74}, int64_t{4096},
                          int64_t{65536}, int64_t{1} << 30}) {
        auto mime = build();
        std::string out;
        // The buffer stops at 1 MB, so the largest chunk size does not allocate a gigabyte. The
        // call below passes the smaller of the two sizes.
        std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(chunk, 1 << 20)));
        size_t block = 0;
        int64_t inBlock = 0;
        for (int64_t n; (n = kv::mimeWrite(buf.data(), std::min<int64_t>(chunk, buf.size()),
                                           mime.get())) > 0;) {
            out.append(buf.data(), static_cast<size_t>(n));
            inBlock += n;
            // Stops the test before the index runs past the list if more bytes arrive than the
            // blocks hold.
            ASSERT_LT(block, lengths.size());
            ASSERT_LE(inBlock, lengths[block]) << "a chunk crossed into the next block";
            // Moves on only when the block is delivered exactly, which is what makes the check
            // above notice a chunk that spans two blocks.
            if (inBlock == lengths[block]) ++block, inBlock = 0;
        }
        // Compares inside EXPECT_TRUE so that a failure prints the chunk size and not two long
        // binary strings.
        EXPECT_TRUE(out == reference) << "chunk " << chunk;
        EXPECT_EQ(mime->state, 3);
        EXPECT_EQ(mime->transmitted, total);
        EXPECT_EQ(kv::mimeWrite(buf.data(), 10, mime.get()), 0);
    }
    // Each part holds the Base64 of its bytes, 72 characters a line.
    EXPECT_NE(reference.find(" size=1000\r\n\r\n" + kv::base64Encode(std::string(54, 'z')) +
                             "\r\n" + kv::base64Encode(std::string(54, 'z')) + "\r\n"),
              std::string::npos);
    EXPECT_NE(reference.find(" size=0\r\n\r\n\r\n--"), std::string::npos);
}

TEST_F(MimeStream, BlocksAreFreedAsTheyAreDelivered) {
    const std::string path = dir_.file("f.txt");
    kvtest::writeFile(path, "file content");
    kv::MailMessage m = message(path);
    auto mime = kv::mimeCreate(m);
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->parts.size(), 1u);
    // 64 KB is more than any block of this small message, so each call returns exactly one whole
    // block.
    std::vector<char> buf(1 << 16);
    EXPECT_EQ(kv::mimeWrite(buf.data(), 1 << 16, mime.get()), mime->header.length);
    // The buffer is released with the last byte of its block, while the length stays readable. The
    // next block is untouched until its turn.
    EXPECT_EQ(mime->header.buffer, nullptr);
    EXPECT_NE(mime->parts[0].buffer, nullptr);
    EXPECT_EQ(kv::mimeWrite(buf.data(), 1 << 16, mime.get()), mime->parts[0].length);
    EXPECT_EQ(mime->parts[0].buffer, nullptr);
    EXPECT_EQ(mime->parts[0].body, nullptr);  // the file is closed too
    EXPECT_EQ(kv::mimeWrite(buf.data(), 1 << 16, mime.get()), mime->footer.length);
    EXPECT_EQ(mime->footer.buffer, nullptr);
    EXPECT_EQ(kv::mimeWrite(buf.data(), 1 << 16, mime.get()), 0);
}

TEST_F(MimeStream, WithoutAttachmentsTheFooterFollowsTheHeader) {
    kv::MailMessage m = message();
    auto mime = kv::mimeCreate(m);
    ASSERT_TRUE(mime);
    const int64_t header = mime->header.length;
    std::vector<char> buf(static_cast<size_t>(header));
    EXPECT_EQ(kv::mimeWrite(buf.data(), header - 1, mime.get()), header - 1);
    // One byte is left in the header. The call returns just that byte although the footer would
    // partly fit.
    EXPECT_EQ(kv::mimeWrite(buf.data(), header, mime.get()), 1);
    EXPECT_EQ(kv::mimeWrite(buf.data(), header, mime.get()), mime->footer.length);
    // The line end before the boundary belongs to the footer, so the header block does not bring
    // it.
    EXPECT_EQ(std::string(buf.data(), 4), "\r\n--");
    EXPECT_EQ(kv::mimeWrite(buf.data(), header, mime.get()), 0);
}

TEST_F(MimeStream, NonPositiveMaxBytesChangesNothing) {
    kv::MailMessage m = message();
    auto mime = kv::mimeCreate(m);
    char c;
    EXPECT_EQ(kv::mimeWrite(&c, 0, mime.get()), 0);
    EXPECT_EQ(kv::mimeWrite(&c, -5, mime.get()), 0);
    EXPECT_EQ(mime->state, 0);
    EXPECT_EQ(mime->offset, 0);
    EXPECT_EQ(mime->transmitted, 0);
    // Without an object there is nothing to deliver, and the result is the same 0 as at the end.
    EXPECT_EQ(kv::mimeWrite(&c, 1, nullptr), 0);
}

TEST(MimeProgress, PercentageRoundedAndCapped) {
    std::vector<int> seen;
    kv::MimeProgressCallback cb = [&](int p) { seen.push_back(p); };
    kv::mimeProgress(cb, 1000, 333);
    kv::mimeProgress(cb, 1000, 335);
    kv::mimeProgress(cb, 1000, 1000);
    kv::mimeProgress(cb, 1000, 1500);
    kv::mimeProgress(cb, 0, 10);
    kv::mimeProgress(nullptr, 1000, 10);
    // 33.3 is rounded down and 33.5 up to 34, and 150 is capped at 100. A total of 0 gives no
    // report, as there is no percentage to work out, and an empty callback is skipped.
    EXPECT_EQ(seen, (std::vector<int>{33, 34, 100, 100}));
}

TEST_F(MimeStream, ProgressRisesToOneHundredAndStops) {
    kv::MailMessage m = message();
    std::string data(30000, 'd');
    m.attachments.push_back({data.data(), 0, 30000, "d.txt", "text/plain"});
    auto mime = kv::mimeCreate(m);
    std::vector<int> seen;
    mime->progressCallback = [&](int p) { seen.push_back(p); };
    streamAll(*mime, 1000);
    // 30000 bytes become 41112 characters of Base64 with line ends. At 1000 a call that takes at
    // least 42 calls, well above the limit of 30.
    ASSERT_GT(seen.size(), 30u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    const size_t calls = seen.size();
    char c;
    EXPECT_EQ(kv::mimeWrite(&c, 1, mime.get()), 0);
    // The extra call after the end returns 0 and must not report 100 a second time.
    EXPECT_EQ(seen.size(), calls);
}

TEST_F(MimeStream, MemoryAttachmentIsCopiedAtCreation) {
    kv::MailMessage m = message();
    std::string data = "original";
    m.attachments.push_back({data.data(), 0, 8, "o.txt", "text/plain"});
    auto mime = kv::mimeCreate(m);
    // Overwrites the caller's bytes after creation but before the first mimeWrite, so a stream
    // that still read from the caller would send the new text.
    data = "CHANGED!";
    EXPECT_NE(streamAll(*mime).find(kv::base64Encode("original")), std::string::npos);
}

TEST_F(MimeStream, FileThatShrinksAfterCreationAbortsTheStream) {
    const std::string path = dir_.file("shrinks.bin");
    kvtest::writeFile(path, std::string(100000, 'x'));
    kv::MailMessage m = message(path);
    auto mime = kv::mimeCreate(m);
    ASSERT_TRUE(mime);
    // The length of 100000 bytes went into the message at creation. The missing bytes can no
    // longer be supplied, so the stream has to fail; ending early would look like a complete mail.
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    std::vector<char> buf(4096);
    int64_t n;
    while ((n = kv::mimeWrite(buf.data(), 4096, mime.get())) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(kv::mimeWrite(buf.data(), 4096, mime.get()), -1);  // stays failed, never "done"
}

// Returns the 32 raw digest bytes, not hex text. Comparing digests avoids collecting the whole
// streamed message.
std::string sha256(const std::string& data) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

// A 25 MB file streams in 64 KB chunks; the lines are its Base64, and (outside sanitizer builds,
// whose allocator keeps freed memory) building and streaming it grows the process by far less
// than the attachment's size.
TEST_F(MimeStream, LargeFileStreamsInChunks) {
    const size_t size = 25 * 1024 * 1024;
    std::string data(size, '\0');
    std::mt19937_64 rng(11);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    const std::string path = dir_.file("large.bin");
    kvtest::writeFile(path, data);
    std::string lines;
    const std::string b64 = kv::base64Encode(data);
    for (size_t p = 0; p < b64.size(); p += 72) lines += b64.substr(p, 72) + "\r\n";
    const std::string expected = sha256(lines);
    // Swapping with an empty string really gives the memory back; clear() may keep the capacity.
    std::string().swap(data);
    std::string().swap(lines);

    kv::MailMessage m = message(path);
    auto mime = kv::mimeCreate(m);
    ASSERT_TRUE(mime);
    int progressCalls = 0;
    mime->progressCallback = [&](int) { ++progressCalls; };
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(65536);
    int64_t n, delivered = 0;
    // Offset in the stream at which the Base64 starts: the message header plus the attachment's
    // own head.
    const int64_t head = mime->header.length + mime->parts[0].bufferLength;
    while ((n = kv::mimeWrite(buf.data(), 65536, mime.get())) > 0) {
        // Hash only the Base64 lines: the bytes after the part's head up to the footer.
        const int64_t from = std::max<int64_t>(0, head - delivered);
        // Both limits are positions inside this chunk. With head at 1200 and a header block of
        // 900, the first chunk gives from 1200 and to 900, so nothing is hashed. The second starts
        // hashing at 300, later ones at 0. In the footer the upper limit is 0 or less, and it is
        // skipped.
        const int64_t to = std::min<int64_t>(n, mime->totalSize - mime->footer.length - delivered);
        if (to > from) EVP_DigestUpdate(ctx, buf.data() + from, static_cast<size_t>(to - from));
        delivered += n;
    }
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(md), len), expected);
    // The attachment alone is about 35.9 million bytes encoded, so chunks of 65536 need at least
    // 549 calls.
    EXPECT_GT(progressCalls, 500);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memory growth is measured in builds without AddressSanitizer";
#else
    // Measures in a child process, away from the memory the parent still uses for the comparison.
    // ru_maxrss is a peak value, in kilobytes on Linux.
    const pid_t child = fork();
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        kv::MailMessage again = message(path);
        auto mime2 = kv::mimeCreate(again);
        std::vector<char> chunk(65536);
        while (mime2 && kv::mimeWrite(chunk.data(), 65536, mime2.get()) > 0) {
        }
        getrusage(RUSAGE_SELF, &after);
        const long grownKb = after.ru_maxrss - before.ru_maxrss;
        // The exit status carries the result to the parent. _exit skips the normal shutdown, so
        // the child does not flush test output inherited from the parent.
        _exit(grownKb < 4 * 1024 ? 0 : 1);  // below 4 MB for a 25 MB attachment
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Asking for a normal exit first means that a child killed by a signal fails the test too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "memory grew too much";
#endif
}

}  // namespace
