// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: a small file of every layout the reader knows.
// Usage: make_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/bmp/bmp_writer.h"
#include "support/bmp_builder.h"

#ifdef VELMIRO_EMBEDDED_FORMATS
#include <lcms2.h>
#include <png.h>
#include <turbojpeg.h>
#endif

namespace {

using velmiro::Picture;

// Writes the bytes to FOLDER/NAME; the unnamed stream is flushed and closed at the end of the
// statement.
void save(const std::string& folder, const std::string& name,
          const std::vector<std::uint8_t>& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A 5 × 3 picture whose pixels follow x + y, so each row differs; for x + y = 2 the colour is
// 0x4080C0 × 2 = 0x810180, masked to 24 bits.
Picture patterned(int bits, velmiro::ChannelMasks masks = {}) {
    std::vector<velmiro::ColourValue> table;
    // Depths up to 8 get a table of 2^bits entries capped at 16 (1 bit gives 2, 4 and 8 bits give
    // 16), each entry a multiple of 0x112233; deeper pictures get none.
    for (int i = 0; i < (bits <= 8 ? std::min(1 << bits, 16) : 0); ++i)
        table.push_back(0x112233u * i & 0xFFFFFF);
    Picture picture(5, 3, bits, table, masks);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) picture.setPixel(x, y, 0x4080C0u * (x + y) & 0xFFFFFF);
    return picture;
}

// A header and colour table taken from an uncompressed file, with run-length data after it.
std::vector<std::uint8_t> runLength(int bits, std::vector<std::uint8_t> runs) {
    // The writer's output gives a valid header and colour table to start from.
    std::vector<std::uint8_t> file = velmiro::encodeBmp(patterned(bits));
    // Bytes 10 and 11 hold the low half of the little-endian offset of the pixel data, so the
    // resize drops the uncompressed pixels.
    const std::size_t offset = file[10] | (file[11] << 8);
    file.resize(offset);
    // Byte 30 is the compression field of the info header: 1 for 8-bit run-length data, 2 for
    // 4-bit.
    file[30] = bits == 8 ? 1 : 2;
    file.insert(file.end(), runs.begin(), runs.end());
    return file;
}

using velmiro::testing::BmpBuilder;

// A 2 × 2 file of the variants the writer never makes.
BmpBuilder variant(std::uint32_t headerSize, std::uint16_t bits, std::uint32_t compression,
                   std::vector<std::uint8_t> pixels) {
    BmpBuilder b;
    b.headerSize = headerSize;
    b.width = 2;
    b.height = 2;
    b.bits = bits;
    b.compression = compression;
    b.pixels = std::move(pixels);
    // Paletted depths get four colours, enough for every index the seeds' pixels use.
    if (bits >= 1 && bits <= 8) b.palette = {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};
    return b;
}

void saveVariants(const std::string& folder) {
    // A 16-byte header; each 2-pixel row of 8-bit indices is padded to 4 bytes.
    BmpBuilder os2 = variant(16, 8, 0, {0, 1, 0, 0, 2, 3, 0, 0});
    os2.palette.resize(256);  // a header without a colour count has the full table
    save(folder, "os2-16.bmp", os2.build());
    save(folder, "2bit.bmp", variant(40, 2, 0, {0x1B, 0, 0, 0, 0xE4, 0, 0, 0}).build());
    // 2 × 2 pixels of 8 bytes each; rows of 16 bytes need no padding.
    std::vector<std::uint8_t> wide(32);
    for (std::size_t i = 0; i < wide.size(); i += 2) wide[i + 1] = static_cast<std::uint8_t>(i);
    save(folder, "64bit.bmp", variant(40, 64, 0, wide).build());
    save(folder, "rle24.bmp",
         variant(64, 24, 4, {2, 1, 2, 3, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}).build());
    // An end of line, white 1 and black 1, then white 2.
    save(folder, "huffman.bmp", variant(64, 1, 3, {0x00, 0x11, 0xD3, 0x80}).build());
#ifdef VELMIRO_EMBEDDED_FORMATS
    // Four RGB pixels for a 2 × 2 picture, shared by the PNG and JPEG seeds.
    const std::uint8_t samples[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call, given no buffer, only reports the size needed; the second writes into a
    // buffer of that size.
    png_image_write_to_memory(&image, nullptr, &size, 0, samples, 0, nullptr);
    std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, samples, 0, nullptr);
    // Depth 0 with compression 5 under a 124-byte header wraps a whole PNG file as the pixel data.
    save(folder, "png.bmp", variant(124, 0, 5, png).build());

    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // A pitch of 0 means rows of width × 3 bytes; the library allocates the output, which tjFree
    // releases.
    tjCompress2(encoder, samples, 2, 0, 2, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 90, 0);
    save(folder, "jpeg.bmp", variant(124, 0, 4, {jpeg, jpeg + jpegSize}).build());
    tjFree(jpeg);
    tjDestroy(encoder);

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number profileSize = 0;
    // As with PNG, the first call only measures the profile.
    cmsSaveProfileToMem(srgb, nullptr, &profileSize);
    std::vector<std::uint8_t> profile(profileSize);
    cmsSaveProfileToMem(srgb, profile.data(), &profileSize);
    cmsCloseProfile(srgb);
    // 2 × 2 pixels at 24 bits: rows of 6 bytes padded to 8, so 16 bytes.
    BmpBuilder withProfile = variant(124, 24, 0, std::vector<std::uint8_t>(16, 0x80));
    // 124 + 16 is the header's size plus those 16 pixel bytes, where the trailer places the
    // profile.
    withProfile.headerFields = {{56, 0x4D424544}, {112, 124 + 16}, {116, profileSize}};
    withProfile.trailer = profile;
    save(folder, "profile.bmp", withProfile.build());
#endif
}

}  // namespace

// A missing or extra argument prints the usage and exits with 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // One seed per depth the writer makes, each from the same pattern.
    for (int bits : {1, 4, 8, 16, 24, 32})
        save(folder, std::to_string(bits) + ".bmp", velmiro::encodeBmp(patterned(bits)));
    save(folder, "565.bmp", velmiro::encodeBmp(patterned(16, {0xF800, 0x7E0, 0x1F, 0})));
    save(folder, "alpha.bmp",
         velmiro::encodeBmp(patterned(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})));
    save(folder, "rle8.bmp", runLength(8, {3, 1, 0, 0, 0, 3, 2, 3, 2, 0, 0, 2, 1, 1, 2, 5, 0, 1}));
    save(folder, "rle4.bmp", runLength(4, {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 2, 1, 0, 0, 1}));
    // The 12-byte core header with a two-entry colour table.
    save(folder, "core.bmp", {'B', 'M', 40, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0,
                              2,   0,   1,  0, 1, 0, 8, 0, 1, 2, 3,  4, 5, 6, 1,  0, 0, 0});
    saveVariants(folder);
    return 0;
}
