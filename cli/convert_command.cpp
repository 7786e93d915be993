// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/input_file.h"
#include "base/processors.h"
#include "base/save_file.h"
#include "bmp/bmp_reader.h"
#include "bmp/bmp_writer.h"
#include "cli/options.h"
#include "cli/streamed_conversion.h"
#include "convert/red_cyan.h"

namespace velmiro::cli {
namespace {

constexpr char kProgram[] = "velmiro-convert";

// The picture in 24 or 32 bits, so the method's results aren't held to the input's colours.
Picture withDepth(const Picture& picture, int bits) {
    if (picture.bitsPerPixel() == bits && picture.hasDefaultMasks()) return picture;
    Picture result(picture.width(), picture.height(), bits);
    result.setResolution(picture.resolution());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) result.setPixel(x, y, picture.pixel(x, y));
    return result;
}

// Converts files one at a time, keeping its buffers from one to the next.
class Converter {
  public:
    Converter(const Options& options, const Streams& streams)
        : options_(options), inputFd_(streams.input), outputFd_(streams.output) {}

    // What a file converted onto itself gets: read whole before anything is written, or, in
    // folder mode, refused.
    enum class OntoItself { ReadWhole, Refuse };

    // Converts one file; returns the message of a failure.
    std::optional<std::string> convert(const std::string& input, const std::string& output,
                                       OntoItself ontoItself = OntoItself::ReadWhole) {
        std::string current = input;  // the file a message is about
        try {
            Picture picture;
            if (input == "-") {
                InputFile standardInput(inputFd_, "-");
                picture = readBmp(standardInput);
            } else {
                // Pipes, FIFOs and devices are read as they come, as a command-line user expects.
                InputFile file(input, InputFile::Accept::AnyFile);
                const bool writesOverInput = file.isSameFileAs(output, outputFd_);
                if (writesOverInput && ontoItself == OntoItself::Refuse)
                    return message(input, "出力ファイルが入力ファイルと同じなので変換しません");
                ByteBuffer prefix;
                const std::optional<BmpLayout> layout = readBmpLayout(file, prefix);
                if (layout && StreamedConversion::accepts(file, *layout, options_) &&
                    !writesOverInput) {
                    current = output;
                    writeStreamed(input, file, prefix, *layout, output);
                    return std::nullopt;
                }
                if (layout) picture = readBmpPixels(file, std::move(prefix), *layout);
            }
            // The input is read: what fails from here on is the making of the output.
            current = output;
            if (options_.depth) picture = withDepth(picture, *options_.depth);
            for (int i = 0; i < options_.times; ++i)
                convertPicture(picture, options_.method, options_.percent);
            if (output == "-") {
                DescriptorSink sink(outputFd_, "-");
                encodeBmp(picture, sink);
                sink.flush();
            } else {
                writeBmpFile(picture, output);
            }
            return std::nullopt;
        } catch (const ReadFailure& e) {
            return message(input, e.what());
        } catch (const Error& e) {
            return message(current, e.what());
        } catch (const std::bad_alloc&) {
            return message(current, kOutOfMemoryMessage);
        }
    }

    static std::string message(const std::string& file, const std::string& text) {
        return std::string(kProgram) + ": " + file + ": " + shownErrorText(text) + '\n';
    }

  private:
    void writeStreamed(const std::string& input, InputFile& file, const ByteBuffer& prefix,
                       const BmpLayout& layout, const std::string& output) {
        if (output == "-") {
            // A pipe's writes wait for its reader: meanwhile the next band is read and
            // converted. A write into a file only copies into the system's cache, which a
            // thread of its own would slow down.
            struct stat info {};
            const bool waitsForAReader = ::fstat(outputFd_, &info) == 0 && !S_ISREG(info.st_mode);
            streamed_.setWriterThread(waitsForAReader);
            DescriptorSink sink(outputFd_, "-");
            streamed_.write(input, &file, prefix, layout, options_, sink);
            sink.flush();
            return;
        }
        streamed_.setWriterThread(false);
        // The opened file serves the first pass; a save that writes again reopens it.
        InputFile* opened = &file;
        saveFile(
            output,
            [&](ByteSink& sink) {
                streamed_.write(input, opened, prefix, layout, options_, sink);
                opened = nullptr;
            },
            StreamedConversion::outputSize(layout));
    }

    const Options& options_;
    int inputFd_;
    int outputFd_;
    StreamedConversion streamed_;
};

// Progress on a terminal: the file being converted, replaced by the next.
class Progress {
  public:
    explicit Progress(Streams streams) : streams_(streams) {}
    void show(std::size_t done, std::size_t total, const std::string& name) {
        if (!streams_.messagesOnTerminal) return;
        streams_.messages << "\r\033[K[" << done << '/' << total << "] " << name << std::flush;
        shown_ = true;
    }
    void report(const std::string& message) {
        clear();
        streams_.messages << message;
    }
    void clear() {
        if (!shown_) return;
        streams_.messages << "\r\033[K" << std::flush;
        shown_ = false;
    }

  private:
    Streams streams_;
    bool shown_ = false;
};

// Two inputs of the same name would overwrite each other's result: the first pair found.
std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs) {
    std::map<std::filesystem::path, const std::string*> byName;
    for (const std::string& input : inputs) {
        const auto [first, isNew] = byName.emplace(std::filesystem::path(input).filename(), &input);
        if (!isNew) return std::pair(*first->second, input);
    }
    return std::nullopt;
}

// The outcome of one file of a folder run, filled in by whichever worker takes it.
struct FileOutcome {
    bool done = false;
    std::optional<std::string> failure;
    std::exception_ptr unexpected;
};

// Converts the inputs into the folder, up to `jobs` at once; the messages come in the inputs'
// order whatever order the files are finished in.
int convertIntoFolder(const Options& options, Streams streams) {
    const std::vector<std::string>& inputs = options.operands;
    const std::size_t total = inputs.size();
    const std::size_t jobs = std::min<std::size_t>(
        total, options.jobs ? static_cast<std::size_t>(*options.jobs) : processorCount());
    std::vector<FileOutcome> outcomes(total);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};

    auto convertOne = [&](Converter& converter, std::size_t i) {
        const std::filesystem::path output =
            std::filesystem::path(*options.folder) / std::filesystem::path(inputs[i]).filename();
        FileOutcome outcome;
        try {
            outcome.failure =
                converter.convert(inputs[i], output.string(), Converter::OntoItself::Refuse);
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
                Converter converter(options, streams);
                for (std::size_t i; (i = next++) < total;) convertOne(converter, i);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    const bool convertHere = workers.empty();

    Progress progress(streams);
    Converter converter(options, streams);
    bool allConverted = true;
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
        if (outcomes[i].failure) {
            progress.report(*outcomes[i].failure);
            allConverted = false;
        }
    }
    progress.clear();
    return allConverted ? 0 : 1;
}

void writeAll(int fd, std::string_view text) {
    DescriptorSink sink(fd, "-");
    sink.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    sink.flush();
}

}  // namespace

int runConvertCommand(const std::vector<std::string>& arguments, Streams streams) {
    Options options;
    try {
        options = parseOptions(arguments);
    } catch (const UsageError& e) {
        streams.messages << kProgram << ": " << e.what() << '\n' << kTryHelp;
        return 2;
    } catch (const Error& e) {
        streams.messages << kProgram << ": " << shownErrorText(e.what()) << '\n' << kTryHelp;
        return 2;
    }
    if (options.help || options.version) {
        try {
            writeAll(streams.output, options.help
                                         ? std::string(kUsage)
                                         : std::string(kProgram) + " " + VELMIRO_VERSION + "\n");
        } catch (const Error& e) {
            streams.messages << kProgram << ": " << shownErrorText(e.what()) << '\n';
            return 1;
        }
        return 0;
    }
    if (!options.folder && options.operands[1] == "-" && ::isatty(streams.output)) {
        streams.messages << kProgram
                         << ": standard output is a terminal; a picture is written to a file or "
                            "a pipe\n";
        return 1;
    }
    if (options.folder) {
        if (const auto clash = sameOutputName(options.operands)) {
            streams.messages << kProgram << ": " << clash->first << " and " << clash->second
                             << " would both be written to the same file in " << *options.folder
                             << '\n'
                             << kTryHelp;
            return 2;
        }
    }
    if (options.folder) return convertIntoFolder(options, streams);
    Converter converter(options, streams);
    const auto failure = converter.convert(options.operands[0], options.operands[1]);
    if (failure) streams.messages << *failure;
    return failure ? 1 : 0;
}

}  // namespace velmiro::cli
