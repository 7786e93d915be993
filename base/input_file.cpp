// SPDX-License-Identifier: MIT
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/file_errors.h"

namespace velmiro {
namespace {

constexpr std::size_t kFirstReadSize = std::size_t{1} << 16;

}  // namespace

// Opening a folder fails as CannotOpen with EISDIR. A FIFO, device or socket refused under
// RegularFilesOnly fails as NotARegularFile instead.
InputFile::InputFile(const std::string& path, Accept accept) : owned_(true), name_(path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file ignores the flag.
    const int flags = O_RDONLY | O_CLOEXEC | (accept == Accept::RegularFilesOnly ? O_NONBLOCK : 0);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) throw cannotOpen(path, errno);
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd_, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    if (refusal != 0) {
        ::close(fd_);
        throw cannotOpen(path, refusal);
    }
    if (accept == Accept::RegularFilesOnly && !S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw notARegularFile(path);
    }
    regular_ = S_ISREG(info.st_mode);
    if (regular_) sizeHint_ = static_cast<std::size_t>(info.st_size);
    // Device and inode identify the file for isSameFileAs, whatever name it was opened by.
    device_ = info.st_dev;
    inode_ = info.st_ino;
    if (flags & O_NONBLOCK) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::InputFile(int fd, std::string name) : fd_(fd), owned_(false), name_(std::move(name)) {
    struct stat info {};
    // If fstat fails, the input counts as not regular, with no size hint, and its identity fields
    // keep their initial values.
    if (::fstat(fd, &info) != 0) return;
    regular_ = S_ISREG(info.st_mode);
    if (regular_) sizeHint_ = static_cast<std::size_t>(info.st_size);
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

// "-" stands for standard output and is checked through its descriptor. A path that doesn't exist
// yet is never the same file.
bool InputFile::isSameFileAs(const std::string& path, int standardOutput) const {
    struct stat info {};
    const bool found =
        (path == "-" ? ::fstat(standardOutput, &info) : ::stat(path.c_str(), &info)) == 0;
    return found && info.st_dev == device_ && info.st_ino == inode_;
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

std::size_t InputFile::read(std::uint8_t* to, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd_, to + filled, size - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw cannotOpen(name_, errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::size_t InputFile::readScattered(std::span<const std::span<std::uint8_t>> pieces) {
    // At most this many pieces go into one readv call; more are read over further calls.
    constexpr std::size_t kMostAtOnce = 1024;  // IOV_MAX on Linux
    std::size_t total = 0;
    std::size_t next = 0;    // the first piece not yet full
    std::size_t within = 0;  // bytes of it already read
    while (next < pieces.size()) {
        std::array<iovec, kMostAtOnce> vectors{};
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < kMostAtOnce; ++i, ++count) {
            // An earlier short read may have partly filled the first piece, so its vector starts
            // past the bytes already there.
            const std::size_t skipped = i == next ? within : 0;
            vectors[count] = {pieces[i].data() + skipped, pieces[i].size() - skipped};
        }
        const ssize_t got = ::readv(fd_, vectors.data(), static_cast<int>(count));
        // Only EINTR retries; any other error throws, and a return of 0 means the input has ended.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw cannotOpen(name_, errno);
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
        // Spreads the bytes read over the pieces. For example, with pieces of 10 and 20 bytes and
        // 15 read, the first piece fills and next becomes 1 with within at 5.
        for (std::size_t left = static_cast<std::size_t>(got); left > 0;) {
            const std::size_t room = pieces[next].size() - within;
            if (left < room) {
                within += left;
                left = 0;
            } else {
                left -= room;
                within = 0;
                ++next;
            }
        }
        while (next < pieces.size() && pieces[next].empty()) ++next;
    }
    return total;
}

// Reads and discards through a 4 KiB scratch buffer, so it works on pipes as well as files. It
// returns less than asked where the input ends first.
std::size_t InputFile::skip(std::size_t size) {
    std::array<std::uint8_t, 4096> scratch;
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = read(scratch.data(), std::min(scratch.size(), size - done));
        done += got;
        if (got == 0) break;
    }
    return done;
}

void InputFile::readUpTo(ByteBuffer& buffer, std::size_t size) {
    while (buffer.size() < size) {
        const std::size_t filled = buffer.size();
        // A regular file grows the buffer to its length at once (one byte more meets its end);
        // other inputs double it.
        const std::size_t grown =
            sizeHint_ > filled ? sizeHint_ + 1 : std::max(2 * filled, filled + kFirstReadSize);
        const std::size_t wanted = std::min(grown, size);
        buffer.resize(wanted);  // left uninitialised: the read fills it
        const std::size_t got = read(buffer.data() + filled, wanted - filled);
        // Fewer bytes than asked means the input ended, so the buffer is trimmed to what was read
        // and the loop stops.
        if (got < wanted - filled) {
            buffer.resize(filled + got);
            return;
        }
    }
}

}  // namespace velmiro
