// SPDX-License-Identifier: MIT
#include "cli/format_list.h"

#include <string_view>

#include "cli/messages.h"
#include "formats/codecs/codecs.h"
#include "formats/registry/registry.h"

namespace velmiro::cli {
namespace {

// What this installation does with the format: a module that won't load is said as such.
std::string availability(FileFormat format) {
    // A format that is not built in is reported before its codec is asked for; otherwise codecOf
    // is called only to see whether it throws an Error, and its result is not used.
    if (!isBuiltIn(format)) return translated("left out of this build");
    try {
        codecOf(format);
    } catch (const Error&) {
        return translated("its module can't be loaded");
    }
    return holdsManyPictures(format) ? translated("read and written, many pictures a file")
                                     : translated("read and written");
}

std::string padded(std::string text, std::size_t width) {
    // Pads with spaces up to `width` but never cuts, so a longer text is returned whole and pushes
    // the next column along.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string formatList() {
    std::string list;
    // Walks every FileFormat value from 0 through Jxl, so the formats must be numbered from 0
    // without gaps; a format numbered after Jxl is not listed.
    for (int i = 0; i <= static_cast<int>(FileFormat::Jxl); ++i) {
        const auto format = static_cast<FileFormat>(i);
        std::string extensions;
        for (const std::string_view extension : extensionsOf(format))
            extensions += (extensions.empty() ? "." : " .") + std::string(extension);
        list += padded(std::string(nameOf(format)), 6) + padded(extensions, 14) +
                availability(format) + '\n';
    }
    return list;
}

}  // namespace velmiro::cli
