// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the BMP reader. Whatever it accepts must write back and read back to
// the same colours, and convert without fault.
#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "bmp/bmp_reader.h"
#include "bmp/bmp_writer.h"
#include "convert/red_cyan.h"

namespace {

constexpr std::int64_t kLargestCheckedPicture = std::int64_t{1} << 16;

void checkRoundTrip(const velmiro::Picture& picture) {
    const velmiro::Picture back = velmiro::decodeBmp(velmiro::encodeBmp(picture));
    if (back.width() != picture.width() || back.height() != picture.height() ||
        back.bitsPerPixel() != picture.bitsPerPixel())
        std::abort();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (back.pixel(x, y) != picture.pixel(x, y)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        velmiro::Picture picture = velmiro::decodeBmp({data, size});
        if (std::int64_t{picture.width()} * picture.height() > kLargestCheckedPicture) return 0;
        checkRoundTrip(picture);
        // The method and percentage come from the input too, so every path is reached.
        const auto method = static_cast<velmiro::Method>(size % velmiro::kMethodCount);
        const int t = static_cast<int>(data[size - 1] % 101);
        velmiro::Picture converted = picture;
        velmiro::convertPicture(converted, method, t);
        if (picture.hasColourTable())
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (converted.pixel(x, y) !=
                        velmiro::convertColour(picture.pixel(x, y), method, t))
                        std::abort();
        velmiro::convertPixelByPixel(picture, method, t);
        if (!(converted == picture)) std::abort();
    } catch (const velmiro::Error&) {
        // A refused file is a correct answer.
    }
    return 0;
}
