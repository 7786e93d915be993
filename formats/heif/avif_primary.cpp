// SPDX-License-Identifier: MIT
#include "formats/heif/avif_primary.h"

#include <avif/avif.h>

#include <algorithm>
#include <memory>

namespace velmiro {
namespace {

using Decoder = std::unique_ptr<avifDecoder, void (*)(avifDecoder*)>;

// Decodes the primary picture of an AVIF file through libavif into BGR or BGRA rows laid out by
// the caller, but only when the picture is what the caller expects. decodeAvifPrimary limits the
// decoder to the expected size, then parses and decodes the first image. It then asks convertible
// whether that image is 8-bit YUV with an accepted matrix, has no crop, rotation or mirror, is not
// premultiplied, and matches the expected size and opacity. Only then does libavif convert it to
// RGB in the caller's stride, and the colour code points are copied out. Every failure returns
// nullopt, so the caller can decode another way.
bool convertible(const avifImage& image, int width, int height, bool alpha) {
    const bool sampled = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV420 ||
                         image.yuvFormat == AVIF_PIXEL_FORMAT_YUV422 ||
                         image.yuvFormat == AVIF_PIXEL_FORMAT_YUV444;
    // The matrices libyuv holds; others, and RGB itself, are libheif's.
    const bool matrix = image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_BT709 ||
                        image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_UNSPECIFIED ||
                        image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_BT470BG ||
                        image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_BT601 ||
                        image.matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_BT2020_NCL;
    // Any of these flags set means the picture is cropped, rotated or mirrored.
    const auto moved = AVIF_TRANSFORM_CLAP | AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR;
    return sampled && matrix && image.depth == 8 && !(image.transformFlags & moved) &&
           !image.alphaPremultiplied && int(image.width) == width && int(image.height) == height &&
           (image.alphaPlane != nullptr) == alpha;
}

}  // namespace

std::optional<AvifPrimary> decodeAvifPrimary(std::span<const std::uint8_t> file, int width,
                                             int height, bool alpha, std::size_t stride) {
    const Decoder decoder(avifDecoderCreate(), avifDecoderDestroy);
    if (!decoder) return std::nullopt;
    decoder->requestedSource = AVIF_DECODER_SOURCE_PRIMARY_ITEM;
    decoder->ignoreExif = decoder->ignoreXMP = AVIF_TRUE;
    // The limits are the expected size, so libavif refuses anything larger. For example, 4000 ×
    // 3000 gives a dimension limit of 4000 and a size limit of 12,000,000 pixels.
    decoder->imageDimensionLimit = std::uint32_t(std::max(width, height));
    decoder->imageSizeLimit = std::uint32_t(std::int64_t{width} * height);
    // A file libavif can't parse, such as a HEIC, fails here and returns nullopt.
    if (avifDecoderSetIOMemory(decoder.get(), file.data(), file.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK)
        return std::nullopt;
    const avifImage& image = *decoder->image;
    if (!convertible(image, width, height, alpha)) return std::nullopt;
    AvifPrimary primary;
    // Sized as `stride` bytes per row times the height; libavif writes each row at rowBytes =
    // stride.
    primary.rows.resize(stride * std::size_t(height));
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    // With alpha, the output is 4 bytes per pixel, in blue, green, red, alpha order.
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.pixels = primary.rows.data();
    rgb.rowBytes = std::uint32_t(stride);
    if (avifImageYUVToRGB(decoder->image, &rgb) != AVIF_RESULT_OK) return std::nullopt;
    primary.codes = {std::uint16_t(image.colorPrimaries),
                     std::uint16_t(image.transferCharacteristics),
                     std::uint16_t(image.matrixCoefficients), image.yuvRange == AVIF_RANGE_FULL};
    return primary;
}

}  // namespace velmiro
