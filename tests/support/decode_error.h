// SPDX-License-Identifier: MIT
#pragma once

// What decoding a file's bytes reports, for tables of bad files.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/bmp/bmp_reader.h"

namespace velmiro::testing {

inline constexpr char kInvalid[] = "ビットマップ画像が無効です";
inline constexpr char kReadError[] = "ストリームからの読み取りエラー";

// The message of the error decoding throws; empty when it succeeds.
inline std::string errorOf(const std::vector<std::uint8_t>& bytes) {
    try {
        decodeBmp(bytes);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

}  // namespace velmiro::testing
