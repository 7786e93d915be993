// SPDX-License-Identifier: MIT
#include "cli/folder_conversion.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/processors.h"
#include "cli/file_conversion.h"
#include "cli/output_format.h"
#include "cli/progress.h"
#include "cli/totals.h"

namespace velmiro::cli {
namespace {

// The outcome of one file of a folder run, filled in by whichever worker takes it.
struct FileOutcome {
    bool done = false;
    bool skipped = false;  // its output exists
    std::optional<std::string> failure;
    std::optional<std::string> report;  // --verbose's line
    std::exception_ptr unexpected;
};

// Memory a file's conversion frees is kept for the next file's, rather than given back to the
// system and faulted in again, page by page, a moment later (hundreds of faults a file, the
// most of a small file's system time, and more on many jobs, each on an arena of its own).
void keepFreedMemoryForTheNextFile() {
#if defined(__GLIBC__)
    // Below the large buffers' own mappings, every block comes from the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int convertIntoFolder(const Options& options, const OutputFormat& format, Streams streams) {
    keepFreedMemoryForTheNextFile();
    const std::vector<std::string>& inputs = options.operands;
    const std::size_t total = inputs.size();
    const std::size_t jobs = std::min<std::size_t>(
        total, options.jobs ? static_cast<std::size_t>(*options.jobs) : processorCount());
    std::vector<FileOutcome> outcomes(total);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};

    auto convertOne = [&](FileConverter& converter, std::size_t i) {
        const std::filesystem::path output =
            std::filesystem::path(*options.folder) / format.nameInFolder(inputs[i]);
        FileOutcome outcome;
        try {
            outcome.failure = converter.convert(inputs[i], output.string(), format,
                                                FileConverter::OntoItself::Refuse);
            outcome.skipped = converter.skipped();
            outcome.report = converter.takeReport();
        } catch (...) {
            outcome.unexpected = std::current_exception();
        }
        outcome.done = true;
        const std::lock_guard lock(mutex);
        outcomes[i] = std::move(outcome);
        finished.notify_all();
    };
    // One job runs here, between the messages; more run on workers of their own, as many as
    // can be started: with none, the files are converted here one at a time.
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (std::size_t w = 0; jobs > 1 && w < jobs; ++w) {
        try {
            workers.emplace_back([&] {
                FileConverter converter(options, streams);
                converter.shareProcessors(jobs);
                for (std::size_t i; (i = next++) < total;) convertOne(converter, i);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    const bool convertHere = workers.empty();

    Progress progress(streams, !options.quiet);
    FileConverter converter(options, streams);
    converter.shareProcessors(jobs);
    Totals totals;
    for (std::size_t i = 0; i < total; ++i) {
        progress.show(i, total, inputs[i]);
        if (convertHere) convertOne(converter, next++);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return outcomes[i].done; });
        if (outcomes[i].unexpected) {
            next = total;  // the workers stop after the files they hold
            lock.unlock();
            workers.clear();
            std::rethrow_exception(outcomes[i].unexpected);
        }
        if (outcomes[i].report) progress.report(*outcomes[i].report);
        if (outcomes[i].failure) {
            progress.report(*outcomes[i].failure);
            ++totals.failed;
        } else {
            ++(outcomes[i].skipped ? totals.skipped : totals.converted);
        }
    }
    progress.clear();
    if (options.totals) progress.report(totals.line());
    return totals.failed == 0 ? 0 : 1;
}

}  // namespace velmiro::cli
