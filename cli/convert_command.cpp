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
#include "cli/options.h"
#include "cli/streamed_conversion.h"
#include "convert/red_cyan.h"
#include "formats/raster/held_rows.h"
#include "formats/registry/registry.h"

namespace velmiro::cli {
namespace {

constexpr char kProgram[] = "velmiro-convert";

// Converts files one at a time, keeping its buffers from one to the next.
class Converter {
  public:
    Converter(const Options& options, const Streams& streams)
        : options_(options), inputFd_(streams.input), outputFd_(streams.output) {}

    // What a file converted onto itself gets: read whole before anything is written, or, in
    // folder mode, refused.
    enum class OntoItself { ReadWhole, Refuse };

    // Converts one file into `output`, in `format` where given, else the output name's (or
    // for standard output, the input's); returns the message of a failure.
    std::optional<std::string> convert(const std::string& input, const std::string& output,
                                       std::optional<FileFormat> format,
                                       OntoItself ontoItself = OntoItself::ReadWhole) {
        std::string current = input;  // the file a message is about
        try {
            std::optional<InputFile> file;
            if (input == "-")
                file.emplace(inputFd_, "-");
            else  // pipes, FIFOs and devices are read as they come, as a command-line user expects
                file.emplace(input, InputFile::Accept::AnyFile);
            const bool writesOverInput = input != "-" && file->isSameFileAs(output, outputFd_);
            if (writesOverInput && ontoItself == OntoItself::Refuse)
                return message(input, "出力ファイルが入力ファイルと同じなので変換しません");
            OpenedSource opened = openRowSource(*file);
            const FileFormat outputFormat = format ? *format : opened.format;
            std::unique_ptr<RowSource> rows = std::move(opened.rows);
            if (rows->pictureCount() > 1 && !holdsManyPictures(outputFormat))
                return message(input, manyPicturesMessage(rows->pictureCount(), outputFormat));
            // A file read once only (a pipe, or the file about to be replaced) is held whole,
            // and so are rows that the output takes in the other order.
            std::unique_ptr<HeldRows> held;
            const bool holdWhole = writesOverInput || !file->isRegularFile();
            if (holdWhole || rows->order() != sinkOrder(outputFormat)) {
                held = HeldRows::readAll(*rows);
                held->serveIn(sinkOrder(outputFormat));
            }
            // The input is read as far as it is read before writing: what fails from here on
            // is the making of the output, unless it is a ReadFailure.
            current = output;
            const WriteSettings settings{options_.quality, options_.lossless};
            bool firstPass = true;
            auto write = [&](ByteSink& bytes) {
                RowSource* source = held ? static_cast<RowSource*>(held.get()) : rows.get();
                std::optional<InputFile> again;
                if (!firstPass) {
                    // A save that writes again reads the input again.
                    if (held) {
                        held->rewind();
                    } else {
                        try {
                            again.emplace(input, InputFile::Accept::AnyFile);
                            rows = openRowSource(*again).rows;
                        } catch (const Error& e) {
                            throw ReadFailure(e.what());
                        }
                        source = rows.get();
                    }
                }
                firstPass = false;
                const std::unique_ptr<RowSink> sink = makeRowSink(outputFormat, bytes, settings);
                streamed_.run(*source, *sink, options_);
            };
            if (output == "-") {
                // A pipe's writes wait for its reader: meanwhile the next band is read and
                // converted. A write into a file only copies into the system's cache, which a
                // thread of its own would slow down, unless the encoding takes the time.
                struct stat info {};
                const bool waitsForAReader =
                    ::fstat(outputFd_, &info) == 0 && !S_ISREG(info.st_mode);
                streamed_.setWriterThread(waitsForAReader || outputFormat != FileFormat::Bmp);
                DescriptorSink sink(outputFd_, "-");
                write(sink);
                sink.flush();
            } else {
                streamed_.setWriterThread(outputFormat != FileFormat::Bmp);
                saveFile(output, write);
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
    static RowOrder sinkOrder(FileFormat format) {
        return format == FileFormat::Bmp ? RowOrder::BottomFirst : RowOrder::TopFirst;
    }
    static std::string manyPicturesMessage(int count, FileFormat format) {
        return "holds " + std::to_string(count) + " pictures, and a " +
               std::string(nameOf(format)) +
               " file holds one; write them to a TIFF or WebP file (--format)";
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

// An input's name in the output folder: its own, with the extension of the format asked for.
std::filesystem::path outputNameFor(const std::string& input, std::optional<FileFormat> format) {
    std::filesystem::path name = std::filesystem::path(input).filename();
    if (format) name.replace_extension(extensionOf(*format));
    return name;
}

// Two inputs of the same name would overwrite each other's result: the first pair found.
std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs, std::optional<FileFormat> format) {
    std::map<std::filesystem::path, const std::string*> byName;
    for (const std::string& input : inputs) {
        const auto [first, isNew] = byName.emplace(outputNameFor(input, format), &input);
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
            std::filesystem::path(*options.folder) / outputNameFor(inputs[i], options.format);
        FileOutcome outcome;
        try {
            outcome.failure = converter.convert(inputs[i], output.string(), options.format,
                                                Converter::OntoItself::Refuse);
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
        if (const auto clash = sameOutputName(options.operands, options.format)) {
            streams.messages << kProgram << ": " << clash->first << " and " << clash->second
                             << " would both be written to the same file in " << *options.folder
                             << '\n'
                             << kTryHelp;
            return 2;
        }
    }
    if (options.folder) return convertIntoFolder(options, streams);
    Converter converter(options, streams);
    const auto failure =
        converter.convert(options.operands[0], options.operands[1], options.outputFormat());
    if (failure) streams.messages << *failure;
    return failure ? 1 : 0;
}

}  // namespace velmiro::cli
