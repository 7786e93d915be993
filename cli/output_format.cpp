// SPDX-License-Identifier: MIT
#include "cli/output_format.h"

#include <sys/stat.h>

#include <map>

#include "base/save_target.h"
#include "cli/messages.h"

namespace velmiro::cli {
// "-" counts as standard output with no look at the file system; any other name is a stream only
// if stat succeeds on an entry that is neither a regular file nor a directory, so a name that
// doesn't exist yet is a file to be made.
bool isStream(const std::string& output) {
    struct stat info {};
    return output == "-" ||
           (::stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
}

OutputFormat OutputFormat::ofOutput(const Options& options, const std::string& output) {
    // --format is taken even for standard output or a descriptor, ahead of every other rule.
    if (options.format) return OutputFormat(options.format);
    // A descriptor's name tells no format, whatever the descriptor is open on.
    if (isStream(output) || saveTargetOf(output).descriptor >= 0) return OutputFormat(std::nullopt);
    if (const std::optional<FileFormat> named = formatForFileName(output))
        return OutputFormat(named);
    throw UsageError(translatedf(
        "can't tell the format from the name %s; use --format or an extension (.bmp, .png, "
        ".jpg, .tif, .webp)",
        {quotedName(output)}));
}

std::filesystem::path OutputFormat::nameInFolder(const std::string& input) const {
    std::filesystem::path name = std::filesystem::path(input).filename();
    // Without a known format the input's own name and extension stay as they are.
    if (known_) name.replace_extension(extensionOf(*known_));
    return name;
}

std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs, const OutputFormat& format) {
    std::map<std::filesystem::path, const std::string*> byName;
    for (const std::string& input : inputs) {
        // emplace keeps the first input under a name and hands it back for a later one, so
        // "x/a.bmp" then "y/a.bmp" gives the pair ("x/a.bmp", "y/a.bmp").
        const auto [first, isNew] = byName.emplace(format.nameInFolder(input), &input);
        if (!isNew) return std::pair(*first->second, input);
    }
    return std::nullopt;
}

}  // namespace velmiro::cli
