// SPDX-License-Identifier: MIT
#pragma once

// A picture file decoded by its codec library's own whole-picture interface, as red, green,
// blue and opacity (8 or 16 bits a sample, 16-bit ones in the machine's order): what the
// readers are measured against.

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace velmiro::testing {

// `bits` is 8 or 16, so a row of `rgba` is width × 4 or width × 8 bytes. The defaulted comparison
// checks size, depth and every byte.
struct ReferencePicture {
    int width = 0, height = 0, bits = 8;
    std::vector<std::uint8_t> rgba;  // rows of red, green, blue, opacity, unpadded
    bool operator==(const ReferencePicture&) const = default;
};
using ReferencePages = std::vector<ReferencePicture>;

namespace reference {

// This is a read cursor over bytes held by reference, so the vector must outlive the decoding.
struct Memory {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

// This is libpng's read callback. It checks what is left before copying, and on a short file
// png_error jumps back to the setjmp in png(), which yields nothing. `at` never passes the end, so
// the subtraction cannot wrap.
inline void readFromMemory(png_structp png, png_bytep to, png_size_t size) {
    auto* memory = static_cast<Memory*>(png_get_io_ptr(png));
    if (memory->bytes.size() - memory->at < size) png_error(png, "file ends early");
    std::memcpy(to, memory->bytes.data() + memory->at, size);
    memory->at += size;
}

inline void ignoreWarning(png_structp, png_const_charp) {}

// libpng's own decoding to RGBA: palettes and grey expanded, transparency to opacity, samples
// brought to sRGB by the file's gamma. Ancillary chunks' faults are passed over, as libpng's
// release builds do.
inline std::optional<ReferencePages> png(const std::vector<std::uint8_t>& file) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    png_infop info = png_create_info_struct(png);
    Memory memory{file};
    // Volatile: kept across libpng's longjmp.
    std::vector<std::uint8_t>* volatile pixels = new std::vector<std::uint8_t>;
    std::vector<png_bytep>* volatile rows = new std::vector<png_bytep>;
    ReferencePicture picture;
    // A nonzero return means a libpng error jumped back here. The structs and both buffers are
    // freed, and the file counts as refused.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete pixels;
        delete rows;
        return std::nullopt;
    }
    png_set_read_fn(png, &memory, readFromMemory);
    // Width and height are raised to the largest limit, so big pictures are not refused by
    // libpng's default limits.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const bool wide = png_get_bit_depth(png, info) == 16;
    // PNG stores 16-bit samples big-endian; swapping on little-endian machines gives the machine's
    // order that ReferencePicture promises.
    if (wide && std::endian::native == std::endian::little) png_set_swap(png);
    // Where the file has no opacity, a fully opaque sample (0xFFFF or 0xFF) is added after the
    // colour.
    png_set_add_alpha(png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    // Gamma is brought to sRGB only when the file has no sRGB chunk.
    if (!png_get_valid(png, info, PNG_INFO_sRGB))
        png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
    // Interlaced files are deinterlaced, so png_read_image fills whole rows.
    png_set_interlace_handling(png);
    // This applies the requested transformations, so the sizes read next describe the output rows.
    png_read_update_info(png, info);
    picture.width = int(png_get_image_width(png, info));
    picture.height = int(png_get_image_height(png, info));
    picture.bits = wide ? 16 : 8;
    // For example, a 300-pixel-wide 16-bit picture gives 300 × 8 = 2400 bytes a row, while an
    // 8-bit one gives 1200.
    const std::size_t stride = std::size_t(picture.width) * (wide ? 8 : 4);
    pixels->resize(stride * std::size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) rows->push_back(pixels->data() + y * stride);
    png_read_image(png, rows->data());
    png_destroy_read_struct(&png, &info, nullptr);
    picture.rgba = std::move(*pixels);
    delete pixels;
    delete rows;
    return ReferencePages{std::move(picture)};
}

// TurboJPEG's whole-picture decoding.
inline std::optional<ReferencePages> jpeg(const std::vector<std::uint8_t>& file) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    ReferencePicture picture;
    // The header is read first for the size. If it fails, nothing is decoded.
    bool ok = tjDecompressHeader3(decoder, file.data(), file.size(), &width, &height, &subsampling,
                                  &colourSpace) == 0;
    if (ok) {
        picture = {width, height, 8, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        // A pitch of 0 means rows of width × 4 bytes, matching the buffer.
        ok = tjDecompress2(decoder, file.data(), file.size(), picture.rgba.data(), width, 0, height,
                           TJPF_RGBA, 0) == 0;
    }
    // The handle is freed on both paths before the outcome is chosen.
    tjDestroy(decoder);
    if (!ok) return std::nullopt;
    return ReferencePages{std::move(picture)};
}

// libwebp's decoding: a still picture whole, an animation frame by frame on its canvas.
inline std::optional<ReferencePages> webp(const std::vector<std::uint8_t>& file) {
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    // The animation decoder also accepts a still picture, giving it as a single frame.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return std::nullopt;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    ReferencePages pages;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        // A failure part way through drops the frames already decoded.
        if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
            WebPAnimDecoderDelete(decoder);
            return std::nullopt;
        }
        const std::size_t bytes = std::size_t(info.canvas_width) * info.canvas_height * 4;
        // Each canvas is copied, because the decoder owns it and reuses it on the next call.
        pages.push_back({int(info.canvas_width), int(info.canvas_height), 8,
                         std::vector<std::uint8_t>(canvas, canvas + bytes)});
    }
    WebPAnimDecoderDelete(decoder);
    return pages;
}

struct TiffInput {
    const std::vector<std::uint8_t>& bytes;
    toff_t at = 0;
};
// The read is clamped to what is left; a position at or past the end reads 0 bytes. For example,
// with 100 bytes, at 90 and size 20, 10 bytes are copied.
inline tmsize_t tiffRead(thandle_t handle, void* to, tmsize_t size) {
    auto* in = static_cast<TiffInput*>(handle);
    const toff_t left = in->at < in->bytes.size() ? in->bytes.size() - in->at : 0;
    const auto n = std::min<toff_t>(left, toff_t(size));
    std::memcpy(to, in->bytes.data() + in->at, n);
    in->at += n;
    return tmsize_t(n);
}
// Writing is refused, since the file is opened only for reading.
inline tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// SEEK_END adds the offset to the size. The position is not checked here; tiffRead copes with one
// past the end.
inline toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<TiffInput*>(handle);
    in->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->at : in->bytes.size()) + offset;
    return in->at;
}
// Closing does nothing, because the bytes belong to the caller.
inline int tiffClose(thandle_t) {
    return 0;
}
inline toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffInput*>(handle)->bytes.size();
}
// The file mapped, as libtiff's tools read files: libtiff 4.5 refuses uncompressed tiles read
// any other way.
inline int tiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* in = static_cast<TiffInput*>(handle);
    *base = const_cast<std::uint8_t*>(in->bytes.data());
    *size = in->bytes.size();
    return 1;
}
// There is nothing to unmap, since the mapping is the vector itself.
inline void tiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's RGBA interface, over every page. Its colours are multiplied by their opacity.
inline std::optional<ReferencePages> tiff(const std::vector<std::uint8_t>& file) {
    // These calls silence libtiff's messages for the whole process, not only this file.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TiffInput input{file};
    TIFF* tiff = TIFFClientOpen("reference", "r", &input, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    if (!tiff) return std::nullopt;
    ReferencePages pages;
    bool ok = true;
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // If a size tag is missing, its value stays 0 and the raster is empty.
        std::vector<std::uint32_t> raster(std::size_t(width) * height);
        // With stop-on-error set, a fault fails the whole decode, even where earlier pages were
        // read.
        if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                       1)) {
            ok = false;
            break;
        }
        ReferencePicture picture{int(width), int(height), 8, {}};
        // Each packed sample is split and stored as red, green, blue and opacity.
        for (std::uint32_t p : raster)
            for (std::uint32_t sample : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)})
                picture.rgba.push_back(std::uint8_t(sample));
        pages.push_back(std::move(picture));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    return pages;
}

}  // namespace reference

// The file decoded by the library of the format its first bytes tell; nothing where that
// library refuses it.
inline std::optional<ReferencePages> referenceDecode(const std::vector<std::uint8_t>& file) {
    // Detection goes by first bytes: the 8-byte PNG signature, then FF D8 for JPEG, then "WEBP" at
    // offset 8, then an "II" or "MM" byte-order mark for TIFF. The RIFF tag and TIFF's 42 are not
    // checked. Anything else yields nothing.
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return reference::png(file);
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8) return reference::jpeg(file);
    if (file.size() >= 12 && std::memcmp(file.data() + 8, "WEBP", 4) == 0)
        return reference::webp(file);
    if (file.size() >= 4 &&
        (std::memcmp(file.data(), "II", 2) == 0 || std::memcmp(file.data(), "MM", 2) == 0))
        return reference::tiff(file);
    return std::nullopt;
}

}  // namespace velmiro::testing
