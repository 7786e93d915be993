// SPDX-License-Identifier: MIT
// PNM files written by name and read back by ImageMagick, and a stream of PNM pictures (as
// video tools write them) converted one by one, in the memory of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_test.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class Pnm : public testing::ProgramTest {
  protected:
    // What ImageMagick reads in `file`, as the PNG it makes of it.
    std::optional<testing::ReferencePages> readByImageMagick(const std::string& file) {
        const std::string png = path("imagemagick.png");
        if (std::system(("convert '" + file + "' PNG:'" + png + "'").c_str()) != 0) return {};
        return testing::referenceDecode(bytesOf(png));
    }
};

// Each kind written by its name holds what a PNG of the same conversion holds.
TEST_F(Pnm, EachKindIsWrittenByItsName) {
    const struct {
        const char* input;
        const char* output;
        const char* options;
    } cases[] = {
        {"pnm-p6.ppm", "out.ppm", "-m 1 -p 70"}, {"pnm-p6-16-bit.ppm", "out.ppm", "-m 5"},
        {"pnm-p6.ppm", "out.pnm", ""},           {"pnm-p7-rgb-alpha.pam", "out.pam", "-m 2"},
        {"pnm-p5.pgm", "out.pgm", "-n 0"},       {"pnm-p5-maxval-1023.pgm", "out.pgm", "-n 0"},
        {"pnm-p4.pbm", "out.pbm", "-n 0"},       {"basn2c08.png", "out.ppm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " into " + c.output);
        const std::string input = quoted(fixture(c.input));
        ASSERT_EQ(program(std::string(c.options) + " " + input + " " + quoted(path(c.output))), 0)
            << said;
        ASSERT_EQ(program(std::string(c.options) + " " + input + " " + quoted(path("out.png"))), 0)
            << said;
        const auto expected = testing::referenceDecode(bytesOf(path("out.png")));
        const auto written = readByImageMagick(path(c.output));
        ASSERT_TRUE(expected && written);
        EXPECT_TRUE(*written == *expected);
    }
}

// A grey or black-and-white output refuses colours it can't hold rather than change them.
TEST_F(Pnm, GreyAndBitmapOutputsRefuseColour) {
    const std::string out = path("out.pgm");
    EXPECT_EQ(program(quoted(fixture("pnm-p5.pgm")) + " " + quoted(out)), 1);
    EXPECT_EQ(said, "velmiro-convert: cannot write '" + out +
                        "': a PGM file holds grey alone, and the picture has colour\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(program(quoted(fixture("pnm-p6.ppm")) + " -n 0 " + quoted(path("out.pbm"))), 1);
    EXPECT_FALSE(std::filesystem::exists(path("out.pbm")));
}

// A stream cut short by a damaged picture fails, and each picture before it is written whole,
// into whichever stream: the last ones were once left unwritten in a buffer.
TEST_F(Pnm, APictureDamagedInAStreamLeavesThoseBeforeItWhole) {
    ASSERT_EQ(program("-f ppm " + quoted(fixture("pnm-p6.ppm")) + " " + quoted(path("one"))), 0)
        << said;
    std::vector<std::uint8_t> expected = bytesOf(path("one"));
    expected.insert(expected.end(), expected.begin(), expected.end());
    const std::vector<std::uint8_t> picture = bytesOf(fixture("pnm-p6.ppm"));
    const std::string header = "P6\n24 x\n";
    const struct {
        const char* damage;
        std::vector<std::uint8_t> third;
    } damages[] = {
        {"rows cut short", {picture.begin(), picture.begin() + picture.size() / 2}},
        {"a header of no size", {header.begin(), header.end()}},
    };
    // IN, OUT and FIFO stand for files, CONVERT for the program.
    const char* routes[] = {
        "cat IN | CONVERT -f ppm - - >OUT",
        "CONVERT -f ppm IN - | cat >OUT",
        "CONVERT IN /dev/stdout | cat >OUT",
        "CONVERT IN >(cat >OUT); status=$?; wait $!; exit $status",
        "mkfifo FIFO; cat FIFO >OUT & CONVERT IN FIFO; status=$?; wait $!; exit $status",
    };
    for (const auto& d : damages) {
        {
            std::ofstream frames(path("frames.ppm"), std::ios::binary);
            for (int i = 0; i < 2; ++i)
                frames.write(reinterpret_cast<const char*>(picture.data()),
                             std::streamsize(picture.size()));
            frames.write(reinterpret_cast<const char*>(d.third.data()),
                         std::streamsize(d.third.size()));
        }
        for (std::string route : routes) {
            SCOPED_TRACE(std::string(d.damage) + ": " + route);
            const std::pair<const char*, std::string> names[] = {{"CONVERT", VELMIRO_CONVERT_PATH},
                                                                 {"IN", path("frames.ppm")},
                                                                 {"OUT", path("out")},
                                                                 {"FIFO", path("fifo")}};
            for (const auto& [word, name] : names)
                for (std::size_t at; (at = route.find(word)) != std::string::npos;)
                    route.replace(at, std::string(word).size(), quoted(name));
            std::filesystem::remove(path("out"));
            std::filesystem::remove(path("fifo"));
            std::ofstream(path("route.sh")) << "set -o pipefail\n" << route << "\n";
            const int status =
                std::system(("bash " + quoted(path("route.sh")) + " 2>/dev/null").c_str());
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::vector<std::uint8_t> written = bytesOf(path("out"));
            EXPECT_TRUE(written.size() >= expected.size() &&
                        std::equal(expected.begin(), expected.end(), written.begin()))
                << written.size() << " bytes written";
        }
    }
}

// Pictures one after another on standard input come out one after another on standard output,
// each as it would alone, in the memory of one: 60 pictures of 1000 × 1000 (172 MiB) go
// through under a limit of 100 MB of address space.
TEST_F(Pnm, AStreamOfPicturesGoesThroughOneByOne) {
#if defined(VELMIRO_SANITIZED) || defined(VELMIRO_EMULATED)
    GTEST_SKIP() << "a sanitized or emulated program can't run under an address-space limit";
#endif
    {
        std::ofstream frame(path("frame.ppm"), std::ios::binary);
        frame << "P6\n1000 1000\n255\n";
        std::vector<char> pixels(3 * 1000 * 1000);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 7919) >> 5);
        frame.write(pixels.data(), std::streamsize(pixels.size()));
    }
    ASSERT_EQ(program("-m 3 -p 40 " + quoted(path("frame.ppm")) + " " + quoted(path("one.ppm"))),
              0);
    const std::string frames = "for i in $(seq 60); do cat " + quoted(path("frame.ppm")) + "; done";
    const std::string expected = "for i in $(seq 60); do cat " + quoted(path("one.ppm")) + "; done";
    const std::string command = frames + " | (ulimit -v 100000; " + quoted(VELMIRO_CONVERT_PATH) +
                                " -m 3 -p 40 -f ppm - -) | cmp - <(" + expected + ") && echo same";
    FILE* run = ::popen(("bash -c " + quoted(command) + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    char line[256] = "";
    std::string output;
    while (std::fgets(line, sizeof line, run)) output += line;
    EXPECT_EQ(::pclose(run), 0) << output;
    EXPECT_EQ(output, "same\n");
}

// Pictures of every kind and of sizes whose bands end anywhere in the pipe's pieces, one after
// another on a pipe, each come out as it does alone: what a band's read takes is the picture's
// and no more, and bytes read ahead of a header are the next picture's.
TEST_F(Pnm, AStreamOfMixedPicturesComesOutAsEachAlone) {
    auto write = [&](const std::string& name, const std::string& header, std::size_t bytes) {
        std::ofstream file(path(name), std::ios::binary);
        file << header;
        for (std::size_t i = 0; i < bytes; ++i) file.put(char((i * 7919) >> 3));
    };
    write("wide.ppm", "P6\n1001 301\n255\n", 1001 * 301 * 3);
    write("alpha.pam",
          "P7\nWIDTH 333\nHEIGHT 207\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
          333 * 207 * 4);
    write("deep.ppm", "P6\n97 55\n65535\n", 97 * 55 * 6);
    const std::string pictures[] = {
        path("wide.ppm"),      fixture("pnm-p5.pgm"),
        path("alpha.pam"),     fixture("pnm-p4.pbm"),
        path("deep.ppm"),      fixture("pnm-p3-plain.ppm"),
        fixture("pnm-p6.ppm"), fixture("pnm-p7-grey-alpha.pam"),
        path("wide.ppm"),
    };
    std::string stream = "cat", alone = "(";
    for (const std::string& picture : pictures) {
        stream += " " + quoted(picture);
        alone += quoted(VELMIRO_CONVERT_PATH) + " -m 5 -p 30 -f pam " + quoted(picture) + " -; ";
    }
    alone += ")";
    const std::string command = stream + " | " + quoted(VELMIRO_CONVERT_PATH) +
                                " -m 5 -p 30 -f pam - - | cmp - <(" + alone + ") && echo same";
    FILE* run = ::popen(("bash -c " + quoted(command) + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    char line[256] = "";
    std::string output;
    while (std::fgets(line, sizeof line, run)) output += line;
    EXPECT_EQ(::pclose(run), 0) << output;
    EXPECT_EQ(output, "same\n");
}

}  // namespace
}  // namespace velmiro
