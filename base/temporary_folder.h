// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <string>

namespace velmiro {

// Where temporary files go: $TMPDIR where it is set, else /tmp.
inline std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

}  // namespace velmiro
