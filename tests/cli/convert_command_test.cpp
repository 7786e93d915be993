// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/little_endian.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "convert/other_rows.h"
#include "convert/red_cyan.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"
#include "formats/registry/registry.h"
#include "pipeline/streamed_conversion.h"
#include "support/format_files.h"
#include "support/picture_generators.h"
#include "support/sparse_bmp.h"

namespace velmiro::cli {
namespace {

namespace fs = std::filesystem;

// Each test works in a fresh folder named by process id and test name, holding a 24-bit and an
// 8-bit random picture, a file that is no picture, and an empty out/ folder.
class ConvertCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("velmiro-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left at this path is removed before the folders are made, so a test starts from
        // an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        // A fixed seed gives the same pictures on every run, so failures can be repeated.
        std::mt19937 random(3);
        // A 31 × 9 picture at 24 bits; the palette picture below is 17 × 5 at 8 bits.
        good = testing::randomPicture(31, 9, 24, random);
        palette = testing::randomPicture(17, 5, 8, random);
        writeBmpFile(good, path("good.bmp"));
        writeBmpFile(palette, path("palette.bmp"));
        std::ofstream(path("bad.bmp")) << "not a bitmap at all";
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Runs the command; `in` and `out` name files standing for standard input and output.
    int run(std::vector<std::string> arguments, const std::string& in = "",
            const std::string& out = "") {
        // Every "{dir}" in every argument becomes the test folder; the search repeats, so several
        // in one argument are all replaced, and 5 is the placeholder's length.
        for (std::string& a : arguments)
            for (std::size_t at; (at = a.find("{dir}")) != std::string::npos;)
                a.replace(at, 5, folder.string());
        // With no input file named, standard input is /dev/null, so a read from it ends at once.
        const int input = in.empty() ? ::open("/dev/null", O_RDONLY) : ::open(in.c_str(), O_RDONLY);
        // Standard output defaults to the folder's "stdout" file, truncated on each run, so
        // stdoutText sees only the last run's output.
        const int output = ::open(out.empty() ? path("stdout").c_str() : out.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Messages are cleared so each check sees only this run's.
        messages.str("");
        // The last field is false here; ShowsProgressOnlyOnATerminal passes true to get progress
        // lines.
        const int code = runConvertCommand(arguments, {input, output, messages, false});
        ::close(input);
        ::close(output);
        return code;
    }
    // The expected result: convertPicture applied `times` times in turn; with times 0 the picture
    // comes back unchanged.
    static Picture converted(Picture picture, Method method, int t, int times = 1) {
        for (int i = 0; i < times; ++i) convertPicture(picture, method, t);
        return picture;
    }
    // Reads back what the last run wrote to standard output.
    std::string stdoutText() const {
        std::ifstream in(path("stdout"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path folder;
    Picture good;
    Picture palette;
    std::ostringstream messages;
};

// Code 2 marks a usage error and is followed by the try-help line; code 1 marks a file that
// failed, with no usage line.
TEST_F(ConvertCommand, ReportsBadInvocationsAndFailedFiles) {
    const std::string usage = kTryHelp;
    // clang-format off
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string messages;
    } cases[] = {
        {{}, 2, "velmiro-convert: missing INPUT or OUTPUT\n" + usage},
        {{"{dir}/good.bmp"}, 2, "velmiro-convert: missing INPUT or OUTPUT\n" + usage},
        {{"a", "b", "c"}, 2, "velmiro-convert: too many operands; use -o FOLDER for many files\n" + usage},
        {{"-z", "a", "b"}, 2, "velmiro-convert: unknown option: -z\n" + usage},
        {{"--percent"}, 2, "velmiro-convert: --percent needs a value\n" + usage},
        {{"-m", "9", "a", "b"}, 2, "velmiro-convert: unknown method: 9\n" + usage},
        {{"-m", "6", "a", "b"}, 2, "velmiro-convert: unknown method: 6\n" + usage},
        {{"-o", "{dir}/out", "{dir}/good.bmp", "{dir}/out/../good.bmp"}, 2,
         "velmiro-convert: '{dir}/good.bmp' and '{dir}/out/../good.bmp' would both be written to the same file in '{dir}/out'\n" + usage},
        // Names that differ only in the extension --format replaces; the second never read.
        {{"-f", "png", "-o", "{dir}/out", "{dir}/good.bmp", "{dir}/good.jpg"}, 2,
         "velmiro-convert: '{dir}/good.bmp' and '{dir}/good.jpg' would both be written to the same file in '{dir}/out'\n" + usage},
        {{"-p", "abc", "a", "b"}, 2, "velmiro-convert: 'abc' is not an integer\n" + usage},
        {{"-p", "", "a", "b"}, 2, "velmiro-convert: '' is not an integer\n" + usage},
        // Decimal, as GNU tools read numbers; the window's "$40" and "0x10" are its own.
        {{"-p", "$64", "a", "b"}, 2, "velmiro-convert: '$64' is not an integer\n" + usage},
        {{"-p", "0x10", "a", "b"}, 2, "velmiro-convert: '0x10' is not an integer\n" + usage},
        {{"-q", " 5", "a", "b"}, 2, "velmiro-convert: ' 5' is not an integer\n" + usage},
        {{"-n", "-1", "a", "b"}, 2, "velmiro-convert: --times must be 0 or more\n" + usage},
        {{"-j", "-1", "-o", "{dir}/out", "a"}, 2, "velmiro-convert: --jobs must be 0 or more\n" + usage},
        {{"--depth", "16", "a", "b"}, 2, "velmiro-convert: --depth takes 24, 32 or 36, not 16\n" + usage},
        {{"--help=yes"}, 2, "velmiro-convert: --help takes no value\n" + usage},
        {{"-o", "{dir}/out"}, 2, "velmiro-convert: no INPUT given\n" + usage},
        {{"-o", "{dir}/out", "-"}, 2, "velmiro-convert: \"-\" can't be an input in folder mode\n" + usage},
        {{"{dir}/missing.bmp", "{dir}/x.bmp"}, 1,
         "velmiro-convert: cannot open '{dir}/missing.bmp': No such file or directory\n"},
        {{"{dir}/bad.bmp", "{dir}/x.bmp"}, 1, "velmiro-convert: '{dir}/bad.bmp': not a valid picture\n"},
        {{"{dir}/good.bmp", "{dir}/none/x.bmp"}, 1,
         "velmiro-convert: cannot create '{dir}/none/x.bmp': No such file or directory\n"},
        {{"-o", "{dir}", "{dir}/good.bmp"}, 1, "velmiro-convert: '{dir}/good.bmp': not converted onto itself\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Placeholders in the expected message are replaced as run replaces them in the arguments.
        std::string expected = c.messages;
        for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;)
            expected.replace(at, 5, folder.string());
        // The expected message is printed on failure, to show which case it was.
        EXPECT_EQ(run(c.arguments), c.code) << expected;
        EXPECT_EQ(messages.str(), expected);
    }
    // After every case: no output was made for the failed files, out/ is still empty, and good.bmp
    // still has its encoded size.
    EXPECT_FALSE(fs::exists(path("x.bmp"))) << "no partial output";
    EXPECT_TRUE(fs::is_empty(folder / "out")) << "nothing written before a refusal";
    EXPECT_EQ(fs::file_size(path("good.bmp")), encodeBmp(good).size()) << "input untouched";
}

// Help, version and the format list go to standard output, with no messages.
TEST_F(ConvertCommand, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(run({"-h"}), 0);
    EXPECT_EQ(stdoutText(), kUsage);
    EXPECT_EQ(messages.str(), "");
    // A full standard output is a write error, as GNU tools say it.
    EXPECT_EQ(run({"--help"}, "", "/dev/full"), 1);
    // Writing to /dev/full fails with ENOSPC, so the help text that cannot be written makes exit
    // code 1 and this message.
    EXPECT_EQ(messages.str(), "velmiro-convert: write error: No space left on device\n");
    EXPECT_EQ(run({"--version"}), 0);
    // As GNU tools give it: name and version, copyright, licence, warranty.
    const std::string version = stdoutText();
    // The first line of the version text: program name, package name and version.
    EXPECT_EQ(version.substr(0, version.find('\n')),
              std::string("velmiro-convert (Velmiro) ") + VELMIRO_VERSION);
    EXPECT_NE(version.find("\nCopyright (C) 2026 "), std::string::npos);
    EXPECT_NE(version.find("\nLicense MIT"), std::string::npos);
    EXPECT_NE(version.find("There is NO WARRANTY"), std::string::npos);
    // --list-formats: a line a format, its extensions, and what this installation does with it.
    EXPECT_EQ(run({"--list-formats"}), 0);
    const std::string formats = stdoutText();
    // Thirteen newlines in the format list, one for each line it prints.
    EXPECT_EQ(std::count(formats.begin(), formats.end(), '\n'), 13) << formats;
    // rfind at position 0 returns 0 only when the list begins with the bmp line.
    EXPECT_EQ(formats.rfind("bmp   .bmp          read and written\n", 0), 0u) << formats;
    EXPECT_NE(formats.find("\nppm   .ppm .pnm     read and written, many pictures a file\n"),
              std::string::npos);
    // The jpeg line depends on whether the build has the embedded codecs.
    EXPECT_NE(formats.find(VELMIRO_EMBEDDED_FORMATS_BUILT
                               ? "\njpeg  .jpg .jpeg    read and written\n"
                               : "\njpeg  .jpg .jpeg    left out of this build\n"),
              std::string::npos)
        << formats;
    EXPECT_EQ(messages.str(), "");
}

// Options may stand among the operands, as GNU tools take them.
TEST_F(ConvertCommand, OptionsMayFollowTheOperands) {
    // Options before, between and after the operands all count: -m 3 is the green method and -p 20
    // the percentage.
    ASSERT_EQ(run({path("good.bmp"), "-m", "3", path("after.bmp"), "-p", "20"}), 0)
        << messages.str();
    EXPECT_EQ(readBmpFile(path("after.bmp")), converted(good, Method::Green, 20));
}

TEST_F(ConvertCommand, RefusesToWriteAPictureToATerminal) {
    // A pseudo-terminal master stands for a terminal as standard output; grantpt readies it for
    // use.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    // Standard output by its name too.
    for (const std::string& output : {std::string("-"), "/dev/fd/" + std::to_string(terminal)}) {
        messages.str("");
        // Both "-" and the terminal's /dev/fd name are refused with exit code 1 and the same
        // message.
        EXPECT_EQ(runConvertCommand({path("good.bmp"), output}, {0, terminal, messages, false}), 1);
        EXPECT_EQ(messages.str(),
                  "velmiro-convert: standard output is a terminal; a picture is written to a file "
                  "or a pipe\n");
    }
    ::close(terminal);
}

// Each case's options, run on good.bmp, must give what the core conversion gives: -p32 takes its
// value attached, --tim is a shortened --times, 150 is limited to 100 and -5 to 0, and -n 0 leaves
// the picture as it was.
TEST_F(ConvertCommand, ConvertsLikeTheCore) {
    const struct {
        std::vector<std::string> options;
        Picture expected;
    } cases[] = {
        {{}, converted(good, Method::TwoColourAverage, 50)},
        {{"-m", "0", "-p", "33"}, converted(good, Method::Average, 33)},
        {{"--method=max", "-p32"}, converted(good, Method::Maximum, 32)},
        {{"-m2", "--percent=33", "--tim", "2"}, converted(good, Method::Minimum, 33, 2)},
        {{"-m", "min", "-p", "150"}, converted(good, Method::Minimum, 100)},
        {{"-m", "green", "-p", "-5"}, converted(good, Method::Green, 0)},
        {{"-m", "two-colour-green", "-n", "3"}, converted(good, Method::TwoColourGreen, 50, 3)},
        {{"-m", "two-colour-average", "-n", "0"}, good},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {path("good.bmp"), path("result.bmp")});
        // The messages are printed if the run fails.
        ASSERT_EQ(run(arguments), 0) << messages.str();
        // The number of options tells which case failed.
        EXPECT_EQ(readBmpFile(path("result.bmp")), c.expected) << c.options.size();
    }
}

TEST_F(ConvertCommand, KeepsTheInputsFormatUnlessADepthIsGiven) {
    // An 8-bit palette file stays 8-bit when no depth is asked for; only its colours change.
    ASSERT_EQ(run({"-m", "1", path("palette.bmp"), path("same.bmp")}), 0);
    const Picture same = readBmpFile(path("same.bmp"));
    EXPECT_EQ(same, converted(palette, Method::Maximum, 50));
    EXPECT_EQ(same.bitsPerPixel(), 8);

    // With --depth 24 or 32 the output takes that depth and keeps the resolution, and each pixel
    // is the converted colour of the input pixel.
    for (int depth : {24, 32}) {
        ASSERT_EQ(run({"-m", "1", "--depth", std::to_string(depth), path("palette.bmp"),
                       path("deep.bmp")}),
                  0);
        const Picture deep = readBmpFile(path("deep.bmp"));
        EXPECT_EQ(deep.bitsPerPixel(), depth);
        EXPECT_EQ(deep.resolution(), palette.resolution());
        for (int y = 0; y < palette.height(); ++y)
            for (int x = 0; x < palette.width(); ++x)
                ASSERT_EQ(deep.pixel(x, y),
                          convertColour(palette.pixel(x, y), Method::Maximum, 50));
    }
}

// Whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the bytes as they are, in binary mode.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Pictures in other formats convert exactly as the window converts the same colours, with
// opacity kept, and 16-bit samples by the same rule at 16 bits.
TEST_F(ConvertCommand, OtherFormatsConvertTheSameColours) {
    // PNG stands for the codec libraries: without it this build has no other format to test.
    if (!isBuiltIn(FileFormat::Png)) GTEST_SKIP() << "a build with BMP alone";
    std::mt19937 random(12);
    const struct {
        FileFormat file;
        int bits;
    } cases[] = {{FileFormat::Png, 32},
                 {FileFormat::Png, 64},
                 {FileFormat::Tiff, 24},
                 {FileFormat::Webp, 32},
                 {FileFormat::Png, 4}};
    for (const auto& c : cases) {
        PictureFormat format;
        format.width = 21;
        format.height = 6;
        format.bitsPerPixel = c.bits;
        // 32- and 64-bit cases carry opacity (c.bits % 32 == 0); the 24-bit and 4-bit ones don't.
        format.hasAlpha = c.bits % 32 == 0;
        if (c.bits == 32) format.masks = kAlphaMasks32;
        // Only pictures of 8 bits or fewer get a palette: 16 random 24-bit colours, the loop
        // ending at once otherwise.
        for (int i = 0; c.bits <= 8 && i < 16; ++i) format.palette.push_back(random() & 0xFFFFFF);
        // One picture: its format and its random rows.
        testing::Pages pages{{format}, {testing::randomRows(format, random)}, {}, {}};
        const std::string name = "in." + std::string(extensionOf(c.file));
        writeBytes(path(name), testing::encodePages(c.file, pages, testing::lossless()));
        // -m 4 is the two-colour average method the expected colours use; --lossless keeps the
        // written colours exact.
        ASSERT_EQ(run({"-m", "4", "-p", "37", "--lossless", path(name), path("out" + name)}), 0)
            << messages.str();
        const testing::Pages back = testing::decodePages(fileBytes(path("out" + name)));
        ASSERT_EQ(back.formats.size(), 1u);
        // asWideColour gives four 16-bit samples a pixel, eight bytes: index 0 blue, 1 green, 2
        // red, 3 opacity, as the checks below read them.
        const std::vector<std::uint8_t> in = testing::asWideColour(format, pages.rows[0]),
                                        out = testing::asWideColour(back.formats[0], back.rows[0]);
        for (std::size_t at = 0; at < in.size(); at += 8) {
            std::uint16_t pixel[4], result[4];
            std::memcpy(pixel, in.data() + at, 8);
            std::memcpy(result, out.data() + at, 8);
            const bool wide = c.bits == 64;
            // Below 64 bits a sample is its 8-bit level times 257 (255 × 257 = 65535), so dividing
            // by 257 gives the level back; 64-bit samples are compared at full width.
            auto level = [&](std::uint16_t v) { return wide ? v : std::uint16_t(v / 257); };
            const WideColour expected = convertWideColour(
                {level(pixel[2]), level(pixel[1]), level(pixel[0])}, Method::TwoColourAverage, 37);
            ASSERT_EQ(level(result[2]), expected.red) << c.bits << " at " << at;
            ASSERT_EQ(level(result[1]), expected.green) << c.bits << " at " << at;
            ASSERT_EQ(level(result[0]), expected.blue) << c.bits << " at " << at;
            // Opacity is compared unscaled, so it must come back unchanged.
            ASSERT_EQ(result[3], pixel[3]) << c.bits << " opacity at " << at;
        }
    }
}

// The output's format is the one its name or --format asks for; never one under another's
// name.
// --depth 32 keeps opacity and writes the header that holds it; a 64-bit file's too.
TEST_F(ConvertCommand, ADepthOf32KeepsOpacity) {
    std::mt19937 random(21);
    // A random 32-bit picture with an alpha mask, written to a BMP file and copied unconverted (-n
    // 0).
    const ChannelMasks alpha = kAlphaMasks32;
    const Picture withAlpha = testing::randomPicture(9, 4, 32, random, alpha);
    writeBmpFile(withAlpha, path("alpha.bmp"));
    ASSERT_EQ(run({"-n", "0", "--depth", "32", path("alpha.bmp"), path("out.bmp")}), 0)
        << messages.str();
    const std::vector<std::uint8_t> bytes = fileBytes(path("out.bmp"));
    // Offset 14 of a BMP file holds the size of the info header; 108 is the size of the header
    // that has an alpha mask.
    EXPECT_EQ(loadLittleEndian(bytes.data() + 14, 4), 108u) << "the header with an alpha mask";
    // With no conversion the 32-bit output must read back as the same picture, opacity included.
    EXPECT_EQ(readBmpFile(path("out.bmp")), withAlpha);
    ASSERT_EQ(run({"-n", "0", "--depth", "24", path("alpha.bmp"), path("out24.bmp")}), 0);
    // --depth 24 writes a 24-bit file from the same input.
    EXPECT_EQ(readBmpFile(path("out24.bmp")).bitsPerPixel(), 24);
}

TEST_F(ConvertCommand, HabitsOfTheCommandLine) {
    // An empty input is refused, and nothing is written.
    std::ofstream(path("empty.bmp")).flush();
    // A zero-byte input fails with exit code 1 and no output file.
    EXPECT_EQ(run({path("empty.bmp"), path("from-empty.bmp")}), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("empty.bmp") + "': the file is empty\n");
    EXPECT_FALSE(fs::exists(path("from-empty.bmp")));

    // A percentage beyond 0..100 is limited, and said so once; --quiet says errors alone.
    ASSERT_EQ(run({"-p", "150", path("good.bmp"), path("limited.bmp")}), 0);
    // The limit is reported once, and the run still succeeds, with the output converted at 100.
    EXPECT_EQ(messages.str(), "velmiro-convert: the percentage 150 is limited to 100\n");
    EXPECT_EQ(readBmpFile(path("limited.bmp")), converted(good, Method::TwoColourAverage, 100));
    ASSERT_EQ(run({"--quiet", "-p", "150", path("good.bmp"), path("limited.bmp")}), 0);
    EXPECT_EQ(messages.str(), "");

    // --verbose: a line a file converted, in the order of the command line.
    ASSERT_EQ(
        run({"-v", "-o", path("out"), path("good.bmp"), path("bad.bmp"), path("palette.bmp")}), 1);
    // One line for each file in command-line order: the converted ones with format and a time of
    // two decimals, and the bad one's error between them; the run exits 1 for the bad file.
    const std::regex told("velmiro-convert: '" + path("good.bmp") + "' -> '" +
                          path("out/good.bmp") +
                          "' \\(bmp, [0-9]+\\.[0-9]{2} s\\)\n"
                          "velmiro-convert: '" +
                          path("bad.bmp") +
                          "': not a valid picture\n"
                          "velmiro-convert: '" +
                          path("palette.bmp") + "' -> '" + path("out/palette.bmp") +
                          "' \\(bmp, [0-9]+\\.[0-9]{2} s\\)\n");
    EXPECT_TRUE(std::regex_match(messages.str(), told)) << messages.str();
    // Of --verbose and --quiet, the last wins.
    ASSERT_EQ(run({"-v", "--quiet", "-p", "150", path("good.bmp"), path("limited.bmp")}), 0);
    EXPECT_EQ(messages.str(), "");
    // -v given last brings back both the limit message and the file's line.
    ASSERT_EQ(run({"--quiet", "-v", "-p", "150", path("good.bmp"), path("limited.bmp")}), 0);
    EXPECT_TRUE(std::regex_match(
        messages.str(), std::regex("velmiro-convert: the percentage 150 is limited to 100\n"
                                   "velmiro-convert: '.*good.bmp' -> '.*limited.bmp' \\(bmp, "
                                   "[0-9.]+ s\\)\n")))
        << messages.str();
    // out/ is emptied before the --no-clobber checks.
    fs::remove_all(folder / "out");
    fs::create_directories(folder / "out");

    // --no-clobber leaves what exists alone, goes on with the rest and fails at the end.
    std::ofstream(path("out/good.bmp")) << "keep";
    // The existing out/good.bmp makes the run fail with 1, yet palette.bmp is still converted.
    EXPECT_EQ(run({"--no-clobber", "-o", path("out"), path("good.bmp"), path("palette.bmp")}), 1);
    EXPECT_EQ(messages.str(),
              "velmiro-convert: '" + path("out/good.bmp") + "' exists; not overwritten\n");
    // Nothing reaches standard output.
    EXPECT_EQ(stdoutText(), "");
    std::ifstream kept(path("out/good.bmp"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(readBmpFile(path("out/palette.bmp")),
              converted(palette, Method::TwoColourAverage, 50));
    // In single-file mode too an existing output (limited.bmp, written above) fails the run.
    EXPECT_EQ(run({"--no-clobber", path("good.bmp"), path("limited.bmp")}), 1);

    // --files-from names inputs one a line, or NUL-separated; "-" reads them from standard input.
    fs::remove_all(folder / "out");
    fs::create_directories(folder / "out");
    // A list with an empty line between the names; the empty line names no file, since the run
    // still succeeds.
    std::ofstream(path("list")) << path("good.bmp") << "\n\n" << path("palette.bmp") << "\n";
    ASSERT_EQ(run({"-o", path("out"), "--files-from", path("list")}), 0) << messages.str();
    EXPECT_TRUE(fs::exists(path("out/good.bmp")) && fs::exists(path("out/palette.bmp")));
    fs::remove_all(folder / "out");
    fs::create_directories(folder / "out");
    // A NUL-terminated list given as standard input names palette.bmp alone, so good.bmp must not
    // appear.
    std::ofstream(path("list0"), std::ios::binary) << path("palette.bmp") << '\0';
    ASSERT_EQ(run({"-o", path("out"), "--null", "--files-from=-"}, path("list0")), 0)
        << messages.str();
    EXPECT_TRUE(fs::exists(path("out/palette.bmp")));
    EXPECT_FALSE(fs::exists(path("out/good.bmp")));
    // A list together with an operand is a usage error (2); a list file that cannot be opened is a
    // failure (1).
    EXPECT_EQ(run({"--files-from", path("list"), path("a.bmp")}), 2);
    EXPECT_EQ(run({"-o", path("out"), "--files-from", path("missing")}), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: cannot open '" + path("missing") +
                                  "': No such file or directory\n");
}

// Each case runs in an emptied out/ folder: the extension chooses the format whatever its case,
// --format overrides the extension, folder mode names the output after the input with the new
// format's extension, and an unknown extension, none at all or an unknown --format is a usage
// error.
TEST_F(ConvertCommand, WritesTheFormatTheOutputAsksFor) {
    if (!isBuiltIn(FileFormat::Png)) GTEST_SKIP() << "a build with BMP alone";
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::optional<FileFormat> written;  // in out/
        std::string file;
    } cases[] = {
        {{"{dir}/good.bmp", "{dir}/out/a.png"}, 0, FileFormat::Png, "a.png"},
        {{"{dir}/good.bmp", "{dir}/out/a.JPG"}, 0, FileFormat::Jpeg, "a.JPG"},
        {{"{dir}/good.bmp", "{dir}/out/a.tiff"}, 0, FileFormat::Tiff, "a.tiff"},
        {{"{dir}/good.bmp", "{dir}/out/a.webp"}, 0, FileFormat::Webp, "a.webp"},
        {{"--format", "png", "{dir}/good.bmp", "{dir}/out/a.pic"}, 0, FileFormat::Png, "a.pic"},
        {{"-f", "BMP", "{dir}/good.bmp", "{dir}/out/a.png"}, 0, FileFormat::Bmp, "a.png"},
        {{"-f", "webp", "-o", "{dir}/out", "{dir}/good.bmp"}, 0, FileFormat::Webp, "good.webp"},
        {{"-o", "{dir}/out", "{dir}/out/a.png"}, 1, std::nullopt, ""},  // onto itself
        {{"{dir}/good.bmp", "{dir}/out/a.pic"}, 2, std::nullopt, "a.pic"},
        {{"{dir}/good.bmp", "{dir}/out/a"}, 2, std::nullopt, "a"},
        {{"-f", "psd", "{dir}/good.bmp", "{dir}/out/a.png"}, 2, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder / "out");
        fs::create_directories(folder / "out");
        // Cases whose last argument is out/a.png first create it, so the onto-itself case has a
        // picture to read.
        if (c.arguments.back() == "{dir}/out/a.png") {
            ASSERT_EQ(run({path("good.bmp"), path("out/a.png")}), 0);
        }
        EXPECT_EQ(run(c.arguments), c.code) << c.arguments.back() << ": " << messages.str();
        if (c.written) {
            FileFormat format{};
            // decodePages reports the format it found in the bytes, which must be the one asked
            // for.
            testing::decodePages(fileBytes(path("out/" + c.file)), &format);
            EXPECT_EQ(format, *c.written) << c.file;
        } else if (!c.file.empty()) {
            EXPECT_FALSE(fs::exists(path("out/" + c.file))) << c.file;
        }
    }
    // Standard output gets the input's format.
    ASSERT_EQ(run({path("good.bmp"), path("a.png")}), 0);
    ASSERT_EQ(run({path("a.png"), "-"}), 0);
    FileFormat format{};
    testing::decodePages(fileBytes(path("stdout")), &format);
    EXPECT_EQ(format, FileFormat::Png);
}

// A build without the codec libraries says so for every other format.
TEST_F(ConvertCommand, ABuildWithBmpAloneSaysSo) {
    // Only a build without the codec libraries runs this test.
    if (isBuiltIn(FileFormat::Png)) GTEST_SKIP() << "a build with every format";
    EXPECT_EQ(run({path("good.bmp"), path("a.png")}), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("a.png") +
                                  "': this build reads and writes BMP and PNM files only\n");
    EXPECT_FALSE(fs::exists(path("a.png")));
    // A PNG input is refused as well as a PNG output, with the same reason.
    EXPECT_EQ(run({std::string(VELMIRO_FIXTURES) + "/xhdn0g08.png", path("b.bmp")}), 1);
    EXPECT_NE(messages.str().find("BMP and PNM files only"), std::string::npos);
}

TEST_F(ConvertCommand, CorruptFilesAreRefusedWithNoOutput) {
    if (!isBuiltIn(FileFormat::Png)) GTEST_SKIP() << "a build with BMP alone";
    // Two corrupt PNG fixtures: each fails with 1, a message naming the file, and no out.png.
    for (const char* name : {"xcsn0g01.png", "xhdn0g08.png"}) {
        EXPECT_EQ(run({std::string(VELMIRO_FIXTURES) + "/" + name, path("out.png")}), 1) << name;
        EXPECT_NE(messages.str().find(name), std::string::npos) << messages.str();
        EXPECT_FALSE(fs::exists(path("out.png"))) << name;
    }
}

TEST_F(ConvertCommand, ManyPicturesGoOnlyWhereTheyCanBeHeld) {
    if (!isBuiltIn(FileFormat::Png)) GTEST_SKIP() << "a build with BMP alone";
    std::mt19937 random(13);
    PictureFormat format;
    format.width = 5;
    format.height = 4;
    testing::Pages pages;
    // Two 5 × 4 pictures in one TIFF file.
    for (int i = 0; i < 2; ++i) {
        pages.formats.push_back(format);
        pages.rows.push_back(testing::randomRows(format, random));
    }
    writeBytes(path("pages.tif"), testing::encodePages(FileFormat::Tiff, pages));
    // A PNG output holds one picture, so the two-picture input is refused before anything is
    // written.
    EXPECT_EQ(run({path("pages.tif"), path("one.png")}), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("pages.tif") +
                                  "': holds 2 pictures, and a png file holds one; write them to a "
                                  "TIFF or WebP file\n");
    EXPECT_FALSE(fs::exists(path("one.png")));
    // A TIFF output holds both pictures.
    ASSERT_EQ(run({path("pages.tif"), path("both.tif")}), 0) << messages.str();
    EXPECT_EQ(testing::decodePages(fileBytes(path("both.tif"))).formats.size(), 2u);
}

// Files whose rows are converted a band at a time, and the ones read whole, give the bytes
// that converting the whole picture and saving it gives, to a file, to a pipe and over a file
// that has to be written in place.
TEST_F(ConvertCommand, EveryFormatGivesTheBytesOfTheWholePictureConverted) {
    // Each case is encoded as a BMP file and run with two sets of options, into a named file, into
    // standard output, and into a file with a second name.
    std::mt19937 random(11);
    const struct {
        const char* name;
        Picture picture;
        bool topDown = false;
    } cases[] = {
        {"24-bit, several bands", testing::randomPicture(701, 400, 24, random)},
        {"24-bit, one pixel wide", testing::randomPicture(1, 999, 24, random)},
        {"32-bit", testing::randomPicture(33, 7, 32, random)},
        {"32-bit with alpha",
         testing::randomPicture(9, 5, 32, random, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})},
        {"32-bit, other masks",
         testing::randomPicture(9, 5, 32, random, {0xFF, 0xFF00, 0xFF0000, 0})},
        {"16-bit", testing::randomPicture(300, 301, 16, random)},
        {"8-bit", testing::randomPicture(13, 6, 8, random)},
        {"4-bit", testing::randomPicture(13, 6, 4, random)},
        {"1-bit", testing::randomPicture(13, 6, 1, random)},
        {"24-bit, top row first", testing::randomPicture(31, 9, 24, random), true},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> file = encodeBmp(c.picture);
        if (c.topDown) {
            // The same picture with its height negated and its rows in the other order.
            const std::size_t offset = file[10] | (file[11] << 8);
            const std::size_t stride = c.picture.bytesPerRow();
            const auto height = static_cast<std::size_t>(c.picture.height());
            // Row y of the picture goes to row y of the file; with the height negated below, the
            // file is read top to bottom and gives the same picture.
            for (std::size_t y = 0; y < height; ++y)
                std::copy_n(c.picture.row(static_cast<int>(y)), stride,
                            file.begin() + static_cast<std::ptrdiff_t>(offset + y * stride));
            // Stored little-endian, whatever the machine's order.
            storeLittleEndian(file.data() + 22, 4, std::uint32_t(-c.picture.height()));
        }
        std::ofstream(path("in.bmp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // Two runs: maximum at 70 percent twice, and no conversion at all.
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-m", "1", "-p", "70", "-n", "2"}, {"-n", "0"}}) {
            // options.size() / 3 gives the times: six options give 2, two options ("-n", "0") give
            // 0.
            const Picture expected = converted(c.picture, Method::Maximum, 70, options.size() / 3);
            const std::vector<std::uint8_t> bytes = encodeBmp(expected);
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {path("in.bmp"), path("out.bmp")});
            ASSERT_EQ(run(arguments), 0) << c.name << ": " << messages.str();
            EXPECT_EQ(fileBytes(path("out.bmp")), bytes) << c.name;

            // The same run with "-" as output writes to piped.bmp, standing for standard output.
            arguments.back() = "-";
            ASSERT_EQ(run(arguments, "", path("piped.bmp")), 0) << c.name << messages.str();
            EXPECT_EQ(fileBytes(path("piped.bmp")), bytes) << c.name;

            // A second name makes the save write into the file, reading the input again.
            fs::create_hard_link(path("out.bmp"), path("link.bmp"));
            std::ofstream(path("out.bmp"), std::ios::trunc) << "old";
            arguments.back() = path("out.bmp");
            ASSERT_EQ(run(arguments), 0) << c.name << messages.str();
            EXPECT_EQ(fileBytes(path("link.bmp")), bytes) << c.name;
            // The link goes before the next options, whose create_hard_link would otherwise fail
            // on an existing name.
            fs::remove(path("link.bmp"));
        }
    }
}

// One band writer serves file after file: after a file whose output failed midway, the next
// file's bytes are whole and its own.
TEST_F(ConvertCommand, TheBandWriterServesTheNextFileAfterAFailedOne) {
    std::mt19937 random(6);
    // 600 × 1000 at 24 bits: 1800-byte rows, 1.8 MB of pixels, many bands.
    const Picture tall = testing::randomPicture(600, 1000, 24, random);
    writeBmpFile(tall, path("tall.bmp"));
    // Takes 700000 bytes in all; the first write that would go past that throws ENOSPC, so the
    // second file fails partway through its pixels.
    struct FailingSink : ByteSink {
        std::size_t left = 700000;
        void write(std::span<const std::uint8_t> bytes) override {
            if (bytes.size() > left) throw Error(Problem::CannotWrite, "sink", ENOSPC);
            left -= bytes.size();
        }
    };
    const ConversionSettings options;
    StreamedConversion streamed;
    // Always forces the writer thread, whatever the sink.
    streamed.setWriterThread(WriterThread::Always);
    // Files 0 and 2 are written whole to memory and file 1 into the failing sink; file 2 checks
    // that nothing of file 1 is left in the shared writer.
    for (int file = 0; file < 3; ++file) {
        // The input is opened anew for each file.
        InputFile input(path("tall.bmp"), InputFile::Accept::AnyFile);
        const std::unique_ptr<RowSource> rows = openRowSource(input).rows;
        if (file == 1) {
            FailingSink failing;
            EXPECT_THROW(streamed.run(*rows, *makeRowSink(FileFormat::Bmp, failing, {}), options),
                         Error);
            continue;
        }
        VectorSink sink;
        streamed.run(*rows, *makeRowSink(FileFormat::Bmp, sink, {}), options);
        // The failure must reach the caller as an Error, and the next file's bytes must be exactly
        // its own conversion.
        EXPECT_EQ(sink.bytes(), encodeBmp(converted(tall, Method::TwoColourAverage, 50))) << file;
    }
}

TEST_F(ConvertCommand, AShortFileWritesNothing) {
    std::vector<std::uint8_t> file = encodeBmp(good);
    // One row short of the whole picture.
    file.resize(file.size() - good.bytesPerRow());
    std::ofstream(path("short.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // Into a named file and into standard output alike: exit 1, the message, and nothing written.
    for (const std::string& output : {path("x.bmp"), std::string("-")}) {
        EXPECT_EQ(run({path("short.bmp"), output}), 1);
        EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("short.bmp") +
                                      "': the file ends before its picture does\n");
    }
    EXPECT_FALSE(fs::exists(path("x.bmp")));
    EXPECT_EQ(stdoutText(), "");
}

// A write that fails midway is the command's failure: into a file named, and on standard
// output, which isn't a file, where bands are written by a thread of their own.
TEST_F(ConvertCommand, AWriteErrorInTheMiddleIsReported) {
    std::mt19937 random(2);
    // A picture large enough to be written in several bands.
    writeBmpFile(testing::randomPicture(600, 1000, 24, random), path("tall.bmp"));
    // /dev/full as a named output: the failed write is reported with its reason.
    EXPECT_EQ(run({path("tall.bmp"), "/dev/full"}), 1);
    EXPECT_EQ(messages.str(),
              "velmiro-convert: cannot write '/dev/full': No space left on device\n");
    // /dev/full as standard output, shown as '-'.
    EXPECT_EQ(run({path("tall.bmp"), "-"}, "", "/dev/full"), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: cannot write '-': No space left on device\n");
}

TEST_F(ConvertCommand, AFileConvertedOntoItself) {
    // Input and output the same file: the result is the converted picture.
    ASSERT_EQ(run({"-m", "0", path("good.bmp"), path("good.bmp")}), 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("good.bmp")), converted(good, Method::Average, 50));
    // Written in place, through a second name.
    fs::create_hard_link(path("good.bmp"), path("second.bmp"));
    ASSERT_EQ(run({"-m", "0", path("good.bmp"), path("good.bmp")}), 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("second.bmp")), converted(good, Method::Average, 50, 2));
}

TEST_F(ConvertCommand, ReadsStandardInputAndWritesStandardOutput) {
    // "-" for both: the picture comes from the input file standing for standard input and goes to
    // piped.bmp.
    ASSERT_EQ(run({"-", "-"}, path("good.bmp"), path("piped.bmp")), 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("piped.bmp")), converted(good, Method::TwoColourAverage, 50));
    // An invalid picture on standard input is named '-' in the message.
    EXPECT_EQ(run({"-", path("fromstdin.bmp")}, path("bad.bmp")), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '-': not a valid picture\n");
}

// Through a real pipe the picture comes in pieces of the pipe's choosing: a top-down picture and
// one of rows longer than the pipe holds are read as they are from the file.
TEST_F(ConvertCommand, StandardInputThroughAPipeGivesWhatTheFileGives) {
    std::mt19937 random(4);
    // 23000 pixels × 3 bytes gives the 69000-byte rows.
    Picture wide = testing::randomPicture(23000, 6, 24, random);  // rows of 69000 bytes
    std::vector<std::uint8_t> topDown = encodeBmp(testing::randomPicture(301, 250, 24, random));
    // A negated height at byte 22 makes the file top-down.
    storeLittleEndian(topDown.data() + 22, 4, static_cast<std::uint32_t>(-250));
    std::ofstream(path("top-down.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(topDown.data()), std::streamsize(topDown.size()));
    writeBmpFile(wide, path("wide.bmp"));
    for (const std::string name : {"top-down.bmp", "wide.bmp"}) {
        // The same file converted by name is the reference for the piped run.
        ASSERT_EQ(run({path(name), path("by-name.bmp")}), 0) << messages.str();
        std::ifstream in(path(name), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Feeds the file through a pipe in 4099-byte pieces from a thread of its own, while the
        // command reads the other end.
        std::thread writer([&] {
            // Pieces of odd sizes, so that reads end inside rows.
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t wrote = ::write(ends[1], bytes.data() + done,
                                              std::min<std::size_t>(4099, bytes.size() - done));
                // A failed or empty write ends the loop, so the thread can't spin.
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            ::close(ends[1]);
        });
        const int output = ::open(path("piped.bmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The pipe's read end is standard input; the output file stands for standard output.
        EXPECT_EQ(runConvertCommand({"-", "-"}, {ends[0], output, messages, false}), 0) << name;
        // The feeding thread is joined before the pipe's read end is closed.
        writer.join();
        ::close(ends[0]);
        ::close(output);
        std::ifstream a(path("by-name.bmp"), std::ios::binary),
            b(path("piped.bmp"), std::ios::binary);
        // The two outputs must be byte for byte the same.
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {},
                               std::istreambuf_iterator<char>(b), {}))
            << name;
    }
}

TEST_F(ConvertCommand, FolderModeGoesOnPastABadFile) {
    // The bad file fails the run (1), but the files before and after it are still converted.
    EXPECT_EQ(
        run({"-m", "3", "-o", path("out"), path("good.bmp"), path("bad.bmp"), path("palette.bmp")}),
        1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("bad.bmp") + "': not a valid picture\n");
    EXPECT_EQ(readBmpFile(path("out/good.bmp")), converted(good, Method::Green, 50));
    EXPECT_EQ(readBmpFile(path("out/palette.bmp")), converted(palette, Method::Green, 50));
    EXPECT_FALSE(fs::exists(path("out/bad.bmp")));
    // Run again without --skip-existing, the existing out/good.bmp is overwritten and the run
    // succeeds.
    EXPECT_EQ(run({"-o", path("out"), path("good.bmp")}), 0);
}

// A batch run again converts what is missing: an output that exists is whole (outputs are
// renamed into place once written), so it is left as it is, and --totals counts it.
TEST_F(ConvertCommand, ARunAgainSkipsTheOutputsThatExist) {
    // An existing output whose contents are no picture: with --skip-existing it must survive as it
    // is.
    std::ofstream(path("out/good.bmp")) << "kept";
    auto contents = [&](const std::string& name) {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Two jobs; the bad file makes exit 1, and --totals adds a count line after the file's
    // message.
    EXPECT_EQ(run({"--skip-existing", "--totals", "-j", "2", "-o", path("out"), path("good.bmp"),
                   path("bad.bmp"), path("palette.bmp")}),
              1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("bad.bmp") +
                                  "': not a valid picture\n"
                                  "velmiro-convert: 3 files: 1 converted, 1 skipped, 1 failed\n");
    EXPECT_EQ(contents("out/good.bmp"), "kept");
    EXPECT_EQ(readBmpFile(path("out/palette.bmp")),
              converted(palette, Method::TwoColourAverage, 50));

    // Nothing left to do: success, in silence but for --verbose and --totals (also after
    // --quiet, which a later --verbose overrides).
    const std::vector<std::string> again = {"--skip-existing", "-o", path("out"), path("good.bmp"),
                                            path("palette.bmp")};
    // Both outputs exist, so nothing is converted and nothing is said.
    EXPECT_EQ(run(again), 0);
    EXPECT_EQ(messages.str(), "");
    std::vector<std::string> told = again;
    told.insert(told.end(), {"--quiet", "-v", "--totals"});
    // --quiet followed by -v: each skip is reported and the totals line follows.
    EXPECT_EQ(run(told), 0);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("out/good.bmp") +
                                  "' exists; skipped\n"
                                  "velmiro-convert: '" +
                                  path("out/palette.bmp") +
                                  "' exists; skipped\n"
                                  "velmiro-convert: 2 files: 0 converted, 2 skipped, 0 failed\n");
    EXPECT_EQ(contents("out/good.bmp"), "kept");
    // One file, and an empty list (a task of a job array with no file of its own).
    EXPECT_EQ(run({"--skip-existing", "--totals", path("good.bmp"), path("out/good.bmp")}), 0);
    EXPECT_EQ(messages.str(), "velmiro-convert: 1 file: 0 converted, 1 skipped, 0 failed\n");
    // An empty list file: nothing to do, exit 0, and totals of zero.
    std::ofstream(path("empty-list")).flush();
    EXPECT_EQ(run({"--totals", "--files-from", path("empty-list"), "-o", path("out")}), 0);
    EXPECT_EQ(messages.str(), "velmiro-convert: 0 files: 0 converted, 0 skipped, 0 failed\n");

    // An output another run writes while this one converts the same input is left as it is.
    ASSERT_EQ(::mkfifo(path("late.bmp").c_str(), 0600), 0);
    std::thread other([&] {
        const int fd = ::open(path("late.bmp").c_str(), O_WRONLY);  // once it is being read
        std::ofstream(path("out/late.bmp")) << "theirs";
        const std::vector<std::uint8_t> bytes = encodeBmp(good);
        // The whole BMP goes down the FIFO in one write, whose full length is checked.
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    });
    // The output that appeared meanwhile is counted as skipped and keeps the other thread's
    // contents.
    EXPECT_EQ(run({"--skip-existing", "--totals", "-o", path("out"), path("late.bmp")}), 0);
    other.join();
    EXPECT_EQ(messages.str(), "velmiro-convert: 1 file: 0 converted, 1 skipped, 0 failed\n");
    EXPECT_EQ(contents("out/late.bmp"), "theirs");
}

// Files converted at once report in the order of the command line, as one at a time would.
TEST_F(ConvertCommand, ManyJobsKeepTheOrderOfMessages) {
    std::vector<std::string> arguments = {"-m", "3", "-o", path("out")};
    std::string expected;
    // 24 inputs: i % 5 == 2 (2, 7, 12, 17, 22) are copies of bad.bmp, other odd ones of
    // palette.bmp, even ones of good.bmp; only the bad ones give messages.
    for (int i = 0; i < 24; ++i) {
        const std::string name = path("f" + std::to_string(i) + ".bmp");
        fs::copy_file(i % 5 == 2 ? path("bad.bmp")
                      : i % 2    ? path("palette.bmp")
                                 : path("good.bmp"),
                      name);
        if (i % 5 == 2) expected += "velmiro-convert: '" + name + "': not a valid picture\n";
        arguments.push_back(name);
    }
    // -j 0: as many jobs as processors.
    for (const std::string jobs : {"1", "4", "24", "0"}) {
        std::vector<std::string> withJobs = arguments;
        withJobs.insert(withJobs.begin(), {"-j", jobs});
        // Exit 1 each time, for the five bad files.
        EXPECT_EQ(run(withJobs), 1);
        EXPECT_EQ(messages.str(), expected) << jobs;
        for (int i = 0; i < 24; ++i) {
            const std::string out = path("out/f" + std::to_string(i) + ".bmp");
            if (i % 5 == 2) {
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            EXPECT_EQ(readBmpFile(out), converted(i % 2 ? palette : good, Method::Green, 50)) << i;
            // Each output is removed after checking, so the next jobs count starts with none.
            fs::remove(out);
        }
    }
}

// A file that fails late is reported before one after it that fails early.
TEST_F(ConvertCommand, MessagesKeepTheirOrderWhenAnEarlierFileFailsLater) {
    // A 2000 × 1500 24-bit picture cut short by 100 bytes fails only near the end of its reading,
    // long after bad.bmp has failed, yet its message comes first.
    std::vector<std::uint8_t> large = encodeBmp(Picture(2000, 1500, 24));
    large.resize(large.size() - 100);
    std::ofstream(path("large-cut.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()), std::streamsize(large.size()));
    EXPECT_EQ(run({"-j", "2", "-o", path("out"), path("large-cut.bmp"), path("bad.bmp")}), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: '" + path("large-cut.bmp") +
                                  "': the file ends before its picture does\n"
                                  "velmiro-convert: '" +
                                  path("bad.bmp") + "': not a valid picture\n");
}

// With -j 2 a second file is opened while the first is still being read: here the first
// FIFO's data comes only after the second FIFO has a reader.
TEST_F(ConvertCommand, TwoJobsConvertTwoFilesAtOnce) {
    // FIFOs stand for the inputs, so the test controls when each one's data arrives.
    ASSERT_EQ(::mkfifo(path("a.bmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("b.bmp").c_str(), 0600), 0);
    const std::vector<std::uint8_t> bytes = encodeBmp(good);
    // Writes a whole encoded good.bmp to the descriptor and closes it.
    auto writeTo = [&](int fd) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    };
    bool secondOpenedFirst = false;
    // Tries up to 300 times, 10 ms apart, to open b.bmp before a.bmp has any data; if b never gets
    // a reader, it is written after a, so the run can still end and the check below fails.
    std::thread writer([&] {
        // A FIFO opened for writing without waiting succeeds only once it has a reader.
        for (int tries = 0; tries < 300 && !secondOpenedFirst; ++tries) {
            const int fd = ::open(path("b.bmp").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                writeTo(fd);
                secondOpenedFirst = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // a.bmp is written only after b's data, or once the attempts give up.
        writeTo(::open(path("a.bmp").c_str(), O_WRONLY));
        if (!secondOpenedFirst) writeTo(::open(path("b.bmp").c_str(), O_WRONLY));
    });
    EXPECT_EQ(run({"-j", "2", "-o", path("out"), path("a.bmp"), path("b.bmp")}), 0)
        << messages.str();
    writer.join();
    EXPECT_TRUE(secondOpenedFirst);
    EXPECT_EQ(readBmpFile(path("out/b.bmp")), converted(good, Method::TwoColourAverage, 50));
}

TEST_F(ConvertCommand, ShowsProgressOnlyOnATerminal) {
    std::ostringstream terminal;
    const int output = ::open("/dev/null", O_WRONLY);
    // The last field true: the messages stream is treated as a terminal, and output goes to
    // /dev/null.
    EXPECT_EQ(runConvertCommand({"-o", path("out"), path("good.bmp"), path("palette.bmp")},
                                {0, output, terminal, true}),
              0);
    ::close(output);
    EXPECT_NE(terminal.str().find("[1/2] '" + path("palette.bmp") + "'"), std::string::npos);
    // The progress line ends with a carriage return and the erase-to-end-of-line escape, leaving
    // the line empty.
    EXPECT_EQ(terminal.str().substr(terminal.str().size() - 4), "\r\033[K") << "cleared at the end";
    // A name's escape sequence is shown quoted, never sent to the terminal.
    fs::copy_file(path("good.bmp"), path("x\033[2Jy.bmp"));
    std::ostringstream quoted;
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(
        runConvertCommand({"-o", path("out"), path("x\033[2Jy.bmp")}, {0, null, quoted, true}), 0);
    ::close(null);
    EXPECT_EQ(quoted.str().find("\033[2J"), std::string::npos);
    // The escape byte is shown as the shell quoting $'\033', between quoted runs.
    EXPECT_NE(quoted.str().find("/x'$'\\033''[2Jy.bmp'"), std::string::npos) << quoted.str();
    // With the last field false, as in run, no progress is shown.
    EXPECT_EQ(run({"-o", path("out"), path("good.bmp"), path("palette.bmp")}), 0);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(ConvertCommand, DoubleDashEndsTheOptions) {
    fs::copy_file(path("good.bmp"), path("-odd-name.bmp"));
    const fs::path before = fs::current_path();
    // In the folder the names starting with "-" are used relative; the directory is restored
    // before the assertion, since a failed ASSERT ends the test at once.
    fs::current_path(folder);
    // After "--", "-odd-name.bmp" and "-out.bmp" are operands, not options.
    const int code = run({"-m", "0", "--", "-odd-name.bmp", "-out.bmp"});
    fs::current_path(before);
    ASSERT_EQ(code, 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("-out.bmp")), converted(good, Method::Average, 50));
}

// Out of memory, or a picture too large for the memory there is: a message and exit code 1.
TEST_F(ConvertCommand, RunningOutOfMemoryIsReported) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    // 3000 × 3000 at 24 bits; at --depth 32 the output is 36 MB, both above what one band needs.
    writeBmpFile(Picture(3000, 3000, 24), path("27MB.bmp"));
    // 10000 × 10000 at 8 bits in a few bytes of run-length data.
    const std::vector<std::uint8_t> huge = {
        'B', 'M', 0,    0,    0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 40, 0, 0, 0, 0x10, 0x27,
        0,   0,   0x10, 0x27, 0, 0, 1, 0, 8, 0, 1,  0, 0, 0, 0,  0, 0, 0, 0,    0,
        0,   0,   0,    0,    0, 0, 1, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,    1};
    std::ofstream(path("huge.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), std::streamsize(huge.size()));
    // The 27 MB picture goes through in bands, its 36 MB in 32 bits too.
    auto runLimited = [&](const std::string& input) {
        // ulimit -v is in kilobytes: 60000 KB of address space, less than the two pictures would
        // take whole; stderr goes to a file.
        const std::string command = "ulimit -v 60000; '" + std::string(VELMIRO_CONVERT_PATH) +
                                    "' --depth 32 '" + input + "' '" + path("out.bmp") + "' 2>'" +
                                    path("stderr") + "'";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        std::ifstream in(path("stderr"));
        // A run killed by a signal gives -1 instead of an exit code.
        return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         std::string(std::istreambuf_iterator<char>(in), {}));
    };
    const auto [code, message] = runLimited(path("27MB.bmp"));
    EXPECT_EQ(code, 0) << message;
    // 54 bytes of headers and 4 bytes a pixel, 3000 × 4 bytes being whole rows with no padding.
    EXPECT_EQ(fs::file_size(path("out.bmp")), 54 + 3000u * 3000 * 4);
    fs::remove(path("out.bmp"));
    const auto [hugeCode, hugeMessage] = runLimited(path("huge.bmp"));
    // The picture too large for the limit fails with 1 and the message, and leaves no output.
    EXPECT_EQ(hugeCode, 1);
    EXPECT_EQ(
        hugeMessage,
        "velmiro-convert: '" + path("huge.bmp") +
            "': the picture is too large for the memory left (10000 × 10000 pixels, 96 MiB)\n");
    EXPECT_FALSE(fs::exists(path("out.bmp")));
}

// Where no thread can be started, the band writer and the folder workers do their work on the
// program's own thread: the same files, exit 0, no temporary file left.
TEST_F(ConvertCommand, WorksWhereNoThreadCanBeStarted) {
    // Only root can change to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
#ifdef VELMIRO_EMULATED
    GTEST_SKIP() << "the emulator itself needs threads";
#endif
    constexpr uid_t kNobody = 65534;
    std::mt19937 random(5);
    // 700 × 400 at 24 bits, enough rows to go in several bands.
    const Picture large = testing::randomPicture(700, 400, 24, random);  // bands of rows
    writeBmpFile(large, path("large.bmp"));
    // Open permissions let the user nobody write the outputs.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder / "out", fs::perms::all);
    // A copy of the program where nobody may run it, wherever the build lies.
    const std::string program = path("velmiro-convert");
    fs::copy_file(VELMIRO_CONVERT_PATH, program);
    fs::permissions(program, fs::perms(0755));
    auto runAsNobody = [&](std::vector<std::string> arguments) {
        // In the child, setgid comes before setuid, since once the user is nobody the group can no
        // longer be changed; code 100 means that setup failed.
        const pid_t child = ::fork();
        if (child == 0) {
            // One process for the user: no thread can be created beside it.
            const rlimit one{1, 1};
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
                ::setrlimit(RLIMIT_NPROC, &one) != 0)
                ::_exit(100);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check needs a thread
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(101);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A signal gives 128 plus its number, as a shell reports it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    EXPECT_EQ(runAsNobody({path("large.bmp"), path("out/single.bmp")}), 0);
    // Folder mode with two jobs, where no worker thread can start.
    EXPECT_EQ(runAsNobody({"-j", "2", "-o", path("out"), path("large.bmp"), path("good.bmp")}), 0);
    const Picture expected = converted(large, Method::TwoColourAverage, 50);
    EXPECT_EQ(readBmpFile(path("out/single.bmp")), expected);
    EXPECT_EQ(readBmpFile(path("out/large.bmp")), expected);
    EXPECT_EQ(readBmpFile(path("out/good.bmp")), converted(good, Method::TwoColourAverage, 50));
    // out/ holds exactly the three outputs.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), {}), 3)
        << "no temporary file is left";
}

// A picture converted a band at a time needs a few bands of memory, whatever its size: it isn't
// refused for memory that only a whole picture would take.
TEST_F(ConvertCommand, AStreamedPictureNeedsNoRoomForTheWholePicture) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    // 6000 × 6000 at 24 bits, 103 MiB of black pixels that take no room on disk.
    testing::writeSparseBmp(path("large.bmp"), 6000, 6000);
    // 100000 KB is below the picture's 103 MiB, so only band-at-a-time conversion gets through;
    // the output is discarded.
    const std::string command = "ulimit -v 100000; '" + std::string(VELMIRO_CONVERT_PATH) + "' '" +
                                path("large.bmp") + "' - > /dev/null 2>'" + path("stderr") + "'";
    EXPECT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
    std::ifstream in(path("stderr"));
    // Success with an empty standard error.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

TEST_F(ConvertCommand, TheProgramItselfRunsInAPipe) {
    // The real program in a shell pipe, standard input and output redirected to files.
    const std::string command = std::string("'") + VELMIRO_CONVERT_PATH + "' -m 0 - - < '" +
                                path("good.bmp") + "' > '" + path("pipe.bmp") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readBmpFile(path("pipe.bmp")), converted(good, Method::Average, 50));
    // With no operands the program fails with a nonzero status; its message is discarded.
    EXPECT_NE(std::system((std::string("'") + VELMIRO_CONVERT_PATH + "' 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace velmiro::cli

namespace velmiro::cli {
namespace {

// Names are quoted once, as the shell would read them back, so that one message is one line
// whatever the name holds.
TEST(Messages, QuoteNamesAsTheShellReadsThemBack) {
    // Plain names are only put in single quotes; a quote becomes '\'' and control or invalid bytes
    // become $'…' escapes in octal, while valid UTF-8 such as a no-break space stays as it is.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.bmp", "'plain.bmp'"},
        {"with space.bmp", "'with space.bmp'"},
        {"it's.bmp", "'it'\\''s.bmp'"},
        {"a\nb.bmp", "'a'$'\\n''b.bmp'"},
        {"tab\t", "'tab'$'\\t'"},
        {"\x01x", "''$'\\001''x'"},
        {"写真.bmp", "'写真.bmp'"},
        {"bad\xFF.bmp", "'bad'$'\\377''.bmp'"},
        {"del\x7F.bmp", "'del'$'\\177''.bmp'"},
        // Odd bytes in a row share one $'…', as coreutils writes them; C1 controls too.
        {"\xFF\xFE.bmp", "''$'\\377\\376''.bmp'"},
        {"c1\xC2\x9B.bmp", "'c1'$'\\302\\233''.bmp'"},
        {"\xC2\xA0nbsp", "'\xC2\xA0nbsp'"},
        {"", "''"},
    };
    // The expected form is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(quotedName(c.name), c.shown) << c.shown;
}

// A translation may put the arguments in another order: "%2$s" is the second.
TEST(Messages, ArgumentsMayBeReordered) {
    // Plain %s takes the arguments in order, %N$s the Nth, and a lone % with nothing after it is
    // kept as it is.
    EXPECT_EQ(translatedf("%s into %s", {"a", "b"}), "a into b");
    EXPECT_EQ(translatedf("%2$s from %1$s, %2$s", {"a", "b"}), "b from a, b");
    EXPECT_EQ(translatedf("100%", {}), "100%");
}

// The program speaks the user's language: the window's Japanese under a Japanese locale,
// English in any other; the system's reason in that language too, one line either way.
TEST(Messages, TheProgramSpeaksTheUsersLanguage) {
#if defined(VELMIRO_EMULATED) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    GTEST_SKIP() << "the emulated big-endian C library can't load the host's locale files";
#endif
    const std::string program = VELMIRO_CONVERT_PATH;
    // env -i starts the program with only the given variables; "2>&1 >/dev/null" sends standard
    // error into the pipe and then standard output to /dev/null, so only messages are captured.
    auto run = [&](const std::string& environment, const std::string& arguments) {
        const std::string command =
            "env -i " + environment + " '" + program + "' " + arguments + " 2>&1 >/dev/null";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        if (pipe) ::pclose(pipe);
        return output;
    };
    const std::string missing = "/nonexistent/missing.bmp";
    // Under the C locale the message and the system's reason are in English.
    EXPECT_EQ(run("LC_ALL=C", missing + " out.bmp"),
              "velmiro-convert: cannot open '" + missing + "': No such file or directory\n");
    // LANGUAGE=ja with a UTF-8 locale gives the Japanese message, checked by its start.
    const std::string japanese = run("LC_ALL=C.UTF-8 LANGUAGE=ja", missing + " out.bmp");
    EXPECT_EQ(japanese.rfind("velmiro-convert: ファイル '" + missing + "' は開けません。", 0), 0u)
        << japanese;
    // The whole Japanese message, reason included, is one line.
    EXPECT_EQ(std::count(japanese.begin(), japanese.end(), '\n'), 1) << japanese;
    // A usage error in Japanese: its message and the try-help line.
    EXPECT_EQ(run("LC_ALL=C.UTF-8 LANGUAGE=ja", "-p x a.bmp b.bmp"),
              "velmiro-convert: 'x' は整数ではありません\n"
              "詳しくは 'velmiro-convert --help' を実行してください。\n");
    // Under the C locale --help writes to standard output, which is discarded, so the captured
    // text lacks the usage line.
    EXPECT_EQ(run("LC_ALL=C", "--help").find("usage: velmiro-convert"), std::string::npos)
        << "help goes to standard output";
}

}  // namespace
}  // namespace velmiro::cli
