// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/registry/registry.h"

namespace velmiro::cli {

// An input's name in the output folder: its own, with the extension of the format asked for.
std::filesystem::path outputNameFor(const std::string& input, std::optional<FileFormat> format);

// Two inputs of the same name would overwrite each other's result: the first pair found.
std::optional<std::pair<std::string, std::string>> sameOutputName(
    const std::vector<std::string>& inputs, std::optional<FileFormat> format);

}  // namespace velmiro::cli
