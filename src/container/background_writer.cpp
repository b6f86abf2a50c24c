/*
 * Moves writes to one thread fed by a queue: `take` hands out a pool buffer, `write` queues it,
 * `work` writes it and puts it back in the pool. Once the thread runs, the queue, the free buffers
 * and the flags change under `lock_`, while the write itself runs outside it so that callers can
 * go on. A failure stays recorded for the life of the object.
 */
#include "container/background_writer.h"

#include "platform/file.h"

namespace kv {

BackgroundWriter::BackgroundWriter(size_t bufferSize, size_t buffers) : bufferSize_(bufferSize) {
    for (size_t i = 0; i < buffers; ++i) {
        storage_.push_back(std::make_unique<unsigned char[]>(bufferSize));
        free_.push_back(storage_.back().get());
    }
    thread_ = std::thread([this] { work(); });
}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    jobReady_.notify_one();
    thread_.join();
}

unsigned char* BackgroundWriter::take() {
    std::unique_lock<std::mutex> held(lock_);
    bufferFree_.wait(held, [&] { return !free_.empty(); });
    unsigned char* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void BackgroundWriter::write(int fd, unsigned char* buffer, size_t size) {
    {
        std::lock_guard<std::mutex> held(lock_);
        jobs_.push_back({fd, buffer, size});
    }
    jobReady_.notify_one();
}

void BackgroundWriter::giveBack(unsigned char* buffer) {
    {
        std::lock_guard<std::mutex> held(lock_);
        free_.push_back(buffer);
    }
    // `take` and `drain` wait on this same condition, so waking just one could wake the wrong one.
    bufferFree_.notify_all();
}

bool BackgroundWriter::drain() {
    std::unique_lock<std::mutex> held(lock_);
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
        const bool skip = failed_;
        // Counts the job while it is in neither the queue nor the pool, or `drain` would return
        // during the write.
        ++writing_;
        held.unlock();
        const bool written = skip || rt::writeAll(job.fd, job.buffer, job.size);
        held.lock();
        --writing_;
        if (!written) failed_ = true;
        free_.push_back(job.buffer);
        bufferFree_.notify_all();
    }
}

}  // namespace kv
