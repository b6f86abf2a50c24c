#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/replacing_file.h"
#include "platform/unique_fd.h"

namespace rt {
namespace {

// The most one write call hands over. The page cache of newer kernels takes a write in folios as
// large as the write, and folios above 32 KiB (the kernel's "costly" order) may stall the writer
// in memory compaction once memory is fragmented, as after other programs wrote small pieces. On
// one such machine 1 GiB extracted in 256 KiB calls took 1.8x the time of `openssl enc -d` of the
// same bytes (which writes small pieces), in 32 KiB calls 0.8x; with memory to spare 256 KiB calls
// were somewhat faster (0.6x against 0.8x), which is not worth the stalls.
constexpr size_t kWriteSlice = size_t{32} << 10;

// Reads until `size` bytes or the end of the file; -1 on a read error.
int64_t readUpTo(int fd, char* buffer, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, static_cast<size_t>(size - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    const std::string name = baseNameOf(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

bool writeAll(int fd, const void* bytes, size_t size) {
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kWriteSlice));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

size_t readFull(int fd, void* bytes, size_t size) {
    char* data = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t readFullAt(int fd, void* bytes, size_t size, int64_t offset) {
    char* data = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return -2;
    return static_cast<int64_t>(st.st_size);
}

int64_t fileSize(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return -2;
    return static_cast<int64_t>(st.st_size);
}

EntryKind entryKind(const std::string& path, bool followLinks) {
    struct stat st {};
    if (path.empty()) return EntryKind::None;
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return EntryKind::None;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

bool isFolder(const std::string& path) {
    return entryKind(path, true) == EntryKind::Folder;
}

int readFilePrefix(const std::string& path, char* buffer, int64_t size, int64_t* got) {
    if (!got || size < 0 || (size > 0 && !buffer)) return 77;
    *got = 0;
    UniqueFd fd = openForReading(path);
    if (fd.get() < 0) return 69;
    const int64_t n = readUpTo(fd.get(), buffer, size);
    if (n < 0) return 69;
    *got = n;
    return 0;
}

int readWholeFile(const std::string& path, std::string* out) {
    if (!out) return 77;
    out->clear();
    UniqueFd fd = openForReading(path);
    if (fd.get() < 0) return 69;
    char chunk[65536];
    for (;;) {
        const int64_t n = readUpTo(fd.get(), chunk, sizeof chunk);
        if (n < 0) return 69;
        out->append(chunk, static_cast<size_t>(n));
        if (n < static_cast<int64_t>(sizeof chunk)) return 0;
    }
}

int removeFile(const std::string& path) {
    if (path.empty()) return 69;
    return ::unlink(path.c_str()) == 0 ? 0 : 69;
}

int saveFileAtomic(const std::string& path, std::string_view bytes, int mode) {
    ReplacingFile file;
    if (const int rc = file.open(path, mode, Durability::Flushed)) return rc;
    if (!file.write(bytes.data(), bytes.size())) return 70;
    return file.commit();
}

}  // namespace rt
