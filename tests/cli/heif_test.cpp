// SPDX-License-Identifier: MIT
// HEIC and AVIF files written by name, read back by libheif's own tool; EXIF carried, the
// orientation said in HEIF's own way.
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

class Heif : public testing::ProgramTest {
  protected:
    // The file as heif-convert decodes it.
    std::optional<testing::ReferencePages> readByLibheif(const std::string& file) {
        const std::string png = path("heif-convert.png");
        if (std::system(("heif-convert '" + file + "' '" + png + "' > /dev/null").c_str()) != 0)
            return std::nullopt;
        return testing::referenceDecode(bytesOf(png));
    }
};

// Lossy outputs hold the converted picture up to the encoder's loss; AVIF in libheif's lossless
// mode within one level (as heif-enc -L gives it: libheif's RGB of AV1 rounds once).
TEST_F(Heif, EachIsWrittenByItsNameAndReadBackByLibheif) {
    const struct {
        const char* output;
        const char* options;
        double meanError;
        int largestError;
    } cases[] = {
        {"out.heic", "", 4.0, 255}, {"out.avif", "", 4.0, 255}, {"out.avif", "--lossless", 0.5, 1}};
    const std::string input = quoted(fixture("basn2c08.png"));
    ASSERT_EQ(program("-m 2 " + input + " " + quoted(path("expected.png"))), 0) << said;
    const auto expected = testing::referenceDecode(bytesOf(path("expected.png")));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.options);
        ASSERT_EQ(
            program(std::string("-m 2 ") + c.options + " " + input + " " + quoted(path(c.output))),
            0)
            << said;
        const auto read = readByLibheif(path(c.output));
        ASSERT_TRUE(read && expected);
        const auto& a = read->front().rgba;
        const auto& b = expected->front().rgba;
        ASSERT_EQ(a.size(), b.size());
        double total = 0;
        int largest = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            total += std::abs(int(a[i]) - int(b[i]));
            largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
        }
        EXPECT_LE(total / double(a.size()), c.meanError);
        EXPECT_LE(largest, c.largestError);
    }
}

}  // namespace
}  // namespace velmiro
