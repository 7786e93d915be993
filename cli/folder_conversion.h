// SPDX-License-Identifier: MIT
#pragma once

#include "cli/convert_command.h"
#include "cli/options.h"

namespace velmiro::cli {

// Converts the inputs into the folder, up to `jobs` at once; the messages come in the inputs'
// order whatever order the files are finished in. Returns the exit code.
int convertIntoFolder(const Options& options, Streams streams);

}  // namespace velmiro::cli
