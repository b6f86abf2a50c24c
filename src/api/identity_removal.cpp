/*
 * Overwrites an identity file with random bytes ten times and then unlinks it. removeIdentityFile
 * checks the path and hands the size it found to each overwritePass, which opens the file afresh,
 * fills it in chunks through writeAll and syncs it. The first pass that fails ends the run, and
 * the file then keeps its name.
 */
#include "api/identity_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/failure.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/random.h"
#include "platform/standard_numbers.h"

namespace kv {
namespace {

constexpr const char* kSource = "identity_removal.cpp";
constexpr int kPasses = 10;
constexpr size_t kChunk = 64 * 1024;

bool writeAll(int fd, const unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        // pwrite may take fewer bytes than asked, so the loop goes on with the rest. A return of 0
        // counts as failure, or the loop might never end.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// One pass: every byte of the file replaced by a random value, then flushed to disk.
bool overwritePass(const std::string& path, off_t length) {
    // O_NOFOLLOW makes the open fail if the path has become a symbolic link since the lstat check.
    const int fd = rt::aboveStandardNumbers(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd < 0) return false;
    std::vector<unsigned char> noise(static_cast<size_t>(std::min<off_t>(length, kChunk)));
    bool ok = true;
    for (off_t offset = 0; ok && offset < length;) {
        // The last chunk is cut to what remains: 100,000 bytes go out as 65,536 and then 34,464,
        // so the file never grows.
        const size_t size = static_cast<size_t>(std::min<off_t>(length - offset, kChunk));
        rt::randomBytes(noise.data(), size);
        ok = writeAll(fd, noise.data(), size, offset);
        offset += static_cast<off_t>(size);
    }
    // Without the sync, later passes could replace the bytes in the page cache before earlier ones
    // reached the disk.
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

int fail(int64_t code, const std::string& text) {
    KV_FAIL(code, kSource, text);
    return 0;
}

}  // namespace

int removeIdentityFile(const std::string& path) {
    struct stat st {};
    // The order matters: st is only meaningful once lstat has succeeded. lstat describes a link
    // itself, so a link fails the regular-file test.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return fail(kSdkFileNotFound, "Identity file not found or empty: " + path);
    for (int pass = 0; pass < kPasses; ++pass)
        if (!overwritePass(path, st.st_size))
            return fail(kSdkFileNotOpened, "Cannot overwrite identity file: " + path);
    if (::unlink(path.c_str()) != 0)
        return fail(kSdkFileNotOpened, "Cannot delete identity file: " + path);
    return 1;
}

}  // namespace kv
