// SPDX-License-Identifier: MIT
// The HEIC, AVIF and JPEG XL writers on a 1-megapixel photograph's rows, each beside its
// library alone encoding the same pixels with the same settings (libheif's default quality and
// encoder; libjxl at distance 1 on as many threads of its pool): the limit.
#include <benchmark/benchmark.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/byte_sink.h"
#include "base/processors.h"
#include "formats/registry/registry.h"
#include "jxl_alone.h"
#include "paired_timing.h"

namespace velmiro::bench {
namespace {

constexpr int kSide = 1000;

// Smooth light with fine noise, as a photograph has; red first.
std::vector<std::uint8_t> photoSamples() {
    std::mt19937 random(1);
    std::vector<std::uint8_t> samples(std::size_t(kSide) * kSide * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t x = (i / 3) % kSide, y = i / (kSide * 3);
        samples[i] = std::uint8_t(
            std::clamp(127 + 100 * std::sin(double(x + i % 3 * 40) / 90.0 + double(y) / 150.0) +
                           int(random() % 9) - 4,
                       0.0, 255.0));
    }
    return samples;
}

// The samples as rows are laid out: blue first, each row padded to four bytes.
std::vector<std::uint8_t> asRows(const std::vector<std::uint8_t>& samples, std::size_t stride) {
    std::vector<std::uint8_t> rows(stride * kSide);
    const std::size_t used = std::size_t(kSide) * 3;
    for (int y = 0; y < kSide; ++y) {
        const std::uint8_t* from = samples.data() + std::size_t(y) * used;
        std::uint8_t* to = rows.data() + std::size_t(y) * stride;
        for (std::size_t x = 0; x < used; x += 3)
            to[x] = from[x + 2], to[x + 1] = from[x + 1], to[x + 2] = from[x];
    }
    return rows;
}

PictureFormat photoFormat() {
    PictureFormat format;
    format.width = format.height = kSide;
    format.bitsPerPixel = 24;
    return format;
}

// Our writer given the rows a band at a time, as the pipeline gives them.
std::size_t ours(FileFormat file, const std::vector<std::uint8_t>& rows) {
    const PictureFormat format = photoFormat();
    CountingSink out;
    const auto sink = makeRowSink(file, out, {});
    sink->begin(format, {}, {});
    constexpr int kBand = 64;
    for (int top = 0; top < kSide; top += kBand)
        sink->writeRows(rows.data() + std::size_t(top) * format.bytesPerRow(),
                        std::size_t(std::min(kBand, kSide - top)));
    sink->finish();
    return out.count();
}

heif_error countHeif(heif_context*, const void*, size_t size, void* userdata) {
    *static_cast<std::size_t*>(userdata) += size;
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// libheif alone: the samples copied into its image and encoded at its defaults.
std::size_t heifAlone(heif_compression_format compression,
                      const std::vector<std::uint8_t>& samples) {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_image_create(kSide, kSide, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, kSide, kSide, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < kSide; ++y)
        std::memcpy(plane + std::size_t(y) * std::size_t(stride),
                    samples.data() + std::size_t(y) * kSide * 3, std::size_t(kSide) * 3);
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, compression, &encoder);
    heif_encoding_options* options = heif_encoding_options_alloc();
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, options, &handle);
    heif_encoding_options_free(options);
    heif_image_handle_release(handle);
    std::size_t written = 0;
    heif_writer writer{1, countHeif};
    heif_context_write(context, &writer, &written);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return written;
}

// libjxl alone on as many threads as our writer: distance 1, as cjxl encodes a PPM.
std::size_t jxlAlone(const std::vector<std::uint8_t>& samples) {
    void* runner = JxlThreadParallelRunnerCreate(nullptr, processorCount());
    const std::size_t written = velmiro::bench::encodeJxlAlone(samples, kSide, kSide, runner);
    JxlThreadParallelRunnerDestroy(runner);
    return written;
}

// "larger": our file's size against the library's of the same pixels.
template <FileFormat kFormat>
void BM_EncodeBesideLibrary(benchmark::State& state) {
    const std::vector<std::uint8_t> samples = photoSamples();
    const std::vector<std::uint8_t> rows = asRows(samples, photoFormat().bytesPerRow());
    std::size_t theirs = 0;
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(ours(kFormat, rows)); },
        [&] {
            if constexpr (kFormat == FileFormat::Jxl)
                theirs = jxlAlone(samples);
            else
                theirs = heifAlone(
                    kFormat == FileFormat::Avif ? heif_compression_AV1 : heif_compression_HEVC,
                    samples);
        });
    state.counters["larger"] = double(ours(kFormat, rows)) / double(theirs);
}
BENCHMARK(BM_EncodeBesideLibrary<FileFormat::Heif>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_EncodeBesideLibrary<FileFormat::Avif>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_EncodeBesideLibrary<FileFormat::Jxl>)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace velmiro::bench

BENCHMARK_MAIN();
