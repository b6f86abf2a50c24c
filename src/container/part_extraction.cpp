#include "container/part_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "container/zip_directory.h"
#include "container/zip_member_data.h"
#include "crypto/cbc_stream.h"
#include "crypto/segment_fingerprints.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/free_space.h"
#include "platform/never_destroyed.h"
#include "platform/replacing_file.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcExtract";

#ifdef KV_TEST_HOOKS
rt::NeverDestroyed<std::function<void(int64_t, size_t)>> gWriteHook;
#endif
constexpr size_t kUnzipBuffer = size_t{1} << 20;

int refuse(const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    return kSdkHomeNotAccessible;
}

// What the target's file system answered to the extraction of this thread that failed last
// (lastWriteRefusal): noted where the answer is known, on the thread that called.
thread_local int tWriteRefusal = 0;

// Refuses as refuse() does, for a part that does not fit in the room the target's file system
// states (ENOSPC).
int refuseRoom(const std::string& text) {
    tWriteRefusal = ENOSPC;
    return refuse(text);
}

using rt::freeBytesOf;

// Why a part's bytes did not reach their file.
// Done: the sink took all it needs, and the rest of the part is not read.
enum class PartFault { None, Changed, Cipher, Write, Unzip, Done };

// Takes the plain bytes of a part in order, on the caller's thread.
using PlainSink = std::function<PartFault(const unsigned char* data, size_t size)>;

// The log line for a part that failed as `fault` says, for `what`; 70.
int refusePart(PartFault fault, const std::string& what) {
    switch (fault) {
        case PartFault::Changed:
            return refuse("The kessvo file changed since it was opened: the part for " + what +
                          " is not the part whose hash was checked; open the file again");
        case PartFault::Cipher:
            return refuse("Can not decrypt the part for " + what +
                          " (wrong key, or damaged data or padding)");
        default:
            return refuse("Can not write '" + what + "'");
    }
}

// Reads entry `index` again from the container piece by piece, each piece checked against the
// fingerprint taken from the bytes hashed when it was opened before it is deciphered (when
// `decrypt`), the pieces checked and deciphered on the other cores while this thread hands them to
// `sink`. What `sink` got counts only when the whole part came through, the last piece's check
// included, or the sink said it was done. 0, 68 when no thread could be started, or 70 (logged;
// for Unzip the caller logs).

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
        case PartFault::Done:
            return 0;
        case PartFault::Changed:
        case PartFault::Cipher:
        case PartFault::Write:
            return refusePart(static_cast<PartFault>(rc), what);
        case PartFault::Unzip:
            return kSdkHomeNotAccessible;
    }
    if (rc == kSdkOutOfMemory) {
        KV_LOG(kLogCrit, kSource, __LINE__, "No thread could be started to extract " + what);
        return rc;
    }
    return refuse("Can not read the part for " + what + " (" + std::to_string(rc) + ")");
}

// Every byte of an extracted part reaches its file here, stored or unpacked. The file is an unnamed
// one beside the target (replacing_file.h), private to the user (0600), not flushed to disk (the
// container stays to extract it again), and given the target's name by commit() only: however the
// process ends before, no plain text is left under a name. A work file (a descriptor the caller
// owns) takes the bytes the same way.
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
        if (refusal_ != 0) tWriteRefusal = refusal_;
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
        if (into_ < 0 && out_.open(target, 0600, rt::Durability::Remakeable) != 0) {
            refusal_ = out_.refusal();
            return refuse("Failed to create a file beside " + target);
        }
        const int fd = into_ >= 0 ? into_ : out_.fd();
        // A regular file stores what it is given, whether it is the file made for the target or
        // one written through (a host's own descriptor, `host > out.bin`); a FIFO, a pipe or a
        // device stores nothing here.
        struct stat st {};
        stored_ = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fd : -1;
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

    // Whether the bytes are stored (a regular file), and so bounded by its file system's room.
    bool storesBytes() const { return stored_ >= 0; }

    // The most bytes the file may take: what its file system has free for it now, or no bound
    // for a stream, which stores nothing.
    int64_t mostBytes() const {
        return stored_ < 0 ? std::numeric_limits<int64_t>::max() : freeBytesOf(stored_);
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
        if (into_ < 0 && out_.commit() != 0) {
            refusal_ = out_.refusal();
            return refuse("Can not move the extracted file to '" + target_ + "'");
        }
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
    // other writers take too: a write that no longer fits is not made.
    bool writeOut(const unsigned char* data, size_t size) {
        if (stored_ >= 0 && size > 0 && freeBytesOf(stored_) < static_cast<int64_t>(size)) {
            KV_LOG(kLogCrit, kSource, __LINE__,
                   "Not enough free space left for " + target_ + ": stopped before it was full");
            noteRefusal(ENOSPC);
            return false;
        }
#ifdef KV_TEST_HOOKS
        if (*gWriteHook) (*gWriteHook)(handedOut_, size);
        handedOut_ += static_cast<int64_t>(size);
#endif
        if (into_ < 0 ? out_.write(data, size) : rt::writeAll(into_, data, size)) return true;
        int error = into_ < 0 ? out_.refusal() : errno;
        // The write's own answer, with the room its file system states at that moment: a file
        // system that answers a full disk otherwise (fusefat: EPERM) is full all the same.
        if (error != ENOSPC && error != EDQUOT && error != EFBIG && stored_ >= 0 &&
            freeBytesOf(stored_) < static_cast<int64_t>(size))
            error = ENOSPC;
        noteRefusal(error);
        return false;
    }

    // The first refusal of a write, whichever thread made it.
    void noteRefusal(int error) {
        std::lock_guard<std::mutex> held(refusalLock_);
        if (refusal_ == 0) refusal_ = error;
    }

    bool failed() {
        std::lock_guard<std::mutex> held(lock_);
        return failed_;
    }

    bool flush() {
        return current().size == 0 || handOn();
    }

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
    std::mutex refusalLock_;
    int refusal_ = 0;  // the file system's answer to the write that failed, 0 while none did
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
#ifdef KV_TEST_HOOKS
    int64_t handedOut_ = 0;  // bytes handed to writes so far
#endif
};

// A part's plain bytes read at any place, as the archive's directory is read before its member is
// unpacked: each piece read again from the container, checked against the fingerprint taken when
// the container was opened and deciphered from the last cipher block of the piece before it
// (itself checked). Two pieces are kept, so that a directory, an end record or a local header that
// straddles pieces is read from one read of each. The plain text in them is wiped when it goes.
class PlainPart final : public ZipBytes {
  public:
    PlainPart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt)
        : op_(op),
          opened_(opened),
          span_(opened.partSpan(index)),
          decrypt_(decrypt),
          pieces_(SegmentReader::piecesOf(span_.length)) {}
    ~PlainPart() override {
        for (Kept& kept : kept_) wipeMemory(kept.bytes.data(), kept.bytes.size());
    }
    PlainPart(const PlainPart&) = delete;
    PlainPart& operator=(const PlainPart&) = delete;

    // Takes the key and learns the plain size from the last piece. 0, or 70 (fault() says why,
    // not logged).
    int begin() {
        if (decrypt_ &&
            (span_.length == 0 || decipher_.begin(op_.cipher, op_.messageKey, op_.iv) != 0)) {
            fault_ = PartFault::Cipher;
            return kSdkHomeNotAccessible;
        }
        size_ = span_.length;
        if (!decrypt_ || pieces_ == 0) return 0;
        const Kept* last = load(pieces_ - 1);
        if (!last) return kSdkHomeNotAccessible;
        size_ = static_cast<int64_t>(pieces_ - 1) * static_cast<int64_t>(SegmentReader::kPiece) +
                static_cast<int64_t>(last->plain);
        return 0;
    }

    int64_t size() const override { return size_; }

    bool read(int64_t at, unsigned char* into, size_t length, std::string* why) override {
        while (length > 0) {
            const auto piece =
                static_cast<size_t>(at / static_cast<int64_t>(SegmentReader::kPiece));
            const size_t within =
                static_cast<size_t>(at % static_cast<int64_t>(SegmentReader::kPiece));
            const Kept* kept = piece < pieces_ ? load(piece) : nullptr;
            if (!kept || within >= kept->plain) {
                *why = kept ? "it is read past its end" : "its part cannot be read";
                return false;
            }
            const size_t n = std::min(length, kept->plain - within);
            std::memcpy(into, kept->bytes.data() + within, n);
            into += n;
            length -= n;
            at += static_cast<int64_t>(n);
        }
        return true;
    }

    // Why a read failed: Changed or Cipher; None when the archive itself was at fault.
    PartFault fault() const { return fault_; }

  private:
    struct Kept {
        size_t piece = SIZE_MAX;
        std::vector<unsigned char> bytes;
        size_t plain = 0;                                      // plain bytes in `bytes`
        unsigned char cipherTail[SegmentReader::kBlock] = {};  // the piece's last cipher block
        uint64_t used = 0;
    };

    // The piece's cipher bytes into `kept`, checked against its fingerprint. False (fault_ set)
    // when they cannot be read or are no longer those of the opening.
    bool readChecked(size_t piece, Kept& kept) {
        const int64_t from =
            static_cast<int64_t>(piece) * static_cast<int64_t>(SegmentReader::kPiece);
        const auto length = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(SegmentReader::kPiece), span_.length - from));
        wipeMemory(kept.bytes.data(), kept.bytes.size());
        kept.bytes.resize(length);
        kept.piece = SIZE_MAX;
        const size_t number = span_.firstPiece + piece;
        if (rt::readFullAt(opened_.source.get(), kept.bytes.data(), length, span_.offset + from) !=
                length ||
            !opened_.marks.matches(kept.bytes.data(), length, number,
                                   opened_.fingerprints[number])) {
            fault_ = PartFault::Changed;
            return false;
        }
        if (length >= SegmentReader::kBlock)
            std::memcpy(kept.cipherTail, kept.bytes.data() + length - SegmentReader::kBlock,
                        SegmentReader::kBlock);
        kept.plain = length;
        return true;
    }

    const Kept* load(size_t piece) {
        for (Kept& kept : kept_)
            if (kept.piece == piece) {
                kept.used = ++clock_;
                return &kept;
            }
        Kept& slot = kept_[0].used <= kept_[1].used ? kept_[0] : kept_[1];
        Kept& other = &slot == &kept_[0] ? kept_[1] : kept_[0];
        unsigned char before[SegmentReader::kBlock] = {};
        if (decrypt_ && piece > 0) {
            if (other.piece == piece - 1) {
                std::memcpy(before, other.cipherTail, sizeof before);
            } else {
                if (!readChecked(piece - 1, slot)) return nullptr;
                std::memcpy(before, slot.cipherTail, sizeof before);
            }
        }
        if (!readChecked(piece, slot)) return nullptr;
        if (decrypt_ &&
            decipher_.decipher(piece > 0 ? before : nullptr, slot.bytes.data(), slot.bytes.size(),
                               piece + 1 == pieces_, &slot.plain) != 0) {
            wipeMemory(slot.bytes.data(), slot.bytes.size());
            fault_ = PartFault::Cipher;
            return nullptr;
        }
        slot.piece = piece;
        slot.used = ++clock_;
        return &slot;
    }

    const OpObj& op_;
    const OpenedContainer& opened_;
    const SegmentReader::Span span_;
    const bool decrypt_;
    const size_t pieces_;
    SegmentDecipher decipher_;
    Kept kept_[2];
    uint64_t clock_ = 0;
    int64_t size_ = 0;
    PartFault fault_ = PartFault::None;
};

// An archive in a file, read by position.
class ZipFile final : public ZipBytes {
  public:
    ZipFile(int fd, int64_t size) : fd_(fd), size_(size) {}
    int64_t size() const override { return size_; }
    bool read(int64_t at, unsigned char* into, size_t length, std::string* why) override {
        if (rt::readFullAt(fd_, into, length, at) == length) return true;
        *why = "it cannot be read";
        return false;
    }

  private:
    int fd_;
    int64_t size_;
};

// The plain size of entry `index`: the stored bytes, less the padding when they are enciphered.
// 0, or 70 (logged).
int plainSizeOf(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
                const std::string& what, int64_t* size) {
    PlainPart plain(op, opened, index, decrypt);
    if (plain.begin() != 0) return refusePart(plain.fault(), what);
    *size = plain.size();
    return 0;
}

// Entry `index` (deciphered when `decrypt`) as the file `target`, or into the work file `into`.
// 0, 68 or 70.
int writePart(const OpObj& op, const OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& target, int into) {
    PartFile out;
    const int64_t length = opened.partSpan(index).length;
    if (const int rc = out.open(target, length, into)) return rc;
    // What does not fit is not begun: the plain text's size is known before its first byte.
    if (out.storesBytes()) {
        int64_t needed = length;
        if (decrypt)
            if (const int rc = plainSizeOf(op, opened, index, decrypt, target, &needed)) return rc;
        if (needed > out.mostBytes())
            return refuseRoom("Not enough free space for " + target + ": " +
                              std::to_string(needed) + " bytes needed, " +
                              std::to_string(out.mostBytes()) + " free");
    }
    const PlainSink write = [&](const unsigned char* data, size_t size) {
        return out.put(data, size) ? PartFault::None : PartFault::Write;
    };
    if (const int rc = readCheckedPart(op, opened, index, decrypt, write, target)) return rc;
    return out.commit();
}

// Hands a member's compressed bytes, in order, to the sink it is given: 0, or a status as
// readCheckedPart gives it.
using MemberBytes = std::function<int(const ZipMember&, const PlainSink&)>;

// The first member of the archive in `bytes`, decided by its directory before its first byte,
// then unpacked from `data` straight into the file that takes the target's name (or the work
// file `into`). `sizeHint` only sizes the buffers; the member may unpack to `maxBytes` at most.
// 0, 68 or 70.
int unpackFirstMember(ZipBytes& bytes, const MemberBytes& data, const std::string& archive,
                      const std::string& targetPath, int64_t sizeHint, int64_t maxBytes, int into,
                      const std::function<PartFault()>& readFault) {
    const std::string failure = "Couldn't extract " + targetPath + " from " + archive + " because ";
    ZipMember member;
    std::string why;
    if (!findFirstMember(bytes, &member, &why)) {
        const PartFault fault = readFault ? readFault() : PartFault::None;
        return fault != PartFault::None ? refusePart(fault, targetPath) : refuse(failure + why);
    }
    if (std::string fault = statedSizeFault(member); !fault.empty()) return refuse(failure + fault);
    if (member.size > maxBytes)
        return refuse(failure + "it unpacks to " + std::to_string(member.size) +
                      " bytes, more than " + std::to_string(maxBytes));
    PartFile out;
    if (const int rc = out.open(targetPath, std::max<int64_t>(sizeHint, 0), into)) return rc;
    if (member.size > out.mostBytes())
        return refuseRoom("Not enough free space for " + targetPath + ": it unpacks to " +
                          std::to_string(member.size) + " bytes, " +
                          std::to_string(out.mostBytes()) + " free");
    MemberData unpacked(member, out);
    const auto faultOf = [](MemberData::Step step) {
        return step == MemberData::Step::Going     ? PartFault::None
               : step == MemberData::Step::Refused ? PartFault::Unzip
                                                   : PartFault::Write;
    };
    const PlainSink unpack = [&](const unsigned char* chunk, size_t size) {
        return faultOf(unpacked.feed(chunk, size));
    };
    int rc = data(member, unpack);
    if (rc == 0) {
        const PartFault end = faultOf(unpacked.finish());
        rc = end == PartFault::None    ? 0
             : end == PartFault::Unzip ? static_cast<int>(kSdkHomeNotAccessible)
                                       : refuse("Can not write '" + targetPath + "'");
    }
    if (rc == kSdkHomeNotAccessible && !unpacked.why().empty())
        KV_LOG(kLogCrit, kSource, __LINE__, failure + unpacked.why());
    if (rc != 0) return rc;
    return out.commit();
}

// A zipped part: its archive's directory read first from the part's tail, then the member's data
// unpacked as the part's pieces come (read, checked and deciphered on the other cores), straight
// to the target, a stream among them. The pieces after the member's data are not read again.
int unzipPart(const OpObj& op, OpenedContainer& opened, size_t index, bool decrypt,
              const std::string& targetPath, int64_t sizeHint, int into) {
    PlainPart plain(op, opened, index, decrypt);
    if (plain.begin() != 0) return refusePart(plain.fault(), targetPath);
    const MemberBytes data = [&](const ZipMember& member, const PlainSink& sink) {
        const int64_t from = member.dataAt;
        const int64_t to = member.dataAt + member.compressedSize;
        int64_t at = 0;
        const PlainSink within = [&](const unsigned char* chunk, size_t size) {
            const int64_t start = at;
            at += static_cast<int64_t>(size);
            if (at <= from) return PartFault::None;
            if (start >= to) return PartFault::Done;
            const int64_t skip = std::max<int64_t>(from - start, 0);
            const int64_t end = std::min<int64_t>(at, to) - start;
            const PartFault fault = sink(chunk + skip, static_cast<size_t>(end - skip));
            return fault != PartFault::None ? fault : at >= to ? PartFault::Done : PartFault::None;
        };
        if (to == from) return 0;
        return readCheckedPart(op, opened, index, decrypt, within, targetPath);
    };
    return unpackFirstMember(plain, data, "the archive of " + targetPath, targetPath, sizeHint,
                             kNoUnpackBound, into, [&] { return plain.fault(); });
}

}  // namespace

#ifdef KV_TEST_HOOKS
void setPartWriteHook(std::function<void(int64_t before, size_t size)> hook) {
    *gWriteHook = std::move(hook);
}
#endif

int unzipFirstMember(const std::string& zipPath, const std::string& targetPath, int64_t sizeHint) {
    const rt::UniqueFd in = rt::openForReading(zipPath);
    if (!in.valid()) return refuse("Couldn't extract " + targetPath + " from " + zipPath);
    return unzipFirstMemberFrom(in.get(), zipPath, targetPath, sizeHint, kNoUnpackBound);
}

int unzipFirstMemberFrom(int zipFd, const std::string& zipName, const std::string& targetPath,
                         int64_t sizeHint, int64_t maxBytes, int into) {
    struct stat st {};
    if (::fstat(zipFd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("Couldn't extract " + targetPath + " from " + zipName +
                      " because it is not a file that can be read");
    ZipFile archive(zipFd, st.st_size);
    const MemberBytes data = [&](const ZipMember& member, const PlainSink& sink) {
        std::vector<unsigned char> buffer(static_cast<size_t>(
            std::clamp<int64_t>(member.compressedSize, 1, static_cast<int64_t>(kUnzipBuffer))));
        int rc = 0;
        for (int64_t at = member.dataAt, end = member.dataAt + member.compressedSize; at < end;) {
            const auto want = static_cast<size_t>(
                std::min<int64_t>(end - at, static_cast<int64_t>(buffer.size())));
            if (rt::readFullAt(zipFd, buffer.data(), want, at) != want) {
                rc = refuse("Couldn't extract " + targetPath + " from " + zipName +
                            " because it cannot be read");
                break;
            }
            const PartFault fault = sink(buffer.data(), want);
            if (fault == PartFault::Unzip) {
                rc = kSdkHomeNotAccessible;
                break;
            }
            if (fault != PartFault::None) {
                rc = refuse("Can not write '" + targetPath + "'");
                break;
            }
            at += static_cast<int64_t>(want);
        }
        wipeMemory(buffer.data(), buffer.size());
        return rc;
    };
    return unpackFirstMember(archive, data, zipName, targetPath, sizeHint, maxBytes, into, {});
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
        rc = unzipPart(*op, opened, index, encrypted, targetPath, entry.sourceSize, into);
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

int lastWriteRefusal() {
    return tWriteRefusal;
}

int kessvoParseExtractFile(OpObj* op, int64_t index, const std::string& targetPath) {
    tWriteRefusal = 0;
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
