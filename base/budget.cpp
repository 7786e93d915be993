// SPDX-License-Identifier: MIT
#include "base/budget.h"

#include <algorithm>
#include <limits>

#include "base/error.h"

namespace velmiro {
namespace {

// The TooLarge error carries {amount, limit, measure} in that order, with the measure as its
// enum's number and no subject or system error.
[[noreturn]] void refuse(std::int64_t amount, std::int64_t limit, budget::Measure measure) {
    throw Error(Problem::TooLarge, {}, 0, {amount, limit, static_cast<std::int64_t>(measure)});
}

// a × b, or the largest number where it is larger (a file's claims may be any 32-bit sizes).
std::int64_t product(std::int64_t a, std::int64_t b) {
    // A zero or negative side counts as no pixels, so such a claim adds nothing to what is spent.
    if (a <= 0 || b <= 0) return 0;
    // The check divides before it multiplies. With b = 2, any a above half the maximum gives the
    // maximum instead of overflowing.
    return a > std::numeric_limits<std::int64_t>::max() / b
               ? std::numeric_limits<std::int64_t>::max()
               : a * b;
}

}  // namespace

void budget::hold(std::uint64_t bytes) {
    if (bytes <= std::uint64_t(kBytesHeld)) return;
    constexpr std::uint64_t kMebibyte = 1 << 20;
    // Amounts are told in MiB. For example, 3 GiB asked gives 3072 against a limit of 2048. Bytes
    // are first clamped to 2^62, so the cast to int64 stays positive.
    refuse(std::int64_t(std::min<std::uint64_t>(bytes, std::uint64_t{1} << 62) / kMebibyte),
           kBytesHeld / std::int64_t(kMebibyte), Measure::MebibytesHeld);
}

// The budget is at least kFilePixels, or 1024 pixels per file byte where that is more. A 1 MiB
// file allows 2^30. The size is clamped to 2^40 so the product stays in range.
PixelBudget::PixelBudget(std::uint64_t fileBytes)
    : allowed_(std::max(budget::kFilePixels,
                        product(std::int64_t(std::min<std::uint64_t>(fileBytes, 1ull << 40)),
                                budget::kPixelsPerByte))) {}

void PixelBudget::spend(std::int64_t width, std::int64_t height, std::int64_t count) {
    const std::int64_t pixels = product(width, height);
    if (pixels > budget::kPicturePixels)
        refuse(pixels, budget::kPicturePixels, budget::Measure::PicturePixels);
    const std::int64_t all = product(pixels, count);
    // The claim is compared with what is left instead of being added to spent_, so the sum can't
    // overflow. The amount reported is clamped the same way.
    if (all > allowed_ - spent_)
        refuse(std::min(all, std::numeric_limits<std::int64_t>::max() - spent_) + spent_, allowed_,
               budget::Measure::FilePixels);
    spent_ += all;
}

}  // namespace velmiro
