// SPDX-License-Identifier: MIT
// JPEG and PNG pixel data and ICC profiles, with fixtures made by the same libraries.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/error.h"
#include "formats/bmp/bmp_reader.h"
#include "support/bmp_builder.h"
#include "support/decode_error.h"

namespace velmiro {
namespace {

using testing::BmpBuilder;
using testing::errorOf;
using testing::kInvalid;
using testing::kReadError;

// A 3 × 2 picture, top row first, as 8-bit R, G, B (and A) samples.
const std::vector<std::uint8_t> kRgb = {255, 0,  0,  0,  255, 0,  0,  0,  255,
                                        10,  20, 30, 40, 50,  60, 70, 80, 90};

std::vector<std::uint8_t> pngOf(const std::vector<std::uint8_t>& samples, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr));
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(
        png_image_write_to_memory(&image, bytes.data(), &size, 0, samples.data(), 0, nullptr));
    return bytes;
}

BmpBuilder embedding(std::vector<std::uint8_t> data, std::uint32_t compression) {
    BmpBuilder b;
    b.headerSize = 124;
    b.width = 3;
    b.height = 2;
    b.bits = 0;
    b.compression = compression;
    b.pixels = std::move(data);
    return b;
}

TEST(EmbeddedFormats, ReadsPngPixelDataWithAndWithoutAlpha) {
    const Picture rgb = decodeBmp(embedding(pngOf(kRgb, false), 5).build());
    EXPECT_EQ(rgb.bitsPerPixel(), 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* s = kRgb.data() + 9 * y + 3 * x;
            EXPECT_EQ(rgb.pixel(x, y), colourValue(s[0], s[1], s[2])) << x << "," << y;
        }

    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < kRgb.size(); i += 3)
        rgba.insert(rgba.end(), {kRgb[i], kRgb[i + 1], kRgb[i + 2], std::uint8_t(i * 10)});
    const Picture withAlpha = decodeBmp(embedding(pngOf(rgba, true), 5).build());
    EXPECT_EQ(withAlpha.bitsPerPixel(), 32);
    EXPECT_EQ(withAlpha.masks().alpha, 0xFF000000u);
    EXPECT_EQ(withAlpha.pixel(1, 1), colourValue(40, 50, 60));
    EXPECT_EQ(withAlpha.row(1)[4 * 1 + 3], 120);
}

// A 16 × 8 picture of one colour, which JPEG keeps within a level or two.
BmpBuilder jpegFile() {
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * 8; ++i) samples.insert(samples.end(), {200, 100, 50});
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder.get(), samples.data(), 16, 0, 8, TJPF_RGB, &jpeg, &size,
                          TJSAMP_444, 95, 0),
              0);
    BmpBuilder b = embedding({jpeg, jpeg + size}, 4);
    tjFree(jpeg);
    b.width = 16;
    b.height = 8;
    return b;
}

// The PNG's own resolution aside, the picture takes the BMP headers' one, as other BMP files do.
TEST(EmbeddedFormats, PngPixelDataKeepsTheHeadersResolution) {
    BmpBuilder b = embedding(pngOf(kRgb, false), 5);
    b.xPixelsPerMetre = 3780;
    b.yPixelsPerMetre = 1890;
    EXPECT_EQ(decodeBmp(b.build()).resolution(), (Resolution{3780, 1890}));
}

// A JPEG whose frame claims 8192 × 8192 in a few hundred bytes: decoding stops at the data's
// end, before writing a picture's worth of guessed rows.
TEST(EmbeddedFormats, JpegFrameFarLargerThanItsDataIsRefusedAtOnce) {
    BmpBuilder b = jpegFile();
    constexpr std::uint8_t kStartOfFrame[] = {0xFF, 0xC0};
    const auto frame = std::search(b.pixels.begin(), b.pixels.end(), std::begin(kStartOfFrame),
                                   std::end(kStartOfFrame));
    ASSERT_NE(frame, b.pixels.end());
    const std::size_t size = std::size_t(frame - b.pixels.begin()) + 5;  // height, then width
    for (std::size_t field : {size, size + 2}) {
        b.pixels[field] = 0x20;
        b.pixels[field + 1] = 0x00;
    }
    b.width = 8192;
    b.height = 8192;
    const std::vector<std::uint8_t> file = b.build();
    // The memory the decoder touched tells how far it went: the picture takes 192 MiB.
    EXPECT_EXIT(
        {
            const bool refused = errorOf(file) == std::string(kInvalid);
            struct rusage usage {};
            ::getrusage(RUSAGE_SELF, &usage);
            ::_exit(refused && usage.ru_maxrss < 64 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EmbeddedFormats, ReadsJpegPixelData) {
    const BmpBuilder b = jpegFile();
    const Picture picture = decodeBmp(b.build());
    EXPECT_EQ(picture.bitsPerPixel(), 24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const ColourValue c = picture.pixel(x, y);
            EXPECT_NEAR(int(redOf(c)), 200, 2);
            EXPECT_NEAR(int(greenOf(c)), 100, 2);
            EXPECT_NEAR(int(blueOf(c)), 50, 2);
        }
}

// The profile as a file holds it; the profile is closed.
std::vector<std::uint8_t> bytesOf(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A profile whose red is sRGB's green and whose green is sRGB's red: read into sRGB, the two
// trade places.
std::vector<std::uint8_t> swappedRedGreenProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}, {0.15, 0.06, 1.0}};
    const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const std::vector<std::uint8_t> bytes =
        bytesOf(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<std::uint8_t> grayProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    const std::vector<std::uint8_t> bytes = bytesOf(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

constexpr std::uint32_t kEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kLinked = 0x4C494E4B;    // 'LINK'

// A version-5 file whose profile follows its pixels.
BmpBuilder withProfile(BmpBuilder b, std::vector<std::uint8_t> profile,
                       std::uint32_t colourSpace = kEmbedded) {
    b.headerSize = 124;
    const std::size_t tableBytes = b.palette.size() * 4;
    const std::size_t offset = 124 + tableBytes + b.pixels.size();  // from the header's start
    b.headerFields = {{56, colourSpace},
                      {108, 4},  // for pictures
                      {112, static_cast<std::uint32_t>(offset)},
                      {116, static_cast<std::uint32_t>(profile.size())}};
    b.trailer = std::move(profile);
    return b;
}

void expectNear(ColourValue actual, ColourValue expected, const char* what) {
    EXPECT_NEAR(int(redOf(actual)), int(redOf(expected)), 1) << what;
    EXPECT_NEAR(int(greenOf(actual)), int(greenOf(expected)), 1) << what;
    EXPECT_NEAR(int(blueOf(actual)), int(blueOf(expected)), 1) << what;
}

TEST(EmbeddedFormats, TransformsPixelsWithAnEmbeddedProfileToSrgb) {
    BmpBuilder b;
    b.width = 3;
    b.height = 1;
    b.pixels = {0, 0, 255, 0, 255, 0, 60, 40, 20, 0, 0, 0};  // red, green, (20, 40, 60)
    const std::vector<std::uint8_t> file = withProfile(b, swappedRedGreenProfile()).build();
    const Picture picture = decodeBmp(file);
    expectNear(picture.pixel(0, 0), colourValue(0, 255, 0), "red becomes green");
    expectNear(picture.pixel(1, 0), colourValue(255, 0, 0), "green becomes red");
    expectNear(picture.pixel(2, 0), colourValue(40, 20, 60), "a mixed colour");

    // Read from a file, where the profile lies beyond the pixels.
    const std::string path = ::testing::TempDir() + "velmiro-profile-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    EXPECT_EQ(readBmpFile(path), picture);
    std::remove(path.c_str());

    // A palette picture: its colour table is transformed, its indices kept.
    BmpBuilder palette;
    palette.width = 2;
    palette.bits = 8;
    palette.palette = {colourValue(255, 0, 0), colourValue(0, 0, 255), colourValue(0, 255, 0)};
    palette.pixels = {1, 2, 0, 0};
    const Picture indexed = decodeBmp(withProfile(palette, swappedRedGreenProfile()).build());
    EXPECT_EQ(indexed.bitsPerPixel(), 8);
    EXPECT_EQ(indexed.row(0)[0], 1);
    expectNear(indexed.colourTable()[0], colourValue(0, 255, 0), "table entry 0");
    expectNear(indexed.colourTable()[1], colourValue(0, 0, 255), "table entry 1");
    expectNear(indexed.colourTable()[2], colourValue(255, 0, 0), "the last entry");

    // A linked profile names a file elsewhere: it is never opened, the pixels stay as stored.
    EXPECT_EQ(decodeBmp(withProfile(b, {'/', 'x'}, kLinked).build()).pixel(0, 0),
              colourValue(255, 0, 0));
}

// A profile that gives white for pictures (perceptual) and black for colorimetric intents.
std::vector<std::uint8_t> intentsDifferProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    // Curves, a table and curves again: the one form of such a table the profile can store.
    auto everyColourTo = [](std::uint16_t lightness) {
        cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
        std::vector<std::uint16_t> grid;
        for (int corner = 0; corner < 8; ++corner)
            grid.insert(grid.end(), {lightness, 0x8080, 0x8080});
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsPipelineInsertStage(pipeline, cmsAT_END,
                               cmsStageAllocCLut16bit(nullptr, 2, 3, 3, grid.data()));
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        return pipeline;
    };
    for (const auto& [tag, lightness] : {std::pair{cmsSigAToB0Tag, std::uint16_t{0xFFFF}},
                                         std::pair{cmsSigAToB1Tag, std::uint16_t{0}}}) {
        cmsPipeline* pipeline = everyColourTo(lightness);
        cmsWriteTag(profile, tag, pipeline);
        cmsPipelineFree(pipeline);
    }
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return bytesOf(profile);
}

// The header's intent picks the profile's table: graphics (2) is relative colorimetric, pictures
// (4) perceptual, business (1) saturation, which this profile leaves to perceptual.
TEST(EmbeddedFormats, TheHeadersRenderingIntentPicksTheTable) {
    BmpBuilder b;
    b.pixels = {60, 120, 180, 0};
    for (const auto& [intent, expected] :
         {std::pair{2u, colourValue(0, 0, 0)}, std::pair{4u, colourValue(255, 255, 255)},
          std::pair{1u, colourValue(255, 255, 255)}}) {
        BmpBuilder file = withProfile(b, intentsDifferProfile());
        file.headerFields[1] = {108, intent};
        expectNear(decodeBmp(file.build()).pixel(0, 0), expected, "intent");
    }
}

TEST(EmbeddedFormats, RefusesDataThatDoesNotFitTheHeaders) {
    BmpBuilder rgb24;
    rgb24.pixels = {1, 2, 3, 0};
    BmpBuilder wrongSize = embedding(pngOf(kRgb, false), 5);
    wrongSize.width = 4;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"PNG of another size", wrongSize.build(), kInvalid},
        {"PNG that is JPEG", embedding(pngOf(kRgb, false), 4).build(), kInvalid},
        {"PNG cut short",
         [] {
             auto b = embedding(pngOf(kRgb, false), 5);
             b.pixels.resize(b.pixels.size() / 2);
             return b.build();
         }(),
         kReadError},
        {"PNG without its IEND chunk",
         [] {
             auto b = embedding(pngOf(kRgb, false), 5);
             b.pixels.resize(b.pixels.size() - 12);
             return b.build();
         }(),
         kReadError},
        {"PNG without its last byte",
         [] {
             auto b = embedding(pngOf(kRgb, false), 5);
             b.pixels.pop_back();
             return b.build();
         }(),
         kReadError},
        {"JPEG data missing", embedding({}, 4).build(), kReadError},
        {"JPEG cut short",
         [] {
             auto b = jpegFile();
             b.pixels.resize(b.pixels.size() - 40);
             return b.build();
         }(),
         kReadError},
        {"profile that isn't one", withProfile(rgb24, {1, 2, 3, 4}).build(), kInvalid},
        {"grey profile for colour pixels", withProfile(rgb24, grayProfile()).build(), kInvalid},
        {"profile beyond the file",
         [&] {
             auto bytes = withProfile(rgb24, swappedRedGreenProfile()).build();
             bytes.resize(bytes.size() - 10);
             return bytes;
         }(),
         kReadError},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.name;
}

}  // namespace
}  // namespace velmiro
