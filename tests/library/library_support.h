// SPDX-License-Identifier: MIT
#pragma once

// What the library's tests share: a folder of their own, velmiro-convert run beside the
// library on the same pixels (as PAM files, which hold every layout the library takes), and
// the library's failures read as a code and a message. Only the library's interface is used.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velmiro/velmiro.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velmiro::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture of samples as a PAM file holds them: `channels` a pixel (1 grey, 3 RGB, 4 RGBA),
// 8 or 16 bits.
struct Samples {
    std::size_t width = 0, height = 0;
    int channels = 3;
    bool wide = false;
    std::vector<std::uint16_t> values;  // row by row, channel by channel

    std::uint16_t& at(std::size_t x, std::size_t y, int c) {
        return values[(y * width + x) * std::size_t(channels) + std::size_t(c)];
    }
};

// Samples of every kind a converter meets: the extremes and their neighbours in every
// combination, then random ones; `width` odd, so that rows end in a vector step's tail.
inline Samples testSamples(int channels, bool wide, std::size_t width = 67,
                           std::size_t height = 23) {
    Samples s{width, height, channels, wide, {}};
    s.values.resize(width * height * std::size_t(channels));
    const std::uint16_t top = wide ? 65535 : 255;
    const std::uint16_t edges[] = {
        0, 1, 2, 127, 128, std::uint16_t(top / 2 + 1), std::uint16_t(top - 1), top};
    std::mt19937 random(std::uint32_t(channels * 100 + wide));
    std::uniform_int_distribution<int> level(0, top);
    for (std::size_t i = 0; i < width * height; ++i)
        for (int c = 0; c < channels; ++c) {
            const std::size_t edge = (i / std::size_t(1 << (3 * c))) % 8;
            s.values[i * std::size_t(channels) + std::size_t(c)] =
                i < 512 ? edges[edge] : std::uint16_t(level(random));
        }
    return s;
}

inline std::vector<std::uint8_t> pamOf(const Samples& s) {
    std::ostringstream header;
    const char* type = s.channels == 1 ? "GRAYSCALE" : s.channels == 3 ? "RGB" : "RGB_ALPHA";
    header << "P7\nWIDTH " << s.width << "\nHEIGHT " << s.height << "\nDEPTH " << s.channels
           << "\nMAXVAL " << (s.wide ? 65535 : 255) << "\nTUPLTYPE " << type << "\nENDHDR\n";
    const std::string text = header.str();
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    for (const std::uint16_t v : s.values) {
        if (s.wide) bytes.push_back(std::uint8_t(v >> 8));
        bytes.push_back(std::uint8_t(v));
    }
    return bytes;
}

// Reads a PAM file as velmiro-convert writes one.
inline Samples samplesOfPam(const std::vector<std::uint8_t>& bytes) {
    Samples s;
    std::size_t at = 0;
    int maxval = 255;
    for (std::string line; at < bytes.size() && line != "ENDHDR";) {
        const std::size_t end =
            std::find(bytes.begin() + long(at), bytes.end(), '\n') - bytes.begin();
        line.assign(bytes.begin() + long(at), bytes.begin() + long(end));
        at = end + 1;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "WIDTH") words >> s.width;
        if (key == "HEIGHT") words >> s.height;
        if (key == "DEPTH") words >> s.channels;
        if (key == "MAXVAL") words >> maxval;
    }
    s.wide = maxval > 255;
    const std::size_t count = s.width * s.height * std::size_t(s.channels);
    for (std::size_t i = 0; i < count && at < bytes.size(); ++i) {
        std::uint16_t v = bytes[at++];
        if (s.wide) v = std::uint16_t(v << 8 | bytes[at++]);
        s.values.push_back(v);
    }
    return s;
}

// The code and message of a failure, or of success.
struct Outcome {
    velmiro_code code = VELMIRO_OK;
    std::string message;
};

// Runs `call` with an error to fill in; the error is freed here.
template <typename Call>
Outcome outcomeOf(Call&& call) {
    velmiro_error* error = nullptr;
    const velmiro_code code = call(&error);
    Outcome outcome{code, {}};
    if (code != VELMIRO_OK) {
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(velmiro_error_code(error), code);
        outcome.message = velmiro_error_message(error);
        velmiro_error_free(error);
    } else {
        EXPECT_EQ(error, nullptr);
    }
    return outcome;
}

// Settings made and freed with the test.
class Settings {
  public:
    Settings() { EXPECT_EQ(velmiro_settings_new(&settings_, nullptr), VELMIRO_OK); }
    ~Settings() { velmiro_settings_free(settings_); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    velmiro_settings* get() const { return settings_; }
    operator velmiro_settings*() const { return settings_; }

  private:
    velmiro_settings* settings_ = nullptr;
};

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("velmiro-library-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Names are the folder's, for the library as for the command run there.
        fs::current_path(folder);
    }
    void TearDown() override {
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(folder);
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Runs velmiro-convert with `arguments` (file names in the test's folder); its exit status.
    int convertCommand(const std::string& arguments, const std::string& before = "") const {
        const std::string command = "cd '" + folder.string() + "' && " + before + " '" +
                                    VELMIRO_CONVERT_PATH + "' " + arguments + " 2>stderr";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    // What velmiro-convert makes of `samples` with `options`, read back.
    Samples convertedByCommand(const Samples& samples, const std::string& options) const {
        writeBytes(folder / "in.pam", pamOf(samples));
        EXPECT_EQ(convertCommand(options + " in.pam out.pam"), 0) << options;
        return samplesOfPam(bytesOf(folder / "out.pam"));
    }

    // The files a conversion left behind in the folder, beside those named.
    std::vector<std::string> filesBeside(const std::vector<std::string>& named) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(named.begin(), named.end(), name) == named.end()) left.push_back(name);
        }
        return left;
    }

    fs::path folder;
};

}  // namespace velmiro::testing
