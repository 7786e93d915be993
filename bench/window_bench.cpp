// SPDX-License-Identifier: MIT
// The window: a whole conversion command, and start-up and memory beside a minimal Qt program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "convert/red_cyan.h"
#include "formats/bmp/bmp_writer.h"
#include "paired_timing.h"
#include "support/picture_generators.h"
#include "ui/application.h"
#include "ui/tform1.h"

extern char** environ;

namespace velmiro::bench {
namespace {

Picture randomPicture(int width, int height, int bits = 24) {
    std::mt19937 random(1);
    return testing::randomPicture(width, height, bits, random);
}

// Button3Click on a 4000 × 3000 picture after a first conversion (the display and working
// slots share their pixels, the original has its own) beside the conversion alone in place:
// what the command adds is the repaint of the part on screen.
void BM_Button3ClickBesideConversion(benchmark::State& state) {
    ui::TForm1 form;
    const Picture picture = randomPicture(4000, 3000);
    form.Image1->setPicture(picture);
    form.Image1->resize(4000, 3000);
    form.Image2->setPicture(picture);
    form.Image3->setPicture(picture);
    form.show();
    QCoreApplication::processEvents();
    form.Button3Click(form.Button3);
    Picture alone = picture;
    alone.bytes();  // pixels of its own, as the slots have after the first conversion
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<std::uint8_t> copy(picture.bytes().size());
    double command = 0, conversion = 0, memcpyTime = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        convertPicture(alone, Method::TwoColourAverage, 50);
        const auto converted = Clock::now();
        form.Button3Click(form.Button3);
        form.Image1->repaint();  // paint now, as the event loop would after the command
        const auto end = Clock::now();
        std::memcpy(copy.data(), picture.bytes().data(), copy.size());
        benchmark::ClobberMemory();
        const auto copied = Clock::now();
        state.SetIterationTime(seconds(converted, end));
        command += seconds(converted, end);
        conversion += seconds(start, converted);
        memcpyTime += seconds(end, copied);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["conversion_ms"] = 1000 * conversion / iterations;
    state.counters["memcpy_ms"] = 1000 * memcpyTime / iterations;
    state.counters["x_limit"] = command / conversion;
    state.counters["x_memcpy"] = command / memcpyTime;
}

// The first Button3Click after a load, beside a memcpy of the same pixels into memory in use.
// The load goes through the window's own load, and the user looks at the picture before
// converting (the event loop has run, and with it what the window does while the user looks),
// neither of them timed.
void BM_FirstButton3ClickBesideMemcpy(benchmark::State& state) {
    ui::TForm1 form;
    const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm")
                                             ? "/dev/shm"
                                             : std::filesystem::temp_directory_path();
    const std::string path = (folder / "velmiro-bench-first.bmp").string();
    const Picture picture = randomPicture(4000, 3000);
    writeBmpFile(picture, path);
    form.Image1->resize(4000, 3000);
    form.show();
    QCoreApplication::processEvents();
    std::vector<std::uint8_t> copy(picture.bytes().size(), 1);  // memory in use
    using Clock = std::chrono::steady_clock;
    double work = 0, limit = 0;
    for (auto _ : state) {
        form.openAtStart(QString::fromStdString(path));
        QCoreApplication::processEvents();
        // The same pixels: the loaded picture's own memory.
        const Picture loaded = form.Image2->picture();
        const auto start = Clock::now();
        std::memcpy(copy.data(), loaded.bytes().data(), copy.size());
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        form.Button3Click(form.Button3);
        form.Image1->repaint();
        const auto end = Clock::now();
        const double thisWork = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(thisWork);
        work += thisWork;
        limit += std::chrono::duration<double>(middle - start).count();
    }
    state.counters["x_limit"] = work / limit;
    state.counters["limit_ms"] = 1000 * limit / static_cast<double>(state.iterations());
    std::filesystem::remove(path);
}
BENCHMARK(BM_FirstButton3ClickBesideMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Button3ClickBesideConversion)->UseManualTime()->Unit(benchmark::kMillisecond);

struct RunResult {
    double seconds;
    long peakKilobytes;
};

RunResult runProbe(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe(pipe) != 0) return {0, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::close(pipe[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, std::size_t(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(pipe[0]);
    posix_spawn_file_actions_destroy(&actions);
    return {seconds, printed.empty() ? 0 : std::stol(printed)};
}

std::string probe(const char* name) {
    return (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name)
        .string();
}

// Start-up to the first painted window, and the peak memory, beside the minimal program.
void BM_StartUpBesideMinimalProgram(benchmark::State& state) {
    long programPeak = 0;
    long minimalPeak = 0;
    timeBesideLimit(
        state,
        [&] {
            programPeak = std::max(programPeak, runProbe({probe("startup_probe")}).peakKilobytes);
        },
        [&] {
            minimalPeak = std::max(minimalPeak, runProbe({probe("minimal_probe")}).peakKilobytes);
        });
    state.counters["peak_MB"] = programPeak / 1024.0;
    state.counters["minimal_peak_MB"] = minimalPeak / 1024.0;
    state.counters["extra_MB"] = (programPeak - minimalPeak) / 1024.0;
}
BENCHMARK(BM_StartUpBesideMinimalProgram)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// Peak memory after loading a 4000 × 3000 picture (and converting it once), as multiples of
// its pixel bytes. Args: conversions.
void BM_PeakMemoryWithLargePicture(benchmark::State& state) {
    const std::string path = std::filesystem::temp_directory_path() / "velmiro-bench-large.bmp";
    const Picture picture = randomPicture(4000, 3000);
    writeBmpFile(picture, path);
    long programPeak = 0;
    long minimalPeak = 0;
    timeBesideLimit(
        state,
        [&] {
            programPeak =
                std::max(programPeak,
                         runProbe({probe("startup_probe"), path, std::to_string(state.range(0))})
                             .peakKilobytes);
        },
        [&] {
            minimalPeak = std::max(minimalPeak, runProbe({probe("minimal_probe")}).peakKilobytes);
        });
    const double pixelMegabytes = static_cast<double>(picture.bytes().size()) / (1024 * 1024);
    state.counters["peak_MB"] = programPeak / 1024.0;
    state.counters["extra_MB"] = (programPeak - minimalPeak) / 1024.0;
    state.counters["extra_x_pixel_bytes"] = (programPeak - minimalPeak) / 1024.0 / pixelMegabytes;
    std::filesystem::remove(path);
}
BENCHMARK(BM_PeakMemoryWithLargePicture)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace velmiro::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    velmiro::ui::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
