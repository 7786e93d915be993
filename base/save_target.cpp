// SPDX-License-Identifier: MIT
#include "base/save_target.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace velmiro {
namespace {

namespace fs = std::filesystem;

// Anything neither a regular file nor a folder, as stat reports it once links are followed: a
// pipe, socket, terminal or other device.
bool isStream(const struct stat& info) {
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The number of the descriptor of this process that `link` names in /proc/PID/fd, or -1.
int ownDescriptorNamed(const fs::path& link) {
    std::error_code error;
    // The folder is made canonical so that /dev/fd, where it links to /proc/self/fd, compares
    // equal to /proc/PID/fd.
    const fs::path folder = fs::canonical(link.parent_path(), error);
    if (error || folder != fs::path("/proc") / std::to_string(::getpid()) / "fd") return -1;
    const std::string name = link.filename().string();
    int fd = -1;
    // The whole name must be an int: "12" gives 12, while "12x" or an empty name gives -1.
    const auto [end, problem] = std::from_chars(name.data(), name.data() + name.size(), fd);
    return problem == std::errc{} && end == name.data() + name.size() ? fd : -1;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

SaveTarget saveTargetOf(const std::string& path) {
    SaveTarget target;
    fs::path& current = target.path;
    current = path;
    for (int hops = 0; hops < 40; ++hops) {  // a longer chain ends in ELOOP below
        // A name that isn't there, such as the end of a link to nothing, records its errno (ENOENT
        // for a file to be created).
        if (::lstat(current.c_str(), &target.info) != 0) {
            target.missing = errno;
            return target;
        }
        if (!S_ISLNK(target.info.st_mode)) return target;
        // A descriptor's link leads where the kernel follows it, whatever its text says.
        struct stat through {};
        const int own = ownDescriptorNamed(current);
        if (own >= 0 && target.descriptor < 0) target.descriptor = own;
        const bool leads =
            own >= 0 ? ::fstat(own, &through) == 0 : ::stat(current.c_str(), &through) == 0;
        if (own >= 0 && leads && isStream(through)) {
            target.info = through;
            target.throughDescriptor = true;
            return target;
        }
        std::error_code error;
        const fs::path next = fs::read_symlink(current, error);
        if (error) break;
        // Relative link text is read from the link's own folder.
        const fs::path named = next.is_absolute() ? next : current.parent_path() / next;
        struct stat there {};
        // When the text names nothing, or another file than the link leads to, that file is
        // reached only through the link.
        if (leads && (::stat(named.c_str(), &there) != 0 || !sameFile(there, through))) {
            target.info = through;
            target.throughDescriptor = true;
            return target;
        }
        current = named;
    }
    // After 40 hops or an unreadable link, stat follows what remains, so a loop leaves ELOOP in
    // missing.
    target.missing = ::stat(current.c_str(), &target.info) == 0 ? 0 : errno;
    return target;
}

}  // namespace velmiro
