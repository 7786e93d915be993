// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/error.h"
#include "base/input_file.h"
#include "base/large_buffer.h"
#include "base/save_target.h"
#include "cli/file_conversion.h"
#include "cli/folder_conversion.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output_format.h"
#include "cli/totals.h"

namespace velmiro::cli {
namespace {

// Flushes before returning, so a failed write is thrown here, where the help and version path
// reports it.
void writeAll(int fd, std::string_view text) {
    DescriptorSink sink(fd, "-");
    sink.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    sink.flush();
}

// The version, copyright and licence, as GNU tools give them.
std::string versionText() {
    return std::string(kProgram) + " (Velmiro) " + VELMIRO_VERSION + "\n" +
           translated(
               "Copyright (C) 2026 the Velmiro developers.\n"
               "License MIT: <https://opensource.org/license/mit>.\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The names of --files-from: one a line, or ending with NUL bytes; empty names are passed over.
std::vector<std::string> namesIn(const std::string& list, bool nullSeparated, int standardInput) {
    // The list comes either from the standard input descriptor ("-") or from a named file of any
    // kind.
    std::optional<InputFile> file;
    if (list == "-")
        file.emplace(standardInput, "-");
    else
        file.emplace(list, InputFile::Accept::AnyFile);
    ByteBuffer bytes;
    // At most 2^30 bytes of the list are read.
    file->readUpTo(bytes, std::size_t{1} << 30);
    std::vector<std::string> names;
    const char end = nullSeparated ? '\0' : '\n';
    std::string name;
    // With newline ends, "a\n\nb" gives "a" and "b": the empty name between the two ends is passed
    // over, and the last name, which has no end, is kept after the loop.
    for (const std::uint8_t byte : bytes) {
        if (static_cast<char>(byte) != end) {
            name += static_cast<char>(byte);
            continue;
        }
        if (!name.empty()) names.push_back(std::move(name));
        name.clear();
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

// "-", or standard output by a name of its descriptor (/dev/stdout).
bool namesStandardOutput(const std::string& output, int standardOutput) {
    // A path such as /dev/stdout counts as standard output when its save target resolves to the
    // same descriptor.
    return output == "-" || saveTargetOf(output).descriptor == standardOutput;
}

}  // namespace

int runConvertCommand(const std::vector<std::string>& arguments, Streams streams) {
    Options options;
    std::optional<OutputFormat> format;  // decided before anything is read
    // The output format is decided inside this try, so a format that can't be chosen fails as a
    // usage error (2) before any input is opened.
    try {
        options = parseOptions(arguments);
        // Help and version need no format: their operands may be missing.
        if (!options.help && !options.version)
            format = options.folder ? OutputFormat::ofFolder(options)
                                    : OutputFormat::ofOutput(options, options.operands[1]);
    } catch (const UsageError& e) {
        streams.messages << kProgram << ": " << e.what() << '\n' << translated(kTryHelp);
        return 2;
    } catch (const Error& e) {
        // The error names no file, hence the empty name.
        streams.messages << FileConverter::message(describe(e, {})) << translated(kTryHelp);
        return 2;
    }
    if (options.help || options.version) {
        try {
            writeAll(streams.output,
                     options.help ? std::string(translated(kUsage)) : versionText());
        } catch (const Error& e) {
            // As coreutils' close_stdout says it.
            streams.messages << FileConverter::message(
                translatedf("write error: %s", {std::strerror(e.systemError())}));
            return 1;
        }
        return 0;
    }
    // Told once, before any conversion, unless --quiet.
    if (options.percentAsGiven && !options.quiet)
        streams.messages << FileConverter::message(translatedf(
            "the percentage %s is limited to %s",
            {std::to_string(*options.percentAsGiven), std::to_string(options.percent)}));
    if (options.filesFrom) {
        try {
            const std::vector<std::string> names =
                namesIn(*options.filesFrom, options.nullSeparated, streams.input);
            // Names from the list come after those given on the command line.
            options.operands.insert(options.operands.end(), names.begin(), names.end());
        } catch (const Error& e) {
            streams.messages << FileConverter::message(describe(e, *options.filesFrom));
            return 1;
        }
        // A list that names nothing, with no operands either, is a success: only the totals line
        // (all zero) is printed, if asked for.
        if (options.operands.empty()) {
            if (options.totals) streams.messages << Totals{}.line();
            return 0;
        }
    }
    // Only a single output is checked; operands[1] is it, and it is refused on a terminal even
    // when given as /dev/stdout.
    if (!options.folder && namesStandardOutput(options.operands[1], streams.output) &&
        ::isatty(streams.output)) {
        streams.messages << FileConverter::message(
            translated("standard output is a terminal; a picture is written to a file or a pipe"));
        return 1;
    }
    if (options.folder) {
        // Two inputs that would share one output name in the folder stop the run as a usage error
        // before any file is converted.
        if (const auto clash = sameOutputName(options.operands, *format)) {
            streams.messages << FileConverter::message(translatedf(
                                    "%s and %s would both be written to the same file in %s",
                                    {quotedName(clash->first), quotedName(clash->second),
                                     quotedName(*options.folder)}))
                             << translated(kTryHelp);
            return 2;
        }
    }
    if (options.folder) return convertIntoFolder(options, *format, streams);
    FileConverter converter(options, streams);
    const auto failure = converter.convert(options.operands[0], options.operands[1], *format);
    // The verbose report and what was left out come before the failure message.
    if (const auto report = converter.takeReport()) streams.messages << *report;
    if (failure) streams.messages << *failure;
    if (options.totals) {
        Totals totals;
        // Exactly one count goes up: failed first, then skipped, else converted.
        ++(failure ? totals.failed : converter.skipped() ? totals.skipped : totals.converted);
        streams.messages << totals.line();
    }
    return failure ? 1 : 0;
}

}  // namespace velmiro::cli
