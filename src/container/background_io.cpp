/*
 * One thread writes queued buffers in order while another reads ahead, both drawing on the
 * writer's fixed set of buffers. A buffer goes from take() to a reader's piece, to the consumer,
 * and back to the free list through write() or giveBack(). The fixed number limits memory: a
 * reader that gets ahead blocks in take() until a buffer returns. Errors are remembered and
 * reported later, by drain() for writing and failed() for reading.
 */
#include "container/background_io.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/threads.h"

namespace kv {

BackgroundWriter::BackgroundWriter(size_t bufferSize, size_t buffers) : bufferSize_(bufferSize) {
    for (size_t i = 0; i < buffers; ++i) {
        // storage_ owns the memory for the writer's lifetime, and free_ holds plain pointers into
        // it. The bytes start uninitialised.
        storage_.push_back(std::make_unique_for_overwrite<unsigned char[]>(bufferSize));
        free_.push_back(storage_.back().get());
    }
    started_ = rt::startThread(&thread_, [this] { work(); });
}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    jobReady_.notify_one();
    // The thread leaves only when the queue is empty, so jobs still waiting are carried out before
    // the join returns.
    if (thread_.joinable()) thread_.join();
}

unsigned char* BackgroundWriter::take() {
    std::unique_lock<std::mutex> held(lock_);
    bufferFree_.wait(held, [&] { return !free_.empty(); });
    unsigned char* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

// The buffer belongs to the writer from here on and returns to the free list after the job. The
// descriptor is only borrowed and must stay open until then.
void BackgroundWriter::write(int fd, unsigned char* buffer, size_t size) {
    {
        std::lock_guard<std::mutex> held(lock_);
        jobs_.push_back({fd, buffer, size});
    }
    jobReady_.notify_one();
}

void BackgroundWriter::closeAfter(rt::UniqueFd fd) {
    {
        std::lock_guard<std::mutex> held(lock_);
        // A null buffer marks a close job. Ownership of the descriptor passes to the queue, and
        // its place there puts the close after the writes queued before it.
        jobs_.push_back({fd.release(), nullptr, 0});
    }
    jobReady_.notify_one();
}

void BackgroundWriter::giveBack(unsigned char* buffer) {
    {
        std::lock_guard<std::mutex> held(lock_);
        free_.push_back(buffer);
    }
    // take() and drain() wait on the same condition, so waking a single thread might reach the
    // wrong one.
    bufferFree_.notify_all();
}

bool BackgroundWriter::drain() {
    std::unique_lock<std::mutex> held(lock_);
    // An empty queue is not enough, as a job already taken off it may still be running; writing_
    // counts that one.
    bufferFree_.wait(held, [&] { return jobs_.empty() && writing_ == 0; });
    return !failed_;
}

// Runs until stopped with nothing left to write.
void BackgroundWriter::work() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        jobReady_.wait(held, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        const Job job = jobs_.front();
        jobs_.pop_front();
        // After a failure later writes are skipped, but their buffers still return so that take()
        // does not block forever, and close jobs still run.
        const bool skip = failed_;
        ++writing_;
        // The lock is released during the disk work so that callers can queue and take buffers
        // meanwhile.
        held.unlock();
        const bool done = !job.buffer ? rt::UniqueFd(job.fd).close()
                                      : skip || rt::writeAll(job.fd, job.buffer, job.size);
        held.lock();
        --writing_;
        if (!done) failed_ = true;
        if (job.buffer) free_.push_back(job.buffer);
        bufferFree_.notify_all();
    }
}

ReadAhead::ReadAhead(int fd, BackgroundWriter& writer, std::vector<int64_t> lengths)
    : fd_(fd), writer_(writer), lengths_(std::move(lengths)) {
    started_ = rt::startThread(&thread_, [this] { work(); });
    if (!started_) done_ = failed_ = true;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
        // Handing the waiting pieces back frees the reader should it wait for a buffer.
        for (const Piece& piece : pieces_) writer_.giveBack(piece.data);
        // Emptied under the same lock, so no piece is handed back twice.
        pieces_.clear();
    }
    if (thread_.joinable()) thread_.join();
}

// False means the end or a failed read, which failed() tells apart. Pieces read before a failure
// are still delivered, and the caller must return each buffer through the writer.
bool ReadAhead::next(Piece* piece) {
    std::unique_lock<std::mutex> held(lock_);
    ready_.wait(held, [&] { return done_ || !pieces_.empty(); });
    if (pieces_.empty()) return false;
    *piece = pieces_.front();
    pieces_.pop_front();
    return true;
}

bool ReadAhead::failed() {
    std::lock_guard<std::mutex> held(lock_);
    return failed_;
}

void ReadAhead::work() {
    bool whole = true;
    for (int64_t length : lengths_) {
        // A piece never spans two lengths: with buffers of 4 bytes, lengths 10 and 3 give pieces
        // of 4, 4, 2 and 3.
        while (length > 0 && whole) {
            // Taken without holding lock_, because the destructor needs that lock to hand back the
            // pieces this call may be waiting for.
            unsigned char* buffer = writer_.take();
            const size_t size =
                static_cast<size_t>(std::min<int64_t>(length, writer_.bufferSize()));
            // A short read counts as failure, and `whole` then also keeps the remaining lengths
            // from being read.
            whole = rt::readFull(fd_, buffer, size) == size;
            std::lock_guard<std::mutex> held(lock_);
            if (stopping_ || !whole) {
                writer_.giveBack(buffer);
                if (stopping_) return;
                break;
            }
            pieces_.push_back({buffer, size});
            ready_.notify_one();
            length -= static_cast<int64_t>(size);
        }
    }
    std::lock_guard<std::mutex> held(lock_);
    failed_ = !whole;
    done_ = true;
    ready_.notify_all();
}

}  // namespace kv
