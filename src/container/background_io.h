// Reading ahead and writing behind on threads of their own, so that whoever looks at the bytes in
// between (hashing them, say) waits for neither.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace kv {

// Writes buffers to files. The buffers come from a small pool: `take` waits until one has been
// written. A failed write is remembered; the writes after it are dropped (the closes still
// happen) and `drain` answers false.
class BackgroundWriter {
  public:
    BackgroundWriter(size_t bufferSize, size_t buffers);
    ~BackgroundWriter();  // after the writes handed over
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    size_t bufferSize() const { return bufferSize_; }
    // False when the system refused the writer's thread: nothing may be handed to it then.
    bool started() const { return started_; }

    // A buffer of bufferSize() bytes to fill, then to hand back through write() or giveBack().
    unsigned char* take();
    // Queues `size` bytes of `buffer` for `fd`, which must stay open until its writes are done:
    // until drain() returns, or handed over to closeAfter().
    void write(int fd, unsigned char* buffer, size_t size);
    // Closes `fd` after the writes queued for it; a failed close counts as a failed write.
    void closeAfter(rt::UniqueFd fd);
    void giveBack(unsigned char* buffer);
    // Waits until every write handed over is done; false when one of them failed.
    bool drain();

  private:
    struct Job {
        int fd;
        unsigned char* buffer;  // null: close `fd`
        size_t size;
    };
    void work();

    const size_t bufferSize_;
    std::vector<std::unique_ptr<unsigned char[]>> storage_;
    std::mutex lock_;
    std::condition_variable jobReady_;
    std::condition_variable bufferFree_;
    std::deque<Job> jobs_;
    std::vector<unsigned char*> free_;
    size_t writing_ = 0;  // jobs taken off the queue and not done yet
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
    bool started_ = false;
};

// Reads segments of `lengths` bytes, one after the other, from `fd` into buffers taken from
// `writer`; a piece never spans two segments. Each piece goes on to `writer` or back to it.
class ReadAhead {
  public:
    struct Piece {
        unsigned char* data = nullptr;
        size_t size = 0;
    };
    ReadAhead(int fd, BackgroundWriter& writer, std::vector<int64_t> lengths);
    ~ReadAhead();  // stops reading; the pieces not taken go back to the writer
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False when the system refused the reader's thread; next() then gives nothing and failed()
    // is true.
    bool started() const { return started_; }

    // The next piece; false after the last one, or when the file could not be read or ended
    // early (failed() then).
    bool next(Piece* piece);
    bool failed();

  private:
    void work();

    const int fd_;
    BackgroundWriter& writer_;
    const std::vector<int64_t> lengths_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Piece> pieces_;
    bool done_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace kv
