// SPDX-License-Identifier: MIT
// A GIF file's blocks walked and written out again, the colour tables alone changed (and the
// extensions an encoding wouldn't write left out). The
// reader has walked them with giflib already, so they are whole; they are checked here all
// the same.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "formats/gif/gif_palette_file.h"

namespace velmiro {
namespace {

constexpr std::uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9, kApplication = 0xFF;
constexpr std::uint8_t kHasTable = 0x80;

class Blocks {
  public:
    Blocks(std::span<const std::uint8_t> file, const ColourTableChange& change, ByteSink& out)
        : file_(file), change_(change), out_(out) {}

    void copy() {
        table(take(6 + 7)[10]);  // the signature and the screen's description
        for (;;) {
            const std::uint8_t block = take(1)[0];
            if (block == kExtension) {
                extension();
            } else if (block == kImage) {
                table(take(9)[8]);  // the picture's place and size, then its flags
                take(1);            // LZW's first code size
                subBlocks();
            } else {
                // The end, or what giflib took for it.
                if (block != kTrailer) --at_;
                flush();
                if (block != kTrailer) out_.write(std::span(&kTrailer, 1));
                return;
            }
        }
    }

  private:
    std::span<const std::uint8_t> take(std::size_t size) {
        if (size > file_.size() - at_) throw Error(Problem::InvalidPicture);
        const auto taken = file_.subspan(at_, size);
        at_ += size;
        return taken;
    }
    // Bytes kept as they are are written in as few pieces as the tables leave.
    void flush() {
        out_.write(file_.subspan(written_, at_ - written_));
        written_ = at_;
    }

    // A colour table, where `flags` say there is one, changed.
    void table(std::uint8_t flags) {
        if (!(flags & kHasTable)) return;
        flush();
        const std::size_t entries = std::size_t{2} << (flags & 7);
        const auto stored = take(3 * entries);
        written_ = at_;
        colours_.resize(entries);
        for (std::size_t i = 0; i < entries; ++i)
            colours_[i] = colourValue(stored[3 * i], stored[3 * i + 1], stored[3 * i + 2]);
        change_(colours_);
        bytes_.resize(3 * entries);
        for (std::size_t i = 0; i < entries; ++i) {
            bytes_[3 * i] = std::uint8_t(redOf(colours_[i]));
            bytes_[3 * i + 1] = std::uint8_t(greenOf(colours_[i]));
            bytes_[3 * i + 2] = std::uint8_t(blueOf(colours_[i]));
        }
        out_.write(bytes_);
    }

    // Timing, transparency and loops are kept; what an encoding leaves out (comments, other
    // applications' data, plain text) is left out here too.
    void extension() {
        const std::size_t start = at_ - 1;
        const std::uint8_t label = take(1)[0];
        const auto first = file_.subspan(at_, std::min<std::size_t>(12, file_.size() - at_));
        const auto named = [&](const char* name) {
            return first.size() == 12 && first[0] == 11 && std::memcmp(&first[1], name, 11) == 0;
        };
        subBlocks();
        if (label == kGraphicControl ||
            (label == kApplication && (named("NETSCAPE2.0") || named("ANIMEXTS1.0"))))
            return;
        const std::size_t end = at_;
        at_ = start;
        flush();
        at_ = written_ = end;
    }

    // Each sub-block's size is where the one before ends: the walk waits on memory unless
    // what is ahead is asked for early, as if every block were full (as they nearly all are).
    void subBlocks() {
        for (std::uint8_t size = take(1)[0]; size != 0; size = take(1)[0]) {
            __builtin_prefetch(file_.data() + std::min(at_ + kPrefetchAhead, file_.size() - 1));
            take(size);
        }
    }
    static constexpr std::size_t kPrefetchAhead = 16 * 256;

    std::span<const std::uint8_t> file_;
    const ColourTableChange& change_;
    ByteSink& out_;
    std::size_t at_ = 0, written_ = 0;
    std::vector<ColourValue> colours_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

void copyGifWithColours(std::span<const std::uint8_t> file, const ColourTableChange& change,
                        ByteSink& out) {
    if (file.size() < 13) throw Error(Problem::InvalidPicture);
    Blocks(file, change, out).copy();
}

}  // namespace velmiro
