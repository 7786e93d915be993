// SPDX-License-Identifier: MIT
// The readers and writers of GIF, HEIC, AVIF, JPEG XL and PNM on a 1-megapixel picture, each
// beside its codec library alone doing the same on the same file (for PNM, a copy of the
// file's bytes): the limit.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "formats/registry/registry.h"
#include "memory_file.h"
#include "paired_timing.h"

namespace velmiro::bench {
namespace {

// The picture is square, 1000 × 1000 pixels: one megapixel.
constexpr int kSide = 1000;

// Smooth light with fine noise, as a photograph has; a palette picture of 256 entries for GIF.
std::vector<std::uint8_t> photoRows(int bytesPerPixel) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> rows(std::size_t(kSide) * kSide * std::size_t(bytesPerPixel));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t x = (i / std::size_t(bytesPerPixel)) % kSide,
                          y = i / (kSide * std::size_t(bytesPerPixel));
        rows[i] = std::uint8_t(
            std::clamp(127 + 100 * std::sin(double(x + i % 3 * 40) / 90.0 + double(y) / 150.0) +
                           int(random() % 9) - 4,
                       0.0, 255.0));
    }
    return rows;
}

// Encodes the picture in memory through the project's own row sink. GIF is written as 8 bits per
// pixel with a 256-entry palette; every other format is 24-bit.
std::vector<std::uint8_t> encoded(FileFormat file, const WriteSettings& settings = {}) {
    PictureFormat format;
    format.width = format.height = kSide;
    format.bitsPerPixel = file == FileFormat::Gif ? 8 : 24;
    if (file == FileFormat::Gif)
        for (int i = 0; i < 256; ++i) format.palette.push_back(colourValue(i, 255 - i, i / 2));
    const std::vector<std::uint8_t> rows = photoRows(file == FileFormat::Gif ? 1 : 3);
    VectorSink out;
    const auto sink = makeRowSink(file, out, settings);
    sink->begin(format, {}, {});
    // The sink may want more bytes per row than the pixels use. Only `used` bytes are copied into
    // the zero-filled row, so any padding stays zero on every row.
    const std::size_t stride = format.bytesPerRow(),
                      used = std::size_t(kSide) * (file == FileFormat::Gif ? 1 : 3);
    std::vector<std::uint8_t> row(stride);
    for (int y = 0; y < kSide; ++y) {
        std::memcpy(row.data(), rows.data() + std::size_t(y) * used, used);
        sink->writeRows(row.data(), 1);
    }
    sink->finish();
    return std::move(out.bytes());
}

// Every row of every picture, as velmiro-convert's pipeline reads them.
void readAll(const MemoryFile& file) {
    InputFile input(file.rewound(), "bench");
    OpenedSource opened = openRowSource(input);
    do {
        const PictureFormat& format = opened.rows->format();
        std::vector<std::uint8_t> rows(format.pixelBytes());
        opened.rows->readRows(rows.data(), std::size_t(format.height));
        benchmark::DoNotOptimize(rows.data());
    } while (opened.rows->nextPicture());
}

// This is the read cursor that giflib's callback advances through the file held in memory.
struct Memory {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
};
// Near the end of the file, fewer bytes than asked are returned, and 0 once past the end. Each
// call copies min(size, bytes left).
int readGif(GifFileType* gif, GifByteType* to, int size) {
    auto* m = static_cast<Memory*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(size), m->bytes->size() - m->at);
    std::memcpy(to, m->bytes->data() + m->at, n);
    m->at += n;
    return int(n);
}

// DGifSlurp decodes every image into SavedImages, and closing the file frees them. Error codes are
// not checked.
void gifAlone(const std::vector<std::uint8_t>& file) {
    Memory memory{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, readGif, &error);
    DGifSlurp(gif);
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
}

// Used for both HEIC and AVIF. The context reads `file` without copying it, so `file` must outlive
// the context. Only the primary image is decoded, to interleaved RGB.
void heifAlone(const std::vector<std::uint8_t>& file) {
    heif_context* context = heif_context_alloc();
    heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* image = nullptr;
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    benchmark::DoNotOptimize(image);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
}

// No parallel runner is set, so this decoding runs on the calling thread, into 8-bit RGB.
void jxlAlone(const std::vector<std::uint8_t>& file) {
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, file.data(), file.size());
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    // The output buffer is sized and handed over only when the decoder asks for it. The loop stops
    // on success or on error.
    for (JxlDecoderStatus s = JxlDecoderProcessInput(decoder);
         s != JXL_DEC_SUCCESS && s != JXL_DEC_ERROR; s = JxlDecoderProcessInput(decoder))
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
        }
    benchmark::DoNotOptimize(pixels.data());
    JxlDecoderDestroy(decoder);
}

// One benchmark per format. The `if constexpr` picks, at compile time, which library work is timed
// beside the pipeline's reading.
template <FileFormat kFormat>
void BM_ReadBesideLibrary(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(kFormat);
    const MemoryFile memory(file);
    timeBesideLimit(
        state, [&] { readAll(memory); },
        [&] {
            if constexpr (kFormat == FileFormat::Gif)
                gifAlone(file);
            else if constexpr (kFormat == FileFormat::Heif || kFormat == FileFormat::Avif)
                heifAlone(file);
            else if constexpr (kFormat == FileFormat::Jxl)
                jxlAlone(file);
            else
                benchmark::DoNotOptimize(std::vector<std::uint8_t>(file).data());
        });
}
// Each format runs a fixed number of iterations: 10 for GIF, 5 for HEIC, AVIF and JPEG XL, and 20
// for PPM.
BENCHMARK(BM_ReadBesideLibrary<FileFormat::Gif>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_ReadBesideLibrary<FileFormat::Heif>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ReadBesideLibrary<FileFormat::Avif>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ReadBesideLibrary<FileFormat::Jxl>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ReadBesideLibrary<FileFormat::Ppm>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace velmiro::bench

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
