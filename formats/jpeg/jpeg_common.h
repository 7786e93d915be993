// SPDX-License-Identifier: MIT
#pragma once

// What the JPEG reader and writer share: libjpeg's errors, which it reports by calling
// error_exit, turned into a longjmp to the frame that made the call.

#include <cstdio>  // jpeglib.h needs FILE
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <string_view>

namespace velmiro::jpeg {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int code = 0;  // the error's or warning's message code
    bool warningsAreErrors = true;
};

void installErrorManager(j_common_ptr info, ErrorManager& manager);

// The APP markers that carry metadata: EXIF's and XMP's signatures.
inline constexpr std::string_view kExifSignature{"Exif\0\0", 6};
inline constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// Photoshop's image resources (IPTC among them) in an APP13 segment.
inline constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};

}  // namespace velmiro::jpeg
