// The one owner of a file descriptor: it closes the descriptor exactly once, when the owner goes
// out of scope, is reset, or is closed on purpose to learn whether the close succeeded (a write
// to a file is complete only when its close reports no error). Moving hands the descriptor on.
// Not shared between threads.
#pragma once

#include <string>
#include <string_view>

namespace rt {

// What stands before the maker's process number in the name of a file the library names only
// where a file system refuses unnamed files ("<...>.kvtmp-<pid>-XXXXXX"), so that a later process
// can tell whether its maker still runs and remove what an ended one left (folder.h).
inline constexpr std::string_view kTempMarker = ".kvtmp-";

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

// A new file without a name (O_TMPFILE) in `folder`, open for reading and writing, `mode` (0600
// unless named; the umask applies as to any create), close-on-exec: no other process can open it,
// and its space is freed when the descriptor is closed, also when the process dies, however it
// ends. Not valid when it cannot be made;
// `*unsupported` (when given) then tells whether it is the file system that refuses unnamed files
// (EOPNOTSUPP, EISDIR, EINVAL), errno is kept for the caller.
UniqueFd openUnnamedFile(const std::string& folder, bool* unsupported = nullptr, int mode = 0600);

// Gives the unnamed file `fd` (openUnnamedFile) the name `path`; never replaces an entry there
// (EEXIST). Through /proc/self/fd, or, where that is not mounted, AT_EMPTY_PATH. False with errno.
bool linkUnnamedFile(int fd, const std::string& path);

// Fills the last six characters of `pattern` with random letters and digits, as mkstemp does.
void fillUniqueLetters(std::string& pattern);

// A work file: an unnamed file in `folder`, or where the file system refuses those a hidden file
// named "<folder>/.scratch.kvtmp-<pid>-XXXXXX" that is removed as soon as it is made (before a byte
// is written), so it holds nothing under a name either. Read it back by descriptor (pread, or
// lseek and read). Not valid when the folder does not take one.
UniqueFd openScratchFile(const std::string& folder);

// "/proc/self/fd/<fd>": a path through which this process opens the file `fd` again, with an
// offset of its own, whether it has a name or not.
std::string descriptorPath(int fd);

#ifdef KV_TEST_HOOKS
// While true, openUnnamedFile fails as on a file system without unnamed files (EOPNOTSUPP), for
// every thread, so that tests walk the named road.
void refuseUnnamedFilesForTesting(bool refuse);
#endif

}  // namespace rt
