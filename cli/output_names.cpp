// SPDX-License-Identifier: MIT
#include "cli/output_names.h"

#include <map>

namespace velmiro::cli {

std::filesystem::path outputNameFor(const std::string& input, std::optional<FileFormat> format) {
    std::filesystem::path name = std::filesystem::path(input).filename();
    // Only the file name is kept and its folders are dropped; with a format, inputs that differ
    // only by extension get the same name.
    if (format) name.replace_extension(extensionOf(*format));
    return name;
}

std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs, std::optional<FileFormat> format) {
    std::map<std::filesystem::path, const std::string*> byName;
    for (const std::string& input : inputs) {
        // A name already in the map keeps its first input, so the pair comes back in input order:
        // the earlier input, then the current one.
        const auto [first, isNew] = byName.emplace(outputNameFor(input, format), &input);
        if (!isNew) return std::pair(*first->second, input);
    }
    return std::nullopt;
}

}  // namespace velmiro::cli
