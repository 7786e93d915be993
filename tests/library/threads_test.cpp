// SPDX-License-Identifier: MIT
// Independent conversions on many threads at once, each as it is alone (run under
// ThreadSanitizer by tools/check-threads.sh).
#include <thread>

#include "library/library_support.h"

namespace velmiro::testing {
namespace {

// Converts the 600 × 500 RGBA picture with the given method and worker count into a fresh buffer
// of the same size. Both strides are 4 × 600 = 2400 bytes, so `pixels` must hold at least 2400 ×
// 500 = 1,200,000 bytes.
std::vector<std::uint8_t> converted(const std::vector<std::uint8_t>& pixels, int method,
                                    int threads) {
    std::vector<std::uint8_t> out(pixels.size());
    const Settings settings;
    velmiro_settings_set_method(settings, method, nullptr);
    velmiro_settings_set_threads(settings, threads, nullptr);
    EXPECT_EQ(velmiro_convert_pixels(settings, pixels.data(), VELMIRO_LAYOUT_RGBA8, 4 * 600,
                                     out.data(), VELMIRO_LAYOUT_RGBA8, 4 * 600, 600, 500, nullptr),
              VELMIRO_OK);
    return out;
}

// Converts a file with only the method set and returns the bytes it wrote, read back from
// `output`.
std::vector<std::uint8_t> convertedFile(const std::string& input, const std::string& output,
                                        int method) {
    const Settings settings;
    velmiro_settings_set_method(settings, method, nullptr);
    EXPECT_EQ(velmiro_convert_file(settings, input.c_str(), output.c_str(), nullptr), VELMIRO_OK);
    return bytesOf(output);
}

TEST_F(LibraryTest, ConversionsOnManyThreadsAtOnceAreEachAsAlone) {
    const Samples samples = testSamples(4, false, 600, 500);
    const std::vector<std::uint8_t> pixels(samples.values.begin(), samples.values.end());
    writeBytes(folder / "in.pam", pamOf(testSamples(3, false, 300, 200)));
    const std::string png = std::string(VELMIRO_FORMAT_FIXTURES) + "/basn2c08.png";
    constexpr int kThreads = 8;
    std::vector<std::vector<std::uint8_t>> pixelsAlone, filesAlone, pngsAlone;
    // The references are made one at a time, before any thread starts. Entry i uses method i % 6,
    // so the eight entries cover methods 0 to 5 and then 0 and 1 again. Pixel references use one
    // worker and the threads below use three, so a match also shows that the worker count leaves
    // the result unchanged.
    for (int i = 0; i < kThreads; ++i) {
        pixelsAlone.push_back(converted(pixels, i % 6, 1));
        filesAlone.push_back(convertedFile("in.pam", "alone.png", i % 6));
        pngsAlone.push_back(convertedFile(png, "alone.jpg", i % 6));
    }
    std::vector<std::vector<std::uint8_t>> pixelsAtOnce(kThreads), filesAtOnce(kThreads),
        pngsAtOnce(kThreads);
    // One settings object shared by every thread, unchanged while they run.
    const Settings shared;
    std::vector<std::uint8_t> sharedPixels(pixels), sharedAlone(pixels);
    // This is the reference for the in-place conversions below, made out of place with the shared
    // settings.
    velmiro_convert_pixels(shared, pixels.data(), VELMIRO_LAYOUT_BGRA8, 4 * 600, sharedAlone.data(),
                           VELMIRO_LAYOUT_BGRA8, 4 * 600, 600, 500, nullptr);
    {
        // Each jthread joins when this block closes, so every slot is filled before the
        // comparisons below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                pixelsAtOnce[std::size_t(i)] = converted(pixels, i % 6, 3);
                const std::string n = std::to_string(i);
                filesAtOnce[std::size_t(i)] = convertedFile("in.pam", "out" + n + ".png", i % 6);
                pngsAtOnce[std::size_t(i)] = convertedFile(png, "out" + n + ".jpg", i % 6);
                std::vector<std::uint8_t> mine(pixels);
                velmiro_convert_pixels(shared, mine.data(), VELMIRO_LAYOUT_BGRA8, 4 * 600,
                                       mine.data(), VELMIRO_LAYOUT_BGRA8, 4 * 600, 600, 500,
                                       nullptr);
                EXPECT_TRUE(mine == sharedAlone);
                // Failures at once: each its own error.
                const Outcome missing = outcomeOf([&](velmiro_error** error) {
                    return velmiro_convert_file(shared, ("missing" + n).c_str(), "x.bmp", error);
                });
                EXPECT_EQ(missing.message,
                          "cannot open 'missing" + n + "': No such file or directory");
            });
    }
    for (std::size_t i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(pixelsAtOnce[i] == pixelsAlone[i]) << i;
        EXPECT_TRUE(filesAtOnce[i] == filesAlone[i]) << i;
        EXPECT_TRUE(pngsAtOnce[i] == pngsAlone[i]) << i;
    }
}

}  // namespace
}  // namespace velmiro::testing
