// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: a small file of every layout the reader knows.
// Usage: make_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bmp/bmp_writer.h"

namespace {

using velmiro::Picture;

void save(const std::string& folder, const std::string& name,
          const std::vector<std::uint8_t>& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Picture patterned(int bits, velmiro::ChannelMasks masks = {}) {
    std::vector<velmiro::ColourValue> table;
    for (int i = 0; i < (bits <= 8 ? std::min(1 << bits, 16) : 0); ++i)
        table.push_back(0x112233u * i & 0xFFFFFF);
    Picture picture(5, 3, bits, table, masks);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) picture.setPixel(x, y, 0x4080C0u * (x + y) & 0xFFFFFF);
    return picture;
}

// A header and colour table taken from an uncompressed file, with run-length data after it.
std::vector<std::uint8_t> runLength(int bits, std::vector<std::uint8_t> runs) {
    std::vector<std::uint8_t> file = velmiro::encodeBmp(patterned(bits));
    const std::size_t offset = file[10] | (file[11] << 8);
    file.resize(offset);
    file[30] = bits == 8 ? 1 : 2;
    file.insert(file.end(), runs.begin(), runs.end());
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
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
    return 0;
}
