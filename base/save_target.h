// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace velmiro {

// What a name given to a save leads to.
struct SaveTarget {
    std::filesystem::path path;  // the file written, its symbolic links followed
    struct stat info {};         // what the file is, where it exists
    int missing = 0;             // why it doesn't exist (ENOENT: a file to be created), or 0
    // The name is a descriptor's link in /proc (where /dev/stdout and /dev/fd/N lead) and the
    // file is reached only through it: a stream, or a file that has no name of its own there
    // ("pipe:[183849]") or no longer the one the link gives. It is written through the link,
    // never replaced.
    bool throughDescriptor = false;
    // The descriptor of this process the name leads through, or -1: a stream it is open on (a
    // pipe, a socket, a terminal, a device) is written into it, as standard output is.
    int descriptor = -1;
};

// Follows the symbolic links of `path` (UTF-8), also to a file that doesn't exist yet.
SaveTarget saveTargetOf(const std::string& path);

}  // namespace velmiro
