// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace velmiro {

// An Ultra HDR JPEG's XMP packet without what describes its gain map: the hdrgm properties and
// Google's container directory, which name a picture the output no longer has. Every other
// property is kept as written; where none is left (or the packet is not XML to be edited), the
// packet is empty.
std::string xmpWithoutGainMap(std::string_view xmp);

}  // namespace velmiro
