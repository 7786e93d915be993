// SPDX-License-Identifier: MIT
// PNG, JPEG, TIFF, JPEG XL and PPM, each read and written again at 12 megapixels through
// velmiro-convert's pipeline, beside its codec library alone decoding the same file and
// encoding the same converted pixels with the same settings (libpng's rows at compression
// level 6; libjpeg's scanlines at quality 92, 4:4:4, optimised tables; libtiff's strips
// deflated with the horizontal predictor; libjxl at distance 1 on as many threads), or beside a
// copy of the file: the limit.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "base/processors.h"
#include "formats/registry/registry.h"
#include "jxl_alone.h"
#include "memory_file.h"
#include "paired_timing.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro::bench {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// A photograph's kind of content: smooth light with fine noise, so the codecs work as hard
// as on a photo.
std::vector<std::uint8_t> photoRows() {
    std::mt19937 random(1);
    std::vector<std::uint8_t> rows(std::size_t(kWidth) * 3 * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const double light = 127 + 100 * std::sin((x * (c + 1)) / 300.0 + y / 500.0);
                rows[(std::size_t(y) * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(
                    std::clamp(light + int(random() % 9) - 4, 0.0, 255.0));
            }
    return rows;
}

std::vector<std::uint8_t> encoded(FileFormat format) {
    static const std::vector<std::uint8_t> rows = photoRows();
    VectorSink out;
    PictureFormat raster;
    raster.width = kWidth;
    raster.height = kHeight;
    raster.bitsPerPixel = 24;
    const auto sink = makeRowSink(format, out, {});
    sink->begin(raster, {}, {});
    for (int y = 0; y < kHeight; ++y) sink->writeRows(rows.data() + std::size_t(y) * kWidth * 3, 1);
    sink->finish();
    return std::move(out.bytes());
}

// What velmiro-convert does with the file: read, converted and written a band at a time, the
// encoding on a thread of its own, PNG's deflate on `threads` (0: every processor allowed).
template <typename Sink = CountingSink>
Sink throughPipeline(const MemoryFile& file, FileFormat format, unsigned threads = 0) {
    InputFile input(file.rewound(), "bench");
    OpenedSource opened = openRowSource(input);
    Sink bytes;
    WriteSettings settings;
    settings.threads = threads;
    const auto sink = makeRowSink(format, bytes, settings);
    StreamedConversion streamed;
    streamed.setWriterThread(WriterThread::Always);
    streamed.run(*opened.rows, *sink, {});
    return bytes;
}

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};
void readPng(png_structp png, png_bytep to, png_size_t size) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    std::memcpy(to, r->bytes.data() + r->at, size);
    r->at += size;
}
void countPng(png_structp png, png_bytep, png_size_t size) {
    *static_cast<std::size_t*>(png_get_io_ptr(png)) += size;
}

// libpng alone: every row decoded and encoded again, one after the other.
std::size_t pngAlone(const std::vector<std::uint8_t>& file) {
    png_structp in = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop inInfo = png_create_info_struct(in);
    png_structp out = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop outInfo = png_create_info_struct(out);
    Reader reader{file};
    std::size_t written = 0;
    png_set_read_fn(in, &reader, readPng);
    png_read_info(in, inInfo);
    png_set_bgr(in);
    png_read_update_info(in, inInfo);
    png_set_write_fn(out, &written, countPng, nullptr);
    png_set_compression_level(out, 6);
    png_set_IHDR(out, outInfo, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out, outInfo);
    png_set_bgr(out);
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
        png_read_row(in, row.data(), nullptr);
        png_write_row(out, row.data());
    }
    png_read_end(in, nullptr);
    png_write_end(out, outInfo);
    png_destroy_read_struct(&in, &inInfo, nullptr);
    png_destroy_write_struct(&out, &outInfo);
    benchmark::DoNotOptimize(written);
    return written;
}

// libjpeg alone: every scanline decoded and encoded again as the conversion encodes it (the
// input's 4:4:4 kept, Huffman tables made for the picture).
void jpegAlone(const std::vector<std::uint8_t>& file) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr inErrors{}, outErrors{};
    in.err = jpeg_std_error(&inErrors);
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, file.data(), file.size());
    jpeg_read_header(&in, TRUE);
    in.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&in);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    out.image_width = in.output_width;
    out.image_height = in.output_height;
    out.input_components = 3;
    out.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, 92, TRUE);
    out.optimize_coding = TRUE;
    out.comp_info[0].h_samp_factor = in.comp_info[0].h_samp_factor;
    out.comp_info[0].v_samp_factor = in.comp_info[0].v_samp_factor;
    jpeg_start_compress(&out, TRUE);
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (in.output_scanline < in.output_height) {
        jpeg_read_scanlines(&in, rows, 1);
        jpeg_write_scanlines(&out, rows, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_finish_compress(&out);
    jpeg_destroy_decompress(&in);
    jpeg_destroy_compress(&out);
    benchmark::DoNotOptimize(size);
    std::free(buffer);
}

// The converted picture's samples, red first, as a PPM of it holds them: what a library alone
// is given to encode, so that it encodes the same pixels as the conversion.
std::vector<std::uint8_t> convertedSamples(const MemoryFile& file) {
    const std::vector<std::uint8_t> ppm =
        std::move(throughPipeline<VectorSink>(file, FileFormat::Ppm).bytes());
    const std::size_t header = ppm.size() - std::size_t(kWidth) * kHeight * 3;
    return {ppm.begin() + std::ptrdiff_t(header), ppm.end()};
}

std::string scratchPath(const std::string& name) {
    return "/tmp/velmiro-bench-" + std::to_string(::getpid()) + "-" + name;
}

// libtiff alone, as tiffcp works: every strip of the file decoded whole (by libdeflate), then
// the converted samples written in strips of as many rows, deflated with the horizontal
// predictor, on one thread.
void tiffAlone(const std::string& input, const std::vector<std::uint8_t>& samples,
               const std::string& output) {
    TIFF* in = TIFFOpen(input.c_str(), "r");
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize(in)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(in); ++s)
        benchmark::DoNotOptimize(TIFFReadEncodedStrip(in, s, strip.data(), -1));
    TIFFClose(in);
    TIFF* out = TIFFOpen(output.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, std::uint32_t(kWidth));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, std::uint32_t(kHeight));
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::size_t stripBytes = std::size_t(rowsPerStrip) * kWidth * 3;
    for (std::size_t at = 0, s = 0; at < samples.size(); at += stripBytes, ++s) {
        const std::size_t bytes = std::min(stripBytes, samples.size() - at);
        strip.assign(samples.begin() + std::ptrdiff_t(at),
                     samples.begin() + std::ptrdiff_t(at + bytes));
        TIFFWriteEncodedStrip(out, tstrip_t(s), strip.data(), tmsize_t(bytes));
    }
    TIFFClose(out);
}

// libjxl alone on `threads` threads of its pool: the file decoded, then the converted samples
// encoded at distance 1, as cjxl encodes a PPM.
std::size_t jxlAlone(const std::vector<std::uint8_t>& file,
                     const std::vector<std::uint8_t>& samples, unsigned threads) {
    void* runner = JxlThreadParallelRunnerCreate(nullptr, threads);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, file.data(), file.size());
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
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

    const std::size_t written = velmiro::bench::encodeJxlAlone(samples, kWidth, kHeight, runner);
    JxlThreadParallelRunnerDestroy(runner);
    return written;
}

// The deflate on every processor allowed (tools/run-benchmarks.sh allows two) beside libpng's
// one stream. "larger": the file's size against libpng's writing of the same converted rows.
void BM_PngToPngBesideLibpng(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Png);
    const MemoryFile memory(file);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Png).count()); },
        [&] { pngAlone(file); });
    const std::vector<std::uint8_t> converted =
        std::move(throughPipeline<VectorSink>(memory, FileFormat::Png).bytes());
    state.counters["larger"] = double(converted.size()) / double(pngAlone(converted));
}
BENCHMARK(BM_PngToPngBesideLibpng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same beside the same deflate on one thread: how it scales.
void BM_PngToPngBesideOneThread(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Png);
    const MemoryFile memory(file);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Png).count()); },
        [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Png, 1).count()); });
}
BENCHMARK(BM_PngToPngBesideOneThread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// PNG → TIFF, the strips deflated on every processor allowed beside on one thread.
void BM_PngToTiffBesideOneThread(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Png);
    const MemoryFile memory(file);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Tiff).count()); },
        [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Tiff, 1).count()); });
}
BENCHMARK(BM_PngToTiffBesideOneThread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_JpegToJpegBesideLibjpeg(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Jpeg);
    const MemoryFile memory(file);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Jpeg).count()); },
        [&] { jpegAlone(file); });
}
BENCHMARK(BM_JpegToJpegBesideLibjpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// TIFF → TIFF, deflated with the predictor: strips decoded whole and deflated on every
// processor allowed, beside libtiff alone as tiffcp works.
void BM_TiffToTiffBesideLibtiff(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Tiff);
    const MemoryFile memory(file);
    const std::string input = scratchPath("in.tif"), output = scratchPath("out.tif");
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const std::vector<std::uint8_t> samples = convertedSamples(memory);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Tiff).count()); },
        [&] { tiffAlone(input, samples, output); });
    std::filesystem::remove(input);
    std::filesystem::remove(output);
}
BENCHMARK(BM_TiffToTiffBesideLibtiff)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// PPM → PPM beside a copy of the file's bytes as cat makes it (read in pieces of 128 KiB, each
// written on).
void BM_PpmToPpmBesideCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Ppm);
    const MemoryFile memory(file);
    timeBesideLimit(
        state,
        [&] {
            benchmark::DoNotOptimize(
                throughPipeline<VectorSink>(memory, FileFormat::Ppm).bytes().data());
        },
        [&] {
            VectorSink copy;
            std::vector<std::uint8_t> piece(std::size_t{128} << 10);
            const int fd = memory.rewound();
            for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;)
                copy.write({piece.data(), std::size_t(got)});
            benchmark::DoNotOptimize(copy.bytes().data());
        });
}
BENCHMARK(BM_PpmToPpmBesideCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// JPEG XL → JPEG XL at distance 1 on every processor allowed, beside libjxl alone on as many.
// "larger": the file's size against libjxl's of the same pixels.
void BM_JxlToJxlBesideLibjxl(benchmark::State& state) {
    const std::vector<std::uint8_t> file = encoded(FileFormat::Jxl);
    const MemoryFile memory(file);
    const std::vector<std::uint8_t> samples = convertedSamples(memory);
    std::size_t theirs = 0;
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(throughPipeline(memory, FileFormat::Jxl).count()); },
        [&] { theirs = jxlAlone(file, samples, processorCount()); });
    state.counters["larger"] =
        double(throughPipeline(memory, FileFormat::Jxl).count()) / double(theirs);
}
BENCHMARK(BM_JxlToJxlBesideLibjxl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmiro::bench

BENCHMARK_MAIN();
