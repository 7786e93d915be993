// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace velmiro::cli {

// --list-formats: each format a line, its name, its extensions and whether this installation
// reads and writes it (its codec's module loads), as `magick -list format` tells its own.
std::string formatList();

}  // namespace velmiro::cli
