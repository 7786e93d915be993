// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to one format's reader (VELMIRO_FUZZ_FORMAT names it) through the
// registry, as velmiro-convert reads files, and converts what it accepts through the band
// pipeline into a file of a format the input picks, BMP, PNG, JPEG, TIFF, WebP, PPM, PAM or GIF.
// Any crash, leak, overflow or undefined behaviour is a finding; errors must be Error or
// bad_alloc.
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "base/byte_sink.h"
#include "base/error.h"
#include "base/input_file.h"
#include "formats/registry/registry.h"
#include "pipeline/streamed_conversion.h"

namespace {

// Pictures the fuzzer may claim: large enough for every decoder's paths, small enough that
// thousands of runs a second stay possible.
constexpr std::int64_t kLargestPicture = std::int64_t{1} << 22;

constexpr std::array<velmiro::FileFormat, 8> kOutputs = {
    velmiro::FileFormat::Bmp,  velmiro::FileFormat::Png,  velmiro::FileFormat::Jpeg,
    velmiro::FileFormat::Tiff, velmiro::FileFormat::Webp, velmiro::FileFormat::Ppm,
    velmiro::FileFormat::Pam,  velmiro::FileFormat::Gif};

// Whether the bytes are for the reader under test: PNM's four kinds have one reader.
bool forTheReader(velmiro::FileFormat format) {
    using velmiro::FileFormat;
    constexpr FileFormat tested = FileFormat::VELMIRO_FUZZ_FORMAT;
    if (tested == FileFormat::Ppm)
        return format == FileFormat::Pbm || format == FileFormat::Pgm ||
               format == FileFormat::Ppm || format == FileFormat::Pam;
    return format == tested;
}

std::uint32_t bigEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The pixels a file claims where its reader decodes them when it is opened (an interlaced
// PNG, a WebP picture, a progressive JPEG's coefficients), by the format's own header reader;
// nothing where opening reads the header alone. As the codec libraries' own fuzzers cap what
// they decode, a larger claim is not opened: a few bytes may rightly claim a picture whose
// decoding takes long enough to read as a hang.
std::optional<std::uint64_t> claimedBeforeOpening(const std::uint8_t* data, std::size_t size) {
    using velmiro::FileFormat;
    switch (velmiro::FileFormat::VELMIRO_FUZZ_FORMAT) {
        case FileFormat::Png:
            if (size < 29 || data[28] == 0) return std::nullopt;
            return std::uint64_t{bigEndian(data + 16)} * bigEndian(data + 20);
        case FileFormat::Webp: {
            int width = 0, height = 0;
            if (!WebPGetInfo(data, size, &width, &height)) return std::nullopt;
            return std::uint64_t(width) * std::uint64_t(height);
        }
        case FileFormat::Jpeg: {
            tjhandle decoder = tjInitDecompress();
            int width = 0, height = 0, subsampling = 0, colourSpace = 0;
            const bool read = tjDecompressHeader3(decoder, data, size, &width, &height,
                                                  &subsampling, &colourSpace) == 0;
            tjDestroy(decoder);
            if (!read) return std::nullopt;
            return std::uint64_t(width) * std::uint64_t(height);
        }
        case FileFormat::Heif:
        case FileFormat::Avif: {
            heif_context* context = heif_context_alloc();
            std::optional<std::uint64_t> claimed;
            heif_image_handle* handle = nullptr;
            if (heif_context_read_from_memory_without_copy(context, data, size, nullptr).code ==
                    heif_error_Ok &&
                heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
                claimed = std::uint64_t(heif_image_handle_get_width(handle)) *
                          std::uint64_t(heif_image_handle_get_height(handle)) *
                          std::uint64_t(heif_context_get_number_of_top_level_images(context));
                heif_image_handle_release(handle);
            }
            heif_context_free(context);
            return claimed;
        }
        case FileFormat::Jxl: {
            JxlDecoder* decoder = JxlDecoderCreate(nullptr);
            JxlBasicInfo info{};
            std::optional<std::uint64_t> claimed;
            if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO) == JXL_DEC_SUCCESS &&
                JxlDecoderSetInput(decoder, data, size) == JXL_DEC_SUCCESS) {
                JxlDecoderCloseInput(decoder);
                if (JxlDecoderProcessInput(decoder) == JXL_DEC_BASIC_INFO &&
                    JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS)
                    claimed = std::uint64_t(info.xsize) * info.ysize;
            }
            JxlDecoderDestroy(decoder);
            return claimed;
        }
        default:
            return std::nullopt;
    }
}

void convertInto(velmiro::FileFormat format, const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    try {
        velmiro::InputFile input(fd, "fuzz");
        velmiro::OpenedSource opened = velmiro::openRowSource(input);
        const velmiro::PictureFormat& first = opened.rows->format();
        if (std::int64_t{first.width} * first.height <= kLargestPicture) {
            velmiro::ConversionSettings options;
            options.method = static_cast<velmiro::Method>(size % 6);
            velmiro::CountingSink bytes;
            const auto sink = velmiro::makeRowSink(format, bytes, {});
            velmiro::StreamedConversion streamed;
            streamed.run(*opened.rows, *sink, options);
        }
    } catch (const velmiro::Error&) {
    } catch (const velmiro::ReadFailure&) {
    } catch (const std::bad_alloc&) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto format = velmiro::formatOfContent({data, size});
    // Only the reader under test: other formats' bytes teach the fuzzer nothing here.
    if (!format || !forTheReader(*format)) return 0;
    const auto claimed = claimedBeforeOpening(data, size);
    if (claimed && *claimed > std::uint64_t(kLargestPicture)) return 0;
    convertInto(kOutputs[data[size - 1] % kOutputs.size()], data, size);
    return 0;
}
