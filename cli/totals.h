// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace velmiro::cli {

// What became of the files of one run, for --totals.
struct Totals {
    std::size_t converted = 0;
    std::size_t skipped = 0;  // their output existed (--skip-existing)
    std::size_t failed = 0;

    // The line --totals ends with, as it is printed.
    std::string line() const;
};

}  // namespace velmiro::cli
