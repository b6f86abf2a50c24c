// The one owner of a file descriptor: it closes the descriptor exactly once, when the owner goes
// out of scope, is reset, or is closed on purpose to learn whether the close succeeded (a write
// to a file is complete only when its close reports no error). Moving hands the descriptor on.
// Not shared between threads.
#pragma once

#include <string>

namespace rt {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Gives up ownership without closing; the caller closes the descriptor.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the held descriptor (its result ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;

    // Closes now; false when close() reported an error. Nothing held gives true.
    bool close() noexcept;

  private:
    int fd_ = -1;
};

// `path` opened read-only, close-on-exec, links followed; not valid when it cannot be opened.
UniqueFd openForReading(const std::string& path);

// A new file without a name in the folder `folder`, open for reading and writing, mode 0600,
// close-on-exec: no other process can open it, and its space is freed when the descriptor is
// closed, also when the process dies. Not valid when the folder does not take one.
UniqueFd openScratchFile(const std::string& folder);

}  // namespace rt
