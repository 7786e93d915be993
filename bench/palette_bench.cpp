// SPDX-License-Identifier: MIT
// A 12-megapixel palette file converted into its own format by velmiro-convert, beside `cp` of
// the same file, both in RAM: a conversion that changes the colour table alone and copies the
// compressed data costs what copying the file costs. GIF, PNG, TIFF (deflate), BMP, and BMP
// coded in runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "formats/registry/registry.h"
#include "paired_timing.h"

namespace velmiro::bench {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Indices of a photograph's kind: smooth light, a little noise, 256 colours of a gradient.
PictureFormat paletteFormat() {
    PictureFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.bitsPerPixel = 8;
    for (std::uint32_t i = 0; i < 256; ++i)
        format.palette.push_back(colourValue(i, 255 - i, i / 2));
    return format;
}

std::vector<std::uint8_t> paletteRows() {
    std::mt19937 random(1);
    std::vector<std::uint8_t> rows(std::size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double light = 127 + 100 * std::sin(x / 300.0 + y / 500.0);
            rows[std::size_t(y) * kWidth + std::size_t(x)] =
                std::uint8_t(std::clamp(light + int(random() % 3) - 1, 0.0, 255.0));
        }
    return rows;
}

std::vector<std::uint8_t> encoded(FileFormat format, const std::vector<std::uint8_t>& rows) {
    VectorSink out;
    const auto sink = makeRowSink(format, out, {});
    const PictureFormat picture = paletteFormat();
    sink->begin(picture, {}, {});
    // BMP takes its rows bottom first.
    const bool bottomFirst = sink->order() == RowOrder::BottomFirst;
    for (int r = 0; r < kHeight; ++r)
        sink->writeRows(rows.data() + std::size_t(bottomFirst ? kHeight - 1 - r : r) * kWidth, 1);
    sink->finish();
    return std::move(out.bytes());
}

// The same indices as an RLE8 BMP file: runs of one index, each row ended, bottom row first.
std::vector<std::uint8_t> runLengthBmp(const std::vector<std::uint8_t>& rows) {
    std::vector<std::uint8_t> file = encoded(FileFormat::Bmp, rows);
    const std::size_t offset = file[10] | file[11] << 8;
    file.resize(offset);
    for (int y = kHeight - 1; y >= 0; --y) {
        const std::uint8_t* row = rows.data() + std::size_t(y) * kWidth;
        for (int x = 0; x < kWidth;) {
            int run = 1;
            while (x + run < kWidth && run < 255 && row[x + run] == row[x]) ++run;
            file.insert(file.end(), {std::uint8_t(run), row[x]});
            x += run;
        }
        file.insert(file.end(), {0, 0});
    }
    file.insert(file.end(), {0, 1});
    const auto store = [&](std::size_t at, std::size_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = std::uint8_t(value >> (8 * i));
    };
    store(2, file.size());
    store(30, 1);  // RLE8
    store(34, file.size() - offset);
    return file;
}

std::string scratchFolder() {
    const char* shm = "/dev/shm";
    return std::filesystem::is_directory(shm) ? shm
                                              : std::filesystem::temp_directory_path().string();
}

void runProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Args: which file (0 GIF, 1 PNG, 2 TIFF, 3 BMP, 4 BMP in runs).
void BM_PaletteBesideCp(benchmark::State& state) {
    const char* command = std::getenv("VELMIRO_CONVERT");
    if (!command) return state.SkipWithError("VELMIRO_CONVERT is not set");
    static const std::vector<std::uint8_t> rows = paletteRows();
    const FileFormat formats[] = {FileFormat::Gif, FileFormat::Png, FileFormat::Tiff,
                                  FileFormat::Bmp, FileFormat::Bmp};
    const auto which = std::size_t(state.range(0));
    const FileFormat format = formats[which];
    const std::vector<std::uint8_t> file = which == 4 ? runLengthBmp(rows) : encoded(format, rows);
    const std::string name = scratchFolder() + "/velmiro-bench-palette";
    const std::string extension = "." + std::string(extensionOf(format));
    const std::string in = name + extension, out = name + "-out" + extension,
                      copied = name + "-copy" + extension;
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] {
            runProgram({"cp", in, copied});
        });
    state.counters["MB"] = double(file.size()) / 1e6;
    for (const std::string& f : {in, out, copied}) std::filesystem::remove(f);
}
BENCHMARK(BM_PaletteBesideCp)
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

}  // namespace
}  // namespace velmiro::bench

BENCHMARK_MAIN();
