/*
 * Backs the reader's and writer's I/O callbacks with file descriptors, using one struct for both
 * directions. The `output` flag decides which calls have an effect: seeks and reads do nothing on
 * an output, writes do nothing on an input. An input is read with pread at its own `position`,
 * through a buffered window unless the read is large. An output is appended to the temporary file
 * held by `target` until it is committed or abandoned; tppCloseFile frees the struct in either
 * case.
 */
#include "invoice/pdf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/standard_numbers.h"

namespace kv {

struct TPPFile {
    // For an output this is borrowed from `target`, so it is not closed directly; -1 there means
    // nothing is left to commit or abandon.
    int fd = -1;
    bool output = false;
    // Set by the first failed read or write and not cleared afterwards.
    bool failed = false;
    int64_t size = 0;                   // input: file size; output: bytes written
    int64_t position = 0;               // input: read position
    std::vector<unsigned char> window;  // input: bytes from windowStart on
    int64_t windowStart = 0;
    rt::ReplacingFile target;  // output
};

namespace {

constexpr int64_t kWindow = 65536;

// Repeats pread until `count` bytes have arrived, so a short total means the end of the file. An
// error gives -1 even when some bytes were already read.
int64_t preadFull(int fd, unsigned char* buffer, int64_t count, int64_t offset) {
    int64_t total = 0;
    while (total < count) {
        const ssize_t n = ::pread(fd, buffer + total, static_cast<size_t>(count - total),
                                  static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

bool fillWindow(TPPFile* file) {
    file->window.resize(static_cast<size_t>(kWindow));
    const int64_t n = preadFull(file->fd, file->window.data(), kWindow, file->position);
    if (n < 0) {
        file->failed = true;
        // An empty window matches no position, so stale bytes cannot be served after a failed
        // refill.
        file->window.clear();
        return false;
    }
    // Near the end of the file fewer bytes arrive; the window shrinks to them because its size
    // marks where the valid bytes stop.
    file->window.resize(static_cast<size_t>(n));
    file->windowStart = file->position;
    return true;
}

// An input over an open descriptor of `size` bytes; the descriptor is closed on failure.
TPPFile* inputOver(int fd, int64_t size, int64_t* error) {
    auto* file = new (std::nothrow) TPPFile;
    if (file == nullptr) {
        ::close(fd);
        *error = kSdkOutOfMemory;
        return nullptr;
    }
    file->fd = fd;
    file->size = size;
    *error = 0;
    return file;
}

}  // namespace

TPPFile* tppOpenInputFile(const std::string& path, int64_t* error) {
    int64_t ignored = 0;
    if (error == nullptr) error = &ignored;
    if (path.empty()) {
        *error = kSdkInvalidParameter;
        return nullptr;
    }
    const int fd = rt::aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Asking the open descriptor rather than the path ties type and size to the very file that
    // will be read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        *error = kSdkFileNotOpened;
        return nullptr;
    }
    return inputOver(fd, static_cast<int64_t>(st.st_size), error);
}

TPPFile* tppCreateOutputFile(const std::string& path, int64_t* error) {
    int64_t ignored = 0;
    if (error == nullptr) error = &ignored;
    if (path.empty()) {
        *error = kSdkInvalidParameter;
        return nullptr;
    }
    // Owned here until release(), so the early return below also frees the struct.
    auto file = std::unique_ptr<TPPFile>(new (std::nothrow) TPPFile);
    if (!file) {
        *error = kSdkOutOfMemory;
        return nullptr;
    }
    if (rt::isFolder(path) ||
        file->target.open(path, rt::kKeepMode, rt::Durability::Flushed) != 0) {
        *error = kSdkHomeNotAccessible;
        return nullptr;
    }
    file->output = true;
    file->fd = file->target.fd();
    *error = 0;
    return file.release();
}

TPPFile* tppReadBackOutputFile(const TPPFile* output, int64_t* error) {
    int64_t ignored = 0;
    if (error == nullptr) error = &ignored;
    if (output == nullptr || !output->output || output->fd < 0 || output->failed) {
        *error = kSdkFileNotOpened;
        return nullptr;
    }
    // Reads go through pread, so the duplicate's shared file position does not matter.
    const int fd = tppDuplicateOutput(output);
    if (fd < 0) {
        *error = kSdkFileNotOpened;
        return nullptr;
    }
    // The size is taken now, so bytes written to the output later are not seen through this input.
    return inputOver(fd, output->size, error);
}

int tppCommitOutputFile(TPPFile* file) {
    if (file == nullptr || !file->output || file->fd < 0) return kSdkHomeNotAccessible;
    // From here on the output is finished: both paths set `fd` to -1, so a second commit reports
    // an error and tppCloseFile only frees the struct.
    if (file->failed) {
        file->target.abandon();
        file->fd = -1;
        return kSdkHomeNotAccessible;
    }
    const int rc = file->target.commit();
    file->fd = -1;
    return rc == 0 ? kSdkOk : kSdkHomeNotAccessible;
}

int tppDuplicateOutput(const TPPFile* output) {
    if (output == nullptr || !output->output || output->fd < 0) return -1;
    return rt::aboveStandardNumbers(::fcntl(output->fd, F_DUPFD_CLOEXEC, 0));
}

void tppCloseFile(TPPFile* file) {
    if (file == nullptr) return;
    if (file->output) {
        if (file->fd >= 0) file->target.abandon();
    } else if (file->fd >= 0) {
        ::close(file->fd);
    }
    delete file;
}

bool tppFileFailed(const TPPFile* file) {
    return file == nullptr || file->failed;
}

int64_t tpp_fileSeek(void* handle, int64_t position) {
    auto* file = static_cast<TPPFile*>(handle);
    // A position past the end is accepted and makes the next read return 0. The window stays, so a
    // short step back is served from memory.
    if (file != nullptr && !file->output) file->position = std::max<int64_t>(position, 0);
    return 0;
}

int64_t tpp_fileRead(void* handle, void* buffer, int64_t count) {
    auto* file = static_cast<TPPFile*>(handle);
    if (file == nullptr || file->output || file->fd < 0 || buffer == nullptr || count <= 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    // With the window at 0 to 65536, position 65530 and count 10, the first pass copies 6 bytes,
    // the second refills at 65536 and the third copies the other 4.
    while (done < count && file->position < file->size) {
        const int64_t windowEnd = file->windowStart + static_cast<int64_t>(file->window.size());
        if (file->position >= file->windowStart && file->position < windowEnd) {
            const int64_t n = std::min(count - done, windowEnd - file->position);
            std::memcpy(out + done, file->window.data() + (file->position - file->windowStart),
                        static_cast<size_t>(n));
            done += n;
            file->position += n;
            continue;
        }
        if (count - done >= kWindow) {
            // A large read goes straight to the caller's buffer.
            const int64_t n = preadFull(file->fd, out + done, count - done, file->position);
            if (n < 0) file->failed = true;
            // Zero bytes before `size` is reached means the file has become shorter since it was
            // opened; without this exit the loop would not end.
            if (n <= 0) break;
            done += n;
            file->position += n;
            continue;
        }
        if (!fillWindow(file) || file->window.empty()) break;
    }
    return done;
}

int64_t tpp_fileWrite(void* handle, const void* buffer, int64_t count) {
    auto* file = static_cast<TPPFile*>(handle);
    if (file == nullptr || !file->output || file->fd < 0 || buffer == nullptr || count <= 0)
        return 0;
    // After one failed write the later ones are refused, and `size` counts only the writes that
    // completed.
    if (file->failed || !rt::writeAll(file->fd, buffer, static_cast<size_t>(count))) {
        file->failed = true;
        return 0;
    }
    file->size += count;
    return count;
}

int64_t tpp_fileSize(void* handle) {
    auto* file = static_cast<TPPFile*>(handle);
    return file == nullptr ? 0 : file->size;
}

int64_t tpp_fileTell(void* handle) {
    auto* file = static_cast<TPPFile*>(handle);
    if (file == nullptr) return 0;
    // Writes only append, so the size is also the write position.
    return file->output ? file->size : file->position;
}

}  // namespace kv
