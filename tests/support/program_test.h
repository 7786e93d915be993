// SPDX-License-Identifier: MIT
#pragma once

// Tests that run velmiro-convert as a process in a folder of their own, with fixtures made by
// other programs.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/bmp/bmp_writer.h"
#include "support/picture_generators.h"

namespace velmiro::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("velmiro-program-" + std::to_string(::getpid()) + "-" +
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

    // What a command prints on its standard output, its standard error left out.
    static std::string outputOf(const std::string& command) {
        std::string text;
        FILE* run = ::popen((command + " 2>/dev/null").c_str(), "r");
        char line[4096];
        while (run && std::fgets(line, sizeof line, run)) text += line;
        if (run) ::pclose(run);
        return text;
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

}  // namespace velmiro::testing
