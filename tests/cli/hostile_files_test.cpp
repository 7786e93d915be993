// SPDX-License-Identifier: MIT
// velmiro-convert as a user runs it, on the files people have and in the conditions their
// machines give it: every case converts, or is refused with its message and exit 1, and
// leaves no file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/little_endian.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "support/bmp_builder.h"
#include "support/claiming_files.h"
#include "support/format_files.h"
#include "support/picture_generators.h"
#include "support/program_test.h"
#include "support/reference_decoding.h"
#include "support/sparse_bmp.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;

using testing::bytesOf;

class HostileFiles : public testing::ProgramTest {};

// A palette with opacities, and indices of 2 bits, go into BMP (32-bit pixels with alpha;
// 4-bit indices) and TIFF (RGBA samples; indices as they are), each pixel as libpng reads it.
TEST_F(HostileFiles, PalettesGoIntoFormatsThatHoldThemOtherwise) {
    for (const char* input : {"tbbn3p08.png", "basn3p02.png"})
        for (const char* output : {"out.bmp", "out.tiff"}) {
            SCOPED_TRACE(std::string(input) + " into " + output);
            ASSERT_EQ(program("-n 0 " + quoted(fixture(input)) + " " + quoted(path(output))), 0)
                << said;
            const auto reference = testing::referenceDecode(bytesOf(fixture(input)));
            const testing::Pages back = testing::decodePages(bytesOf(path(output)));
            const PictureFormat& format = back.formats.front();
            const std::vector<std::uint8_t> wide = testing::asWideColour(format, back.rows[0]);
            std::vector<std::uint8_t> rgba;
            for (std::size_t i = 0; i < wide.size(); i += 8) {
                std::uint16_t s[4];
                std::memcpy(s, wide.data() + i, 8);
                for (std::uint16_t v : {s[2], s[1], s[0], s[3]})
                    rgba.push_back(std::uint8_t(v / 257));
            }
            EXPECT_EQ(rgba, reference->front().rgba);
            EXPECT_TRUE(leftIn(folder).empty());
        }
}

// What a format can't hold is the output's error: said, exit 1, nothing left. A folder run
// reports the file and goes on with the next.
TEST_F(HostileFiles, SizesAFormatCantHoldAreRefusedForThatFormat) {
    writeBmp("16384.bmp", 16384, 1);
    writeBmp("65501.bmp", 65501, 1);
    writeBmp("1000001.bmp", 1000001, 1);
    writeBmp("small.bmp", 3, 2);
    const struct {
        const char* input;
        const char* output;
        int code;
        std::string message;
    } cases[] = {
        {"16384.bmp", "out.webp", 1,
         "'out.webp': 16384 × 1 pixels is more than the format holds (16383 × 16383)"},
        {"65501.bmp", "out.jpg", 1,
         "'out.jpg': 65501 × 1 pixels is more than the format holds (65500 × 65500)"},
        {"1000001.bmp", "out.png", 0, ""},
    };
    for (const auto& c : cases) {
        const int code =
            program(quoted(c.input) + " " + quoted(c.output), "cd " + quoted(path("")) + " &&");
        EXPECT_EQ(code, c.code) << c.input;
        EXPECT_EQ(said, c.message.empty() ? "" : "velmiro-convert: " + c.message + "\n");
        EXPECT_EQ(fs::exists(path(c.output)), c.code == 0) << c.output;
        EXPECT_TRUE(leftIn(folder).empty()) << c.output;
    }
    EXPECT_EQ(program("--format webp -o " + quoted(path("out")) + " " + quoted(path("16384.bmp")) +
                      " " + quoted(path("small.bmp"))),
              1);
    EXPECT_EQ(said, "velmiro-convert: '" + path("out/16384.webp") +
                        "': 16384 × 1 pixels is more than the format holds (16383 × 16383)\n");
    EXPECT_TRUE(fs::exists(path("out/small.webp")));
    EXPECT_TRUE(leftIn(folder / "out").empty());
}

// A TIFF, which libtiff writes going back in it, is written straight into the save's new file;
// only a stream (a pipe) is made in the temporary folder first, which is named when it fails.
TEST_F(HostileFiles, ATiffGoesThroughTheTemporaryFolderOnlyForAStream) {
    writeBmp("in.bmp", 300, 200);
    EXPECT_EQ(
        program(quoted(path("in.bmp")) + " " + quoted(path("out.tiff")), "TMPDIR=/nonexistent"), 0)
        << said;
    EXPECT_EQ(testing::decodePages(bytesOf(path("out.tiff"))).rows.size(), 1u);
    EXPECT_EQ(program("-n 0 -f tiff " + quoted(path("in.bmp")) + " -", "TMPDIR=/nonexistent",
                      "| cat >" + quoted(path("piped.tiff"))),
              0);  // the pipeline's status is cat's
    EXPECT_EQ(said,
              "velmiro-convert: cannot write '-': the temporary folder '/nonexistent': No "
              "such file or directory\n");
    EXPECT_TRUE(leftIn(folder).empty());
}

// Without /proc, where an unnamed file can't be linked into place, a new file is saved by a
// named temporary file.
TEST_F(HostileFiles, ASaveNeedsNoProcFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc";
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitizer's or an emulator's runtime reads /proc itself";
#endif
    if (std::system("unshare --mount true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
    writeBmp("in.bmp", 64, 48);
    const std::string hideProc =
        R"(unshare --mount --propagation private sh -c "mount -t tmpfs none /proc && exec \"\$@\"" sh)";
    EXPECT_EQ(program(quoted(path("in.bmp")) + " " + quoted(path("out.bmp")), hideProc), 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(readBmpFile(path("out.bmp")).width(), 64);
    EXPECT_TRUE(leftIn(folder).empty());
}

// Past a file-size limit the write fails with EFBIG, said and cleaned up, in the output
// itself, also where libtiff writes it.
TEST_F(HostileFiles, AFileSizeLimitIsAnErrorLikeAnyOther) {
    writeBmp("in.bmp", 700, 400);
    EXPECT_EQ(
        program("-n 0 " + quoted(path("in.bmp")) + " " + quoted(path("out.bmp")), "ulimit -f 100;"),
        1);
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + path("out.bmp") + "': File too large\n");
    EXPECT_FALSE(fs::exists(path("out.bmp")));
    EXPECT_EQ(program("-n 0 " + quoted(path("in.bmp")) + " " + quoted(path("out.tiff")),
                      "ulimit -f 100; TMPDIR=" + quoted(path("")) + " "),
              1);
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + path("out.tiff") + "': File too large\n");
    EXPECT_FALSE(fs::exists(path("out.tiff")));
    EXPECT_TRUE(leftIn(folder).empty());
}

// With standard output and error closed, no output file takes their numbers: messages go
// nowhere, and every output holds its picture alone.
TEST_F(HostileFiles, ClosedStandardStreamsReceiveNothingOfTheOutputs) {
    std::mt19937 random(9);
    std::vector<Picture> pictures;
    std::string inputs;
    // Good files, each followed by a bad one whose message comes while the next is written.
    constexpr int kGood = 10;
    for (int i = 0; i < kGood; ++i) {
        pictures.push_back(testing::randomPicture(400 + i, 300, 24, random));
        writeBmpFile(pictures.back(), path("in" + std::to_string(i) + ".bmp"));
        std::ofstream(path("bad" + std::to_string(i) + ".bmp")) << "not a picture";
        inputs += " " + quoted(path("in" + std::to_string(i) + ".bmp")) + " " +
                  quoted(path("bad" + std::to_string(i) + ".bmp"));
    }
    for (const char* jobs : {"1", "2", "2", "2", "2", "2", "3", "3", "3"}) {
        const std::string command = quoted(VELMIRO_CONVERT_PATH) + " -n 0 -j " + jobs + " -o " +
                                    quoted(path("out")) + inputs + " >&- 2>&-";
        const int status = std::system(("bash -c " + quoted(command)).c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        for (int i = 0; i < kGood; ++i)
            EXPECT_EQ(readBmpFile(path("out/in" + std::to_string(i) + ".bmp")),
                      pictures[std::size_t(i)])
                << jobs << " jobs, file " << i;
    }
}

// A closed standard output that the picture (or the help) must go to is a write error, exit 1,
// as cat and GNU tools have it; with an output file it is no matter.
TEST_F(HostileFiles, AClosedStandardOutputThatThePictureMustGoToIsAnError) {
    writeBmp("in.bmp", 20, 10);
    const std::string in = quoted(path("in.bmp"));
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {in + " -", "velmiro-convert: cannot write '-': Bad file descriptor\n"},
        {in + " /dev/stdout", "velmiro-convert: cannot write '/dev/stdout': Bad file descriptor\n"},
        {"--help", "velmiro-convert: write error: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program(c.arguments, "", ">&-"), 1) << c.arguments;
        EXPECT_EQ(said, c.said);
    }
    ASSERT_EQ(program(in + " " + quoted(path("alone.bmp"))), 0);
    EXPECT_EQ(program(in + " " + quoted(path("out.bmp")), "", ">&-"), 0) << said;
    EXPECT_EQ(bytesOf(path("out.bmp")), bytesOf(path("alone.bmp")));
}

// Memory and time follow the file's data, not what its header claims: a few hundred bytes
// claiming 16384 × 16384 pixels are refused for their data, within a limit that the picture
// they claim would never fit.
TEST_F(HostileFiles, PicturesClaimedByAFewBytesCostWhatTheBytesHold) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    for (const char* claim : {"claims-16384x16384-rgba16.tif", "claims-16384x16384-rgb8.tif"}) {
        EXPECT_EQ(
            program(quoted(fixture(claim)) + " " + quoted(path("out.png")), "ulimit -v 200000;"),
            1);
        EXPECT_EQ(said, "velmiro-convert: '" + fixture(claim) + "': not a valid picture\n");
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
    EXPECT_TRUE(leftIn(folder).empty());
}

// In every format, files that claim far more than they hold and files over the budget of what
// one file may cost: each is answered with its one line and exit 1, the same within an
// address-space limit that its claims would never fit, and with nothing of the libraries' own.
TEST_F(HostileFiles, BombsAndLimitsInEveryFormat) {
    const std::string ends = "the file ends before its picture does";
    const std::string invalid = "not a valid picture";
    auto picture = [](std::int64_t pixels) {
        return "too large: a picture of " + std::to_string(pixels) + " pixels, and one may have " +
               "268435456";
    };
    auto pictures = [](std::int64_t pixels) {
        return "too large: " + std::to_string(pixels) +
               " pixels in its pictures, and a file of its size may have 536870912";
    };
    testing::BmpBuilder bmp;
    bmp.width = bmp.height = 16384, bmp.bits = 8;
    bmp.palette = {0, 0xFFFFFF}, bmp.pixels = {0, 1};
    testing::BmpBuilder wide = bmp;
    wide.width = 1 << 15;
    const std::vector<std::uint8_t> jpeg = bytesOf(fixture("jfif-72x144-per-inch.jpg"));
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"claims-16384.bmp", bmp.build(), ends},
        {"claims-32768.bmp", wide.build(), picture(std::int64_t{1} << 29)},
        {"claims-16000.jpg", testing::withJpegSize(jpeg, 16000, 16000), invalid},
        {"claims-20000.jpg", testing::withJpegSize(jpeg, 20000, 20000), picture(400000000)},
        {"cap-16384x16384.png", bytesOf(fixture("cap-16384x16384.png")), invalid},
        {"cap-16384x16385.png", bytesOf(fixture("cap-16384x16385.png")), picture(268451840)},
        {"claims.tif", bytesOf(fixture("claims-16384x16384-rgb8.tif")), invalid},
        {"pages.tif", testing::claimingTiff(3, 16384, 16384), pictures(805306368)},
        {"frame-16384.gif", testing::claimingGif(16384, 16384, {{0, 0, 16384, 16384}}), invalid},
        {"frame-65535.gif", testing::claimingGif(16, 16, {{0, 0, 65535, 65535}}),
         picture(4294836225)},
        {"corners.gif",
         testing::claimingGif(4096, 4096,
                              {{0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}, {4095, 4095, 1, 1}, {0, 4095, 1, 1}, {4095, 0, 1, 1},
                               {0, 0, 1, 1}}),
         pictures(553648128)},
        {"claims.pgm", testing::bytesOfText("P5 16384 16384 255\n\x01"), ends},
        {"over.pgm", testing::bytesOfText("P5 16384 16385 255\n\x01"), picture(268451840)},
        {"grid-canvas.heic", bytesOf(fixture("heic-grid-canvas-65535.heic")), picture(4294836225)},
        {"tile.heic", bytesOf(fixture("heic-tile-claims-30000.heic")), picture(900000000)},
        {"grid.heic", bytesOf(fixture("heic-grid-of-16384.heic")),
         "too large: 4608 MiB to hold at once, and one file may take 2048 MiB"},
        {"two.heic", bytesOf(fixture("heic-two-of-16384.heic")), pictures(536875008)},
        {"frames.jxl", bytesOf(fixture("jxl-41-frames-of-4096.jxl")), pictures(553648128)},
        {"frames.webp", bytesOf(fixture("webp-3-frames-on-16383.webp")), pictures(805208067)},
    };
    for (const auto& c : cases) {
        std::ofstream(path(c.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        for (const char* limit : {"", "ulimit -v 1000000;"}) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
            // A sanitized or emulated program can't run under an address-space limit.
            if (*limit) continue;
#endif
            SCOPED_TRACE(std::string(c.name) + " " + limit);
            EXPECT_EQ(program(quoted(path(c.name)) + " " + quoted(path("out.tif")), limit), 1);
            EXPECT_EQ(said, "velmiro-convert: '" + path(c.name) + "': " + c.message + "\n");
            EXPECT_FALSE(fs::exists(path("out.tif")));
            fs::remove(path("out.tif"));
        }
    }
    EXPECT_TRUE(leftIn(folder).empty());
}

// A GIF whose one pixel is drawn on a screen of 2^28 is that pixel, in the memory of a pixel.
TEST_F(HostileFiles, AGifIsThePartOfItsScreenItsPicturesDraw) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    const std::string limit;  // a sanitized or emulated program can't run under one
#else
    const std::string limit = "ulimit -v 200000;";
#endif
    const auto gif = testing::claimingGif(16384, 16383, {{700, 9, 1, 1}});
    std::ofstream(path("screen.gif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
    ASSERT_EQ(program(quoted(path("screen.gif")) + " " + quoted(path("out.png")), limit), 0)
        << said;
    const auto decoded = testing::referenceDecode(bytesOf(path("out.png")));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->front().width, 1);
    EXPECT_EQ(decoded->front().height, 1);
}

// A TIFF's pages are found walking its directories once: reading 1,000 pages takes a few
// reads a page, where finding each page from the first took a million in all.
TEST_F(HostileFiles, ATiffsPagesAreWalkedOnce) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    constexpr int kPages = 1000;
    const auto tiff = testing::claimingTiff(kPages, 1, 1);
    std::ofstream(path("pages.tif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
    ASSERT_EQ(
        program("-n 0 -f pnm " + quoted(path("pages.tif")) + " -",
                // LeakSanitizer can't work under ptrace.
                "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -c -e trace=pread64 -o " +
                    quoted(path("reads")),
                ">/dev/null"),
        0)
        << said;
    std::ifstream summary(path("reads"));
    std::string line;
    long reads = -1;
    while (std::getline(summary, line))
        if (line.find("pread64") != std::string::npos) {
            std::istringstream fields(line);
            double percent = 0, seconds = 0, perCall = 0;
            fields >> percent >> seconds >> perCall >> reads;
        }
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads, 20L * kPages);
}

// Libraries that abort, hang or crash where an allocation fails inside them (libjxl, x265) are
// asked their memory first, and libjxl's own lines on a damaged file are not shown.
TEST_F(HostileFiles, LibrariesSayNothingAndNeverCrashForWantOfMemory) {
    std::vector<std::uint8_t> damaged = bytesOf(fixture("jxl-lossy-by-cjxl.jxl"));
    for (std::size_t i = 40; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    std::ofstream(path("damaged.jxl"), std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    EXPECT_EQ(program(quoted(path("damaged.jxl")) + " " + quoted(path("out.png"))), 1);
    EXPECT_EQ(said, "velmiro-convert: '" + path("damaged.jxl") + "': not a valid picture\n");
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    testing::writeSparseBmp(path("large.bmp"), 3000, 2000);
    for (const char* output : {"out.jxl", "out.heic", "out.avif"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(
            program(quoted(path("large.bmp")) + " " + quoted(path(output)), "ulimit -v 250000;"),
            1);
        EXPECT_EQ(said, "velmiro-convert: '" + path(output) + "': out of memory\n");
        EXPECT_FALSE(fs::exists(path(output)));
    }
    EXPECT_TRUE(leftIn(folder).empty());
}

// Pages of several sizes become frames on a canvas that holds each at its top left.
TEST_F(HostileFiles, PagesOfSeveralSizesBecomeFramesOnOneCanvas) {
    ASSERT_EQ(program("-n 0 --lossless " + quoted(fixture("pages-of-two-sizes.tif")) + " " +
                      quoted(path("out.webp"))),
              0)
        << said;
    const auto frames = testing::referenceDecode(bytesOf(path("out.webp")));
    const auto pages = testing::referenceDecode(bytesOf(fixture("pages-of-two-sizes.tif")));
    ASSERT_TRUE(frames && pages);
    ASSERT_EQ(frames->size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
        const auto& frame = (*frames)[f];
        const auto& page = (*pages)[f];
        EXPECT_EQ(frame.width, 20);
        EXPECT_EQ(frame.height, 16);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const std::uint8_t* got = frame.rgba.data() + 4 * std::size_t(y * frame.width + x);
                if (x < page.width && y < page.height) {
                    const std::uint8_t* want =
                        page.rgba.data() + 4 * std::size_t(y * page.width + x);
                    ASSERT_EQ(std::vector<std::uint8_t>(got, got + 4),
                              std::vector<std::uint8_t>(want, want + 4))
                        << "frame " << f << " at " << x << ", " << y;
                } else {
                    ASSERT_EQ(got[3], 0) << "frame " << f << " at " << x << ", " << y;
                }
            }
    }
}

// A process killed outright leaves no temporary file: the output is written unnamed until it
// is whole.
TEST_F(HostileFiles, AKilledConversionLeavesNothingBehind) {
    // 6000 × 4000 pixels of black that take no room on disk.
    testing::writeSparseBmp(path("large.bmp"), 6000, 4000);
    for (int wait : {20, 60, 150}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(VELMIRO_CONVERT_PATH, VELMIRO_CONVERT_PATH, path("large.bmp").c_str(),
                    path("out.png").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_TRUE(leftIn(folder).empty()) << "killed after " << wait << " ms";
        fs::remove(path("out.png"));
    }
}

TEST_F(HostileFiles, OptionsDoWhatTheySay) {
    writeBmp("in.bmp", 64, 48);
    const std::string in = quoted(path("in.bmp"));
    // --quality changes the output; 100 is a quality too.
    ASSERT_EQ(program("-q 10 " + in + " " + quoted(path("q10.jpg"))), 0) << said;
    ASSERT_EQ(program("--quality 95 " + in + " " + quoted(path("q95.jpg"))), 0) << said;
    ASSERT_EQ(program("--quality 100 " + in + " " + quoted(path("q100.jpg"))), 0) << said;
    EXPECT_LT(fs::file_size(path("q10.jpg")), fs::file_size(path("q95.jpg")));
    EXPECT_LT(fs::file_size(path("q95.jpg")), fs::file_size(path("q100.jpg")));

    // --files-from: the last name needs no newline; --null: a name may hold one.
    fs::copy_file(path("in.bmp"), path("a.bmp"));
    fs::copy_file(path("in.bmp"), path("line\nbreak.bmp"));
    std::ofstream(path("list"), std::ios::binary) << path("in.bmp") << "\n" << path("a.bmp");
    ASSERT_EQ(program("-o " + quoted(path("out")) + " --files-from " + quoted(path("list"))), 0)
        << said;
    EXPECT_TRUE(fs::exists(path("out/in.bmp")) && fs::exists(path("out/a.bmp")));
    std::ofstream(path("list0"), std::ios::binary)
        << path("line\nbreak.bmp") << '\0' << path("a.bmp") << '\0';
    fs::remove(path("out/a.bmp"));
    ASSERT_EQ(
        program("-o " + quoted(path("out")) + " --null --files-from " + quoted(path("list0"))), 0)
        << said;
    EXPECT_TRUE(fs::exists(path("out/line\nbreak.bmp")) && fs::exists(path("out/a.bmp")));

    // --no-clobber looks at no input where the output exists, a damaged one neither.
    std::ofstream(path("bad.bmp")) << "not a picture";
    std::ofstream(path("kept.bmp")) << "keep";
    EXPECT_EQ(program("--no-clobber " + quoted(path("bad.bmp")) + " " + quoted(path("kept.bmp"))),
              1);
    EXPECT_EQ(said, "velmiro-convert: '" + path("kept.bmp") + "' exists; not overwritten\n");
    EXPECT_EQ(bytesOf(path("kept.bmp")), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
}

// An output that appears while --no-clobber's save is under way is left alone: the save's
// rename doesn't replace it.
TEST_F(HostileFiles, NoClobberKeepsAFileThatAppearsDuringTheSave) {
    writeBmp("in.bmp", 400, 300);
    ASSERT_EQ(::mkfifo(path("fifo.bmp").c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execl(VELMIRO_CONVERT_PATH, VELMIRO_CONVERT_PATH, "--no-clobber",
                path("fifo.bmp").c_str(), path("out.bmp").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The program looks for the output before it reads, then reads the FIFO whole before it
    // writes. A first part larger than a pipe holds returns only once the program is reading:
    // the output appears after its look and before its save.
    const std::vector<std::uint8_t> bytes = bytesOf(path("in.bmp"));
    const std::size_t firstPart = 256 * 1024;
    ASSERT_GT(bytes.size(), firstPart);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);  // an early exit fails, not kills
    const int fifo = ::open(path("fifo.bmp").c_str(), O_WRONLY);
    EXPECT_EQ(::write(fifo, bytes.data(), firstPart), ssize_t(firstPart));
    std::ofstream(path("out.bmp")) << "appeared";
    const std::size_t rest = bytes.size() - firstPart;
    EXPECT_EQ(::write(fifo, bytes.data() + firstPart, rest), ssize_t(rest));
    ::close(fifo);
    std::signal(SIGPIPE, previous);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<std::uint8_t> text = bytesOf(path("stderr"));
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "velmiro-convert: '" + path("out.bmp") + "' exists; not overwritten\n");
    const std::vector<std::uint8_t> kept = bytesOf(path("out.bmp"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "appeared");
    EXPECT_TRUE(leftIn(folder).empty());
}

// A replaced file keeps its set-user, set-group and sticky bits, as it keeps its other mode
// bits.
TEST_F(HostileFiles, AReplacedFileKeepsItsSpecialModeBits) {
    writeBmp("in.bmp", 8, 8);
    std::ofstream(path("out.bmp")) << "old";
    fs::permissions(path("out.bmp"), fs::perms(06755) | fs::perms::sticky_bit);
    const auto before = fs::status(path("out.bmp")).permissions();
    ASSERT_EQ(program(quoted(path("in.bmp")) + " " + quoted(path("out.bmp"))), 0) << said;
    EXPECT_EQ(fs::status(path("out.bmp")).permissions(), before);
    EXPECT_NE(bytesOf(path("out.bmp")).size(), 3u);
}

// Files converted at once report in the order of the command line, also where the first
// fails only at its end (its last rows damaged) and the second at once.
TEST_F(HostileFiles, MessagesKeepTheCommandLinesOrderWhenAFileFailsLate) {
    std::mt19937 random(12);
    testing::Pages pages;
    PictureFormat format;
    format.width = 1500;
    format.height = 1000;
    pages.formats = {format};
    pages.rows = {testing::randomRows(format, random)};
    std::vector<std::uint8_t> png = testing::encodePages(FileFormat::Png, pages);
    for (std::size_t i = png.size() - 2000; i < png.size() - 1000; ++i) png[i] ^= 0x55;
    std::ofstream(path("late.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::ofstream(path("bad.bmp")) << "not a picture";
    EXPECT_EQ(program("-j 2 -o " + quoted(path("out")) + " " + quoted(path("late.png")) + " " +
                      quoted(path("bad.bmp"))),
              1);
    EXPECT_EQ(said, "velmiro-convert: '" + path("late.png") + "': not a valid picture\n" +
                        "velmiro-convert: '" + path("bad.bmp") + "': not a valid picture\n");
    EXPECT_TRUE(leftIn(folder / "out").empty());
}

// Memory that runs out while the output is made is said of the output.
TEST_F(HostileFiles, RunningOutOfMemoryWhileWritingNamesTheOutput) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    testing::writeSparseBmp(path("large.bmp"), 3000, 2000);
    EXPECT_EQ(
        program(quoted(path("large.bmp")) + " " + quoted(path("out.webp")), "ulimit -v 60000;"), 1);
    EXPECT_EQ(said, "velmiro-convert: '" + path("out.webp") + "': out of memory\n");
    EXPECT_FALSE(fs::exists(path("out.webp")));
    EXPECT_TRUE(leftIn(folder).empty());
}

}  // namespace
}  // namespace velmiro
