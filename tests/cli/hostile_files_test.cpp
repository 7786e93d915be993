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
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/little_endian.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "support/format_files.h"
#include "support/picture_generators.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostileFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("velmiro-hostile-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string& name) const { return (folder / name).string(); }
    static std::string fixture(const std::string& name) {
        return std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name;
    }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    // Runs the program by the shell: `before` comes first (a limit, a variable), `after` the
    // arguments (redirections). Returns the exit status; what it said is in `said`.
    int program(const std::string& arguments, const std::string& before = "",
                const std::string& after = "") {
        const std::string command = before + " " + quoted(VELMIRO_CONVERT_PATH) + " " + arguments +
                                    " 2>" + quoted(path("stderr")) + " " + after;
        const int status = std::system(("bash -c " + quoted(command)).c_str());
        const std::vector<std::uint8_t> text = bytesOf(path("stderr"));
        said.assign(text.begin(), text.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The files in `where` the test didn't put there: what a run left behind.
    std::vector<std::string> leftIn(const fs::path& where) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().filename().string().rfind(".velmiro-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    void writeBmp(const std::string& name, int width, int height) {
        std::mt19937 random(width ^ height);
        writeBmpFile(testing::randomPicture(width, height, 24, random), path(name));
    }

    fs::path folder;
    std::string said;
};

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
            const RasterFormat& format = back.formats.front();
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

// The temporary folder a TIFF is made in is named when it fails, not the output.
TEST_F(HostileFiles, ATemporaryFolderAtFaultIsNamed) {
    writeBmp("in.bmp", 300, 200);
    EXPECT_EQ(
        program(quoted(path("in.bmp")) + " " + quoted(path("out.tiff")), "TMPDIR=/nonexistent"), 1);
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + path("out.tiff") +
                        "': the temporary folder '/nonexistent': No such file or directory\n");
    EXPECT_FALSE(fs::exists(path("out.tiff")));
    EXPECT_TRUE(leftIn(folder).empty());
}

// Past a file-size limit the write fails with EFBIG, said and cleaned up, in the output
// itself and in the temporary file a TIFF is made in.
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
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + path("out.tiff") +
                        "': the temporary folder '" + path("") + "': File too large\n");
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
    std::vector<std::uint8_t> headers = encodeBmp(Picture(1, 1, 24));
    headers.resize(54);
    storeLittleEndian(headers.data() + 18, 4, 6000);
    storeLittleEndian(headers.data() + 22, 4, 4000);
    std::ofstream(path("large.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(headers.data()), std::streamsize(headers.size()));
    fs::resize_file(path("large.bmp"), 54 + std::uintmax_t{6000} * 4000 * 3);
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

}  // namespace
}  // namespace velmiro
