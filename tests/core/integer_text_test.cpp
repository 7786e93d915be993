// SPDX-License-Identifier: MIT
#include "base/integer_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"

namespace velmiro {
namespace {

// One parse, as the text and the value it must give, or nullopt where the text must be refused.
struct IntegerCase {
    const char* text;
    std::optional<std::int32_t> value;  // nullopt: not an integer
};

TEST(IntegerText, ReadsExactlyTheAcceptedForms) {
    // Accepted forms are leading spaces but no tab, one sign, and decimal, or hexadecimal after $,
    // x, X, 0x or 0X; any trailing character is refused. Leading zeros never overflow. Eight hex
    // digits are read as a 32-bit pattern, so $FFFFFFFF is -1 and -$80000000 wraps back to
    // INT32_MIN, while decimal must fit the signed range exactly.
    const IntegerCase cases[] = {
        {"50", 50},
        {"  50", 50},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"00000000002147483647", INT32_MAX},
        {"$32", 50},
        {"x32", 50},
        {"X32", 50},
        {"0x32", 50},
        {"0X32", 50},
        {"$aBc", 0xABC},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"-$10", -16},
        {"+x1f", 31},
        {"-$80000000", INT32_MIN},
        {"$000000001", 1},
        {"  -0x7FFFFFFF", -INT32_MAX},
        // Invalid.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"x", std::nullopt},
        {"-$", std::nullopt},
        {"50 ", std::nullopt},
        {"5.0", std::nullopt},
        {"5.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\t50", std::nullopt},
        {"\xE3\x80\x80"
         "50",
         std::nullopt},                              // U+3000 before
        {"\xEF\xBC\x95\xEF\xBC\x90", std::nullopt},  // full-width 50
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {"$100000000", std::nullopt},
        {"- 5", std::nullopt},
        {"+-5", std::nullopt},
        {"abc", std::nullopt},
        {"$G", std::nullopt},
        {"0x1g", std::nullopt},
        {"5-", std::nullopt},
    };
    for (const IntegerCase& c : cases) {
        // The text is printed in quotes so that leading spaces show in a failure.
        if (c.value) {
            EXPECT_EQ(parseInteger(c.text), *c.value) << '"' << c.text << '"';
            continue;
        }
        // A refused text must throw, and a normal return counts as a failure.
        try {
            parseInteger(c.text);
            ADD_FAILURE() << '"' << c.text << "\" was accepted";
        } catch (const Error& e) {
            // Every refusal must report the same problem, and it must name the whole text it was
            // given.
            EXPECT_EQ(e.problem(), Problem::NotAnInteger);
            EXPECT_EQ(e.subject(), c.text);
        }
    }
}

// The subject is the text exactly as passed, including the empty string and the spaces around " 5
// ".
TEST(IntegerText, TheErrorCarriesTheTextAsTyped) {
    for (const char* text : {"", "abc", " 5 "}) {
        try {
            parseInteger(text);
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.problem(), Problem::NotAnInteger);
            EXPECT_EQ(e.subject(), text);
        }
    }
}

}  // namespace
}  // namespace velmiro
