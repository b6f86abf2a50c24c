// A FIFO whose opening for reading is noticed: code that must never read one (it would wait there
// for a writer for ever) is shown not to.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace kvtest {

// Tells whether anyone opened a FIFO for reading: a writer waits in its open until a reader
// comes (and lets that reader see an empty file, so nothing waits for ever).
class FifoWatch {
  public:
    explicit FifoWatch(const std::string& path)
        : path_(path), writer_([this] {
              const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd >= 0 && !finished_) opened_ = true;
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoWatch() { openedForReading(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // Ends the watch (the writer is let through by an opening of our own).
    bool openedForReading() {
        if (writer_.joinable()) {
            finished_ = true;
            const int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer_.join();
            if (release >= 0) ::close(release);
        }
        return opened_;
    }

  private:
    std::string path_;
    std::atomic<bool> finished_{false}, opened_{false};
    std::thread writer_;
};

}  // namespace kvtest
