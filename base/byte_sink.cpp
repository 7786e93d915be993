// SPDX-License-Identifier: MIT
#include "base/byte_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/file_errors.h"

namespace velmiro {
namespace {

constexpr std::size_t kSinkBufferSize = std::size_t{1} << 16;

}  // namespace

std::uint64_t ByteSink::copyFrom(int fd, std::uint64_t offset, std::uint64_t size) {
    // One buffer is reused for every read: the whole size, or 1 MiB where the size is larger.
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(size, 1 << 20)));
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                    off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Any error other than EINTR, or the end of the file, stops the copy. The caller sees this
        // only as a count smaller than size.
        if (got <= 0) break;
        write({buffer.data(), std::size_t(got)});
        done += std::uint64_t(got);
    }
    return done;
}

std::uint64_t DescriptorSink::copyFrom(int fd, std::uint64_t offset, std::uint64_t size) {
    // Bytes already gathered go out first, so the copied bytes land after them in order.
    flush();
    std::uint64_t done = 0;
    while (done < size) {
        auto from = off_t(offset + done);
        // A null output offset makes the copy write at fd_'s own file position and advance it,
        // which is where write() goes on.
        const ssize_t copied = ::copy_file_range(fd, &from, fd_, nullptr, size - done, 0);
        if (copied < 0 && errno == EINTR) continue;
        // The end of the file; or a system, file system or failure this can't tell the
        // input's from the output's: the rest by reading and writing, which can.
        if (copied == 0) return done;
        if (copied < 0) break;
        done += std::uint64_t(copied);
    }
    // Whatever copy_file_range left undone goes through pread and the virtual write(), so output
    // errors still throw CannotWrite.
    return done + ByteSink::copyFrom(fd, offset + done, size - done);
}

void DescriptorSink::write(std::span<const std::uint8_t> bytes) {
    // Bytes are gathered while the buffer stays within 64 KiB. For example, 60 KiB held plus 8 KiB
    // more flushes the 60 KiB, then keeps the 8 KiB.
    if (buffer_.size() + bytes.size() <= kSinkBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return;
    }
    flush();
    // After the flush, a write of 64 KiB or more bypasses the buffer.
    if (bytes.size() >= kSinkBufferSize)
        writeFully(bytes);
    else
        buffer_.assign(bytes.begin(), bytes.end());
}

void DescriptorSink::flush() {
    writeFully(buffer_);
    buffer_.clear();
}

void DescriptorSink::writeFully(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw cannotWrite(name_, errno);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void writeKeepingWhatIsDone(DescriptorSink& sink, const std::function<void(ByteSink&)>& write) {
    try {
        write(sink);
    } catch (...) {
        try {
            // flush() may itself throw. Its error is swallowed so that the rethrow carries the
            // original failure.
            sink.flush();
        } catch (const Error&) {
            // The first failure is the one told.
        }
        throw;
    }
    sink.flush();
}

}  // namespace velmiro
