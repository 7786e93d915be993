// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to one format's reader (VELMIRO_FUZZ_FORMAT names it) through the
// registry, as velmiro-convert reads files, and converts what it accepts through the band
// pipeline into a BMP file and a file of the same format. Any crash, leak, overflow or
// undefined behaviour is a finding; errors must be Error or bad_alloc.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/byte_sink.h"
#include "base/error.h"
#include "base/input_file.h"
#include "cli/streamed_conversion.h"
#include "formats/registry/registry.h"

namespace {

// Pictures the fuzzer may claim: large enough for every decoder's paths, small enough that
// thousands of runs a second stay possible.
constexpr std::int64_t kLargestPicture = std::int64_t{1} << 22;

void convertInto(velmiro::FileFormat format, const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    try {
        velmiro::InputFile input(fd, "fuzz");
        velmiro::OpenedSource opened = velmiro::openRowSource(input);
        const velmiro::RasterFormat& first = opened.rows->format();
        if (std::int64_t{first.width} * first.height <= kLargestPicture) {
            velmiro::cli::Options options;
            options.method = static_cast<velmiro::Method>(size % 6);
            velmiro::CountingSink bytes;
            const auto sink = velmiro::makeRowSink(format, bytes, {});
            velmiro::cli::StreamedConversion streamed;
            streamed.run(*opened.rows, *sink, options);
        }
    } catch (const velmiro::Error&) {
    } catch (const velmiro::cli::ReadFailure&) {
    } catch (const std::bad_alloc&) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto format = velmiro::formatOfContent({data, size});
    // Only the reader under test: other formats' bytes teach the fuzzer nothing here.
    if (!format || *format != velmiro::FileFormat::VELMIRO_FUZZ_FORMAT) return 0;
    convertInto(*format, data, size);
    if (*format != velmiro::FileFormat::Bmp) convertInto(velmiro::FileFormat::Bmp, data, size);
    return 0;
}
