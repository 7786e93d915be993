// SPDX-License-Identifier: MIT
#pragma once

// What reading one file may cost, the same in every format: the pixels of its pictures, which
// the time to read and convert it follows, and the bytes held at once for them. Each reader
// counts what a file claims before it allocates anything for it, and a file over the budget
// is refused with one error, Problem::TooLarge, whatever its format.

#include <cstddef>
#include <cstdint>

namespace velmiro {

namespace budget {
// One picture: 1 GiB at 32 bits a pixel.
inline constexpr std::int64_t kPicturePixels = std::int64_t{1} << 28;
// All pictures of one file (pages, frames, tiles) together: this many, or as many more as the
// file has bytes times kPixelsPerByte, so that time follows the data. Real files of many
// pictures hold a few pixels a byte to a few hundred; a few bytes that claim thousands are
// a bomb.
inline constexpr std::int64_t kFilePixels = std::int64_t{1} << 29;
inline constexpr std::int64_t kPixelsPerByte = 1024;
// What a reader and the libraries it drives may hold at once.
inline constexpr std::int64_t kBytesHeld = std::int64_t{2} << 30;

// What a TooLarge error's numbers count: {amount, limit, measure}.
enum class Measure : std::int64_t { PicturePixels, FilePixels, MebibytesHeld };

// Throws TooLarge where `bytes` are more than may be held at once.
void hold(std::uint64_t bytes);
}  // namespace budget

// The pixels one file's reader has counted so far.
class PixelBudget {
  public:
    // For a file of `fileBytes` bytes; 0 where they are not known before its pictures are.
    explicit PixelBudget(std::uint64_t fileBytes = 0);

    // Counts a picture of `width` × `height` pixels (`count` times over, for tiles or frames
    // of one size); throws TooLarge where it, or the file's pictures so far, pass the budget.
    void spend(std::int64_t width, std::int64_t height, std::int64_t count = 1);
    std::int64_t spent() const { return spent_; }
    std::int64_t allowed() const { return allowed_; }

  private:
    std::int64_t allowed_;
    std::int64_t spent_ = 0;
};

}  // namespace velmiro
