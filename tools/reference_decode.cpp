// SPDX-License-Identifier: MIT
// Decodes a picture file by its codec library's own whole-picture interface and writes its
// pixels to standard output as red, green, blue, opacity, each page after a line
// "WIDTH HEIGHT BITS" (8 or 16 bits a sample): the reference velmiro-convert's readers are
// measured against.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/reference_decoding.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_decode FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    const auto pages = velmiro::testing::referenceDecode(file);
    if (!pages) {
        std::fprintf(stderr, "reference_decode: %s: not read\n", argv[1]);
        return 1;
    }
    for (const auto& page : *pages) {
        std::printf("%d %d %d\n", page.width, page.height, page.bits);
        std::fwrite(page.rgba.data(), 1, page.rgba.size(), stdout);
    }
    return 0;
}
