// SPDX-License-Identifier: MIT
#pragma once

// What decoding a file's bytes reports, for tables of bad files.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/bmp/bmp_reader.h"

namespace velmiro::testing {

// The descriptions of the errors decoding throws.
inline constexpr char kInvalid[] = "invalid-picture";
inline constexpr char kReadError[] = "read-error";

// The description of the error decoding throws; empty when it succeeds.
inline std::string errorOf(const std::vector<std::uint8_t>& bytes) {
    try {
        decodeBmp(bytes);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

}  // namespace velmiro::testing
