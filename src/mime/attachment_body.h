// The Base64 lines of one attachment (72 characters and CR LF each, the last line shorter), made
// piece by piece while the part is delivered, from an open file or from a copy of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace kv {

class AttachmentBody {
  public:
    // Takes ownership of the descriptor; `size` bytes are read from its start.
    static std::unique_ptr<AttachmentBody> fromFile(int fd, int64_t size);
    // Copies the bytes; null when the memory cannot be had.
    static std::unique_ptr<AttachmentBody> fromMemory(const void* data, int64_t size);

    ~AttachmentBody();
    AttachmentBody(const AttachmentBody&) = delete;
    AttachmentBody& operator=(const AttachmentBody&) = delete;

    // Bytes of the Base64 lines for `size` bytes of data (0 for 0 bytes).
    static int64_t encodedLength(int64_t size);

    // Copies up to `n` next bytes of the lines to `destination`; returns the count, 0 at the end,
    // -1 when the file cannot be read to its recorded size (it shrank, or a read failed).
    int64_t read(char* destination, int64_t n);

  private:
    AttachmentBody(int fd, std::unique_ptr<char[]> memory, int64_t size);
    bool refill();

    rt::UniqueFd fd_;
    std::unique_ptr<char[]> memory_;
    int64_t size_ = 0;
    int64_t consumed_ = 0;  // data bytes encoded so far
    std::string staged_;    // encoded lines not yet handed out
    size_t stagedPos_ = 0;
    std::string raw_;  // read buffer for files
};

}  // namespace kv
