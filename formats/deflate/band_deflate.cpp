// SPDX-License-Identifier: MIT
#include "formats/deflate/band_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <future>
#include <new>
#include <system_error>

#include "base/error.h"

namespace velmiro {
namespace {

// What deflate may look back at: the window of a 15-bit stream.
constexpr std::size_t kWindow = 32768;
// zlib's counts are 32-bit: input is given in pieces no larger.
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

// The two bytes that begin a zlib stream deflated with a 32 KiB window at `level`, as
// deflate() itself writes them.
std::array<std::uint8_t, 2> streamHeader(int level) {
    // Deflates the bands of one zlib stream in parallel and emits them in order. submit links each
    // band to the previous band's tail future, then either queues the band for the worker threads
    // or compresses it at once. compress prepares the band, publishes its last 32 KiB for the next
    // band (nothing for separate streams) and raw-deflates it primed with the previous tail.
    // emitReady, on the caller's thread, takes bands from inHand_ in submission order. For a
    // single stream it prepends the zlib header to the first band, folds each band's Adler-32 into
    // check_ and appends the total to the last. mutex_ guards queue_, stopping_ and each band's
    // done flag; queued_ wakes workers and done_ wakes the caller.
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    // Makes the header a multiple of 31: at level 6, 0x7880 is 30848, which leaves 3, so 28 is
    // added, giving 0x789C.
    header += 31 - header % 31;
    return {std::uint8_t(header >> 8), std::uint8_t(header)};
}

}  // namespace

struct BandDeflate::Band {
    std::vector<std::uint8_t> input, prepared, compressed;
    std::uint32_t check = 1;  // the Adler-32 of `prepared`
    bool last = false;
    bool done = false;
    std::exception_ptr failure;
    // The end of `prepared`, for the next band's dictionary: given as soon as it is known,
    // since the next band's worker waits for it.
    std::promise<std::vector<std::uint8_t>> tail;
    std::shared_future<std::vector<std::uint8_t>> previousTail;  // none for the first band
};

struct BandDeflate::Worker {
    z_stream stream{};
    bool started = false;
    libdeflate_compressor* whole = nullptr;  // for bands that are streams of their own
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        if (started) deflateEnd(&stream);
        if (whole) libdeflate_free_compressor(whole);
    }
};

namespace {

// A band deflated whole into a zlib stream of its own.
void compressWhole(const std::vector<std::uint8_t>& bytes, int level, libdeflate_compressor*& with,
                   std::vector<std::uint8_t>& compressed) {
    // Allocates the compressor on the worker's first whole band and keeps it in the worker for the
    // rest; libdeflate returns 0 where the output did not fit.
    if (!with && !(with = libdeflate_alloc_compressor(level))) throw std::bad_alloc();
    compressed.resize(libdeflate_zlib_compress_bound(with, bytes.size()));
    const std::size_t size = libdeflate_zlib_compress(with, bytes.data(), bytes.size(),
                                                      compressed.data(), compressed.size());
    if (size == 0) throw Error(Problem::EncoderFailed);
    compressed.resize(size);
}

}  // namespace

// limit_ is twice the thread count and 2 at least: with 4 threads, up to 8 submitted bands are in
// hand before nextInput waits.
BandDeflate::BandDeflate(const Settings& settings, Prepare prepare, Emit emit)
    : settings_(settings),
      prepare_(std::move(prepare)),
      emit_(std::move(emit)),
      limit_(2 * std::max(1u, settings.threads)),
      here_(std::make_unique<Worker>()) {}

BandDeflate::~BandDeflate() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so that a worker between its wait's check and its sleep can't miss
        // the wake-up; workers return on seeing it even with bands still queued.
        stopping_ = true;
    }
    queued_.notify_all();
    // A worker's band waits only for the band before it, which a worker took earlier and
    // finishes: every worker ends.
    threads_.clear();
}

std::vector<std::uint8_t>& BandDeflate::nextInput() {
    if (!filling_) {
        while (inHand_.size() >= limit_) emitReady(true);
        filling_ = std::make_shared<Band>();
    }
    return filling_->input;
}

void BandDeflate::submit(bool last) {
    // Makes an empty band where nextInput wasn't called, so finish can end the stream with one.
    nextInput();
    std::shared_ptr<Band> band = std::move(filling_);
    band->last = last;
    // Each band takes the previous band's tail future and leaves its own for the next, which links
    // the dictionaries in submission order.
    band->previousTail = std::move(nextDictionary_);
    nextDictionary_ = band->tail.get_future().share();
    inHand_.push_back(band);
    ended_ = last;
    // Workers are tried once, on the first band that isn't the last, so a one-band stream never
    // starts threads.
    if (!workersTried_ && settings_.threads > 1 && !last) {
        workersTried_ = true;
        startWorkers();
    }
    if (threads_.empty()) {
        compress(*band, *here_);
        band->done = true;
    } else {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(band);
        }
        queued_.notify_one();
    }
    emitReady(false);
}

void BandDeflate::finish() {
    if (!ended_) submit(true);
    while (!inHand_.empty()) emitReady(true);
}

unsigned BandDeflate::threadsFor(std::size_t bands, unsigned threads) {
    return unsigned(std::clamp<std::size_t>(bands, 1, std::max(threads, 1u)));
}

void BandDeflate::startWorkers() {
    try {
        for (unsigned t = 0; t < settings_.threads; ++t)
            threads_.emplace_back([this] {
                Worker worker;
                run(worker);
            });
    } catch (const std::system_error&) {
        // As many as could be started share the work; with none, it is done here.
    }
}

void BandDeflate::run(Worker& worker) {
    for (;;) {
        std::shared_ptr<Band> band;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            band = std::move(queue_.front());
            queue_.pop_front();
        }
        compress(*band, worker);
        {
            const std::lock_guard lock(mutex_);
            band->done = true;
        }
        done_.notify_all();
    }
}

void BandDeflate::compress(Band& band, Worker& worker) {
    bool tailGiven = false;
    try {
        band.prepared.clear();
        prepare_(band.input, band.prepared);
        const std::vector<std::uint8_t>& bytes = band.prepared;
        const std::size_t kept = settings_.separateStreams ? 0 : std::min(bytes.size(), kWindow);
        // Given before deflating, so the next band's worker can start its own deflate while this
        // one runs.
        band.tail.set_value(std::vector<std::uint8_t>(bytes.end() - kept, bytes.end()));
        tailGiven = true;
        if (settings_.separateStreams)
            return compressWhole(bytes, settings_.level, worker.whole, band.compressed);
        band.check = std::uint32_t(adler32_z(1, bytes.data(), bytes.size()));

        z_stream& z = worker.stream;
        if (!worker.started) {
            // Negative window bits give raw deflate with no header or check; emitReady adds the
            // zlib ones once for the whole stream.
            if (deflateInit2(&z, settings_.level, Z_DEFLATED, -15, 8, settings_.strategy) != Z_OK)
                throw std::bad_alloc();
            worker.started = true;
        } else if (deflateReset(&z) != Z_OK) {
            throw Error(Problem::EncoderFailed);
        }
        if (band.previousTail.valid()) {
            const std::vector<std::uint8_t>& dictionary = band.previousTail.get();
            if (!dictionary.empty() &&
                deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size())) != Z_OK)
                throw Error(Problem::EncoderFailed);
        }
        // Starts at deflate's bound for up to one piece plus 64 spare bytes; the loop doubles it
        // when fewer than 64 bytes are left.
        band.compressed.resize(deflateBound(&z, uLong(std::min(bytes.size(), kLargestPiece))) + 64);
        std::size_t given = 0, written = 0;
        // Z_SYNC_FLUSH ends a middle band on a byte boundary with the stream still open; only the
        // last band finishes it.
        const int end = band.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const std::size_t piece = std::min(bytes.size() - given, kLargestPiece);
            const bool lastPiece = given + piece == bytes.size();
            z.next_in = const_cast<Bytef*>(bytes.data() + given);
            z.avail_in = uInt(piece);
            int result;
            do {
                if (band.compressed.size() - written < 64)
                    band.compressed.resize(band.compressed.size() * 2);
                const std::size_t room = std::min(band.compressed.size() - written, kLargestPiece);
                z.next_out = band.compressed.data() + written;
                z.avail_out = uInt(room);
                result = deflate(&z, lastPiece ? end : Z_NO_FLUSH);
                written += room - z.avail_out;
                if (result == Z_STREAM_ERROR) throw Error(Problem::EncoderFailed);
            } while (z.avail_out == 0 || (lastPiece && end == Z_FINISH && result != Z_STREAM_END));
            given += piece;
            if (lastPiece) break;
        }
        band.compressed.resize(written);
    } catch (...) {
        band.failure = std::current_exception();
        // A next band that reads its dictionary then gets this failure from get() instead of
        // waiting for ever.
        if (!tailGiven) band.tail.set_exception(band.failure);
    }
}

void BandDeflate::emitReady(bool wait) {
    while (!inHand_.empty()) {
        Band& band = *inHand_.front();
        {
            std::unique_lock lock(mutex_);
            if (!band.done && !wait) return;
            done_.wait(lock, [&] { return band.done; });
        }
        // After one wait, later bands are emitted only if already done, so each call waits for one
        // band at most.
        wait = false;
        if (band.failure) std::rethrow_exception(band.failure);
        if (!headerWritten_ && !settings_.separateStreams) {
            const auto header = streamHeader(settings_.level);
            band.compressed.insert(band.compressed.begin(), header.begin(), header.end());
            headerWritten_ = true;
        }
        if (!settings_.separateStreams)
            check_ =
                std::uint32_t(adler32_combine(check_, band.check, z_off_t(band.prepared.size())));
        if (band.last && !settings_.separateStreams) {
            const std::uint32_t c = check_;
            band.compressed.insert(band.compressed.end(),
                                   {std::uint8_t(c >> 24), std::uint8_t(c >> 16),
                                    std::uint8_t(c >> 8), std::uint8_t(c)});
        }
        emit_(band.compressed);
        // The next band holds its own reference to this one's tail.
        inHand_.pop_front();
    }
}

}  // namespace velmiro
