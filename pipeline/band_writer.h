// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "base/byte_sink.h"

namespace velmiro {

// Writes bands of bytes to a sink on a thread of its own, so that the next band is read and
// converted while this one is written. Two buffers take turns: the caller fills one while the
// other is written. A write error is thrown back to the caller at its next call. One thread
// serves file after file; where none can be started, each band is written at once on the
// caller's.
class BandWriter {
  public:
    BandWriter();
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;
    ~BandWriter();

    // Starts a file: its bands go to `sink`.
    void begin(ByteSink& sink);
    // Waits until buffer `which` (0 or 1) is no longer being written.
    void waitUntilFree(int which);
    // Has `bytes`, which lie in buffer `which`, written.
    void write(int which, std::span<const std::uint8_t> bytes);
    // Waits until every band of the file is written.
    void finish();
    // Ends a file that failed: bands not yet written are dropped, and the one being written is
    // waited for, so that the sink may go.
    void abandon();

  private:
    void run();
    void throwIfFailed();

    ByteSink* sink_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int, std::span<const std::uint8_t>>> queued_;
    std::array<bool, 2> busy_{};
    bool writing_ = false;  // a band is being written, outside the lock
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::jthread thread_;  // started once everything above exists
};

}  // namespace velmiro
