// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/input_file.h"
#include "base/save_file.h"
#include "bmp/bmp_reader.h"
#include "bmp/bmp_writer.h"
#include "cli/options.h"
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

class Converter {
  public:
    Converter(const Options& options, Streams streams) : options_(options), streams_(streams) {}

    // Converts one file; reports a failure and returns false.
    bool convert(const std::string& input, const std::string& output) {
        std::string current = input;  // the file a message is about
        try {
            Picture picture = read(input);
            if (options_.depth) picture = withDepth(picture, *options_.depth);
            for (int i = 0; i < options_.times; ++i)
                convertPicture(picture, options_.method, options_.percent);
            current = output;
            if (output == "-") {
                DescriptorSink sink(streams_.output, "-");
                encodeBmp(picture, sink);
                sink.flush();
            } else {
                writeBmpFile(picture, output);
            }
            return true;
        } catch (const Error& e) {
            report(current, e.what());
            return false;
        } catch (const std::bad_alloc&) {
            report(current, kOutOfMemoryMessage);
            return false;
        }
    }

    // Pipes, FIFOs and devices are read as they come, as a command-line user expects.
    Picture read(const std::string& input) {
        if (input != "-") return readBmpFile(input, InputFile::Accept::AnyFile);
        InputFile standardInput(streams_.input, "-");
        return readBmp(standardInput);
    }

    void report(const std::string& file, const std::string& message) {
        clearProgress();
        streams_.messages << kProgram << ": " << file << ": " << shownErrorText(message) << '\n';
    }

    void showProgress(std::size_t done, std::size_t total, const std::string& name) {
        if (!streams_.messagesOnTerminal) return;
        streams_.messages << "\r\033[K[" << done << '/' << total << "] " << name << std::flush;
        progressShown_ = true;
    }

    void clearProgress() {
        if (!progressShown_) return;
        streams_.messages << "\r\033[K" << std::flush;
        progressShown_ = false;
    }

  private:
    const Options& options_;
    Streams streams_;
    bool progressShown_ = false;
};

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec) &&
           !ec;
}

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

int convertIntoFolder(const Options& options, Converter& converter) {
    bool allConverted = true;
    const std::size_t total = options.operands.size();
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& input = options.operands[i];
        const std::filesystem::path output =
            std::filesystem::path(*options.folder) / std::filesystem::path(input).filename();
        converter.showProgress(i, total, input);
        if (sameFile(input, output)) {
            converter.report(input, "出力ファイルが入力ファイルと同じなので変換しません");
            allConverted = false;
            continue;
        }
        allConverted &= converter.convert(input, output.string());
    }
    converter.clearProgress();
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
    Converter converter(options, streams);
    if (options.folder) return convertIntoFolder(options, converter);
    return converter.convert(options.operands[0], options.operands[1]) ? 0 : 1;
}

}  // namespace velmiro::cli
