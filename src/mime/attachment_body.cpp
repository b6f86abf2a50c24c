/*
 * Delivers an attachment as Base64 text in CRLF-ended lines, produced piece by piece while it is
 * read. The source is either a file descriptor or a private copy in memory; read hands out staged
 * text and calls refill for the next chunk when that runs out. encodedLength gives the total in
 * advance and must follow the same line layout as refill.
 */
#include "mime/attachment_body.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace kv {
namespace {

constexpr int64_t kLineData = 54;  // data bytes per 72-character line
constexpr int64_t kLineChars = 72;
// 54 is a multiple of 3, so padding can occur only in the last line; a full chunk of 55296 bytes
// becomes 1024 lines.
constexpr int64_t kChunkData = kLineData * 1024;  // data bytes encoded per refill

}  // namespace

AttachmentBody::AttachmentBody(int fd, std::unique_ptr<char[]> memory, int64_t size)
    : fd_(fd), memory_(std::move(memory)), size_(size) {}

AttachmentBody::~AttachmentBody() = default;

std::unique_ptr<AttachmentBody> AttachmentBody::fromFile(int fd, int64_t size) {
    return std::unique_ptr<AttachmentBody>(new AttachmentBody(fd, nullptr, size));
}

std::unique_ptr<AttachmentBody> AttachmentBody::fromMemory(const void* data, int64_t size) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[std::max<int64_t>(size, 1)]);
    if (!copy) return nullptr;
    if (size > 0) std::memcpy(copy.get(), data, static_cast<size_t>(size));
    return std::unique_ptr<AttachmentBody>(new AttachmentBody(-1, std::move(copy), size));
}

// For 100 bytes: 34 groups give 136 characters on 2 lines, so 136 + 4 = 140. Size 0 gives 0.
int64_t AttachmentBody::encodedLength(int64_t size) {
    const int64_t chars = (size + 2) / 3 * 4;
    return chars + 2 * ((chars + kLineChars - 1) / kLineChars);
}

// Encodes the next chunk of whole lines (the last chunk may end in a short, padded line).
bool AttachmentBody::refill() {
    const int64_t take = std::min(kChunkData, size_ - consumed_);
    std::string_view data;
    if (memory_) {
        data = std::string_view(memory_.get() + consumed_, static_cast<size_t>(take));
    } else {
        raw_.resize(static_cast<size_t>(take));
        size_t got = 0;
        while (got < raw_.size()) {
            // An explicit offset leaves the descriptor's own file position unused and unchanged.
            const ssize_t n = ::pread(fd_.get(), raw_.data() + got, raw_.size() - got,
                                      static_cast<off_t>(consumed_ + static_cast<int64_t>(got)));
            if (n < 0 && errno == EINTR) continue;
            // End of file here means the source is shorter than the promised size, which counts as
            // failure; consumed_ has not moved yet.
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        data = raw_;
    }
    // OpenSSL's block encoder writes each line straight into the buffer handed out.
    const size_t lines = (data.size() + kLineData - 1) / kLineData;
    staged_.resize(lines * (kLineChars + 2));
    auto* out = reinterpret_cast<unsigned char*>(staged_.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    size_t written = 0;
    for (size_t pos = 0; pos < data.size(); pos += kLineData) {
        const int n = static_cast<int>(std::min<size_t>(kLineData, data.size() - pos));
        // EVP_EncodeBlock also writes a terminating zero that its count omits; the CR overwrites
        // it, and the two spare bytes per line leave room for it.
        written += static_cast<size_t>(EVP_EncodeBlock(out + written, in + pos, n));
        out[written++] = '\r';
        out[written++] = '\n';
    }
    staged_.resize(written);
    stagedPos_ = 0;
    consumed_ += take;
    if (consumed_ == size_) {  // nothing more to come: let go of the source at once
        memory_.reset();
        std::string().swap(raw_);
    }
    return true;
}

// Returns fewer than n bytes only at the end of the text, and 0 once all is delivered. A failed
// refill gives -1 even if some bytes were already copied.
int64_t AttachmentBody::read(char* destination, int64_t n) {
    int64_t copied = 0;
    while (copied < n) {
        if (stagedPos_ == staged_.size()) {
            if (consumed_ == size_) break;
            if (!refill()) return -1;
        }
        const size_t count = std::min(staged_.size() - stagedPos_, static_cast<size_t>(n - copied));
        std::memcpy(destination + copied, staged_.data() + stagedPos_, count);
        stagedPos_ += count;
        copied += static_cast<int64_t>(count);
    }
    return copied;
}

}  // namespace kv
