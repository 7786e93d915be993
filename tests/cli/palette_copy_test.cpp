// SPDX-License-Identifier: MIT
// A palette file converted into its own format is the same file however it comes and goes:
// from a file, written over itself, from a pipe, into standard output, in a folder run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_test.h"

namespace velmiro {
namespace {

using testing::bytesOf;

class PaletteCopy : public testing::ProgramTest {};

TEST_F(PaletteCopy, IsTheSameHeldOrStreamed) {
    for (const std::string name : {"gif-animation-local-tables.gif", "tbbn3p08.png",
                                   "palette-4-bit-lzw.tif", "pal8rle.bmp", "pal8topdown.bmp"}) {
        SCOPED_TRACE(name);
        const std::string in = quoted(fixture(name)), out = path("out-" + name);
        ASSERT_EQ(program("-m 1 -p 30 " + in + " " + quoted(out)), 0) << said;
        const auto expected = bytesOf(out);
        std::filesystem::copy_file(fixture(name), path(name));
        ASSERT_EQ(program("-m 1 -p 30 " + quoted(path(name)) + " " + quoted(path(name))), 0)
            << said;
        EXPECT_EQ(bytesOf(path(name)), expected) << "written over itself";
        ASSERT_EQ(program("-m 1 -p 30 -f " + name.substr(name.size() - 3) + " - " +
                              quoted(path("piped-" + name)),
                          "cat " + in + " |"),
                  0)
            << said;
        EXPECT_EQ(bytesOf(path("piped-" + name)), expected) << "from a pipe";
        ASSERT_EQ(program("-m 1 -p 30 -f " + name.substr(name.size() - 3) + " " + in + " -", "",
                          "> " + quoted(path("streamed"))),
                  0)
            << said;
        EXPECT_EQ(bytesOf(path("streamed")), expected) << "into standard output";
        ASSERT_EQ(program("-m 1 -p 30 -j 2 -o " + quoted(path("out")) + " " + in), 0) << said;
        EXPECT_EQ(bytesOf(path("out/" + name)), expected) << "in a folder run";
    }
}

}  // namespace
}  // namespace velmiro
