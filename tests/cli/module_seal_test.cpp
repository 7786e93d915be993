// SPDX-License-Identifier: MIT
// A codec module is checked before the dynamic loader maps it: its seal covers what is mapped,
// holds when the module is stripped, and is lost by a cut into it or a changed byte; a module
// answers only a program of its own build, and tells its build in turn.
#define VELMIRO_BUILD_ID "the test's build"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/codecs/module_entry.h"
#include "formats/registry/module_seal.h"

namespace {

using velmiro::sealOf;

std::vector<std::uint8_t> contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> firstBytes(const std::vector<std::uint8_t>& file, std::size_t count) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(ModuleSeal, HoldsThroughStrippingAndNotThroughACutOrAChange) {
    const std::vector<std::uint8_t> module = contentsOf(VELMIRO_MODULE_PATH);
    const auto seal = sealOf(module);
    ASSERT_TRUE(seal);
    ASSERT_GT(seal->loadedBytes, 4096u);
    ASSERT_LE(seal->loadedBytes, module.size());

    const std::filesystem::path stripped =
        std::filesystem::path(testing::TempDir()) / "stripped-module.so";
    const std::string strip =
        std::string(VELMIRO_STRIP) + " -o " + stripped.string() + " " + VELMIRO_MODULE_PATH;
    ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
    const std::vector<std::uint8_t> strippedModule = contentsOf(stripped);
    std::filesystem::remove(stripped);
    EXPECT_LT(strippedModule.size(), module.size());
    EXPECT_EQ(sealOf(strippedModule), seal);

    const std::size_t loaded = seal->loadedBytes;
    for (std::size_t cut : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{1000},
                            loaded / 2, loaded - 1})
        EXPECT_FALSE(sealOf(firstBytes(module, cut))) << "cut to " << cut << " bytes";
    // What is never mapped (the symbols, the debugging data) may go.
    EXPECT_EQ(sealOf(firstBytes(module, loaded)), seal);

    for (std::size_t at : {std::size_t{1}, std::size_t{20}, loaded / 3, loaded - 1}) {
        std::vector<std::uint8_t> changed = module;
        changed[at] ^= 0x40;
        EXPECT_NE(sealOf(changed), seal) << "byte " << at << " changed";
    }
}

velmiro::FormatCodec aCodec() {
    return {};
}

TEST(ModuleEntry, AnswersOnlyAProgramOfItsOwnBuild) {
    static const velmiro::NamedCodec codecs[] = {{"png", aCodec}};
    velmiro::FormatCodec codec;
    const char* moduleBuild = nullptr;
    EXPECT_FALSE(velmiro::answerCodec("another build", "png", &codec, &moduleBuild, codecs));
    EXPECT_STREQ(moduleBuild, VELMIRO_BUILD_ID);
    moduleBuild = nullptr;
    EXPECT_FALSE(velmiro::answerCodec(VELMIRO_BUILD_ID, "jpeg", &codec, &moduleBuild, codecs));
    EXPECT_STREQ(moduleBuild, VELMIRO_BUILD_ID);
    EXPECT_TRUE(velmiro::answerCodec(VELMIRO_BUILD_ID, "png", &codec, &moduleBuild, codecs));
}

}  // namespace
