// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the BMP reader. Whatever it accepts must write back and read back to
// the same colours, and convert without fault; read from a file or a pipe, a piece at a time, it
// must give what decoding the bytes in memory gives.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/input_file.h"
#include "convert/red_cyan.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"

namespace {

constexpr std::int64_t kLargestCheckedPicture = std::int64_t{1} << 16;
// The most pixels decoded, as the codec libraries' own fuzzers cap theirs: a few bytes of
// run-length data may rightly claim hundreds of megabytes, whose making would read as a hang.
// Larger claims have their headers read alone.
constexpr std::size_t kLargestDecodedBytes = std::size_t{1} << 24;

void checkRoundTrip(const velmiro::Picture& picture) {
    const velmiro::Picture back = velmiro::decodeBmp(velmiro::encodeBmp(picture));
    if (back.width() != picture.width() || back.height() != picture.height() ||
        back.bitsPerPixel() != picture.bitsPerPixel())
        std::abort();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (back.pixel(x, y) != picture.pixel(x, y)) std::abort();
}

// What reading gives: a picture, or the message of the error it throws.
struct Outcome {
    std::optional<velmiro::Picture> picture;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

template <typename Read>
Outcome outcomeOf(const Read& read) {
    try {
        return {read(), {}};
    } catch (const velmiro::Error& e) {
        return {std::nullopt, e.what()};
    }
}

// Reads the bytes through the file input, as the window and the command line read files.
Outcome readThrough(int fd) {
    Outcome outcome = outcomeOf([&] {
        velmiro::InputFile input(fd, "fuzz");
        return velmiro::readBmp(input);
    });
    ::close(fd);
    return outcome;
}

int memoryFile(const std::uint8_t* data, std::size_t size) {
    const int file = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (file < 0 || ::write(file, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(file, 0, SEEK_SET);
    return file;
}

// The bytes of the pixels the headers claim; 0 where they describe no picture.
std::size_t claimedBytesOf(const std::uint8_t* data, std::size_t size) {
    const int file = memoryFile(data, size);
    std::size_t claimed = 0;
    try {
        velmiro::InputFile input(file, "fuzz");
        velmiro::ByteBuffer prefix;
        if (const auto layout = velmiro::readBmpLayout(input, prefix))
            claimed = layout->format.pixelBytes();
    } catch (const velmiro::Error&) {
    }
    ::close(file);
    return claimed;
}

void checkReadersAgree(const std::uint8_t* data, std::size_t size, const Outcome& decoded,
                       std::size_t claimedBytes) {
    if (!(readThrough(memoryFile(data, size)) == decoded)) std::abort();
    // A pipe holds this much without a reader; its input comes in pieces of other sizes.
    int ends[2];
    if (size > 60000 || claimedBytes > (std::size_t{1} << 22) || ::pipe2(ends, O_CLOEXEC) != 0)
        return;
    if (::write(ends[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(ends[1]);
    if (!(readThrough(ends[0]) == decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t claimedBytes = claimedBytesOf(data, size);
    if (claimedBytes > kLargestDecodedBytes) return 0;
    checkReadersAgree(data, size, outcomeOf([&] {
                          return velmiro::decodeBmp({data, size});
                      }),
                      claimedBytes);
    try {
        velmiro::Picture picture = velmiro::decodeBmp({data, size});
        if (std::int64_t{picture.width()} * picture.height() > kLargestCheckedPicture) return 0;
        checkRoundTrip(picture);
        // The method and percentage come from the input too, so every path is reached.
        const auto method = static_cast<velmiro::Method>(size % velmiro::kMethodCount);
        const int t = static_cast<int>(data[size - 1] % 101);
        velmiro::Picture converted = picture;
        velmiro::convertPicture(converted, method, t);
        if (picture.hasColourTable())
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (converted.pixel(x, y) !=
                        velmiro::convertColour(picture.pixel(x, y), method, t))
                        std::abort();
        velmiro::convertPixelByPixel(picture, method, t);
        if (!(converted == picture)) std::abort();
    } catch (const velmiro::Error&) {
        // A refused file is a correct answer.
    }
    return 0;
}
