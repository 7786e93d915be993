// SPDX-License-Identifier: MIT
// Decodes a picture file by its codec library's own whole-picture interface and writes its
// pixels to standard output as red, green, blue, opacity, after a line "WIDTH HEIGHT BITS"
// (8 or 16 bits a sample):
// the reference velmiro-convert's readers are measured against.
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Memory {
    const std::vector<unsigned char>& bytes;
    std::size_t at = 0;
};

void readFromMemory(png_structp png, png_bytep to, png_size_t size) {
    auto* memory = static_cast<Memory*>(png_get_io_ptr(png));
    if (memory->bytes.size() - memory->at < size) png_error(png, "file ends early");
    std::memcpy(to, memory->bytes.data() + memory->at, size);
    memory->at += size;
}

// libpng's own decoding to RGBA: palettes and grey expanded, transparency to opacity, samples
// brought to sRGB by the file's gamma.
int decodePng(const std::vector<unsigned char>& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Memory memory{file};
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_set_read_fn(png, &memory, readFromMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    // 16-bit samples stay 16-bit (big-endian), as libpng corrects them at that depth.
    const bool wide = png_get_bit_depth(png, info) == 16;
    png_set_add_alpha(png, wide ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (!png_get_valid(png, info, PNG_INFO_sRGB))
        png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info),
                      height = png_get_image_height(png, info);
    const std::size_t stride = std::size_t(width) * (wide ? 8 : 4);
    pixels.resize(stride * height);
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels.data() + y * stride);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::printf("%u %u %d\n", width, height, wide ? 16 : 8);
    std::fwrite(pixels.data(), 1, pixels.size(), stdout);
    return 0;
}

// TurboJPEG's whole-picture decoding.
int decodeJpeg(std::vector<unsigned char>& file) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(decoder, file.data(), file.size(), &width, &height, &subsampling,
                            &colourSpace) != 0)
        return 1;
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    if (tjDecompress2(decoder, file.data(), file.size(), pixels.data(), width, 0, height, TJPF_RGBA,
                      0) != 0)
        return 1;
    tjDestroy(decoder);
    std::printf("%d %d 8\n", width, height);
    std::fwrite(pixels.data(), 1, pixels.size(), stdout);
    return 0;
}

// libwebp's whole-picture decoding.
int decodeWebp(const std::vector<unsigned char>& file) {
    int width = 0, height = 0;
    unsigned char* pixels = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    if (!pixels) return 1;
    std::printf("%d %d 8\n", width, height);
    std::fwrite(pixels, 1, std::size_t(width) * height * 4, stdout);
    WebPFree(pixels);
    return 0;
}

// libtiff's RGBA interface, over every page.
int decodeTiff(const char* path) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path, "r");
    if (!tiff) return 1;
    int status = 0;
    do {
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        std::vector<std::uint32_t> raster(std::size_t(width) * height);
        if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                       1)) {
            status = 1;
            break;
        }
        std::printf("%u %u 8\n", width, height);
        for (std::uint32_t p : raster) {
            const unsigned char rgba[4] = {
                static_cast<unsigned char>(TIFFGetR(p)), static_cast<unsigned char>(TIFFGetG(p)),
                static_cast<unsigned char>(TIFFGetB(p)), static_cast<unsigned char>(TIFFGetA(p))};
            std::fwrite(rgba, 1, 4, stdout);
        }
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_decode FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return decodePng(file);
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8) return decodeJpeg(file);
    if (file.size() >= 12 && std::memcmp(file.data() + 8, "WEBP", 4) == 0) return decodeWebp(file);
    if (file.size() >= 4 &&
        (std::memcmp(file.data(), "II", 2) == 0 || std::memcmp(file.data(), "MM", 2) == 0))
        return decodeTiff(argv[1]);
    std::fprintf(stderr, "reference_decode: %s: not a format this reads\n", argv[1]);
    return 1;
}
