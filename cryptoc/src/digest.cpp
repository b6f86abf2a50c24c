// Digests (one call, incremental through 64-bit handles, and of files), random bytes and the
// conversion of bytes to and from the output formats.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common.h"
#include "platform/standard_numbers.h"

namespace cc {

namespace {

// 1 GiB, for one-call digests of memory and for encoding; files and incremental hashes are not
// held to it.
constexpr int64_t kMaxMemoryInput = int64_t{1} << 30;
// Files are read in pieces of up to 1 MiB, so memory use does not grow with the file.
constexpr size_t kFilePiece = size_t{1} << 20;
constexpr int64_t kMaxRandomBytes = 2048;

std::string named(const char* function, std::string_view what) {
    return std::string(function) + ": " + std::string(what);
}

// Returns null with the error text already set, and callers then return CC_ERR_UNSUPPORTED
// themselves. The digests are fetched once, on first use, and kept for the life of the process, so
// the result must not be freed.
const EVP_MD* digestNamed(const char* function, const char* algorithm) {
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::string_view name = textOf(algorithm);
    const EVP_MD* md = nullptr;
    if (equalsNoCase(name, "sha-1")) md = sha1;
    if (equalsNoCase(name, "sha-256")) md = sha256;
    if (md == nullptr) {
        // At most 64 characters of the given name are quoted, which leaves room in the bounded
        // error text for the known names.
        fail(CC_ERR_UNSUPPORTED,
             named(function, "unknown digest \"" + std::string(name).substr(0, 64) +
                                 "\"; known are \"sha-1\" and \"sha-256\""));
    }
    return md;
}

int checkFormat(const char* function, int format) {
    if (isKnownFormat(format)) return CC_OK;
    return fail(CC_ERR_INVALID, named(function, "unknown format " + std::to_string(format)));
}

// Size of the encoded text with its terminator: 32 bytes need 65 in hex and 53 in z-base-32, 20
// bytes need 41 and 33. Any format other than z-base-32 counts as hex, so check the format first.
int64_t encodedSize(int format, size_t bytes) {
    size_t chars = format == CC_FORMAT_25519 ? zbase32Length(bytes) : 2 * bytes;
    return static_cast<int64_t>(chars) + 1;
}

// Owns one OpenSSL context, and copying is ruled out because two owners would free it twice. The
// pointer is null when the allocation failed; startDigest() tests for that, so it must come before
// any update.
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

int digestFailure(const char* function) {
    return fail(CC_ERR_INTERNAL, named(function, "digest failed: " + takeOpensslError()));
}

int startDigest(const char* function, const EVP_MD* md, DigestContext& d) {
    if (d.ctx == nullptr || EVP_DigestInit_ex2(d.ctx, md, nullptr) != 1) {
        return digestFailure(function);
    }
    return CC_OK;
}

// Ends the running digest: the context takes no more data until it is started again. Callers check
// the room beforehand, since a size answer given only here would come after the digest was used
// up.
int finishDigest(const char* function, DigestContext& d, int format, char* out, int64_t* len) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(d.ctx, value, &size) != 1) return digestFailure(function);
    return deliverText(function, encodeFormat(format, value, size), out, len);
}

// Common start of the one-call digests: arguments, and the size answer without any hashing.
int digestPrologue(const char* function, const char* algorithm, int format, char* out, int64_t* len,
                   const EVP_MD*& md) {
    // The order matters: the format must be known before encodedSize() and the digest before its
    // size can be asked for. A size query ends here with its status, before any data is read.
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    md = digestNamed(function, algorithm);
    if (md == nullptr) return CC_ERR_UNSUPPORTED;
    if (int rc = checkFormat(function, format)) return rc;
    return checkRoom(function, encodedSize(format, static_cast<size_t>(EVP_MD_get_size(md))), out,
                     len);
}

int hashMemory(const char* function, const void* data, int64_t length, const char* algorithm,
               int format, char* out, int64_t* len) {
    // A null pointer is accepted with length 0, which gives the digest of empty input.
    if (length < 0 || (data == nullptr && length > 0) || length > kMaxMemoryInput) {
        return fail(CC_ERR_INVALID, named(function, "data missing or length out of range"));
    }
    const EVP_MD* md = nullptr;
    if (int rc = digestPrologue(function, algorithm, format, out, len, md)) return rc;
    DigestContext d;
    if (int rc = startDigest(function, md, d)) return rc;
    if (length > 0 && EVP_DigestUpdate(d.ctx, data, static_cast<size_t>(length)) != 1) {
        return digestFailure(function);
    }
    return finishDigest(function, d, format, out, len);
}

// On success the caller owns `fd` and must close it; on failure nothing is left open.
int openRegularFile(const char* function, const char* path, int& fd) {
    // O_CLOEXEC keeps the descriptor out of programs the process starts meanwhile.
    fd = rt::aboveStandardNumbers(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return fail(CC_ERR_OPEN,
                    joined({function, ": cannot open '", path, "': ", std::strerror(errno)}));
    }
    struct stat st {};
    // Tests the opened descriptor and not the path, so the answer is about the very file that will
    // be read, even if the path is replaced in between. Directories, pipes and devices are
    // refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return fail(CC_ERR_OPEN, joined({function, ": '", path, "' is not a regular file"}));
    }
    return CC_OK;
}

// Reads from the current position to the end of the file; the caller keeps the descriptor.
int hashDescriptor(const char* function, int fd, DigestContext& d) {
    // On the heap, as an array of 1 MiB would be heavy for a thread's stack.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kFilePiece]);
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), kFilePiece);
        // A signal that interrupts the read is no failure; the same piece is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return fail(CC_ERR_OPEN, named(function, std::string("cannot read the file: ") +
                                                         std::strerror(errno)));
        }
        if (got == 0) return CC_OK;
        // Only the bytes really read are added, so short reads do not change the digest.
        if (EVP_DigestUpdate(d.ctx, buffer.get(), static_cast<size_t>(got)) != 1) {
            return digestFailure(function);
        }
    }
}

// A size query also fails for a file that cannot be opened, but it does not read the contents.
int hashFile(const char* function, const char* path, const char* algorithm, int format, char* out,
             int64_t* len) {
    if (path == nullptr || *path == '\0') return fail(CC_ERR_INVALID, named(function, "no path"));
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    const EVP_MD* md = digestNamed(function, algorithm);
    if (md == nullptr) return CC_ERR_UNSUPPORTED;
    if (int rc = checkFormat(function, format)) return rc;
    int fd = -1;
    if (int rc = openRegularFile(function, path, fd)) return rc;  // also in the size query
    // Closes the file on every return below. It is made only after the open succeeded, so it does
    // not see -1, and it is declared after `fd`, so that `fd` still exists when it runs.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    const int64_t needed = encodedSize(format, static_cast<size_t>(EVP_MD_get_size(md)));
    if (int rc = checkRoom(function, needed, out, len)) return rc;
    DigestContext d;
    if (int rc = startDigest(function, md, d)) return rc;
    if (int rc = hashDescriptor(function, fd, d)) return rc;
    return finishDigest(function, d, format, out, len);
}

// --- incremental digests --------------------------------------------------------------------

struct HashEntry {
    // Taken for each update and for the finish, because an OpenSSL digest context must not be used
    // by two threads at once.
    std::mutex lock;
    DigestContext digest;
};

// Maps handles to running hashes. Its lock is held only for the map operation; callers get a
// shared_ptr and do the hashing after the lock is released.
class HashTable {
  public:
    int64_t add(std::shared_ptr<HashEntry> entry) {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts up before use, so the first handle is 1 and 0 stays free to mean no hash.
        int64_t handle = ++last_;
        entries_.emplace(handle, std::move(entry));
        return handle;
    }
    std::shared_ptr<HashEntry> find(int64_t handle) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        return it == entries_.end() ? nullptr : it->second;
    }
    // Lookup and removal happen under one lock, so when two threads finish the same handle only
    // one receives the entry and the other gets null.
    std::shared_ptr<HashEntry> take(int64_t handle) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return nullptr;
        // Moved out before the erase, which destroys the map's element.
        std::shared_ptr<HashEntry> entry = std::move(it->second);
        entries_.erase(it);
        return entry;
    }

    // Locked in one fork handler and released in another, so a scoped guard cannot be used.
    void lockForFork() { lock_.lock(); }
    void unlockAfterFork() { lock_.unlock(); }

  private:
    std::mutex lock_;
    std::unordered_map<int64_t, std::shared_ptr<HashEntry>> entries_;
    int64_t last_ = 0;  // handles are never reused, so a stale one is never taken for a new one
};

// The table once made, for the fork handlers: a fork waits until no thread holds the table's
// lock, so that a child finds it free and the table whole (a child forked while another thread
// of the parent was inside one hash still must not use that hash).
std::atomic<HashTable*> madeTable{nullptr};

// Reads the atomic and does not call hashTable(), so a fork neither starts nor waits for that
// function's first-use set-up.
void lockTableBeforeFork() {
    if (HashTable* t = madeTable.load()) t->lockForFork();
}
// Registered for the parent and for the child: after the fork each has its own copy of the locked
// mutex and must release it.
void unlockTableAfterFork() {
    if (HashTable* t = madeTable.load()) t->unlockAfterFork();
}

// The first call makes the table, and the language lets one thread do so while others wait. The
// pointer is stored before the handlers are registered, so they find it from the start.
HashTable& hashTable() {
    static HashTable* const table = [] {
        auto* made = new HashTable;  // lives as long as the process
        madeTable.store(made);
        ::pthread_atfork(lockTableBeforeFork, unlockTableAfterFork, unlockTableAfterFork);
        return made;
    }();
    return *table;
}

// Covers handles that were not issued, those already finished and those another thread finished
// during the call.
int unknownHandle(const char* function, int64_t handle) {
    return fail(CC_ERR_INVALID,
                named(function, "unknown or finished hash handle " + std::to_string(handle)));
}

// Each handle obtained here has to be ended with ccHashFinish; until then its entry stays in the
// table.
int hashInit(const char* algorithm, int64_t* handle) {
    const char* function = "ccHashInit";
    if (handle == nullptr) return fail(CC_ERR_INVALID, named(function, "handle is NULL"));
    *handle = 0;
    const EVP_MD* md = digestNamed(function, algorithm);
    if (md == nullptr) return CC_ERR_UNSUPPORTED;
    auto entry = std::make_shared<HashEntry>();
    // Started before it is added, so no other thread can find an entry whose context is not ready.
    // On failure the shared_ptr frees it.
    if (int rc = startDigest(function, md, entry->digest)) return rc;
    *handle = hashTable().add(std::move(entry));
    return CC_OK;
}

// Pieces are hashed in the order in which calls get the entry's lock, so threads that share a
// handle must arrange the order themselves. A refused argument leaves the hash running and
// unchanged.
int hashUpdate(int64_t handle, const void* data, int64_t length) {
    const char* function = "ccHashUpdate";
    std::shared_ptr<HashEntry> entry = hashTable().find(handle);
    if (!entry) return unknownHandle(function, handle);
    if (length < 0 || (data == nullptr && length > 0)) {
        return fail(CC_ERR_INVALID, named(function, "data missing or negative length"));
    }
    std::lock_guard<std::mutex> guard(entry->lock);
    if (length > 0 && EVP_DigestUpdate(entry->digest.ctx, data, static_cast<size_t>(length)) != 1) {
        return digestFailure(function);
    }
    return CC_OK;
}

// A buffer that is too small keeps the handle usable. For SHA-256 in hex, a first call with a null
// out sets *len to 65, the second delivers the digest, and a third is told that the handle is
// finished.
int hashFinish(int64_t handle, int format, char* out, int64_t* len) {
    const char* function = "ccHashFinish";
    std::shared_ptr<HashEntry> entry = hashTable().find(handle);
    if (!entry) return unknownHandle(function, handle);
    // Unlike a small buffer, these mistakes end the hash: the entry is removed and the handle
    // cannot be used again.
    if (len == nullptr || !isKnownFormat(format)) {
        hashTable().take(handle);
        return fail(CC_ERR_INVALID,
                    named(function, len == nullptr ? "len is NULL"
                                                   : "unknown format " + std::to_string(format)));
    }
    const EVP_MD* md = EVP_MD_CTX_get0_md(entry->digest.ctx);
    int64_t needed = encodedSize(format, static_cast<size_t>(EVP_MD_get_size(md)));
    // The size answer leaves the hash running; only the call that gets the digest ends it.
    if (int rc = checkRoom(function, needed, out, len)) return rc;
    // Another thread may have finished the handle since the lookup above, so the result is tested
    // again. From here on the handle is gone, even if the digest fails.
    entry = hashTable().take(handle);
    if (!entry) return unknownHandle(function, handle);
    // Waits for an update still in progress. The guard is declared after `entry` and so released
    // first, before the last reference can free the mutex.
    std::lock_guard<std::mutex> guard(entry->lock);
    return finishDigest(function, entry->digest, format, out, len);
}

// --- random bytes and codecs ----------------------------------------------------------------

int randomBytes(int64_t count, int format, char* out, int64_t* len) {
    const char* function = "ccGenerateRandom";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    if (count < 0 || count > kMaxRandomBytes) {
        return fail(CC_ERR_INVALID,
                    named(function, "count " + std::to_string(count) + " is outside 0 to 2048"));
    }
    if (int rc = checkFormat(function, format)) return rc;
    // Answered before any bytes are drawn, so a size query uses up no randomness.
    if (int rc = checkRoom(function, encodedSize(format, static_cast<size_t>(count)), out, len)) {
        return rc;
    }
    // The bytes and their text may serve as a key, so both are kept in holders that wipe them.
    SecureBytes bytes(static_cast<size_t>(count));
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "no random bytes: " + takeOpensslError()));
    }
    SecureText text(encodeFormat(format, bytes.data(), bytes.size()));
    return deliverText(function, text.str(), out, len);
}

// The whole text is encoded even for a size query; deliverText() then compares its size with the
// room.
int encodeBytes(const void* data, int64_t length, int format, char* out, int64_t* len) {
    const char* function = "ccEncodeBytes";
    if (length < 0 || (data == nullptr && length > 0) || length > kMaxMemoryInput) {
        return fail(CC_ERR_INVALID, named(function, "data missing or length out of range"));
    }
    if (int rc = checkFormat(function, format)) return rc;
    SecureText text(
        encodeFormat(format, static_cast<const unsigned char*>(data), static_cast<size_t>(length)));
    return deliverText(function, text.str(), out, len);
}

// The result is raw bytes without a terminator, and *len counts just those. The text is decoded in
// full before a size is answered, so a malformed one is reported by the size query already.
int decodeBytes(const char* text, int format, void* out, int64_t* len) {
    const char* function = "ccDecodeBytes";
    if (text == nullptr) return fail(CC_ERR_INVALID, named(function, "text is NULL"));
    if (int rc = checkFormat(function, format)) return rc;
    SecureBytes bytes;
    if (!decodeFormat(format, text, bytes)) {
        // checkFormat() has let only two formats through, so whatever is not hex here is
        // z-base-32.
        return fail(CC_ERR_INVALID,
                    named(function, format == CC_FORMAT_HEX ? "not a text of hexadecimal digits"
                                                            : "not a canonical z-base-32 text"));
    }
    return deliverBytes(function, bytes.data(), bytes.size(), out, len);
}

}  // namespace

}  // namespace cc

using cc::guarded;

extern "C" {

int ccHashInit(const char* algorithm, int64_t* handle) {
    return guarded("ccHashInit", [&] { return cc::hashInit(algorithm, handle); });
}

int ccHashUpdate(int64_t handle, const void* data, int64_t length) {
    return guarded("ccHashUpdate", [&] { return cc::hashUpdate(handle, data, length); });
}

int ccHashFinish(int64_t handle, int format, char* out, int64_t* len) {
    return guarded("ccHashFinish", [&] { return cc::hashFinish(handle, format, out, len); });
}

// Hashes up to the first zero byte and leaves the terminator out, so the result equals
// ccMemoryHash over the same characters.
int ccStringHash(const char* text, const char* algorithm, int format, char* out, int64_t* len) {
    return guarded("ccStringHash", [&] {
        // Tested ahead of strlen, which must not be given a null pointer.
        if (text == nullptr) return cc::fail(CC_ERR_INVALID, "ccStringHash: text is NULL");
        return cc::hashMemory("ccStringHash", text, static_cast<int64_t>(std::strlen(text)),
                              algorithm, format, out, len);
    });
}

// Takes the length from the caller, so the data may contain zero bytes.
int ccMemoryHash(const void* data, int64_t length, const char* algorithm, int format, char* out,
                 int64_t* len) {
    return guarded("ccMemoryHash", [&] {
        return cc::hashMemory("ccMemoryHash", data, length, algorithm, format, out, len);
    });
}

int ccFileHash(const char* path, const char* algorithm, int format, char* out, int64_t* len) {
    return guarded("ccFileHash",
                   [&] { return cc::hashFile("ccFileHash", path, algorithm, format, out, len); });
}

int ccGenerateRandom(int64_t count, int format, char* out, int64_t* len) {
    return guarded("ccGenerateRandom", [&] { return cc::randomBytes(count, format, out, len); });
}

int ccEncodeBytes(const void* data, int64_t length, int format, char* out, int64_t* len) {
    return guarded("ccEncodeBytes",
                   [&] { return cc::encodeBytes(data, length, format, out, len); });
}

int ccDecodeBytes(const char* text, int format, void* out, int64_t* len) {
    return guarded("ccDecodeBytes", [&] { return cc::decodeBytes(text, format, out, len); });
}

}  // extern "C"
