// SPDX-License-Identifier: MIT
#include "base/error.h"

#include <array>
#include <string_view>

namespace velmiro {
namespace {

// Problem's value indexes this table, so the order here must follow the enum's. The static_assert
// below checks only the count.
constexpr std::array<const char*, 28> kNames = {
    "cannot-open",     "not-a-regular-file", "cannot-create",          "cannot-write",
    "invalid-picture", "read-error",         "picture-too-large",      "too-large",
    "not-an-integer",  "empty-file",         "format-not-built-in",    "twelve-bit-jpeg",
    "unreadable-kind", "out-of-memory",      "output-exists",          "too-large-for-format",
    "encoder-failed",  "temporary-folder",   "unreadable-samples",     "format-not-read",
    "raw-camera-data", "colours-not-held",   "many-pictures-not-held", "gif-needs-a-palette",
    "module-missing",  "module-damaged",     "module-unloadable",      "depth-not-written"};
static_assert(kNames.size() == static_cast<std::size_t>(Problem::DepthNotWritten) + 1,
              "a name for every problem");

// Builds the text what() returns: the problem's name, then each part only where it is present. For
// example, CannotWrite on out.bmp with errno 28 gives "cannot-write [out.bmp] errno 28".
std::string describe(Problem problem, const std::string& subject, int systemError,
                     const std::vector<std::int64_t>& numbers, const std::string& kept,
                     const std::string& detail) {
    // Appended piece by piece: GCC 12 warns wrongly of the temporaries of operator+ at -O3.
    std::string text = kNames[static_cast<std::size_t>(problem)];
    auto add = [&text](std::string_view piece) { text.append(piece); };
    if (!subject.empty()) add(" ["), add(subject), add("]");
    if (systemError != 0) add(" errno "), add(std::to_string(systemError));
    // Each number follows one space. For example, numbers {300, 268435456, 0} append " 300
    // 268435456 0".
    for (std::int64_t n : numbers) add(" "), add(std::to_string(n));
    if (!kept.empty()) add(" kept ["), add(kept), add("]");
    if (!detail.empty()) add(" ("), add(detail), add(")");
    return text;
}

}  // namespace

Error::Error(Problem problem, std::string subject, int systemError,
             std::vector<std::int64_t> numbers)
    : problem_(problem),
      subject_(std::move(subject)),
      systemError_(systemError),
      numbers_(std::move(numbers)),
      description_(describe(problem_, subject_, systemError_, numbers_, {}, {})) {}

// Returns a changed copy and leaves this error's description alone. Any detail already attached
// stays in the new description.
Error Error::keptIn(std::string copy) const {
    Error kept = *this;
    kept.keptCopy_ = std::move(copy);
    kept.description_ =
        describe(problem_, subject_, systemError_, numbers_, kept.keptCopy_, detail_);
    return kept;
}

// The kept copy already set carries over, so keptIn and withDetail give the same description in
// either order.
Error Error::withDetail(std::string text) const {
    Error told = *this;
    told.detail_ = std::move(text);
    told.description_ =
        describe(problem_, subject_, systemError_, numbers_, keptCopy_, told.detail_);
    return told;
}

}  // namespace velmiro
