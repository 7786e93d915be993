// SPDX-License-Identifier: MIT
#pragma once

namespace velmiro {

enum class FileFormat { Bmp, Png, Jpeg, Tiff, Webp, Pbm, Pgm, Ppm, Pam, Gif, Heif, Avif, Jxl };

}  // namespace velmiro
