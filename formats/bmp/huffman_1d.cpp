// SPDX-License-Identifier: MIT
// OS/2's 1-bit Huffman 1D coding: the modified Huffman code of fax machines (ITU-T T.4). Each
// row is runs of alternately white (index 0) and black (index 1) pixels, starting with white,
// each run a makeup code for a multiple of 64 followed by a terminating code for the rest.
// Rows may begin with an end-of-line code (eleven or more zeros and a one); six of them end the
// page.
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/pixel_data.h"

namespace velmiro::bmp {
namespace {

struct Code {
    std::string_view bits;
    int run;
};

// clang-format off
constexpr Code kWhiteCodes[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5},
    {"1110", 6}, {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11},
    {"001000", 12}, {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16},
    {"101011", 17}, {"0100111", 18}, {"0001100", 19}, {"0001000", 20}, {"0010111", 21},
    {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25}, {"0010011", 26},
    {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36},
    {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51},
    {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55}, {"01011001", 56},
    {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320},
    {"00110111", 384}, {"01100100", 448}, {"01100101", 512}, {"01101000", 576},
    {"01100111", 640}, {"011001100", 704}, {"011001101", 768}, {"011010010", 832},
    {"011010011", 896}, {"011010100", 960}, {"011010101", 1024}, {"011010110", 1088},
    {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664}, {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5},
    {"0010", 6}, {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10},
    {"0000101", 11}, {"0000111", 12}, {"00000100", 13}, {"00000111", 14}, {"000011000", 15},
    {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18}, {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832},
    {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Makeup codes for long runs, the same for both colours.
constexpr Code kExtendedMakeupCodes[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};
// clang-format on

constexpr int kLongestCode = 13;

// Every possible next 13 bits, with the code they start with: its length (0: none) and run.
struct Decoded {
    std::uint8_t length = 0;
    std::uint16_t run = 0;
};
using CodeTable = std::array<Decoded, 1 << kLongestCode>;

CodeTable tableOf(std::span<const Code> codes) {
    CodeTable table{};
    auto add = [&](const Code& code) {
        unsigned value = 0;
        for (char bit : code.bits) value = value * 2 + unsigned(bit == '1');
        const int free = kLongestCode - int(code.bits.size());
        for (unsigned rest = 0; rest < (1u << free); ++rest) {
            Decoded& entry = table[(value << free) | rest];
            // A code that begins another would make the table ambiguous.
            if (entry.length != 0) throw std::logic_error("Huffman codes overlap");
            entry = {std::uint8_t(code.bits.size()), std::uint16_t(code.run)};
        }
    };
    for (const Code& code : codes) add(code);
    for (const Code& code : kExtendedMakeupCodes) add(code);
    return table;
}

// The coded bits, most significant first, taken from the pixel data as they are needed.
class BitReader {
  public:
    explicit BitReader(PixelData& data) : data_(data) {}
    // Whether `count` more bits are there.
    bool has(std::size_t count) { return data_.has((position_ + count + 7) / 8); }
    // The next `count` bits, zeros past the end.
    unsigned peek(int count) {
        const auto bytes = data_.peek((position_ + std::size_t(count) + 7) / 8);
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t at = position_ + std::size_t(i);
            const unsigned bit = at / 8 < bytes.size() ? (bytes[at / 8] >> (7 - at % 8)) & 1 : 0;
            value = value * 2 + bit;
        }
        return value;
    }
    void skip(std::size_t count) {
        if (!has(count)) failRead();
        position_ += count;
    }
    // Passes over end-of-line codes (fill zeros and a one after eleven of them or more);
    // returns how many there were.
    int skipEndsOfLine() {
        for (int count = 0;; ++count) {
            std::size_t zeros = 0;
            while (has(zeros + 1) && peekAt(position_ + zeros) == 0) ++zeros;
            if (zeros < 11 || !has(zeros + 1)) return count;
            position_ += zeros + 1;
        }
    }

  private:
    unsigned peekAt(std::size_t at) { return (data_.peek(at / 8 + 1)[at / 8] >> (7 - at % 8)) & 1; }
    PixelData& data_;
    std::size_t position_ = 0;
};

// A page ends with six end-of-line codes in a row (RTC); fewer means the file was cut short.
constexpr int kEndsOfLineAtTheEnd = 6;

}  // namespace

Picture decodeHuffman1D(const BmpConfig& config, PixelData& data) {
    static const CodeTable white = tableOf(kWhiteCodes);
    static const CodeTable black = tableOf(kBlackCodes);
    Picture picture = config.emptyPicture();
    BitReader in(data);
    for (int stored = 0; stored < config.height; ++stored) {
        std::uint8_t* row = picture.row(config.rowOf(stored));
        in.skipEndsOfLine();
        bool isBlack = false;
        for (std::int64_t x = 0; x < config.width; isBlack = !isBlack) {
            const CodeTable& codes = isBlack ? black : white;
            std::int64_t run = 0;
            for (;;) {  // makeup codes, then one terminating code
                if (!in.has(1)) failRead();
                const Decoded code = codes[in.peek(kLongestCode)];
                if (code.length == 0) {
                    if (!in.has(kLongestCode)) failRead();  // a code cut off
                    failInvalid();
                }
                in.skip(code.length);
                run += code.run;
                if (code.run < 64) break;
            }
            if (x + run > config.width) failInvalid();
            if (isBlack)
                for (std::int64_t i = x; i < x + run; ++i)
                    setPackedIndex(row, std::size_t(i), 1, 1);
            x += run;
        }
    }
    if (in.skipEndsOfLine() < kEndsOfLineAtTheEnd) failRead();
    return picture;
}

}  // namespace velmiro::bmp
