// SPDX-License-Identifier: MIT
// The conversion, BMP files and velmiro-convert, each beside the machine's own limit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "base/input_file.h"
#include "base/save_file.h"
#include "bench/highway_rows.h"
#include "convert/red_cyan.h"
#include "convert/row_converters.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "paired_timing.h"
#include "support/picture_generators.h"

extern char** environ;

namespace velmiro::bench {
namespace {

Picture randomPicture(int width, int height, int bits = 24) {
    std::mt19937 random(1);
    return testing::randomPicture(width, height, bits, random);
}

// The least an in-place pass can cost: every byte read and written back where it is, as the
// conversion does (a memcpy into another buffer moves twice the distinct bytes), by as many
// threads as the conversion uses.
void touchInPlace(std::span<std::uint8_t> bytes) {
    auto touch = [](std::span<std::uint8_t> part) {
        for (std::uint8_t& b : part) b = static_cast<std::uint8_t>(b + 1);
    };
    const std::size_t threads = std::clamp<std::size_t>(
        bytes.size() >> 20, 1, std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t share = (bytes.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < threads; ++i)
            helpers.emplace_back(
                touch,
                bytes.subspan(std::min(bytes.size(), i * share))
                    .first(std::min(share, bytes.size() - std::min(bytes.size(), i * share))));
        touch(bytes.first(std::min(share, bytes.size())));
    }
    benchmark::ClobberMemory();
}

// Args: bits, method, width, height.
void BM_Convert(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto method = static_cast<Method>(state.range(1));
    Picture picture =
        randomPicture(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)), bits);
    timeBesideLimit(
        state,
        [&] {
            convertPicture(picture, method, 50);
            benchmark::ClobberMemory();
        },
        [&] { touchInPlace(picture.bytes()); });
}

void conversionCases(benchmark::internal::Benchmark* b) {
    for (int bits : {24, 32})
        for (int method = 0; method < kMethodCount; ++method)
            for (auto [w, h] : {std::pair{1152, 768}, std::pair{4000, 3000}})
                b->Args({bits, method, w, h});
}
BENCHMARK(BM_Convert)->Apply(conversionCases)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each row path this processor runs, on the sample's size, beside memcpy. Args: path, bits,
// method.
void BM_ConvertByPath(benchmark::State& state) {
    const auto path = static_cast<RowPath>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const auto method = static_cast<Method>(state.range(2));
    Picture picture = randomPicture(1152, 768, bits);
    const ConversionTables tables(method, 50);
    const RowConverter converter = selectRowConverter(method, bits / 8, path);
    std::vector<std::uint8_t> copy(picture.bytes().size());
    timeBesideLimit(
        state,
        [&] {
            for (int y = 0; y < picture.height(); ++y) converter(picture.row(y), 1152, tables);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(copy.data(), picture.bytes().data(), copy.size());
            benchmark::ClobberMemory();
        });
}

void pathCases(benchmark::internal::Benchmark* b) {
    for (RowPath path : supportedRowPaths())
        for (int bits : {24, 32})
            for (int method : {0, 4}) b->Args({static_cast<int>(path), bits, method});
}
BENCHMARK(BM_ConvertByPath)->Apply(pathCases)->UseManualTime()->Unit(benchmark::kMillisecond);

// The Highway row converters beside the hand-written ones this processor runs, on the same
// picture; x_limit above 1 means Highway is slower. Args: bits, method, width, height.
void BM_HighwayBesideHandWritten(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto method = static_cast<Method>(state.range(1));
    const int width = static_cast<int>(state.range(2));
    Picture picture = randomPicture(width, static_cast<int>(state.range(3)), bits);
    const ConversionTables tables(method, 50);
    const RowConverter handWritten = selectRowConverter(method, bits / 8);
    const RowConverter highway = highwayRowConverter(method, bits / 8);
    auto convertWith = [&](RowConverter converter, Picture& p) {
        for (int y = 0; y < p.height(); ++y) converter(p.row(y), std::size_t(width), tables);
        benchmark::ClobberMemory();
    };
    Picture a = picture, b = picture;
    convertWith(handWritten, a);
    convertWith(highway, b);
    if (!(a == b)) return state.SkipWithError("Highway's result differs");
    timeBesideLimit(
        state, [&] { convertWith(highway, picture); }, [&] { convertWith(handWritten, picture); });
}
BENCHMARK(BM_HighwayBesideHandWritten)
    ->Apply(conversionCases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The per-pixel path beside the fast one, on the same pictures as BM_Convert. Args: bits,
// method, width, height; x_limit is how many times slower the per-pixel path is. Each picture
// has pixels of its own before the timing, so neither side counts a copy on first write.
void BM_PixelByPixelBesideFast(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto method = static_cast<Method>(state.range(1));
    Picture picture =
        randomPicture(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)), bits);
    Picture fast = picture;
    benchmark::DoNotOptimize(fast.bytes().data());  // the copy on first write, done here
    timeBesideLimit(
        state, [&] { convertPixelByPixel(picture, method, 50); },
        [&] { convertPicture(fast, method, 50); });
}
BENCHMARK(BM_PixelByPixelBesideFast)
    ->Apply(conversionCases)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Per-pixel cost at 0.1, 1, 12 and 48 megapixels.
void BM_ConvertScaling(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Picture picture = randomPicture(width, height, 24);
    for (auto _ : state) {
        convertPicture(picture, Method::TwoColourAverage, 50);
        benchmark::ClobberMemory();
    }
    // Inverted rate of (pixels ÷ 10^9) an iteration: nanoseconds a pixel.
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(width) * height / 1e9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertScaling)
    ->Args({400, 250})
    ->Args({1250, 800})
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond);

// A RAM-backed folder when there is one, so the page cache and not a disk is measured.
std::string scratchFolder() {
    const char* shm = "/dev/shm";
    return std::filesystem::is_directory(shm) ? shm
                                              : std::filesystem::temp_directory_path().string();
}

ByteBuffer rawRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ByteBuffer bytes(static_cast<std::size_t>(
        std::filesystem::file_size(path)));  // allocated as the reader does
    std::size_t done = 0;
    while (done < bytes.size())
        done += static_cast<std::size_t>(::read(fd, bytes.data() + done, bytes.size() - done));
    ::close(fd);
    return bytes;
}

void BM_ReadBmp(benchmark::State& state) {
    const std::string path = scratchFolder() + "/velmiro-bench-read.bmp";
    writeBmpFile(randomPicture(4000, 3000, 24), path);
    timeBesideLimit(
        state, [&] { benchmark::DoNotOptimize(readBmpFile(path)); },
        [&] { benchmark::DoNotOptimize(rawRead(path)); });
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadBmp)->UseManualTime()->Unit(benchmark::kMillisecond);

// A save beside the least a durable write of the same bytes costs: write them to a file and
// flush it.
void BM_WriteBmp(benchmark::State& state) {
    const std::string path = scratchFolder() + "/velmiro-bench-write.bmp";
    const std::string raw = scratchFolder() + "/velmiro-bench-write-raw.bmp";
    const Picture picture = randomPicture(4000, 3000, 24);
    const std::vector<std::uint8_t> bytes = encodeBmp(picture);
    timeBesideLimit(
        state, [&] { writeBmpFile(picture, path); },
        [&] {
            const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (std::size_t done = 0; done < bytes.size();)
                done +=
                    static_cast<std::size_t>(::write(fd, bytes.data() + done, bytes.size() - done));
            ::fsync(fd);
            ::close(fd);
        });
    std::filesystem::remove(path);
    std::filesystem::remove(raw);
}
BENCHMARK(BM_WriteBmp)->UseManualTime()->Unit(benchmark::kMillisecond);

int runProgram(std::vector<std::string> arguments, const std::string& output = "") {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    pid_t pid = 0;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

const char* convertCommand(benchmark::State& state) {
    const char* command = std::getenv("VELMIRO_CONVERT");
    if (!command) state.SkipWithError("VELMIRO_CONVERT is not set");
    return command;
}

// velmiro-convert beside `cat in > out` in RAM (the page cache alone), on a 4000 × 3000 file
// at 24 and 8 bits and a 1 × 12,000,000 one. Args: width, height, bits.
void BM_ConvertCommandBesideCat(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::string in = scratchFolder() + "/velmiro-bench-in.bmp";
    const std::string out = scratchFolder() + "/velmiro-bench-out.bmp";
    writeBmpFile(randomPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                               static_cast<int>(state.range(2))),
                 in);
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] {
            runProgram({"cat", in}, out);
        });
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
BENCHMARK(BM_ConvertCommandBesideCat)
    ->Args({4000, 3000, 24})
    ->Args({4000, 3000, 8})
    ->Args({1, 12000000, 24})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// On the disk, where a save's flush costs: beside `dd bs=1M conv=fsync`, which flushes too.
void BM_ConvertCommandBesideDdOnDisk(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::string in = folder + "/velmiro-bench-in.bmp";
    const std::string out = folder + "/velmiro-bench-out.bmp";
    writeBmpFile(randomPicture(4000, 3000, 24), in);
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] {
            runProgram({"dd", "if=" + in, "of=" + out, "bs=1M", "conv=fsync", "status=none"});
        });
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
BENCHMARK(BM_ConvertCommandBesideDdOnDisk)->UseManualTime()->Unit(benchmark::kMillisecond);

// Folder mode beside `cp` of the same files into a folder. Args: jobs, files, width, height:
// 50 files of the sample's size, and 1000 small ones, where what each file costs beyond its
// bytes shows.
void BM_FolderModeBesideCp(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::filesystem::path folder = scratchFolder() + "/velmiro-bench-folder";
    std::filesystem::create_directories(folder / "in");
    std::filesystem::create_directories(folder / "out");
    std::vector<std::string> files;
    const std::vector<std::uint8_t> bytes = encodeBmp(
        randomPicture(static_cast<int>(state.range(2)), static_cast<int>(state.range(3))));
    for (int i = 0; i < state.range(1); ++i) {
        std::string name = "f";  // built apart: GCC 12 warns wrongly about "f" + ...
        name += std::to_string(i) + ".bmp";
        files.push_back((folder / "in" / name).string());
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<std::string> convert{command, "-j", std::to_string(state.range(0)), "-o",
                                     (folder / "out").string()};
    convert.insert(convert.end(), files.begin(), files.end());
    std::vector<std::string> copy{"cp"};
    copy.insert(copy.end(), files.begin(), files.end());
    copy.push_back((folder / "out").string());
    timeBesideLimit(
        state, [&] { runProgram(convert); }, [&] { runProgram(copy); });
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FolderModeBesideCp)
    ->Args({1, 50, 1152, 768})
    ->Args({2, 50, 1152, 768})
    ->Args({1, 1000, 640, 480})
    ->Args({2, 1000, 640, 480})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A BMP converted into another beside `cp` of it, both in RAM. Args: width, height: a 64 × 64
// file, the fixed cost of a process a file as an engine that runs one for every file pays it,
// and a 12-megapixel one.
void BM_BmpBesideCp(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::string in = scratchFolder() + "/velmiro-bench-cp-in.bmp";
    const std::string out = scratchFolder() + "/velmiro-bench-cp-out.bmp";
    const std::string copied = scratchFolder() + "/velmiro-bench-cp-copy.bmp";
    writeBmpFile(randomPicture(int(state.range(0)), int(state.range(1))), in);
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] {
            runProgram({"cp", in, copied});
        });
    for (const std::string& file : {in, out, copied}) std::filesystem::remove(file);
}
BENCHMARK(BM_BmpBesideCp)
    ->Args({64, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_BmpBesideCp)->Args({4000, 3000})->UseManualTime()->Unit(benchmark::kMillisecond);

// A 128 × 96 JPEG converted by one process beside libjpeg-turbo's tools decoding and encoding
// it in two: what starting a process costs, the codec modules loaded.
void BM_SmallJpegBesideDjpegAndCjpeg(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::string bmp = scratchFolder() + "/velmiro-bench-small-jpeg.bmp";
    const std::string in = scratchFolder() + "/velmiro-bench-small.jpg";
    const std::string out = scratchFolder() + "/velmiro-bench-small-out.jpg";
    writeBmpFile(randomPicture(128, 96), bmp);
    runProgram({command, "-n", "0", bmp, in});
    const std::string pipeline = "djpeg '" + in + "' | cjpeg -quality 92 > '" + out + "'";
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] {
            runProgram({"sh", "-c", pipeline});
        });
    for (const std::string& file : {bmp, in, out}) std::filesystem::remove(file);
}
BENCHMARK(BM_SmallJpegBesideDjpegAndCjpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// A 128 × 96 TIFF or GIF converted by one process beside its codec's own tool rewriting it
// (tiffcp, gifsicle): what starting a process costs, the codec module loaded.
void smallFileBesideTool(benchmark::State& state, const char* extension,
                         const std::vector<std::string>& tool) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::string folder = scratchFolder() + "/velmiro-bench-small-";
    const std::string bmp = folder + "picture.bmp", in = folder + "in." + extension,
                      out = folder + "out." + extension, copied = folder + "copy." + extension;
    writeBmpFile(randomPicture(128, 96, 8), bmp);
    runProgram({command, "-n", "0", bmp, in});
    std::vector<std::string> copy = tool;
    for (std::string& word : copy) word = word == "IN" ? in : word == "OUT" ? copied : word;
    timeBesideLimit(
        state,
        [&] {
            runProgram({command, in, out});
        },
        [&] { runProgram(copy); });
    for (const std::string& file : {bmp, in, out, copied}) std::filesystem::remove(file);
}
void BM_SmallTiffBesideTiffcp(benchmark::State& state) {
    smallFileBesideTool(state, "tif", {"tiffcp", "IN", "OUT"});
}
BENCHMARK(BM_SmallTiffBesideTiffcp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
void BM_SmallGifBesideGifsicle(benchmark::State& state) {
    smallFileBesideTool(state, "gif", {"gifsicle", "IN", "-o", "OUT"});
}
BENCHMARK(BM_SmallGifBesideGifsicle)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// A folder of 200 small JPEGs (320 × 240) on two jobs beside one (tools/run-benchmarks.sh allows
// two processors).
void BM_FolderOfJpegsTwoJobsBesideOne(benchmark::State& state) {
    const char* command = convertCommand(state);
    if (!command) return;
    const std::filesystem::path folder = scratchFolder() + "/velmiro-bench-jpegs";
    std::filesystem::create_directories(folder / "out");
    const std::string bmp = (folder / "picture.bmp").string();
    writeBmpFile(randomPicture(320, 240), bmp);
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        std::string name = "f";
        name += std::to_string(i) + ".jpg";
        files.push_back((folder / name).string());
        if (i == 0)
            runProgram({command, "-n", "0", bmp, files[0]});
        else
            std::filesystem::copy_file(files[0], files.back());
    }
    auto onJobs = [&](const char* jobs) {
        std::vector<std::string> convert{command, "-j", jobs, "-o", (folder / "out").string()};
        convert.insert(convert.end(), files.begin(), files.end());
        return convert;
    };
    timeBesideLimit(
        state, [&] { runProgram(onJobs("2")); }, [&] { runProgram(onJobs("1")); });
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FolderOfJpegsTwoJobsBesideOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace
}  // namespace velmiro::bench

BENCHMARK_MAIN();
