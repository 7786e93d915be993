// SPDX-License-Identifier: MIT
#include "formats/png/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace velmiro::png {
namespace {

enum FilterType : std::uint8_t { kTypeNone, kTypeSub, kTypeUp, kTypeAverage, kTypePaeth };

// A filtered byte's weight in libpng's choice: its distance from zero read as signed.
inline std::size_t weight(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

template <FilterType type>
inline std::uint8_t filtered(const std::uint8_t* row, const std::uint8_t* up, std::size_t i,
                             std::size_t bpp, bool inHead) {
    const int a = inHead ? 0 : row[i - bpp];
    const int b = up[i];
    const int c = inHead ? 0 : up[i - bpp];
    if constexpr (type == kTypeNone) return row[i];
    if constexpr (type == kTypeSub) return std::uint8_t(row[i] - a);
    if constexpr (type == kTypeUp) return std::uint8_t(row[i] - b);
    if constexpr (type == kTypeAverage) return std::uint8_t(row[i] - ((a + b) >> 1));
    return std::uint8_t(row[i] - paeth(a, b, c));
}

// Writes `row` filtered by `type` to `out` (as many bytes) and returns its weight, or stops
// early at a weight above `limit` (the filter then can't be the one chosen).
template <FilterType type>
std::size_t filterInto(const std::uint8_t* row, const std::uint8_t* up, std::size_t size,
                       std::size_t bpp, std::size_t limit, std::uint8_t* out) {
    std::size_t sum = 0;
    const std::size_t head = bpp < size ? bpp : size;
    for (std::size_t i = 0; i < head; ++i) {
        out[i] = filtered<type>(row, up, i, bpp, true);
        sum += weight(out[i]);
    }
    // In pieces, each simple enough to vectorise, the weight checked between them.
    constexpr std::size_t kPiece = 256;
    for (std::size_t i = head; i < size; i += kPiece) {
        const std::size_t end = size - i < kPiece ? size : i + kPiece;
        for (std::size_t j = i; j < end; ++j) {
            out[j] = filtered<type>(row, up, j, bpp, false);
            sum += weight(out[j]);
        }
        if (sum > limit) break;
    }
    return sum;
}

using FilterFunction = std::size_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t,
                                       std::size_t, std::size_t, std::uint8_t*);
constexpr FilterFunction kFilters[] = {filterInto<kTypeNone>, filterInto<kTypeSub>,
                                       filterInto<kTypeUp>, filterInto<kTypeAverage>,
                                       filterInto<kTypePaeth>};

}  // namespace

unsigned defaultFilters(bool indexedOrNarrow, std::uint32_t width, std::uint32_t height) {
    unsigned filters = indexedOrNarrow ? kNone : kAllFilters;
    if (height == 1) filters &= ~unsigned(kUp | kAverage | kPaeth);
    if (width == 1) filters &= ~unsigned(kSub | kAverage | kPaeth);
    return filters == 0 ? unsigned(kNone) : filters;
}

void appendFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> previous,
                    std::size_t pixelBytes, unsigned allowed, std::vector<std::uint8_t>& out) {
    const std::size_t size = row.size();
    const std::size_t at = out.size();
    // Two rows' room: the best so far in one, a trial in the other, taking turns.
    out.resize(at + 2 * (size + 1));
    std::uint8_t* const kept = out.data() + at;
    std::uint8_t* best = kept;
    std::uint8_t* trial = kept + size + 1;
    std::size_t least = std::numeric_limits<std::size_t>::max();
    bool any = false;
    for (unsigned t = kTypeNone; t <= kTypePaeth; ++t) {
        if ((allowed & (1u << t)) == 0) continue;
        std::uint8_t* into = any ? trial : best;
        const std::size_t sum =
            kFilters[t](row.data(), previous.data(), size, pixelBytes, least, into + 1);
        if (!any || sum < least) {
            into[0] = std::uint8_t(t);
            if (any) std::swap(best, trial);
            least = sum;
        }
        any = true;
    }
    if (best != kept) std::copy(best, best + size + 1, kept);
    out.resize(at + size + 1);
}

}  // namespace velmiro::png
