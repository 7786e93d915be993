// SPDX-License-Identifier: MIT
#pragma once

// Where the registry finds the codecs of the formats read and written by a library: linked
// into the program (linked_codecs.cpp), or each loaded from its module the first time a file
// needs it (loaded_codecs.cpp). Each program links one of the two.

#include "formats/codecs/file_format.h"
#include "formats/codecs/format_codec.h"

namespace velmiro {

// The format's codec; null for BMP and PNM, which are built in, and for a format this build
// leaves out. Throws Error ModuleMissing (the module's file, the format) where its module
// can't be loaded.
const FormatCodec* codecOf(FileFormat format);

}  // namespace velmiro
