// A zip archive of one file as its one member, deflated on several cores, made without a file of
// its own: the archive's bytes are handed on in order while they are made.
//
// The member's deflate stream is the concatenation of independently compressed chunks of the
// source: libdeflate at level 5 (within a few per cent of zlib's level-6 size), and ISA-L at
// level 1 (in a fifth to a quarter of that time, but larger) while the output so far stays within
// 3% of what zlib's level 6 makes of samples of the same source; the choice rests on chunks done
// well before, so the archive is the same however the threads ran. An ISA-L chunk ends on a sync
// flush and the next chunk follows it as it is; a libdeflate chunk but the last is made the head
// of the next one (container/deflate_join.h): its final-block flag cleared and an empty stored
// block appended, as a sync flush ends it. Any zip reader takes it. The archive holds a local
// header with the CRC-32 and both sizes, the data, one central-directory entry (mode 0644, UTF-8
// name) and the end record; Zip64 records when a size or offset needs them.
//
// Its size must be known before its bytes are handed on (the container header that precedes the
// part states it), so measure() compresses the whole source once; it keeps the first chunks'
// output in memory and writes the rest to a scratch file without a name (in the folder it is
// given), from which emit() hands it on: every byte is compressed once. A chunk whose sample shows
// that deflate would not shrink it (compressed or encrypted data) is written as stored deflate
// blocks instead, read from the source again by emit() and checked against its CRC-32: it costs
// a copy, neither a compression nor room in the scratch file. Memory stays bounded whatever the
// size of the file; the scratch file holds at most the deflated size.
//
// Threads the system refuses leave the work to those that started (measure() works on the
// caller's thread too).
//
// Status codes: 0, 69 the source cannot be read or changed between the passes (its stored
// chunks), the scratch file cannot be made, written or read; 70 the sink refused bytes, 98
// cancelled, 99 the compressor failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ParallelZip {
  public:
    // Input bytes per chunk: the unit of work of one core.
    static constexpr size_t kChunk = size_t{1} << 20;
    // Chunks whose output measure() keeps in memory, so that a file of up to this many chunks
    // needs no scratch file.
    static constexpr size_t kKeptChunks = 8;
    // Most threads one archive uses.
    static constexpr unsigned kMaxThreads = 8;

    using Sink = std::function<bool(const unsigned char* data, size_t size)>;

    ParallelZip();
    ~ParallelZip();
    ParallelZip(const ParallelZip&) = delete;
    ParallelZip& operator=(const ParallelZip&) = delete;

    // Compresses `size` bytes read from `fd` (by position; the descriptor's offset is not
    // used) for member `memberName` modified at `mtime` (seconds since 1970). The scratch file,
    // when the output outgrows what is kept in memory, goes into the folder `scratchFolder`.
    // `cancel`, when not null, stops the work when it turns true.
    int measure(int fd, int64_t size, const std::string& memberName, int64_t mtime,
                const std::string& scratchFolder, const std::atomic<bool>* cancel);

    // The archive's size in bytes; valid after a successful measure().
    int64_t archiveSize() const;

    // Hands the archive's bytes to `sink` in order, reading the stored chunks from `fd` again.
    int emit(int fd, const Sink& sink, const std::atomic<bool>* cancel);

    // How the chunks of the last successful measure() went: through the fast compressor, the
    // thorough one, or as stored blocks.
    struct ChunkCounts {
        size_t fast = 0, full = 0, stored = 0;
    };
    ChunkCounts chunkCounts() const;

    // Threads used for `chunks` chunks on this machine.
    static unsigned threadsFor(size_t chunks);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kv
