// A FIFO's reader on a thread of its own, which takes what one writer writes until it closes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace kvtest {

// Everything a reader of a FIFO gets until its writer closes it; it then ends, as `cat` would.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] {
              // Waits for the writer's bytes, however long it takes to come.
              const int flags = ::fcntl(fd_, F_GETFL);
              ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
              char buffer[65536];
              bool writerCame = false;
              for (;;) {
                  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                  if (n > 0) {
                      writerCame = true;
                      got_.append(buffer, static_cast<size_t>(n));
                  } else if (n == 0 && (writerCame || stop_)) {
                      break;
                  } else if (n == 0) {
                      std::this_thread::yield();
                  }
              }
              // Gone once the writer's bytes ended: a writer that opens the FIFO again finds
              // no reader, as with a reader that took its input and ended.
              if (writerCame) {
                  ::close(fd_);
                  fd_ = -1;
              }
          }) {}
    ~FifoReader() { take(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // What came, once the writer closed (or, when none came, now).
    std::string take() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return got_;
    }

  private:
    int fd_;
    std::string got_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kvtest
