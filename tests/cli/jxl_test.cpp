// SPDX-License-Identifier: MIT
// JPEG XL files written by name, read back by libjxl's own tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "support/program_test.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class Jxl : public testing::ProgramTest {};

// Without loss the converted picture comes back exactly; lossy, up to the encoder's loss,
// smaller at a lower quality.
TEST_F(Jxl, IsWrittenByItsNameAndReadBackByDjxl) {
    const std::string input = quoted(fixture("basn2c08.png"));
    // The reference is the program's own PNG of the same conversion (method 3), so each JPEG XL is
    // judged against that picture, not against the input.
    ASSERT_EQ(program("-m 3 " + input + " " + quoted(path("expected.png"))), 0) << said;
    const auto expected = testing::referenceDecode(bytesOf(path("expected.png")));
    ASSERT_TRUE(expected);
    const struct {
        const char* options;
        double meanError;
    } cases[] = {{"--lossless", 0.0}, {"", 3.0}, {"-q 60", 6.0}};
    // Only "-q 60" compares sizes. It follows the default-quality case in the array, so lastSize
    // then holds that file's size, and reordering the cases changes what is compared.
    std::size_t lastSize = SIZE_MAX;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(
            program(std::string("-m 3 ") + c.options + " " + input + " " + quoted(path("out.jxl"))),
            0)
            << said;
        // djxl is the only decoder here; its PNG is then read back by the same reference decoder
        // as the expected picture.
        ASSERT_EQ(std::system(
                      ("djxl '" + path("out.jxl") + "' '" + path("djxl.png") + "' > /dev/null 2>&1")
                          .c_str()),
                  0);
        const auto read = testing::referenceDecode(bytesOf(path("djxl.png")));
        ASSERT_TRUE(read);
        const auto& a = read->front();
        const auto& b = expected->front();
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.bits, b.bits);
        double total = 0;
        // Sums the absolute difference over every RGBA sample. A bound of 0.0 for "--lossless"
        // therefore demands each sample be equal.
        for (std::size_t i = 0; i < a.rgba.size(); ++i)
            total += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        EXPECT_LE(total / double(a.rgba.size()), c.meanError);
        const std::size_t size = bytesOf(path("out.jxl")).size();
        if (std::string(c.options) == "-q 60") {
            EXPECT_LT(size, lastSize);
        }
        lastSize = size;
    }
}

}  // namespace
}  // namespace velmiro
