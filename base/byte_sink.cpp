// SPDX-License-Identifier: MIT
#include "base/byte_sink.h"

#include <unistd.h>

#include <cerrno>

#include "base/file_errors.h"

namespace velmiro {
namespace {

constexpr std::size_t kSinkBufferSize = std::size_t{1} << 16;

}  // namespace

void DescriptorSink::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() <= kSinkBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return;
    }
    flush();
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
            sink.flush();
        } catch (const Error&) {
            // The first failure is the one told.
        }
        throw;
    }
    sink.flush();
}

}  // namespace velmiro
