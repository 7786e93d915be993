// SPDX-License-Identifier: MIT
// AVIF's YUV made RGB at least as well as avifdec makes it: an odd-sized crop of link-u's
// fox.png given to avifenc at 4:2:0, 4:2:2 and 4:4:4 (limited range, BT.2020's matrix, as
// link-u's fox files are), read here and by avifdec, each measured against the crop itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/format_files.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Distance {
    double mean = 0;
    int largest = 0;
};

Distance distance(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& rgba) {
    Distance d;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const int e = std::abs(int(rgb[i]) - int(rgba[i / 3 * 4 + i % 3]));
        d.mean += e;
        d.largest = std::max(d.largest, e);
    }
    d.mean /= double(rgb.size());
    return d;
}

// The reference's red, green and blue.
std::vector<std::uint8_t> rgbOf(const std::string& name) {
    const auto reference = testing::referenceDecode(fixture(name));
    EXPECT_TRUE(reference) << name;
    std::vector<std::uint8_t> rgb;
    const auto& rgba = reference->front().rgba;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) rgb.push_back(rgba[i]);
    return rgb;
}

TEST(AvifChroma, EverySamplingIsReadAtLeastAsCloseToTheSourceAsAvifdecReadsIt) {
    const auto source = testing::referenceDecode(fixture("avif-fox-crop.png"));
    ASSERT_TRUE(source);
    const std::vector<std::uint8_t>& truth = source->front().rgba;
    for (const std::string sampling : {"420", "422", "444"}) {
        const std::string name = "avif-fox-crop-" + sampling + ".avif";
        SCOPED_TRACE(name);
        const testing::Pages pages = testing::decodePages(fixture(name));
        const std::vector<std::uint8_t> read = testing::asRgb(pages.formats.at(0), pages.rows[0]);
        const std::vector<std::uint8_t> avifdec = rgbOf(name + ".avifdec.png");
        ASSERT_EQ(read.size(), truth.size() / 4 * 3);
        ASSERT_EQ(avifdec.size(), read.size());
        const Distance ours = distance(read, truth), theirs = distance(avifdec, truth);
        EXPECT_LE(ours.mean, theirs.mean);
        EXPECT_LE(ours.largest, theirs.largest);
        int apart = 0;
        for (std::size_t i = 0; i < read.size(); ++i)
            apart = std::max(apart, std::abs(int(read[i]) - int(avifdec[i])));
        EXPECT_LE(apart, 1) << "a level is the decoders' rounding";
    }
}

}  // namespace
}  // namespace velmiro
