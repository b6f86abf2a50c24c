#include "container/part_extraction.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "container/segment_reader.h"
#include "container/zip_by_directory.h"
#include "container/zip_first_member.h"
#include "crypto/cbc_stream.h"
#include "crypto/segment_fingerprints.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/replacing_file.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcExtract";
constexpr size_t kUnzipBuffer = size_t{1} << 20;

int refuse(const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    return kSdkHomeNotAccessible;
}

// The bytes free for this user on the file system of the file open at `fd` (INT64_MAX when it
// cannot tell: the writes will).
int64_t freeBytesOf(int fd) {
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0) return std::numeric_limits<int64_t>::max();
    const unsigned __int128 room = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
    return static_cast<int64_t>(
        std::min<unsigned __int128>(room, std::numeric_limits<int64_t>::max()));
}

// Why a part's bytes did not reach their file.
enum class PartFault { None, Changed, Cipher, Write, Unzip, NotInOrder };

// Takes the plain bytes of a part in order, on the caller's thread.
using PlainSink = std::function<PartFault(const unsigned char* data, size_t size)>;

// Reads entry `index` again from the container piece by piece, each piece checked against the
// fingerprint taken from the bytes hashed when it was opened before it is deciphered (when
// `decrypt`), the pieces checked and deciphered on the other cores while this thread hands them to
// `sink`. What `sink` got counts only when the whole part came through, the last piece's check
// included. 0, 68 when no thread could be started, 70 (logged; for Unzip the caller logs), or
// kNotInOrder when the sink said so.
constexpr int kNotInOrder = -1;

int readCheckedPart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
                    const PlainSink& sink, const std::string& what) {
    const SegmentReader::Span span = opened.partSpan(index);
    SegmentDecipher decipher;
    if (decrypt && (span.length == 0 || decipher.begin(op.cipher, op.messageKey, op.iv) != 0))
        return refuse("Can not decrypt the part for " + what + " (no bytes, or no key for " +
                      op.cipher + ")");
    const auto fault = [](PartFault f) { return static_cast<int>(f); };
    const SegmentReader::Step check = [&](SegmentReader::Piece& piece) {
        if (!opened.marks.matches(piece.data, piece.size, piece.number,
                                  opened.fingerprints[piece.number]))
            return fault(PartFault::Changed);
        if (decrypt &&
            decipher.decipher(piece.before, piece.data, piece.size, piece.last, &piece.kept) != 0)
            return fault(PartFault::Cipher);
        return fault(PartFault::None);
    };
    const SegmentReader::Step deliver = [&](SegmentReader::Piece& piece) {
        return fault(sink(piece.data, piece.kept));
    };
    const int rc = SegmentReader::run(opened.source.get(), {span}, rt::usableProcessors(),
                                      fault(PartFault::Changed), check, deliver);
    switch (static_cast<PartFault>(rc)) {
        case PartFault::None:
            return 0;
        case PartFault::Changed:
            return refuse("The kessvo file changed since it was opened: the part for " + what +
                          " is not the part whose hash was checked; open the file again");
        case PartFault::Cipher:
            return refuse("Can not decrypt the part for " + what +
                          " (wrong key, or damaged data or padding)");
        case PartFault::Write:
            return refuse("Can not write '" + what + "'");
        case PartFault::Unzip:
            return kSdkHomeNotAccessible;
        case PartFault::NotInOrder:
            return kNotInOrder;
    }
    if (rc == kSdkOutOfMemory) {
        KV_LOG(kLogCrit, kSource, __LINE__, "No thread could be started to extract " + what);
        return rc;
    }
    return refuse("Can not read the part for " + what + " (" + std::to_string(rc) + ")");
}

// Every byte of an extracted part reaches its file here, whichever road the part takes: stored,
// unpacked in one pass, or read whole (the plain archive on its way to its work file, and the
// member unpacked from it). The file is an unnamed one beside the target (replacing_file.h),
// private to the user (0600), not flushed to disk (the container stays to extract it again), and
// given the target's name by commit() only: however the process ends before, no plain text is
// left under a name. A work file (a descriptor the caller owns) takes the bytes the same way.
//
// A large part is written behind: the caller fills one buffer while a thread of the file's own
// writes those filled before, so that reading, checking, deciphering and unpacking go on while the
// kernel takes the bytes (with many dirty pages in the cache, a write can take far longer than
// deciphering the same bytes, and the pipeline in front of it would stall). A part smaller than
// SegmentReader::kThreadsFrom is written on the caller's thread, for the reason given there, and
// the system refusing the thread leaves it to the caller's thread as well. Memory: kWriteBuffers
// of kWriteBuffer bytes with the thread, one buffer of at most the part's size without it.
class PartFile final : public MemberOutput {
  public:
    static constexpr size_t kWriteBuffer = size_t{1} << 20;
    static constexpr size_t kWriteBuffers = 4;
    // Bytes copied into a buffer by one memcpy. The C library copies from 1 MiB on (its
    // rep_movsb_stop_threshold, the second-level cache's size) with a vector loop instead of the
    // processor's string copy, measured 20% slower on its own and 1.7 times the copying time in
    // the extraction here: a whole piece (1 MiB) copied at once made the stored parts slower than
    // the zipped ones, which copy less at a time.
    static constexpr size_t kCopyStep = size_t{256} << 10;

    PartFile() = default;
    // Unfinished: what was not written yet is dropped with the temporary file. The buffers held
    // plain text.
    ~PartFile() override {
        {
            std::lock_guard<std::mutex> held(lock_);
            failed_ = true;
        }
        stop();
        for (Buffer& buffer : buffers_) wipeMemory(buffer.bytes.get(), buffer.touched);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the unnamed file for `target`, which is to hold about `expected` bytes; with `into`
    // (a work file's descriptor) the bytes go there instead, from its start (what an earlier road
    // left there goes), and `target` only names them in the log. 0 or 70 (logged).
    int open(const std::string& target, int64_t expected, int into = -1) {
        target_ = target;
        into_ = into;
        if (into_ >= 0 && (::ftruncate(into_, 0) != 0 || ::lseek(into_, 0, SEEK_SET) != 0))
            return refuse("Can not empty the work file for " + target);
        if (into_ < 0 && out_.open(target, 0600, rt::Durability::Remakeable) != 0)
            return refuse("Failed to create a file beside " + target);
        const int fd = into_ >= 0 ? into_ : out_.fd();
        stored_ = !out_.writesThrough() && fd >= 0 ? fd : -1;
        const bool behind = expected >= SegmentReader::kThreadsFrom;
        count_ = behind ? kWriteBuffers : 1;
        size_ = behind ? kWriteBuffer
                       : static_cast<size_t>(std::clamp<int64_t>(
                             expected, kSmallestBuffer, static_cast<int64_t>(kWriteBuffer)));
        if (behind && !rt::startThread(&writer_, [this] { writeAll(); })) {
            writer_ = std::thread();
            count_ = 1;
        }
        return 0;
    }

    // The most bytes the file may take: fewer than its file system has free now (nothing fills a
    // disk), or no bound for a stream written through, which stores nothing.
    int64_t mostBytes() const {
        return stored_ < 0 ? std::numeric_limits<int64_t>::max()
                           : std::max<int64_t>(freeBytesOf(stored_) - 1, 0);
    }

    // The next `size` bytes of the file. False when a write failed.
    bool put(const unsigned char* data, size_t size) {
        if (!writer_.joinable()) {
            // Without the thread a copy would only cost: the bytes go out as they are.
            if (!flush()) return false;
            failed_ = failed_ || !writeOut(data, size);
            return !failed_;
        }
        while (size > 0) {
            size_t free = 0;
            unsigned char* into = room(&free);
            if (!into) return false;
            const size_t take = std::min({free, size, kCopyStep});
            std::memcpy(into, data, take);
            if (!filled(take)) return false;
            data += take;
            size -= take;
        }
        return true;
    }

    unsigned char* room(size_t* size) override {
        Buffer* buffer = &current();
        if (buffer->size == size_) {
            if (!handOn()) return nullptr;
            buffer = &current();
        }
        if (!buffer->bytes) buffer->bytes = std::make_unique_for_overwrite<unsigned char[]>(size_);
        *size = size_ - buffer->size;
        return buffer->bytes.get() + buffer->size;
    }
    bool filled(size_t size) override {
        Buffer& buffer = current();
        buffer.size += size;
        buffer.touched = std::max(buffer.touched, buffer.size);
        return !failed();
    }

    // Writes what is left, ends the writer's thread and renames the file over the target. 0, or
    // 70 (logged; the temporary file is removed).
    int commit() {
        const bool written = flush() && drain();
        stop();
        if (!written || failed_) return refuse("Can not write '" + target_ + "'");
        if (into_ < 0 && out_.commit() != 0)
            return refuse("Can not move the extracted file to '" + target_ + "'");
        return 0;
    }

  private:
    // The smallest buffer made: a part's stated size is a hint, and a tiny one should not make
    // an unpacked member go out a few bytes per write.
    static constexpr int64_t kSmallestBuffer = 64 << 10;

    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size = 0;
        size_t touched = 0;  // bytes of `bytes` ever written, to wipe
    };

    Buffer& current() { return buffers_[current_ % count_]; }

    // Every write into a stored file first looks at the free space of its file system, which
    // other writers take too: a write that would leave none is not made.
    bool writeOut(const unsigned char* data, size_t size) {
        if (stored_ >= 0 && size > 0 && freeBytesOf(stored_) <= static_cast<int64_t>(size)) {
            KV_LOG(kLogCrit, kSource, __LINE__,
                   "Not enough free space left for " + target_ + ": stopped before it was full");
            return false;
        }
        return into_ < 0 ? out_.write(data, size) : rt::writeAll(into_, data, size);
    }

    bool failed() {
        std::lock_guard<std::mutex> held(lock_);
        return failed_;
    }

    bool flush() { return current().size == 0 || handOn(); }

    // Hands the current buffer to the writer and makes the next one current once it is free.
    // Waiting for a free buffer, the caller writes the oldest filled one itself when the writer's
    // thread is not writing: on a machine whose cores are all busy, that thread may wait long for
    // a core, and the bytes must reach the file in order all the same.
    bool handOn() {
        const size_t handed = current_++;
        if (!writer_.joinable()) {
            Buffer& buffer = buffers_[handed % count_];
            failed_ = failed_ || !writeOut(buffer.bytes.get(), buffer.size);
            buffer.size = 0;
            return !failed_;
        }
        std::unique_lock<std::mutex> held(lock_);
        filledUpTo_ = current_;
        changed_.notify_all();
        return writeUntil(held, [&] { return current_ < writtenUpTo_ + count_; });
    }

    // Writes every buffer handed on, the caller's thread taking those the writer has not begun.
    bool drain() {
        if (!writer_.joinable()) return !failed_;
        std::unique_lock<std::mutex> held(lock_);
        return writeUntil(held, [&] { return writtenUpTo_ == filledUpTo_; });
    }

    // Until `done` holds or a write failed, writes the oldest filled buffer whenever the writer's
    // thread is not writing one. False when a write failed.
    template <class Done>
    bool writeUntil(std::unique_lock<std::mutex>& held, Done done) {
        while (!failed_ && !done()) {
            if (writing_)
                changed_.wait(held);
            else
                writeNext(held);
        }
        return !failed_;
    }

    // Writes the oldest filled buffer; `held` holds the lock, and is held again on return.
    void writeNext(std::unique_lock<std::mutex>& held) {
        Buffer& buffer = buffers_[writtenUpTo_ % count_];
        writing_ = true;
        held.unlock();
        const bool written = writeOut(buffer.bytes.get(), buffer.size);
        buffer.size = 0;
        held.lock();
        writing_ = false;
        failed_ = failed_ || !written;
        ++writtenUpTo_;
        changed_.notify_all();
    }

    void writeAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] {
                return failed_ || (!writing_ && (ended_ || writtenUpTo_ < filledUpTo_));
            });
            if (failed_ || writtenUpTo_ == filledUpTo_) return;
            writeNext(held);
        }
    }

    void stop() {
        if (!writer_.joinable()) return;
        {
            std::lock_guard<std::mutex> held(lock_);
            ended_ = true;
            changed_.notify_all();
        }
        writer_.join();
    }

    rt::ReplacingFile out_;
    int into_ = -1;
    int stored_ = -1;  // the descriptor of the file that stores the bytes; -1 for a stream
    std::string target_;
    Buffer buffers_[kWriteBuffers];
    size_t count_ = 1;  // buffers in use
    size_t size_ = 0;   // bytes per buffer
    std::thread writer_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t current_ = 0;      // the buffer being filled, counted from the first
    size_t filledUpTo_ = 0;   // buffers handed to the writer
    size_t writtenUpTo_ = 0;  // buffers written, free again
    bool writing_ = false;    // a thread is writing the buffer writtenUpTo_
    bool ended_ = false;
    bool failed_ = false;
};

// Entry `index` (deciphered when `decrypt`) as the file `target`, or into the work file `into`.
// 0, 68 or 70.
int writePart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& target, int into) {
    PartFile out;
    const int64_t length = opened.partSpan(index).length;
    if (const int rc = out.open(target, length, into)) return rc;
    // The plain text is never longer than the stored part: what does not fit is not begun.
    if (length > out.mostBytes())
        return refuse("Not enough free space for " + target + ": " + std::to_string(length) +
                      " bytes needed, " + std::to_string(out.mostBytes() + 1) + " free");
    const PlainSink write = [&](const unsigned char* data, size_t size) {
        return out.put(data, size) ? PartFault::None : PartFault::Write;
    };
    if (const int rc = readCheckedPart(op, opened, index, decrypt, write, target)) return rc;
    return out.commit();
}

// A zip archive unpacked in one pass: `read` hands the archive's bytes in order to the sink it is
// given (0, or a status as readCheckedPart gives it), which unpacks them as they come into the
// unnamed file beside the target (or the work file `into`), which takes the target's name once
// they all came and the archive's directory agreed. `sizeHint` (the size the container states)
// only sizes the buffers; the member may unpack to `maxBytes` at most. 0, 68, 70, or kNotInOrder
// when the archive must be read whole (nothing is then left behind).
int unzipInOnePass(const std::function<int(const PlainSink&)>& read, const std::string& targetPath,
                   int64_t sizeHint, int64_t maxBytes, int into = -1) {
    PartFile out;
    if (const int rc = out.open(targetPath, sizeHint, into)) return rc;
    ZipFirstMember member(std::min(maxBytes, out.mostBytes()), out);
    const auto faultOf = [](ZipFirstMember::Step step) {
        switch (step) {
            case ZipFirstMember::Step::Going:
                return PartFault::None;
            case ZipFirstMember::Step::NotInOrder:
                return PartFault::NotInOrder;
            case ZipFirstMember::Step::Refused:
                return PartFault::Unzip;
            case ZipFirstMember::Step::OutputFailed:
                break;
        }
        return PartFault::Write;
    };
    const PlainSink unpack = [&](const unsigned char* data, size_t size) {
        return faultOf(member.feed(data, size));
    };
    int rc = read(unpack);
    if (rc == 0) {
        const PartFault end = faultOf(member.finish());
        rc = end == PartFault::None         ? 0
             : end == PartFault::NotInOrder ? kNotInOrder
             : end == PartFault::Unzip      ? static_cast<int>(kSdkHomeNotAccessible)
                                            : refuse("Can not write '" + targetPath + "'");
    }
    if (rc == kNotInOrder) {
        KV_LOG(kLogInfo, kSource, __LINE__,
               "The zipped part for " + targetPath + " is read whole: " + member.why());
    } else if (rc == kSdkHomeNotAccessible && !member.why().empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Couldn't extract " + targetPath + " because " + member.why());
    }
    if (rc != 0) return rc;
    return out.commit();
}

// A zipped part in one pass: deciphered pieces are unpacked as they come.
int unzipPartInOnePass(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
                       const std::string& targetPath, int64_t sizeHint, int64_t maxBytes,
                       int into) {
    const auto read = [&](const PlainSink& sink) {
        return readCheckedPart(op, opened, index, decrypt, sink, targetPath);
    };
    return unzipInOnePass(read, targetPath, sizeHint, maxBytes, into);
}

// A zipped part read whole: deciphered into a work file without a name, unpacked from there by
// the archive's directory. For the archives that cannot be read in order. 0, 68 or 70.
int unzipPartWhole(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
                   const std::string& targetPath, int64_t sizeHint, int64_t maxBytes, int into) {
    const std::string folder = getTempFolder();
    const rt::UniqueFd plainZip = rt::openScratchFile(folder);
    if (!plainZip.valid()) return refuse("Can not make a work file in " + folder);
    const std::string what = "the archive of " + targetPath;
    int rc = writePart(op, opened, index, decrypt, what, plainZip.get());
    if (rc == 0) {
        KV_LOG(kLogVerb, kSource, __LINE__, "unzip decrypted content to " + targetPath);
        rc = unzipFirstMemberFrom(plainZip.get(), what, targetPath, sizeHint, maxBytes, into);
    }
    return rc;
}

int unzipPart(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& targetPath, int64_t sizeHint, int64_t maxBytes, int into) {
    const int rc =
        unzipPartInOnePass(op, opened, index, decrypt, targetPath, sizeHint, maxBytes, into);
    if (rc != kNotInOrder) return rc;
    return unzipPartWhole(op, opened, index, decrypt, targetPath, sizeHint, maxBytes, into);
}

// A zipped part to a stream (a FIFO or character device the writer writes through): which road
// delivers the member is known only at the archive's end, and a stream takes nothing back, so the
// member is unpacked into a work file without a name in the temporary folder first (bounded by
// that folder's room) and given to the stream once it came out whole. Until then the stream gets
// nothing; when the unpacking fails, it gets nothing at all. 0, 68 or 70.
int unzipPartToStream(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
                      const std::string& targetPath, int64_t sizeHint, rt::ReplacingFile& stream) {
    const std::string folder = getTempFolder();
    const rt::UniqueFd member = rt::openScratchFile(folder);
    if (!member.valid()) return refuse("Can not make a work file in " + folder);
    const int rc =
        unzipPart(op, opened, index, decrypt, targetPath, sizeHint, kNoUnpackBound, member.get());
    if (rc != 0) return rc;
    std::vector<unsigned char> buffer(kUnzipBuffer);
    int64_t at = 0;
    bool written = true;
    for (;;) {
        const size_t got = rt::readFullAt(member.get(), buffer.data(), buffer.size(), at);
        if (got == 0) break;
        if (!stream.write(buffer.data(), got)) {
            written = false;
            break;
        }
        at += static_cast<int64_t>(got);
    }
    wipeMemory(buffer.data(), buffer.size());
    if (!written || stream.commit() != 0) return refuse("Can not write '" + targetPath + "'");
    return 0;
}

// A zipped part to `targetPath`: through a work file when the writer writes the target through
// (a stream), else straight into the file that takes the target's name.
int unzipPartToTarget(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
                      const std::string& targetPath, int64_t sizeHint) {
    rt::ReplacingFile stream;
    if (stream.open(targetPath, 0600, rt::Durability::Remakeable) != 0)
        return refuse("Failed to create a file beside " + targetPath);
    if (stream.writesThrough())
        return unzipPartToStream(op, opened, index, decrypt, targetPath, sizeHint, stream);
    stream.abandon();
    return unzipPart(op, opened, index, decrypt, targetPath, sizeHint, kNoUnpackBound, -1);
}

}  // namespace

int unzipFirstMember(const std::string& zipPath, const std::string& targetPath, int64_t sizeHint) {
    const rt::UniqueFd in = rt::openForReading(zipPath);
    if (!in.valid()) return refuse("Couldn't extract " + targetPath + " from " + zipPath);
    return unzipFirstMemberFrom(in.get(), zipPath, targetPath, sizeHint, kNoUnpackBound);
}

int unzipFirstMemberFrom(int zipFd, const std::string& zipName, const std::string& targetPath,
                         int64_t sizeHint, int64_t maxBytes, int into) {
    const std::string failure = "Couldn't extract " + targetPath + " from " + zipName + " because ";
    ZipByDirectory zip(zipFd);
    if (!zip.open()) return refuse(failure + zip.why());
    // The member's size as its directory states it bounds it exactly (a byte beyond it is refused
    // at once); a size its compressed data cannot give (within the archive, kMaxDeflateRatio per
    // byte) or that the target cannot take is refused before a byte is written.
    const int64_t stated = zip.statedSize();
    const int64_t archiveBytes = zip.archiveSize();
    if (stated < 0 || stated / kMaxDeflateRatio + (stated % kMaxDeflateRatio != 0) > archiveBytes)
        return refuse(failure + "its directory states " + std::to_string(stated) +
                      " bytes, more than an archive of " + std::to_string(archiveBytes) +
                      " bytes holds");
    PartFile out;
    if (const int rc = out.open(targetPath, sizeHint, into)) return rc;
    const int64_t room = std::min(maxBytes, out.mostBytes());
    if (stated > room)
        return refuse(failure + "it unpacks to " + std::to_string(stated) +
                      " bytes, more than the target's file system can take (" +
                      std::to_string(room) + ")");
    std::vector<unsigned char> buffer(kUnzipBuffer);
    int64_t total = 0;
    for (;;) {
        const int64_t got = zip.read(buffer.data(), buffer.size());
        if (got < 0) return refuse(failure + zip.why());
        if (got == 0) break;
        total += got;
        if (total > stated)
            return refuse(failure + "it unpacks to more than the " + std::to_string(stated) +
                          " bytes its directory states");
        if (!out.put(buffer.data(), static_cast<size_t>(got)))
            return refuse("Can not write '" + targetPath + "'");
    }
    if (!zip.finish()) return refuse(failure + zip.why());
    return out.commit();
}

int unzipFirstMemberInOnePass(const std::string& zipPath, const std::string& targetPath,
                              int64_t sizeHint) {
    const rt::UniqueFd in = rt::openForReading(zipPath);
    if (!in.valid()) return refuse("Can not read " + zipPath);
    std::vector<unsigned char> buffer(kUnzipBuffer);
    const auto read = [&](const PlainSink& sink) {
        for (;;) {
            const size_t got = rt::readFull(in.get(), buffer.data(), buffer.size());
            if (got == 0) return 0;
            switch (sink(buffer.data(), got)) {
                case PartFault::None:
                    break;
                case PartFault::NotInOrder:
                    return kNotInOrder;
                case PartFault::Unzip:
                    return static_cast<int>(kSdkHomeNotAccessible);
                default:
                    return refuse("Can not write '" + targetPath + "'");
            }
        }
    };
    const int rc = unzipInOnePass(read, targetPath, sizeHint, kNoUnpackBound);
    return rc == kNotInOrder ? kZipNotInOrder : rc;
}

int extractContainerPart(OpObj* op, OpenedContainer& opened, size_t index,
                         const std::string& targetPath, int into) {
    const ContainerFileEntry& entry = opened.header.entries[index - 1];
    const bool encrypted = entry.flags.find('A') != std::string::npos;
    const bool zipped = entry.flags.find('Z') != std::string::npos;
    KV_LOG(
        kLogVerb, kSource, __LINE__,
        "Extract file to destination filename: [" + targetPath + "] flags:[" + entry.flags + "]");
    int rc = 0;
    if (zipped) {
        // The size the container states for the file only sizes the buffers: the member is
        // judged by its own archive, and bounded by its own sizes and the room for it.
        rc = into >= 0
                 ? unzipPart(*op, opened, index, encrypted, targetPath, entry.sourceSize,
                             kNoUnpackBound, into)
                 : unzipPartToTarget(*op, opened, index, encrypted, targetPath, entry.sourceSize);
    } else {
        KV_LOG(kLogVerb, kSource, __LINE__,
               std::string(encrypted ? "decrypt" : "copy") + " the part to " + targetPath);
        rc = writePart(*op, opened, index, encrypted, targetPath, into);
    }
    if (rc == 0) return 1;
    const int code = rc == kSdkOutOfMemory ? kSdkOutOfMemory : kSdkHomeNotAccessible;
    setLastError(code);
    KV_LOG(kLogVerb, kSource, __LINE__, "Set lastErrorCode: " + std::to_string(code));
    return 0;
}

int kessvoParseExtractFile(OpObj* op, int64_t index, const std::string& targetPath) {
    if (!isValidOpObj(op)) return 0;
    OpenedContainer* opened = openedContainerOf(op);
    if (!opened || !holdsHeaders(op)) {
        setLastError(kSdkInternalError);
        return 0;
    }
    if (op->messageKey.empty()) {
        setLastError(kSdkNoDecryptedFile);
        return 0;
    }
    const auto count = static_cast<int64_t>(opened->header.entries.size());
    if (index < 1 || index > count || targetPath.empty() || targetPath.back() == '/') {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "No file " + std::to_string(index) + " (the container holds " +
                   std::to_string(count) + ") or no target path: '" + targetPath + "'");
        setLastError(kSdkInvalidParameter);
        return 0;
    }
    if (extractContainerPart(op, *opened, static_cast<size_t>(index), targetPath) == 1) {
        KV_LOG(kLogVerb, kSource, __LINE__, "all good");
        return 1;
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "failed");
    return 0;
}

}  // namespace kv
