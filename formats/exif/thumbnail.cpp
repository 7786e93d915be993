// SPDX-License-Identifier: MIT
#include "formats/exif/thumbnail.h"

#include <algorithm>

#include "formats/exif/byte_order.h"

namespace velmiro::exif {
namespace {

// The entry tags for the thumbnail's offset and for its length, and the type code (a 4-byte
// unsigned value) both entries must have for their value to be read.
constexpr std::uint16_t kJpegOffset = 513, kJpegLength = 514, kLong = 4;

// Where the thumbnail is, and where its offset and length are written in the block.
struct Place {
    ByteOrder order = ByteOrder::Little;
    // Byte positions in the block of each entry's 4-byte value, so that withThumbnail can rewrite
    // them. Zero means not found, since no entry can start before byte 10.
    std::size_t offsetField = 0, lengthField = 0;
    std::uint32_t offset = 0, length = 0;
};

// Reads the byte order from the first two bytes, follows the first directory's next-directory
// pointer to the second directory and scans that for both entries; nullopt when any step fails.
std::optional<Place> placeIn(std::span<const std::uint8_t> block) {
    // The order marker, two unchecked bytes and the first directory's 4-byte offset.
    if (block.size() < 8) return std::nullopt;
    Place place;
    if (block[0] == 'I' && block[1] == 'I')
        place.order = ByteOrder::Little;
    else if (block[0] == 'M' && block[1] == 'M')
        place.order = ByteOrder::Big;
    else
        return std::nullopt;
    const ByteOrder order = place.order;
    // The directory at `at` and its entries' count, where the block holds them all.
    auto entriesAt = [&](std::uint64_t at) -> std::optional<std::size_t> {
        // `at` is 64-bit, so adding to a loaded 32-bit offset cannot overflow; below 8 would point
        // into the header.
        if (at < 8 || at + 2 > block.size()) return std::nullopt;
        const std::size_t count = load(block.data() + at, 2, order);
        // Counts the 4-byte next-directory pointer too. For example, 3 entries at 8 need 8 + 2 +
        // 36 + 4 = 50 bytes, which is what lets the next line read that pointer.
        if (at + 2 + 12 * count + 4 > block.size()) return std::nullopt;
        return count;
    };
    const std::uint64_t main = load(block.data() + 4, 4, order);
    const auto mainCount = entriesAt(main);
    if (!mainCount) return std::nullopt;
    const std::uint64_t second = load(block.data() + main + 2 + 12 * *mainCount, 4, order);
    const auto count = entriesAt(second);
    // A second directory that points back at the first is refused.
    if (!count || second == main) return std::nullopt;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t entry = second + 2 + 12 * i;
        const auto tag = load(block.data() + entry, 2, order);
        // A repeated tag overwrites the earlier one's values.
        if ((tag != kJpegOffset && tag != kJpegLength) ||
            load(block.data() + entry + 2, 2, order) != kLong ||
            load(block.data() + entry + 4, 4, order) != 1)
            continue;
        const auto value = std::uint32_t(load(block.data() + entry + 8, 4, order));
        if (tag == kJpegOffset)
            place.offsetField = entry + 8, place.offset = value;
        else
            place.lengthField = entry + 8, place.length = value;
    }
    // Compares against the room left after the offset rather than offset + length, which cannot
    // overflow. With 100 bytes and offset 90, a length of 10 passes and 11 fails.
    if (!place.offsetField || !place.lengthField || place.length == 0 ||
        place.offset > block.size() || place.length > block.size() - place.offset)
        return std::nullopt;
    return place;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> thumbnailIn(std::span<const std::uint8_t> block) {
    const auto place = placeIn(block);
    if (!place) return std::nullopt;
    // Points into `block`, so it is valid only as long as the caller's bytes are.
    return block.subspan(place->offset, place->length);
}

std::vector<std::uint8_t> withThumbnail(std::span<const std::uint8_t> block,
                                        std::span<const std::uint8_t> jpeg) {
    std::vector<std::uint8_t> result(block.begin(), block.end());
    const auto place = placeIn(block);
    // With no thumbnail found, the block comes back unchanged.
    if (!place) return result;
    std::size_t at = place->offset;
    // The old thumbnail ends the block, so the block is cut there and the new one of any size
    // takes its offset.
    if (place->offset + std::size_t(place->length) == block.size()) {
        result.resize(at);
    } else if (jpeg.size() > place->length) {
        // Too big for its old place, so it is appended at an even offset: 101 bytes give 102, and
        // the resize adds the zero byte.
        at = result.size() + (result.size() & 1);
        result.resize(at);
    }
    // When it fits in place, the old bytes past the new length stay as they were.
    if (at + jpeg.size() > result.size()) result.resize(at + jpeg.size());
    std::copy(jpeg.begin(), jpeg.end(), result.begin() + std::ptrdiff_t(at));
    // The field positions hold in `result` because nothing before them moved.
    store(result.data() + place->offsetField, 4, at, place->order);
    store(result.data() + place->lengthField, 4, jpeg.size(), place->order);
    return result;
}

}  // namespace velmiro::exif
