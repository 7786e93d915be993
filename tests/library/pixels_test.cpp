// SPDX-License-Identifier: MIT
// velmiro_convert_pixels: bit for bit what velmiro-convert gives on the same pixels, in every
// layout, in place or not, on any number of threads; and its refusals.
#include <array>

#include "library/library_support.h"

namespace velmiro::testing {
namespace {

// Where each channel (red, green, blue, opacity) of a pixel sits, in samples.
struct LayoutCase {
    // The library's code for this layout, passed as both source and target layout.
    velmiro_layout layout;
    const char* name;
    // Two bytes a sample when set, copied in the machine's own byte order by pixelsOf and
    // samplesOf alike.
    bool wide;
    // Index c is the channel in PAM order (red, green, blue, opacity), and the value is that
    // channel's place within the pixel, counted in samples. The count of entries is the pixel's
    // channel count.
    std::vector<int> offsets;
};
// The tests below pick layouts by index: 0 to 3 are the 8-bit ones, 4 is RGB16 and 5 is RGBA16.
const LayoutCase kLayouts[] = {
    {VELMIRO_LAYOUT_RGB8, "RGB8", false, {0, 1, 2}},
    {VELMIRO_LAYOUT_RGBA8, "RGBA8", false, {0, 1, 2, 3}},
    {VELMIRO_LAYOUT_BGRA8, "BGRA8", false, {2, 1, 0, 3}},
    {VELMIRO_LAYOUT_ARGB8, "ARGB8", false, {1, 2, 3, 0}},
    {VELMIRO_LAYOUT_RGB16, "RGB16", true, {0, 1, 2}},
    {VELMIRO_LAYOUT_RGBA16, "RGBA16", true, {0, 1, 2, 3}},
};
// Every buffer starts filled with this byte, so any byte the library writes outside a row's pixels
// shows up as a change.
constexpr std::uint8_t kPadding = 0xA5;

// `s`'s channels in the layout, rows `stride` bytes apart; what lies between rows is padding.
// A grey picture (one channel) is written into every channel.
std::vector<std::uint8_t> pixelsOf(const Samples& s, const LayoutCase& l, std::size_t stride) {
    const std::size_t sampleBytes = l.wide ? 2 : 1;
    const std::size_t pixelBytes = l.offsets.size() * sampleBytes;
    // Only pixel bytes are overwritten below, so the stride - width × pixelBytes bytes at each
    // row's end stay padding.
    std::vector<std::uint8_t> bytes(stride * s.height, kPadding);
    for (std::size_t y = 0; y < s.height; ++y)
        for (std::size_t x = 0; x < s.width; ++x)
            for (std::size_t c = 0; c < l.offsets.size(); ++c) {
                // The source channel is clamped to the picture's last one. For grey every c reads
                // channel 0, filling all channels. For RGBA samples in a four-offset layout, c
                // maps straight across.
                const std::size_t from = (y * s.width + x) * std::size_t(s.channels) +
                                         std::min<std::size_t>(c, std::size_t(s.channels) - 1);
                // The destination is the row start, then the pixel, then the channel's offset in
                // samples. Example: in BGRA8, red of pixel 2 has offset 2, so it lands at 2 × 4 +
                // 2 = 10 bytes into the row.
                std::uint8_t* to = bytes.data() + y * stride + x * pixelBytes +
                                   std::size_t(l.offsets[c]) * sampleBytes;
                const std::uint16_t v = s.values[from];
                // The wide copy keeps the machine's byte order, which samplesOf reads back the
                // same way.
                if (l.wide)
                    std::memcpy(to, &v, 2);
                else
                    *to = std::uint8_t(v);
            }
    return bytes;
}

// The inverse of pixelsOf: channels are gathered back in PAM order through the offsets, skipping
// each row's padding by the stride. A BGRA8 buffer thus yields RGBA samples comparable with the
// command's PAM.
Samples samplesOf(const std::vector<std::uint8_t>& bytes, const LayoutCase& l, std::size_t width,
                  std::size_t height, std::size_t stride) {
    Samples s{width, height, int(l.offsets.size()), l.wide, {}};
    const std::size_t sampleBytes = l.wide ? 2 : 1;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (const int offset : l.offsets) {
                const std::uint8_t* at = bytes.data() + y * stride +
                                         x * l.offsets.size() * sampleBytes +
                                         std::size_t(offset) * sampleBytes;
                // One byte is read first; in the wide case memcpy then overwrites v with both
                // bytes.
                std::uint16_t v = *at;
                if (l.wide) std::memcpy(&v, at, 2);
                s.values.push_back(v);
            }
    return s;
}

// Drops every fourth sample, the opacity, turning 4-channel samples into RGB for comparison with
// the command's 3-channel output.
Samples withoutOpacity(const Samples& s) {
    Samples rgb{s.width, s.height, 3, s.wide, {}};
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (i % 4 != 3) rgb.values.push_back(s.values[i]);
    return rgb;
}

// The three values the command takes as -m, -p and -n.
struct Choice {
    int method, percent, times;
};

// Sets all four values, so a reused settings object carries nothing from an earlier call. It
// returns the raw pointer so it can stand inline as velmiro_convert_pixels' first argument.
velmiro_settings* settingsFor(const Settings& settings, const Choice& c, int threads = 0) {
    EXPECT_EQ(velmiro_settings_set_method(settings, c.method, nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_percent(settings, c.percent, nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_times(settings, c.times, nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_threads(settings, threads, nullptr), VELMIRO_OK);
    return settings;
}

// The library's conversion of `s` in layout `l`, into a buffer of its own with padded rows.
Samples convertedByLibrary(const Samples& s, const LayoutCase& l, const Choice& c) {
    const std::size_t pixelBytes = l.offsets.size() * (l.wide ? 2 : 1);
    // Five spare bytes make every row padded and not a whole number of pixels long.
    const std::size_t stride = s.width * pixelBytes + 5;
    const std::vector<std::uint8_t> source = pixelsOf(s, l, stride);
    std::vector<std::uint8_t> target(source.size(), kPadding);
    const Settings settings;
    // The source and target layouts are the same here, since converting into another channel order
    // is refused.
    EXPECT_EQ(velmiro_convert_pixels(settingsFor(settings, c), source.data(), l.layout, stride,
                                     target.data(), l.layout, stride, s.width, s.height, nullptr),
              VELMIRO_OK);
    return samplesOf(target, l, s.width, s.height, stride);
}

// Every method and percentage once, and some counts beside; velmiro-convert converts every
// kind of input in one run of its folder mode.
std::vector<Choice> choices() {
    // Per method: 101 percentages at one time, plus 4 × 3 extra percentage and count pairs, giving
    // 113. That is 678 choices over the six methods. With a step of 7, 0..98 gives 15 percentages,
    // so 27 per method and 162 in all.
    std::vector<Choice> all;
    for (int method = 0; method < 6; ++method) {
        // A sanitized build looks for faults of memory, not of arithmetic: a percentage in 7.
        const int step = VELMIRO_SANITIZED ? 7 : 1;
        for (int percent = 0; percent <= 100; percent += step) all.push_back({method, percent, 1});
        for (const int percent : {0, 33, 50, 100})
            for (const int times : {0, 2, 3}) all.push_back({method, percent, times});
    }
    return all;
}

// For every choice, the command converts all five inputs into out/ in a single run. The library,
// converting the same samples in every matching layout, must give identical values.
TEST_F(LibraryTest, PixelsConvertAsTheCommandDoesForEveryLayoutMethodPercentageAndCount) {
    const Samples rgb = testSamples(3, false), rgba = testSamples(4, false),
                  grey = testSamples(1, false), wideRgb = testSamples(3, true),
                  wideRgba = testSamples(4, true);
    const std::pair<const char*, const Samples*> inputs[] = {{"rgb", &rgb},
                                                             {"rgba", &rgba},
                                                             {"grey", &grey},
                                                             {"wide-rgb", &wideRgb},
                                                             {"wide-rgba", &wideRgba}};
    // Inputs are written once; each choice's command run overwrites the files in out/.
    for (const auto& [name, samples] : inputs)
        writeBytes(folder / (std::string(name) + ".pam"), pamOf(*samples));
    fs::create_directories(folder / "out");
    const LayoutCase &rgb8 = kLayouts[0], &rgb16 = kLayouts[4], &rgba16 = kLayouts[5];
    for (const Choice& c : choices()) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method << ", " << c.percent << " %, "
                                          << c.times << " times");
        // ASSERT stops the test, so no comparison is made against out/ files left by an earlier
        // choice.
        ASSERT_EQ(convertCommand("-m " + std::to_string(c.method) + " -p " +
                                 std::to_string(c.percent) + " -n " + std::to_string(c.times) +
                                 " -o out rgb.pam rgba.pam grey.pam wide-rgb.pam wide-rgba.pam"),
                  0);
        auto command = [&](const char* name) {
            return samplesOfPam(bytesOf(folder / "out" / (std::string(name) + ".pam"))).values;
        };
        EXPECT_EQ(convertedByLibrary(rgb, rgb8, c).values, command("rgb"));
        // RGBA8, BGRA8 and ARGB8 are all read back in RGBA order by samplesOf, so all three must
        // equal the command's single result.
        for (const LayoutCase& l : {kLayouts[1], kLayouts[2], kLayouts[3]})
            EXPECT_EQ(convertedByLibrary(rgba, l, c).values, command("rgba")) << l.name;
        EXPECT_EQ(convertedByLibrary(wideRgb, rgb16, c).values, command("wide-rgb"));
        EXPECT_EQ(convertedByLibrary(wideRgba, rgba16, c).values, command("wide-rgba"));
        // A grey source into each colour layout: velmiro-convert reads grey as colour.
        const Samples greyByCommand = samplesOfPam(bytesOf(folder / "out" / "grey.pam"));
        for (const LayoutCase& l : {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]}) {
            // The grey source is packed at its width, while the target rows carry 3 spare bytes.
            const std::size_t stride = grey.width * l.offsets.size() + 3;
            std::vector<std::uint8_t> target(stride * grey.height, kPadding);
            // Copying narrows the 8-bit samples to one byte each, one per grey pixel.
            std::vector<std::uint8_t> source(grey.values.begin(), grey.values.end());
            const Settings settings;
            ASSERT_EQ(velmiro_convert_pixels(settingsFor(settings, c), source.data(),
                                             VELMIRO_LAYOUT_GREY8, grey.width, target.data(),
                                             l.layout, stride, grey.width, grey.height, nullptr),
                      VELMIRO_OK);
            Samples converted = samplesOf(target, l, grey.width, grey.height, stride);
            // A grey source must come out fully opaque in a 4-channel layout. Opacity is then
            // dropped so the colour compares with the command's RGB.
            if (converted.channels == 4) {
                for (std::size_t i = 3; i < converted.values.size(); i += 4)
                    EXPECT_EQ(converted.values[i], 255) << l.name << " is opaque";
                converted = withoutOpacity(converted);
            }
            EXPECT_EQ(converted.values, greyByCommand.values) << l.name;
        }
        // Stops at the first failing choice instead of repeating the same fault across hundreds
        // more.
        if (HasFailure()) return;
    }
}

// The source and target are one buffer at one stride. The result must match the separate-buffer
// conversion, and the 7 padding bytes of every row must survive.
TEST_F(LibraryTest, PixelsConvertInPlaceAsIntoAnotherBufferAndLeaveThePaddingAlone) {
    for (const LayoutCase& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const Samples s = testSamples(int(l.offsets.size()), l.wide);
        const std::size_t stride = s.width * l.offsets.size() * (l.wide ? 2 : 1) + 7;
        std::vector<std::uint8_t> pixels = pixelsOf(s, l, stride);
        const Settings settings;
        const Choice c{5, 61, 2};
        ASSERT_EQ(
            velmiro_convert_pixels(settingsFor(settings, c), pixels.data(), l.layout, stride,
                                   pixels.data(), l.layout, stride, s.width, s.height, nullptr),
            VELMIRO_OK);
        EXPECT_EQ(samplesOf(pixels, l, s.width, s.height, stride).values,
                  convertedByLibrary(s, l, c).values);
        // x covers just the last 7 bytes of each row, the padding added to the stride.
        for (std::size_t y = 0; y < s.height; ++y)
            for (std::size_t x = stride - 7; x < stride; ++x)
                ASSERT_EQ(pixels[y * stride + x], kPadding) << "row " << y;
    }
}

TEST_F(LibraryTest, PixelsConvertTheSameOnOneThreadAsOnMany) {
    // Several shares of a megabyte each, taken by as many threads as asked for.
    for (const LayoutCase& l : {kLayouts[0], kLayouts[2], kLayouts[5]}) {
        SCOPED_TRACE(l.name);
        // 1031 × 700 is 721,700 pixels: about 2.2 MB in RGB8, 2.9 MB in BGRA8 and 5.8 MB in
        // RGBA16.
        const Samples s = testSamples(int(l.offsets.size()), l.wide, 1031, 700);
        // No padding here; rows are packed.
        const std::size_t stride = s.width * l.offsets.size() * (l.wide ? 2 : 1);
        const std::vector<std::uint8_t> source = pixelsOf(s, l, stride);
        std::vector<std::uint8_t> one(source.size()), many(source.size()), every(source.size());
        const Settings settings;
        // Thread counts 1, 7 and 0 all go through one settings object, which settingsFor resets
        // each time.
        for (auto [threads, target] : {std::pair{1, &one}, {7, &many}, {0, &every}})
            ASSERT_EQ(velmiro_convert_pixels(settingsFor(settings, {4, 50, 1}, threads),
                                             source.data(), l.layout, stride, target->data(),
                                             l.layout, stride, s.width, s.height, nullptr),
                      VELMIRO_OK);
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
        EXPECT_TRUE(one == many);
        EXPECT_TRUE(one == every);
        // The conversion must change something, so the equalities above can't be met by plain
        // copies.
        EXPECT_FALSE(one == source);
    }
}

TEST_F(LibraryTest, PixelsThatCantBeConvertedAreRefusedAndLeftAlone) {
    // pixels hold 9, and other is refilled with 7 before each case, so any write by a refused call
    // shows.
    std::array<std::uint8_t, 64> pixels{}, other{};
    pixels.fill(9);
    const void* none = nullptr;
    // SIZE_MAX drives the size-overflow cases; the expected messages spell out SIZE_MAX / 2 and
    // SIZE_MAX / 1000 for a 64-bit size_t.
    const std::size_t most = SIZE_MAX;
    struct Case {
        const char* what;
        const void* source;
        velmiro_layout sourceLayout;
        std::size_t sourceStride;
        void* target;
        velmiro_layout targetLayout;
        std::size_t targetStride, width, height;
        const char* message;
    };
    // Each case breaks one rule. GREY8 can't be a target. Depth and channel order must match. A
    // stride must cover width × pixel bytes, e.g. 4 RGB8 pixels need 12 against 11 given. The
    // pixel count must fit memory. Buffers that overlap must share both start and stride.
    const Case cases[] = {
        {"no source", none, VELMIRO_LAYOUT_RGB8, 12, other.data(), VELMIRO_LAYOUT_RGB8, 12, 4, 1,
         "source is a null pointer"},
        {"no target", pixels.data(), VELMIRO_LAYOUT_RGB8, 12, nullptr, VELMIRO_LAYOUT_RGB8, 12, 4,
         1, "target is a null pointer"},
        {"no layout", pixels.data(), velmiro_layout(0), 12, other.data(), VELMIRO_LAYOUT_RGB8, 12,
         4, 1, "0 is not a pixel layout"},
        {"a layout unknown", pixels.data(), VELMIRO_LAYOUT_RGB8, 12, other.data(),
         velmiro_layout(99), 12, 4, 1, "99 is not a pixel layout"},
        {"grey can't hold colour", pixels.data(), VELMIRO_LAYOUT_GREY8, 4, other.data(),
         VELMIRO_LAYOUT_GREY8, 4, 4, 1, "the target's layout can't hold the converted pixels"},
        {"another depth", pixels.data(), VELMIRO_LAYOUT_RGB8, 12, other.data(),
         VELMIRO_LAYOUT_RGB16, 24, 4, 1, "the target's layout can't hold the converted pixels"},
        {"grey into 16 bits", pixels.data(), VELMIRO_LAYOUT_GREY8, 4, other.data(),
         VELMIRO_LAYOUT_RGB16, 24, 4, 1, "the target's layout can't hold the converted pixels"},
        {"another order", pixels.data(), VELMIRO_LAYOUT_RGBA8, 16, other.data(),
         VELMIRO_LAYOUT_BGRA8, 16, 4, 1, "the target's layout can't hold the converted pixels"},
        {"a stride short of a row", pixels.data(), VELMIRO_LAYOUT_RGB8, 11, other.data(),
         VELMIRO_LAYOUT_RGB8, 12, 4, 2,
         "the source's rows are 11 bytes apart, and a row of 4 pixels takes 12"},
        {"a target stride short of a row", pixels.data(), VELMIRO_LAYOUT_RGBA16, 32, other.data(),
         VELMIRO_LAYOUT_RGBA16, 31, 4, 1,
         "the target's rows are 31 bytes apart, and a row of 4 pixels takes 32"},
        {"a width beyond memory", pixels.data(), VELMIRO_LAYOUT_RGBA8, most, other.data(),
         VELMIRO_LAYOUT_RGBA8, most, most / 2, 1,
         "9223372036854775807 × 1 pixels are more than memory holds"},
        {"a height beyond memory", pixels.data(), VELMIRO_LAYOUT_RGB8, 1 << 20, other.data(),
         VELMIRO_LAYOUT_RGB8, 1 << 20, 4, most / 1000,
         "4 × 18446744073709551 pixels are more than memory holds"},
        {"in place at another stride", pixels.data(), VELMIRO_LAYOUT_RGB8, 12, pixels.data(),
         VELMIRO_LAYOUT_RGB8, 15, 4, 2,
         "the source and the target overlap without being the same pixels"},
        {"overlapping", pixels.data(), VELMIRO_LAYOUT_RGB8, 12, pixels.data() + 3,
         VELMIRO_LAYOUT_RGB8, 12, 4, 2,
         "the source and the target overlap without being the same pixels"},
    };
    // Every case must fail with INVALID_ARGUMENT and its exact message, and neither buffer may
    // change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = pixels;
        other.fill(7);
        const Outcome outcome = outcomeOf([&](velmiro_error** error) {
            return velmiro_convert_pixels(nullptr, c.source, c.sourceLayout, c.sourceStride,
                                          c.target, c.targetLayout, c.targetStride, c.width,
                                          c.height, error);
        });
        EXPECT_EQ(outcome.code, VELMIRO_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(pixels, before);
        EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](int b) { return b == 7; }));
    }
    // No pixels at all are converted without complaint; a failure without an error object is
    // told by its code alone.
    EXPECT_EQ(velmiro_convert_pixels(nullptr, pixels.data(), VELMIRO_LAYOUT_RGB8, 0, other.data(),
                                     VELMIRO_LAYOUT_RGB8, 0, 0, 5, nullptr),
              VELMIRO_OK);
    // Here the source is null and there is no error object.
    EXPECT_EQ(velmiro_convert_pixels(nullptr, nullptr, VELMIRO_LAYOUT_RGB8, 12, other.data(),
                                     VELMIRO_LAYOUT_RGB8, 12, 4, 1, nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
}

// Bytes per pixel are channels times sample bytes. 0 and 8 are not layouts and answer 0 rather
// than failing.
TEST_F(LibraryTest, LayoutsTellTheirPixelSizes) {
    const std::pair<velmiro_layout, std::size_t> sizes[] = {
        {VELMIRO_LAYOUT_RGB8, 3},   {VELMIRO_LAYOUT_RGBA8, 4}, {VELMIRO_LAYOUT_BGRA8, 4},
        {VELMIRO_LAYOUT_ARGB8, 4},  {VELMIRO_LAYOUT_GREY8, 1}, {VELMIRO_LAYOUT_RGB16, 6},
        {VELMIRO_LAYOUT_RGBA16, 8}, {velmiro_layout(0), 0},    {velmiro_layout(8), 0}};
    for (const auto& [layout, bytes] : sizes)
        EXPECT_EQ(velmiro_layout_pixel_bytes(layout), bytes) << int(layout);
}

}  // namespace
}  // namespace velmiro::testing
