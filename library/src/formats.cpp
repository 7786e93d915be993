// SPDX-License-Identifier: MIT
// The version, and the formats this installation reads and writes.
#include <string>

#include "formats/codecs/codecs.h"
#include "formats/registry/registry.h"
#include "velmiro/velmiro.h"

namespace velmiro::library {
namespace {

// Every format of the registry, in the order of its enumeration.
constexpr std::size_t kFormatCount = std::size_t(FileFormat::Jxl) + 1;

// Whether the format's reader and writer are there: built in (no codec), linked in, or a
// module that loads.
bool isAvailable(FileFormat format) {
    if (!isBuiltIn(format)) return false;
    try {
        codecOf(format);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace
}  // namespace velmiro::library

using namespace velmiro;
using namespace velmiro::library;

extern "C" {

const char* velmiro_version(void) {
    return VELMIRO_VERSION;
}

const char* velmiro_format_name(size_t index) {
    if (index >= kFormatCount) return nullptr;
    // The registry's names are literals: they live as long as the library.
    return nameOf(static_cast<FileFormat>(index)).data();
}

int velmiro_format_flags(const char* name) {
    try {
        if (!name) return 0;
        const auto format = formatNamed(name);
        if (!format || !isAvailable(*format)) return 0;
        return VELMIRO_FORMAT_READ | VELMIRO_FORMAT_WRITTEN |
               (holdsManyPictures(*format) ? VELMIRO_FORMAT_MANY_PICTURES : 0);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
