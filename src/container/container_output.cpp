/*
 * Builds a container from header text, end mark and part bytes, hashing the same bytes as they go
 * out. Both ways of writing share one frame: begin() opens the file, reserves its size and starts
 * the digest, the body follows, and end() closes the file and hands over the digest. The closed
 * file then waits in file_ until commit() names it or discard() drops it. Since begin() refuses
 * while a file is open, one object works on one container at a time. Failures past the argument
 * checks go through fail(), which drops the file.
 */
#include "container/container_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "container/part_pipeline.h"
#include "crypto/hashes.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";
constexpr size_t kPiece = size_t{1} << 20;
// Bytes per write into the page cache. Larger writes make the kernel ask for larger folios,
// which cost compaction when memory is fragmented: 1 MiB writes took three times as long as
// 128 KiB writes (what cp uses) on a busy machine.
constexpr size_t kWriteSlice = size_t{128} << 10;

// One read, repeated while a signal interrupts it. It may return fewer bytes than asked, 0 at the
// end of the file and -1 on an error, so callers loop.
ssize_t readSome(int fd, unsigned char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

// An incremental SHA-256 over the bytes written, through the crypto library.
class ContainerOutput::Hash {
  public:
    int begin() {
        int64_t error = 0;
        handle_ = HashInit("sha-256", &error);
        // Success is judged by the handle: 0 means that no hash is running, here and in the
        // destructor.
        return handle_ != 0 ? 0 : static_cast<int>(codeOr(error, kSdkMissingDependency));
    }
    // Ends a hash that an early return left running and throws its digest away, so the library's
    // handle is not leaked.
    ~Hash() {
        if (handle_ != 0) {
            int64_t ignored = 0;
            HashFinish(handle_, &ignored, kFormatHex);
        }
    }
    int update(const void* data, size_t size) {
        return HashUpdate(handle_, data, static_cast<int64_t>(size));
    }
    // `hex` is assigned before the checks, so its content counts only when 0 is returned.
    int finish(std::string* hex) {
        int64_t error = 0;
        *hex = HashFinish(handle_, &error, kFormatHex);
        // Cleared before the error check: the destructor must not finish the same handle again.
        handle_ = 0;
        if (error != 0) return static_cast<int>(error);
        // A SHA-256 digest has 32 bytes, hence 64 hex digits.
        return hex->size() == 64 ? kSdkOk : kSdkInternalError;
    }

  private:
    int64_t handle_ = 0;
};

ContainerOutput::~ContainerOutput() {
    discard();
}

// Logs, drops the file and passes `code` through, so that a caller can clean up and return in one
// statement.
int ContainerOutput::fail(int code, const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    discard();
    return code;
}

int ContainerOutput::begin(const std::string& targetPath, const std::string& headerText,
                           int64_t total, Hash& hash) {
    // These refusals bypass fail(): a finished file still waiting for commit() must survive a
    // second write call.
    if (targetPath.empty() || targetPath.back() == '/' || file_.isOpen())
        return kSdkInvalidParameter;
    // Kept for the messages of end() and commit(), which are not given the path.
    target_ = targetPath;
    // A container is made again from its parts and message, which stay on disk: no flush.
    if (file_.open(targetPath, rt::kKeepMode, rt::Durability::Remakeable, rt::Streams::Refused) !=
        0) {
        return fail(kSdkHomeNotAccessible, "Error creating a new kessvo file '" + targetPath +
                                               "'. Maybe a rights problem?");
    }
    // Reserving the whole size first spares the file system its block allocation while the
    // bytes arrive, and a full disk shows at once. File systems without it simply go on.
    if (::fallocate(file_.fd(), 0, 0, total) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return fail(kSdkHomeNotAccessible,
                    "Can not reserve " + std::to_string(total) + " bytes for '" + targetPath + "'");
    if (const int rc = hash.begin()) return fail(rc, "Can not hash the container");
    const unsigned char mark = kHeaderEndMark;
    KV_LOG(kLogVerb, kSource, __LINE__, "Add 0xFF byte to KVC output...");
    if (hash.update(headerText.data(), headerText.size()) != 0 || hash.update(&mark, 1) != 0 ||
        !file_.write(headerText.data(), headerText.size()) || !file_.write(&mark, 1))
        return fail(kSdkHomeNotAccessible, "Can not write the kessvo file '" + targetPath + "'");
    return 0;
}

int ContainerOutput::end(Hash& hash, std::string* containerHash) {
    KV_LOG(kLogVerb, kSource, __LINE__, "Close KVC container...");
    // Closing makes the descriptor negative while the file stays open as an object, the state
    // written() and commit() test for. A hash failure after this still drops the file.
    if (file_.close() != 0)
        return fail(kSdkHomeNotAccessible, "Can not close the kessvo file '" + target_ + "'");
    KV_LOG(kLogVerb, kSource, __LINE__, "Calc container file hashcode...");
    if (const int rc = hash.finish(containerHash)) return fail(rc, "Can not hash the container");
    return 0;
}

int ContainerOutput::write(const std::string& targetPath, const std::string& headerText,
                           const std::vector<PreparedPart>& parts, std::string* containerHash) {
    if (!containerHash) return kSdkInvalidParameter;
    // The 1 is the end mark: a 500-byte header with parts of 1000 and 24 bytes gives 1525. It also
    // keeps the total above 0 for an empty header without parts, a length fallocate would refuse.
    int64_t total = static_cast<int64_t>(headerText.size()) + 1;
    for (const PreparedPart& part : parts) total += part.entry.length;
    Hash hash;
    if (const int rc = begin(targetPath, headerText, total, hash)) return rc;
    std::vector<unsigned char> buffer(kPiece);
    KV_LOG(kLogVerb, kSource, __LINE__, "Add files binary data to KVC file...");
    for (const PreparedPart& part : parts) {
        const rt::UniqueFd in = rt::openForReading(part.encryptedPath);
        if (!in.valid())
            return fail(kSdkFileNotOpened, "Can not read back '" + part.encryptedPath + "'");
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        int64_t copied = 0;
        for (;;) {
            const ssize_t got = readSome(in.get(), buffer.data(), buffer.size());
            if (got < 0)
                return fail(kSdkFileNotOpened, "Can not read back '" + part.encryptedPath + "'");
            if (got == 0) break;
            copied += got;
            // Stops before the surplus is hashed or written: with an entry of 10 bytes and 12
            // read, copied is 12 and the check below fails.
            if (copied > part.entry.length) break;
            if (hash.update(buffer.data(), static_cast<size_t>(got)) != 0 ||
                !file_.write(buffer.data(), static_cast<size_t>(got)))
                return fail(kSdkHomeNotAccessible,
                            "Can not write the kessvo file '" + targetPath + "'");
        }
        // A short part must fail too. The file may already have its full reserved size, so missing
        // bytes would show as zeros at its end, not as a shorter file.
        if (copied != part.entry.length) {
            return fail(kSdkFileNotOpened, "The encrypted part '" + part.encryptedPath +
                                               "' holds " + std::to_string(copied) +
                                               " bytes instead of " +
                                               std::to_string(part.entry.length));
        }
    }
    return end(hash, containerHash);
}

int ContainerOutput::writeParts(const std::string& targetPath, const std::string& headerText,
                                const std::vector<PlannedPart>& parts, const PartKeys& keys,
                                const std::atomic<bool>* cancel, std::string* containerHash) {
    if (!containerHash) return kSdkInvalidParameter;
    int64_t total = static_cast<int64_t>(headerText.size()) + 1;
    for (const PlannedPart& part : parts) total += part.entry.length;
    Hash hash;
    if (const int rc = begin(targetPath, headerText, total, hash)) return rc;
    KV_LOG(kLogVerb, kSource, __LINE__, "Encrypt the files into the KVC file...");
    PipelineSinks sinks;
    // Both sinks borrow locals or this object and must not be called after encryptPartsInto
    // returns. The digest depends on order, so it fits the file only if both sinks get the same
    // bytes in the same sequence.
    sinks.hash = [&hash](const unsigned char* data, size_t size) {
        return hash.update(data, size);
    };
    sinks.write = [this](const unsigned char* data, size_t size) {
        // A block of 300 KiB goes out as 128, 128 and 44 KiB.
        for (size_t done = 0; done < size; done += kWriteSlice) {
            if (!file_.write(data + done, std::min(kWriteSlice, size - done)))
                return static_cast<int>(kSdkHomeNotAccessible);
        }
        return static_cast<int>(kSdkOk);
    };
    // Cancelling changes just the logged text; the partly written file is dropped as for any other
    // code.
    if (const int rc = encryptPartsInto(parts, keys, sinks, cancel)) {
        return fail(rc, rc == kSdkUserAborted ? "The composition was cancelled"
                                              : "Can not encrypt the files into the kessvo file '" +
                                                    targetPath + "'");
    }
    return end(hash, containerHash);
}

int ContainerOutput::commit() {
    // Refuses when there is no file or its descriptor is still open, that is, before end() has
    // closed it. Nothing is dropped in that case.
    if (!file_.isOpen() || file_.fd() >= 0) return kSdkInvalidParameter;
    if (file_.commit() != 0)
        return fail(kSdkHomeNotAccessible, "Can not move the kessvo file to '" + target_ + "'");
    return 0;
}

// Also reached when opening failed and from the destructor after a commit, so abandon() has to
// accept a file that is not open.
void ContainerOutput::discard() {
    file_.abandon();
}

}  // namespace kv
