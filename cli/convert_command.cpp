// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <unistd.h>

#include <string_view>

#include "base/byte_sink.h"
#include "base/error.h"
#include "cli/file_conversion.h"
#include "cli/folder_conversion.h"
#include "cli/options.h"
#include "cli/output_names.h"

namespace velmiro::cli {
namespace {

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
    FileConverter converter(options, streams);
    const auto failure =
        converter.convert(options.operands[0], options.operands[1], options.outputFormat());
    if (failure) streams.messages << *failure;
    return failure ? 1 : 0;
}

}  // namespace velmiro::cli
