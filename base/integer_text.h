// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmiro {

// Reads a typed number as a 32-bit signed integer: leading spaces, one optional sign, then
// decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X" (at most 8
// significant digits, taken as a 32-bit pattern), and nothing after the last digit.
// Throws Error NotAnInteger with the text exactly as given (UTF-8).
std::int32_t parseInteger(std::string_view text);

}  // namespace velmiro
