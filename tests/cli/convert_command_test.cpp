// SPDX-License-Identifier: MIT
#include "cli/convert_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "bmp/bmp_reader.h"
#include "bmp/bmp_writer.h"
#include "cli/options.h"
#include "convert/red_cyan.h"
#include "support/picture_generators.h"

namespace velmiro::cli {
namespace {

namespace fs = std::filesystem;

class ConvertCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("velmiro-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        std::mt19937 random(3);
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
        for (std::string& a : arguments)
            for (std::size_t at; (at = a.find("{dir}")) != std::string::npos;)
                a.replace(at, 5, folder.string());
        const int input = in.empty() ? ::open("/dev/null", O_RDONLY) : ::open(in.c_str(), O_RDONLY);
        const int output = ::open(out.empty() ? path("stdout").c_str() : out.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
        messages.str("");
        const int code = runConvertCommand(arguments, {input, output, messages, false});
        ::close(input);
        ::close(output);
        return code;
    }
    static Picture converted(Picture picture, Method method, int t, int times = 1) {
        for (int i = 0; i < times; ++i) convertPicture(picture, method, t);
        return picture;
    }
    std::string stdoutText() const {
        std::ifstream in(path("stdout"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path folder;
    Picture good;
    Picture palette;
    std::ostringstream messages;
};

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
         "velmiro-convert: {dir}/good.bmp and {dir}/out/../good.bmp would both be written to the same file in {dir}/out\n" + usage},
        {{"-p", "abc", "a", "b"}, 2, "velmiro-convert: ''abc'' は整数ではありません.\n" + usage},
        {{"-p", "", "a", "b"}, 2, "velmiro-convert: '''' は整数ではありません.\n" + usage},
        {{"-n", "-1", "a", "b"}, 2, "velmiro-convert: --times must be 0 or more\n" + usage},
        {{"--depth", "16", "a", "b"}, 2, "velmiro-convert: --depth takes 24 or 32, not 16\n" + usage},
        {{"--help=yes"}, 2, "velmiro-convert: --help takes no value\n" + usage},
        {{"-o", "{dir}/out"}, 2, "velmiro-convert: no INPUT given\n" + usage},
        {{"-o", "{dir}/out", "-"}, 2, "velmiro-convert: \"-\" can't be an input in folder mode\n" + usage},
        {{"{dir}/missing.bmp", "{dir}/x.bmp"}, 1,
         "velmiro-convert: {dir}/missing.bmp: ファイル {dir}/missing.bmp は開けません。 No such file or directory \n"},
        {{"{dir}/bad.bmp", "{dir}/x.bmp"}, 1, "velmiro-convert: {dir}/bad.bmp: ビットマップ画像が無効です.\n"},
        {{"{dir}/good.bmp", "{dir}/none/x.bmp"}, 1,
         "velmiro-convert: {dir}/none/x.bmp: ファイル \"{dir}/none/x.bmp\" を作成できません。No such file or directory.\n"},
        {{"-o", "{dir}", "{dir}/good.bmp"}, 1, "velmiro-convert: {dir}/good.bmp: 出力ファイルが入力ファイルと同じなので変換しません.\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string expected = c.messages;
        for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;)
            expected.replace(at, 5, folder.string());
        EXPECT_EQ(run(c.arguments), c.code) << expected;
        EXPECT_EQ(messages.str(), expected);
    }
    EXPECT_FALSE(fs::exists(path("x.bmp"))) << "no partial output";
    EXPECT_EQ(fs::file_size(path("good.bmp")), encodeBmp(good).size()) << "input untouched";
}

TEST_F(ConvertCommand, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(run({"-h"}), 0);
    EXPECT_EQ(stdoutText(), kUsage);
    EXPECT_EQ(messages.str(), "");
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(stdoutText(), std::string("velmiro-convert ") + VELMIRO_VERSION + "\n");
}

// Options may stand among the operands, as GNU tools take them.
TEST_F(ConvertCommand, OptionsMayFollowTheOperands) {
    ASSERT_EQ(run({path("good.bmp"), "-m", "3", path("after.bmp"), "-p", "20"}), 0)
        << messages.str();
    EXPECT_EQ(readBmpFile(path("after.bmp")), converted(good, Method::Green, 20));
}

TEST_F(ConvertCommand, RefusesToWriteAPictureToATerminal) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    EXPECT_EQ(runConvertCommand({path("good.bmp"), "-"}, {0, terminal, messages, false}), 1);
    ::close(terminal);
    EXPECT_EQ(messages.str(),
              "velmiro-convert: standard output is a terminal; a picture is written to a file or "
              "a pipe\n");
}

TEST_F(ConvertCommand, ConvertsLikeTheCore) {
    const struct {
        std::vector<std::string> options;
        Picture expected;
    } cases[] = {
        {{}, converted(good, Method::TwoColourAverage, 50)},
        {{"-m", "0", "-p", "33"}, converted(good, Method::Average, 33)},
        {{"--method=max", "-p$20"}, converted(good, Method::Maximum, 32)},
        {{"-m2", "--percent=33", "--tim", "2"}, converted(good, Method::Minimum, 33, 2)},
        {{"-m", "min", "-p", "150"}, converted(good, Method::Minimum, 100)},
        {{"-m", "green", "-p", "-5"}, converted(good, Method::Green, 0)},
        {{"-m", "two-colour-green", "-n", "3"}, converted(good, Method::TwoColourGreen, 50, 3)},
        {{"-m", "two-colour-average", "-n", "0"}, good},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {path("good.bmp"), path("result.bmp")});
        ASSERT_EQ(run(arguments), 0) << messages.str();
        EXPECT_EQ(readBmpFile(path("result.bmp")), c.expected) << c.options.size();
    }
}

TEST_F(ConvertCommand, KeepsTheInputsFormatUnlessADepthIsGiven) {
    ASSERT_EQ(run({"-m", "1", path("palette.bmp"), path("same.bmp")}), 0);
    const Picture same = readBmpFile(path("same.bmp"));
    EXPECT_EQ(same, converted(palette, Method::Maximum, 50));
    EXPECT_EQ(same.bitsPerPixel(), 8);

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

TEST_F(ConvertCommand, ReadsStandardInputAndWritesStandardOutput) {
    ASSERT_EQ(run({"-", "-"}, path("good.bmp"), path("piped.bmp")), 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("piped.bmp")), converted(good, Method::TwoColourAverage, 50));
    EXPECT_EQ(run({"-", path("fromstdin.bmp")}, path("bad.bmp")), 1);
    EXPECT_EQ(messages.str(), "velmiro-convert: -: ビットマップ画像が無効です.\n");
}

TEST_F(ConvertCommand, FolderModeGoesOnPastABadFile) {
    EXPECT_EQ(
        run({"-m", "3", "-o", path("out"), path("good.bmp"), path("bad.bmp"), path("palette.bmp")}),
        1);
    EXPECT_EQ(messages.str(),
              "velmiro-convert: " + path("bad.bmp") + ": ビットマップ画像が無効です.\n");
    EXPECT_EQ(readBmpFile(path("out/good.bmp")), converted(good, Method::Green, 50));
    EXPECT_EQ(readBmpFile(path("out/palette.bmp")), converted(palette, Method::Green, 50));
    EXPECT_FALSE(fs::exists(path("out/bad.bmp")));
    EXPECT_EQ(run({"-o", path("out"), path("good.bmp")}), 0);
}

TEST_F(ConvertCommand, ShowsProgressOnlyOnATerminal) {
    std::ostringstream terminal;
    const int output = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(runConvertCommand({"-o", path("out"), path("good.bmp"), path("palette.bmp")},
                                {0, output, terminal, true}),
              0);
    ::close(output);
    EXPECT_NE(terminal.str().find("[1/2] " + path("palette.bmp")), std::string::npos);
    EXPECT_EQ(terminal.str().substr(terminal.str().size() - 4), "\r\033[K") << "cleared at the end";
    EXPECT_EQ(run({"-o", path("out"), path("good.bmp"), path("palette.bmp")}), 0);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(ConvertCommand, DoubleDashEndsTheOptions) {
    fs::copy_file(path("good.bmp"), path("-odd-name.bmp"));
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const int code = run({"-m", "0", "--", "-odd-name.bmp", "-out.bmp"});
    fs::current_path(before);
    ASSERT_EQ(code, 0) << messages.str();
    EXPECT_EQ(readBmpFile(path("-out.bmp")), converted(good, Method::Average, 50));
}

// Out of memory, or a picture too large for the memory there is: a message and exit code 1.
TEST_F(ConvertCommand, RunningOutOfMemoryIsReported) {
#ifdef VELMIRO_SANITIZED
    GTEST_SKIP() << "a sanitized program can't run under an address-space limit";
#endif
    writeBmpFile(Picture(3000, 3000, 24), path("27MB.bmp"));
    // 10000 × 10000 at 8 bits in a few bytes of run-length data.
    const std::vector<std::uint8_t> huge = {
        'B', 'M', 0,    0,    0, 0, 0, 0, 0, 0, 58, 0, 0, 0, 40, 0, 0, 0, 0x10, 0x27,
        0,   0,   0x10, 0x27, 0, 0, 1, 0, 8, 0, 1,  0, 0, 0, 0,  0, 0, 0, 0,    0,
        0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,    1};
    std::ofstream(path("huge.bmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), std::streamsize(huge.size()));
    // The 27 MB picture and its 36 MB copy in 32 bits can't both be held.
    auto runLimited = [&](const std::string& input) {
        const std::string command = "ulimit -v 60000; '" + std::string(VELMIRO_CONVERT_PATH) +
                                    "' --depth 32 '" + input + "' '" + path("out.bmp") + "' 2>'" +
                                    path("stderr") + "'";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        std::ifstream in(path("stderr"));
        return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         std::string(std::istreambuf_iterator<char>(in), {}));
    };
    const auto [code, message] = runLimited(path("27MB.bmp"));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, "velmiro-convert: " + path("27MB.bmp") + ": メモリが足りません.\n");
    const auto [hugeCode, hugeMessage] = runLimited(path("huge.bmp"));
    EXPECT_EQ(hugeCode, 1);
    EXPECT_EQ(hugeMessage,
              "velmiro-convert: " + path("huge.bmp") +
                  ": 画像が大きすぎてメモリに入りません（10000 × 10000 ピクセル、96 MiB）.\n");
    EXPECT_FALSE(fs::exists(path("out.bmp")));
}

TEST_F(ConvertCommand, TheProgramItselfRunsInAPipe) {
    const std::string command = std::string("'") + VELMIRO_CONVERT_PATH + "' -m 0 - - < '" +
                                path("good.bmp") + "' > '" + path("pipe.bmp") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readBmpFile(path("pipe.bmp")), converted(good, Method::Average, 50));
    EXPECT_NE(std::system((std::string("'") + VELMIRO_CONVERT_PATH + "' 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace velmiro::cli
