// SPDX-License-Identifier: MIT
#include "cli/band_writer.h"

#include <system_error>

namespace velmiro::cli {

// Starts the writer thread on run(); when the thread can't be made, thread_ stays unjoinable and
// write() goes straight to the sink.
BandWriter::BandWriter(ByteSink& sink) : sink_(sink) {
    try {
        thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
        // Too many threads, or no memory for one more: bands are written as they come.
    }
}

// Bands still queued are dropped, not written; a band the thread is writing now finishes first,
// and the jthread then joins as it is destroyed.
BandWriter::~BandWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
}

void BandWriter::throwIfFailed() {
    if (failure_) std::rethrow_exception(failure_);
}

// Blocks until band `which` (0 or 1) has been written, so its bytes may be reused; a failure of
// the writer thread is thrown here instead.
void BandWriter::waitUntilFree(int which) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_[std::size_t(which)] || failure_; });
    throwIfFailed();
}

// The band stays busy until the writer thread has written it; a failure already seen is thrown
// before anything is queued.
void BandWriter::write(int which, std::span<const std::uint8_t> bytes) {
    if (!thread_.joinable()) return sink_.write(bytes);
    {
        const std::lock_guard lock(mutex_);
        throwIfFailed();
        busy_[std::size_t(which)] = true;
        queued_.emplace_back(which, bytes);
    }
    changed_.notify_all();
}

void BandWriter::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queued_.empty() && !busy_[0] && !busy_[1]) || failure_; });
    throwIfFailed();
}

void BandWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // stopping_ is checked before the queue, so the destructor stops the thread without
        // draining it.
        changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
        if (stopping_) return;
        const auto [which, bytes] = queued_.front();
        queued_.pop_front();
        // The sink is written with the lock released, so the next band can be queued meanwhile.
        lock.unlock();
        try {
            sink_.write(bytes);
        } catch (...) {
            // The first failure ends the thread and wakes every waiter, which rethrows it.
            lock.lock();
            failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        busy_[std::size_t(which)] = false;
        changed_.notify_all();
    }
}

}  // namespace velmiro::cli
