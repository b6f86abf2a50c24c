// Writes buffers to files on a thread of its own, so that whoever fills the next buffer (reading
// and hashing it, say) does not wait for the write of this one. The buffers come from a small
// pool: `take` waits until one has been written. A failed write is remembered; the writes after
// it are dropped and `drain` answers false.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class BackgroundWriter {
  public:
    BackgroundWriter(size_t bufferSize, size_t buffers);
    ~BackgroundWriter();  // after the writes handed over
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    size_t bufferSize() const { return bufferSize_; }

    // A buffer of bufferSize() bytes to fill, then to hand back through write() or giveBack().
    unsigned char* take();
    // Queues `size` bytes of `buffer` for `fd`, which must stay open until drain() returns.
    void write(int fd, unsigned char* buffer, size_t size);
    void giveBack(unsigned char* buffer);
    // Waits until every write handed over is done; false when one of them failed.
    bool drain();

  private:
    struct Job {
        int fd;
        unsigned char* buffer;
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
};

}  // namespace kv
