// SPDX-License-Identifier: MIT
#include "formats/bmp/pixel_data.h"

#include <algorithm>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/bmp_format.h"

namespace velmiro::bmp {
namespace {

// Reads ahead of the decoder by at least this much, so that small takes cost no system call.
constexpr std::size_t kReadAhead = std::size_t{1} << 16;

std::size_t loadBigEndian32(const std::uint8_t* p) {
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
}

}  // namespace

PixelData::PixelData(InputFile& input, ByteBuffer& file, std::size_t offset)
    : input_(&input), file_(&file), offset_(offset) {
    if (file.size() < offset) {
        // The data starts after a gap the headers left.
        input.readUpTo(file, offset);
        ended_ = file.size() < offset;
    }
    if (!ended_) held_ = std::span<const std::uint8_t>(file).subspan(offset);
}

void PixelData::fill(std::size_t end) {
    if (end <= held_.size() || ended_ || input_ == nullptr) return;
    // Grown by half at least, so that a decoder reading to the end reads in few steps.
    const std::size_t grown = held_.size() + std::max(kReadAhead, held_.size() / 2);
    const std::size_t wanted = std::min(std::max(end, grown), kMaxFileBytes);
    input_->readUpTo(*file_, offset_ + wanted);
    ended_ = file_->size() < offset_ + wanted || wanted == kMaxFileBytes;
    held_ = std::span<const std::uint8_t>(*file_).subspan(offset_);
}

std::span<const std::uint8_t> PixelData::peek(std::size_t count) {
    const std::size_t end = count > kMaxFileBytes - position_ ? kMaxFileBytes : position_ + count;
    fill(end);
    const std::size_t start = std::min(position_, held_.size());
    return held_.subspan(start, std::min(end, held_.size()) - start);
}

std::span<const std::uint8_t> PixelData::take(std::size_t count) {
    const auto bytes = peek(count);
    if (bytes.size() < count) failRead();
    position_ += count;
    return bytes;
}

std::size_t embeddedPngLength(PixelData& data) {
    constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto signature = data.peek(sizeof kSignature);
    if (!std::equal(signature.begin(), signature.end(), kSignature)) failInvalid();
    // Chunks of a length, a type, the data and a checksum, up to IEND.
    std::size_t length = sizeof kSignature;
    for (;;) {
        const auto head = data.peek(length + 8);
        if (head.size() < length + 8) failRead();
        const std::size_t dataLength = loadBigEndian32(head.data() + length);
        const bool end = std::equal(head.begin() + std::ptrdiff_t(length) + 4, head.end(), "IEND");
        if (dataLength > kMaxFileBytes) failInvalid();
        length += 8 + dataLength + 4;
        if (length > kMaxFileBytes) failInvalid();
        if (end) break;
    }
    if (!data.has(length)) failRead();
    return length;
}

std::size_t embeddedJpegLength(PixelData& data) {
    const auto start = data.peek(2);
    if (start.size() < 2) failRead();
    if (start[0] != 0xFF || start[1] != 0xD8) failInvalid();
    // The byte at `i`, or a read error where the data ends.
    auto byteAt = [&](std::size_t i) {
        const auto bytes = data.peek(i + 1);
        if (bytes.size() <= i) failRead();
        return bytes[i];
    };
    // The next 0xFF from `i` on, through a scan's entropy-coded data.
    auto nextFF = [&](std::size_t i) {
        for (;;) {
            const auto bytes = data.peek(i + kReadAhead);
            const auto found = std::find(bytes.begin() + std::ptrdiff_t(i), bytes.end(), 0xFF);
            if (found != bytes.end()) return std::size_t(found - bytes.begin());
            if (bytes.size() < i + kReadAhead) failRead();
            i = bytes.size();
        }
    };
    std::size_t at = 2;
    bool inScan = false;  // entropy-coded data follows a start of scan until the next marker
    for (;;) {
        if (at > kMaxFileBytes) failInvalid();
        if (inScan) at = nextFF(at);
        if (byteAt(at) != 0xFF) failInvalid();
        std::uint8_t marker = byteAt(at + 1);
        while (marker == 0xFF) marker = byteAt(++at + 1);  // fill bytes
        at += 2;
        // A stuffed zero and the restart markers belong to the scan's data.
        const bool inData = marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7);
        if (inData && !inScan) failInvalid();
        if (inData || marker == 0x01) continue;  // TEM stands alone
        if (marker == 0xD9) return at;           // end of image
        const std::size_t segment = (std::size_t{byteAt(at)} << 8) | byteAt(at + 1);
        if (segment < 2) failInvalid();
        at += segment;
        inScan = marker == 0xDA;
    }
}

}  // namespace velmiro::bmp
