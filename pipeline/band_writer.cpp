// SPDX-License-Identifier: MIT
#include "pipeline/band_writer.h"

#include <system_error>

namespace velmiro {

BandWriter::BandWriter() {
    try {
        // If starting the thread throws, thread_ stays not joinable, and write reads that as the
        // sign to write each band on the caller's thread.
        thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
        // Too many threads, or no memory for one more: bands are written as they come.
    }
}

BandWriter::~BandWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Queued bands are dropped, and run checks stopping_ before it takes another, so none is
        // written once destruction starts; the jthread member joins after this body.
        queued_.clear();
    }
    changed_.notify_all();
}

void BandWriter::begin(ByteSink& sink) {
    abandon();
    const std::lock_guard lock(mutex_);
    sink_ = &sink;
    failure_ = nullptr;
}

void BandWriter::abandon() {
    std::unique_lock lock(mutex_);
    queued_.clear();
    // The band being written outside the lock still uses the sink and its buffer, so this waits
    // for it before either may go.
    changed_.wait(lock, [&] { return !writing_; });
    // Busy flags of dropped bands are cleared here, or the next file's waitUntilFree would wait on
    // them forever.
    busy_ = {};
}

void BandWriter::throwIfFailed() {
    if (failure_) std::rethrow_exception(failure_);
}

void BandWriter::waitUntilFree(int which) {
    std::unique_lock lock(mutex_);
    // A failure also ends the wait, because run never clears the busy flag of a band that failed.
    changed_.wait(lock, [&] { return !busy_[std::size_t(which)] || failure_; });
    throwIfFailed();
}

void BandWriter::write(int which, std::span<const std::uint8_t> bytes) {
    if (!thread_.joinable()) return sink_->write(bytes);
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
    // As in waitUntilFree, a failure ends the wait, since the failed band's buffer stays marked
    // busy.
    changed_.wait(lock, [&] { return (queued_.empty() && !busy_[0] && !busy_[1]) || failure_; });
    throwIfFailed();
}

void BandWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
        if (stopping_) return;
        const auto [which, bytes] = queued_.front();
        queued_.pop_front();
        writing_ = true;
        // The sink is taken under the lock; begin cannot change it meanwhile, because it first
        // waits in abandon for writing_ to clear.
        ByteSink& sink = *sink_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            sink.write(bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        if (failure) {
            // The rest of the file's bands are dropped; the next file starts afresh.
            failure_ = failure;
            queued_.clear();
        } else {
            busy_[std::size_t(which)] = false;
        }
        changed_.notify_all();
    }
}

}  // namespace velmiro
