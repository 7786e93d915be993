// SPDX-License-Identifier: MIT
#include "formats/codecs/module_entry.h"

// The module answers only the name "gif", and only for a program of its own build.
VELMIRO_CODEC_MODULE({"gif", velmiro::gifCodec})
