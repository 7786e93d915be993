// SPDX-License-Identifier: MIT
// velmiro_convert_pixels: the caller's rows converted a share at a time on the threads the
// settings allow, each share by the same row converters as velmiro-convert's bands.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/band_sizes.h"
#include "cli/messages.h"
#include "convert/other_rows.h"
#include "convert/red_cyan.h"
#include "library/src/errors.h"
#include "library/src/pixel_layouts.h"
#include "library/src/settings.h"

namespace velmiro::library {
namespace {

struct Rows {
    const std::uint8_t* source;
    velmiro_layout sourceLayout;
    std::size_t sourceStride;
    std::uint8_t* target;
    velmiro_layout targetLayout;
    std::size_t targetStride;
    std::size_t width, height;
};

// 16-bit samples have no vector path: each pixel by the rule velmiro-convert's 16-bit rows
// follow. Samples may sit at any offset: copied, not cast.
void convertWideRow(const std::uint8_t* from, std::uint8_t* to, std::size_t width,
                    std::size_t pixelBytes, const velmiro_settings& s) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint16_t rgb[3];
        std::memcpy(rgb, from + x * pixelBytes, sizeof rgb);
        WideColour c{rgb[0], rgb[1], rgb[2]};
        for (int i = 0; i < s.times; ++i) c = convertWideColour(c, s.method, s.percent);
        const std::uint16_t out[3] = {std::uint16_t(c.red), std::uint16_t(c.green),
                                      std::uint16_t(c.blue)};
        if (from != to && pixelBytes == 8) std::memcpy(to + x * 8 + 6, from + x * 8 + 6, 2);
        std::memcpy(to + x * pixelBytes, out, sizeof out);
    }
}

// Converts rows [first, first + count): put into the target in the converters' order,
// converted there, and put back, while the share is in the cache.
void convertShare(const Rows& r, std::size_t first, std::size_t count, const velmiro_settings& s) {
    const Layout in = layoutOf(r.sourceLayout);
    const Layout out = layoutOf(r.targetLayout);
    const std::uint8_t* from = r.source + first * r.sourceStride;
    std::uint8_t* to = r.target + first * r.targetStride;
    if (in.wide) {
        for (std::size_t y = 0; y < count; ++y)
            convertWideRow(from + y * r.sourceStride, to + y * r.targetStride, r.width,
                           in.pixelBytes, s);
        return;
    }
    for (std::size_t y = 0; y < count; ++y) {
        std::uint8_t* row = to + y * r.targetStride;
        if (in.grey)
            expandGreyRow(from + y * r.sourceStride, row, r.targetLayout, r.width);
        else if (from != to)
            std::memcpy(row, from + y * r.sourceStride, r.width * in.pixelBytes);
        reorderRow(r.targetLayout, row, r.width);
    }
    for (int i = 0; i < s.times; ++i)
        convertRows(to, r.targetStride, r.width, count, out.converterBytes, s.method, s.percent);
    for (std::size_t y = 0; y < count; ++y)
        reorderRow(r.targetLayout, to + y * r.targetStride, r.width);
}

// Shares of about a megabyte, taken in turn by up to `threads` threads, this one among them.
// convertRows keeps a share this small on the thread that converts it.
void convertInShares(const Rows& r, const velmiro_settings& s) {
    const std::size_t stride = std::max({r.sourceStride, r.targetStride, std::size_t{1}});
    const std::size_t shareRows = std::max<std::size_t>(1, bands::kBytesPerThread / stride);
    const std::size_t shares = (r.height + shareRows - 1) / shareRows;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < shares;) {
            const std::size_t first = i * shareRows;
            convertShare(r, first, std::min(shareRows, r.height - first), s);
        }
    };
    const std::size_t helpers = std::min<std::size_t>(threadsOf(s), shares) - 1;
    std::vector<std::jthread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    } catch (...) {
        // No more threads: the shares left are converted by those there are.
    }
    work();
}

// The bytes from a row's start to the last row's end, or refuses sizes beyond memory.
std::size_t spanOf(std::size_t width, std::size_t height, std::size_t pixelBytes,
                   std::size_t stride, bool isSource) {
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    if (width > kMost / pixelBytes)
        refuse(N_("%s × %s pixels are more than memory holds"),
               {std::to_string(width), std::to_string(height)});
    const std::size_t rowBytes = width * pixelBytes;
    if (stride < rowBytes)
        refuse(isSource ? N_("the source's rows are %s bytes apart, and a row of %s pixels "
                             "takes %s")
                        : N_("the target's rows are %s bytes apart, and a row of %s pixels "
                             "takes %s"),
               {std::to_string(stride), std::to_string(width), std::to_string(rowBytes)});
    if (rowBytes == 0 || height == 0) return 0;  // nothing to convert
    if (height > 1 && (height - 1) > (kMost - rowBytes) / stride)
        refuse(N_("%s × %s pixels are more than memory holds"),
               {std::to_string(width), std::to_string(height)});
    return (height - 1) * stride + rowBytes;
}

void checkRows(const Rows& r) {
    refuseNull(r.source, "source");
    refuseNull(r.target, "target");
    const Layout in = layoutOf(r.sourceLayout), out = layoutOf(r.targetLayout);
    if (in.pixelBytes == 0)
        refuse(N_("%s is not a pixel layout"), {std::to_string(int(r.sourceLayout))});
    if (out.pixelBytes == 0)
        refuse(N_("%s is not a pixel layout"), {std::to_string(int(r.targetLayout))});
    const bool held = r.targetLayout == r.sourceLayout ? !in.grey : in.grey && out.converterBytes;
    if (!held) refuse(N_("the target's layout can't hold the converted pixels"), {});
    const std::size_t sourceSpan = spanOf(r.width, r.height, in.pixelBytes, r.sourceStride, true);
    const std::size_t targetSpan = spanOf(r.width, r.height, out.pixelBytes, r.targetStride, false);
    if (r.source == r.target) {
        if (r.sourceStride != r.targetStride || r.sourceLayout != r.targetLayout)
            refuse(N_("the source and the target overlap without being the same pixels"), {});
        return;
    }
    const auto a = reinterpret_cast<std::uintptr_t>(r.source);
    const auto b = reinterpret_cast<std::uintptr_t>(r.target);
    if (a < b + targetSpan && b < a + sourceSpan)
        refuse(N_("the source and the target overlap without being the same pixels"), {});
}

}  // namespace
}  // namespace velmiro::library

using namespace velmiro::library;

extern "C" {

size_t velmiro_layout_pixel_bytes(velmiro_layout layout) {
    return layoutOf(layout).pixelBytes;
}

velmiro_code velmiro_convert_pixels(const velmiro_settings* settings, const void* source,
                                    velmiro_layout source_layout, size_t source_stride,
                                    void* target, velmiro_layout target_layout,
                                    size_t target_stride, size_t width, size_t height,
                                    velmiro_error** error) {
    return guarded(error, {}, [&] {
        const Rows rows{static_cast<const std::uint8_t*>(source),
                        source_layout,
                        source_stride,
                        static_cast<std::uint8_t*>(target),
                        target_layout,
                        target_stride,
                        width,
                        height};
        checkRows(rows);
        if (width != 0 && height != 0) convertInShares(rows, settingsOrDefaults(settings));
    });
}

}  // extern "C"
