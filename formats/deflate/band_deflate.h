// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace velmiro {

// One zlib stream compressed in bands on many threads, as pigz does (or, where asked, a stream
// for each band). Each band is prepared (PNG's filtering) and deflated on a worker; its
// deflate is primed with the last 32 KiB of the band before and ends on a byte boundary, so
// that the bands join into one stream any inflater reads, barely larger than one deflate of
// the whole. The compressed bands are given back in order, on the caller's thread, while later
// bands are still being compressed. The stream is the same whatever the number of threads.
class BandDeflate {
  public:
    struct Settings {
        int level = 6;         // zlib's 0..9
        int strategy = 0;      // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED, …
        unsigned threads = 1;  // 1 compresses each band as it is submitted, on the caller's
        // Each band a zlib stream of its own (TIFF's strips), given back whole, rather than a
        // piece of one stream: deflated by libdeflate, at its level of the same number.
        bool separateStreams = false;
    };
    // Makes a band's uncompressed bytes from what the caller put in its input, which it may
    // take (swap) where they are prepared in place; runs on a worker.
    using Prepare =
        std::function<void(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& prepared)>;
    // Takes the next piece of the stream, on the caller's thread.
    using Emit = std::function<void(std::span<const std::uint8_t> compressed)>;

    BandDeflate(const Settings& settings, Prepare prepare, Emit emit);
    // As many of `threads` as a stream of `bands` keeps busy, 1 at least: a picture of one
    // band is done sooner on the caller's thread than on workers started for it.
    static unsigned threadsFor(std::size_t bands, unsigned threads);
    BandDeflate(const BandDeflate&) = delete;
    BandDeflate& operator=(const BandDeflate&) = delete;
    // Stops the workers after the bands they hold; nothing more is emitted.
    ~BandDeflate();

    // The input of the next band, empty, to be filled and then submitted. Waits for (and
    // emits) a compressed band when as many are in hand as the threads can keep busy.
    std::vector<std::uint8_t>& nextInput();
    // Hands the band nextInput() gave over to be compressed; `last` ends the stream. Emits the
    // bands compressed by now. Throws what preparing or compressing an earlier band threw.
    void submit(bool last);
    // Waits for every band and emits the rest of the stream, its check value included.
    void finish();

  private:
    struct Band;
    struct Worker;
    void compress(Band& band, Worker& worker);
    void emitReady(bool wait);
    void startWorkers();
    void run(Worker& worker);

    Settings settings_;
    Prepare prepare_;
    Emit emit_;
    std::size_t limit_;                         // bands in hand at most
    std::deque<std::shared_ptr<Band>> inHand_;  // submitted or being filled, in order
    std::shared_ptr<Band> filling_;
    // The end of the last band submitted, the dictionary of the next.
    std::shared_future<std::vector<std::uint8_t>> nextDictionary_;
    std::uint32_t check_ = 1;  // the Adler-32 of what is emitted so far
    bool headerWritten_ = false;
    bool ended_ = false;
    bool workersTried_ = false;     // where none could be started, the bands are compressed here
    std::unique_ptr<Worker> here_;  // the deflate state with no threads

    std::mutex mutex_;
    std::condition_variable queued_, done_;
    std::deque<std::shared_ptr<Band>> queue_;  // submitted, not yet taken by a worker
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // started last, stopped first
};

}  // namespace velmiro
