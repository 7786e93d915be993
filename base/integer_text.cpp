// SPDX-License-Identifier: MIT
#include "base/integer_text.h"

#include <optional>

#include "base/error.h"

namespace velmiro {
namespace {

// The value 0 to 15 of one hexadecimal digit in either case; nullopt for any other character.
std::optional<int> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The digits after a hexadecimal prefix, as a 32-bit pattern.
std::optional<std::uint32_t> parseHexDigits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        const std::optional<int> digit = hexDigitValue(c);
        if (!digit) return std::nullopt;
        // Leading zeros don't count towards the limit: "000000001" has one significant digit and
        // passes, while "100000000" has nine and is refused.
        if (value != 0 || *digit != 0) ++significant;
        if (significant > 8) return std::nullopt;
        // With at most 8 significant digits the shift never pushes a set bit out of the 32 bits.
        value = (value << 4) | static_cast<std::uint32_t>(*digit);
    }
    return value;
}

// Decimal digits with their sign, within the 32-bit range.
std::optional<std::int32_t> parseDecimalDigits(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    // One more is allowed for a negative number, so "-2147483648" parses; 64 bits keep value times
    // 10 plus a digit from overflowing before this check.
    const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::int32_t> tryParseInteger(std::string_view text) {
    // Only spaces are skipped; empty or all-space text fails, and this also makes front() below
    // safe.
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string_view::npos) return std::nullopt;
    text.remove_prefix(pos);

    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    std::size_t prefix = 0;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        prefix = 1;
    else if (text.starts_with("0x") || text.starts_with("0X"))
        prefix = 2;
    // Without a prefix, any character that is not a decimal digit, including a trailing space,
    // fails.
    if (prefix == 0) return parseDecimalDigits(text, negative);

    const std::optional<std::uint32_t> pattern = parseHexDigits(text.substr(prefix));
    if (!pattern) return std::nullopt;
    // A negative hexadecimal number is the two's complement of its pattern: "-$1" gives
    // 0xFFFFFFFF, which is -1, the same as "$FFFFFFFF".
    const std::uint32_t value = negative ? 0u - *pattern : *pattern;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t parseInteger(std::string_view text) {
    if (const std::optional<std::int32_t> value = tryParseInteger(text)) return *value;
    throw Error(Problem::NotAnInteger, std::string(text));
}

}  // namespace velmiro
