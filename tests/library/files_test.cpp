// SPDX-License-Identifier: MIT
// velmiro_convert_file and velmiro_convert_bytes: the files velmiro-convert writes with the
// same options, its messages for the same failures, and a cancelled conversion leaving nothing.
#include <clocale>
#include <functional>

#include "library/library_support.h"

namespace velmiro::testing {
namespace {

// Runs velmiro-convert through convertCommand and the library's velmiro_convert_file and
// velmiro_convert_bytes on the same inputs and options. It requires outputs equal byte for byte,
// the same error codes, the command's stderr to be "velmiro-convert: " followed by the library's
// message, and no files left behind. Each OptionCase pairs a command line with a Configure that
// sets the same options through the C interface; a nullptr settings stands where the command takes
// no options. Progress records each value a progress callback is told and asks for cancelling once
// it has been told more than cancelAt values. fixture joins a name onto the
// VELMIRO_FORMAT_FIXTURES folder.
std::string fixture(const std::string& name) {
    return std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name;
}

using Configure = std::function<void(velmiro_settings*)>;
// Leaves the defaults, as the command does with no options.
void noSettings(velmiro_settings*) {}

// An input, velmiro-convert's options, and the same asked of the library.
struct OptionCase {
    const char* input;
    const char* output;  // its extension names the format
    // Options go before the input on the command line.
    const char* options;
    // Sets on the library's settings what options sets for the command.
    Configure configure;
};
const OptionCase kOptionCases[] = {
    {"basn2c08.png", "bmp", "", noSettings},
    {"exif-and-xmp-by-exiftool.jpg", "jpg", "-q 70 --sampling 422 -m max -p 80",
     [](velmiro_settings* s) {
         // Errors are not collected here; a setting that fails shows up as outputs that differ.
         velmiro_settings_set_quality(s, 70, nullptr);
         velmiro_settings_set_sampling(s, 422, nullptr);
         velmiro_settings_set_method_name(s, "max", nullptr);
         velmiro_settings_set_percent(s, 80, nullptr);
     }},
    {"sampled-422-q90.jpg", "webp", "--lossless -n 2",
     [](velmiro_settings* s) {
         velmiro_settings_set_lossless(s, 1, nullptr);
         // Matches "-n 2".
         velmiro_settings_set_times(s, 2, nullptr);
     }},
    {"tbrn2c08.png", "bmp", "--depth 32 -m 0",
     [](velmiro_settings* s) {
         velmiro_settings_set_depth(s, 32, nullptr);
         // "-m 0" names its method by number, where the earlier case's "-m max" is set by name.
         velmiro_settings_set_method(s, 0, nullptr);
     }},
    {"pages-of-two-sizes.tif", "tif", "-m green -p 100",
     [](velmiro_settings* s) {
         // The command's "-m green" is method 3 here.
         velmiro_settings_set_method(s, 3, nullptr);
         velmiro_settings_set_percent(s, 100, nullptr);
     }},
    {"pnm-p6-16-bit.ppm", "png", "-n 0",
     [](velmiro_settings* s) { velmiro_settings_set_times(s, 0, nullptr); }},
    {"gif-animation-disposal.gif", "webp", "-q 60",
     [](velmiro_settings* s) { velmiro_settings_set_quality(s, 60, nullptr); }},
};

TEST_F(LibraryTest, FilesAreWrittenAsTheCommandWritesThemWithTheSameOptions) {
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.options);
        const std::string ext = c.output;
        // The command writes command.<ext> in the test folder, beside the library's output, for
        // the byte comparison.
        ASSERT_EQ(
            convertCommand(std::string(c.options) + " '" + fixture(c.input) + "' command." + ext),
            0);
        // The Settings object is handed to configure and to the C calls as the settings pointer.
        const Settings settings;
        c.configure(settings);
        ASSERT_EQ(velmiro_convert_file(settings, fixture(c.input).c_str(),
                                       path("library." + ext).c_str(), nullptr),
                  VELMIRO_OK);
        // The library's file must match the command's byte for byte.
        EXPECT_TRUE(bytesOf(path("library." + ext)) == bytesOf(path("command." + ext)));

        // Bytes in memory, as the command converts a pipe.
        ASSERT_EQ(convertCommand(std::string(c.options) + " -f " + ext + " - - <'" +
                                 fixture(c.input) + "' >piped." + ext),
                  0);
        // The same settings are reused, now with the format that convert_bytes needs in place of
        // an output name.
        ASSERT_EQ(velmiro_settings_set_format(settings, ext.c_str(), nullptr), VELMIRO_OK);
        const std::vector<std::uint8_t> input = bytesOf(fixture(c.input));
        void* output = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(
            velmiro_convert_bytes(settings, input.data(), input.size(), &output, &size, nullptr),
            VELMIRO_OK);
        // The library allocates the output, and velmiro_free releases it after the comparison.
        const auto* bytes = static_cast<const std::uint8_t*>(output);
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes, bytes + size) ==
                    bytesOf(path("piped." + ext)));
        velmiro_free(output);
    }
}

TEST_F(LibraryTest, BytesKeepTheInputsFormatAndMetadataUnlessToldOtherwise) {
    const std::vector<std::uint8_t> jpeg = bytesOf(fixture("exif-and-xmp-by-exiftool.jpg"));
    auto holds = [](const std::vector<std::uint8_t>& bytes, const std::string& text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    // Metadata is kept with 1 and dropped with 0; no format is set, so the output keeps the
    // input's.
    for (const int keep : {1, 0}) {
        const Settings settings;
        ASSERT_EQ(velmiro_settings_set_keep_metadata(settings, keep, nullptr), VELMIRO_OK);
        void* output = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(
            velmiro_convert_bytes(settings, jpeg.data(), jpeg.size(), &output, &size, nullptr),
            VELMIRO_OK);
        const auto* first = static_cast<const std::uint8_t*>(output);
        // The bytes are copied before velmiro_free, so the checks below read only the copy.
        const std::vector<std::uint8_t> bytes(first, first + size);
        velmiro_free(output);
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_EQ(bytes[0], 0xFF);  // a JPEG file, as the input
        EXPECT_EQ(bytes[1], 0xD8);
        // The length 6 keeps the two zero bytes, which would otherwise end the literal.
        EXPECT_EQ(holds(bytes, std::string("Exif\0\0", 6)), keep == 1);
        // The XMP namespace text appears only when metadata is kept.
        EXPECT_EQ(holds(bytes, "http://ns.adobe.com/xap/1.0/"), keep == 1);
    }
}

// A failure the command meets too: the same message, after the command's name.
struct FailureCase {
    const char* what;
    std::string input, output;
    // The code the library must return; the message is compared with the command's stderr.
    velmiro_code code;
};

TEST_F(LibraryTest, FailuresHaveTheCommandsCodesAndMessages) {
    // Inputs that fail in different ways: text, an empty file, half of a PNG, and a folder with a
    // picture's name.
    writeBytes(folder / "text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(folder / "empty.png", {});
    std::vector<std::uint8_t> cut = bytesOf(fixture("basn2c08.png"));
    cut.resize(cut.size() / 2);
    writeBytes(folder / "cut.png", cut);
    fs::create_directories(folder / "folder.png");
    const FailureCase cases[] = {
        {"no such file", "missing.png", "out.bmp", VELMIRO_ERROR_CANNOT_OPEN},
        {"a folder", "folder.png", "out.bmp", VELMIRO_ERROR_CANNOT_OPEN},
        {"not a picture", "text.png", "out.bmp", VELMIRO_ERROR_NOT_A_PICTURE},
        {"empty", "empty.png", "out.bmp", VELMIRO_ERROR_EMPTY_FILE},
        {"cut short", "cut.png", "out.bmp", VELMIRO_ERROR_TRUNCATED},
        {"another program's format", fixture("foreign-by-imagemagick.psd"), "out.bmp",
         VELMIRO_ERROR_NOT_READ},
        {"an output folder missing", fixture("basn2c08.png"), "missing/out.bmp",
         VELMIRO_ERROR_CANNOT_CREATE},
        {"pages into one picture", fixture("pages-of-two-sizes.tif"), "out.bmp",
         VELMIRO_ERROR_NOT_HELD},
        {"colour into grey", fixture("basn2c08.png"), "out.pgm", VELMIRO_ERROR_NOT_HELD},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The command exits 1 and leaves its message in the folder's stderr file.
        EXPECT_EQ(convertCommand("'" + c.input + "' '" + c.output + "'"), 1);
        const std::vector<std::uint8_t> said = bytesOf(folder / "stderr");
        // A nullptr settings converts with the defaults, as the bare command line does.
        const Outcome outcome = outcomeOf([&](velmiro_error** error) {
            return velmiro_convert_file(nullptr, c.input.c_str(), c.output.c_str(), error);
        });
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ("velmiro-convert: " + outcome.message + "\n",
                  std::string(said.begin(), said.end()));
        // filesBeside, given the names that may be there, must find nothing else, so a failure
        // leaves no output or partial file.
        EXPECT_EQ(filesBeside({"text.png", "empty.png", "cut.png", "folder.png", "stderr"}),
                  std::vector<std::string>{});
    }
}

TEST_F(LibraryTest, FailuresOfBytesHaveTheMessagesOfAPipe) {
    const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    writeBytes(folder / "text", text);
    // The command reads the text from standard input and writes to out.
    EXPECT_EQ(convertCommand("-f bmp - - <text >out"), 1);
    const std::vector<std::uint8_t> said = bytesOf(folder / "stderr");
    // output and size start non-empty, so the test sees a failure set them back to nullptr and 0.
    void* output = reinterpret_cast<void*>(1);
    std::size_t size = 1;
    const Outcome outcome = outcomeOf([&](velmiro_error** error) {
        return velmiro_convert_bytes(nullptr, text.data(), text.size(), &output, &size, error);
    });
    EXPECT_EQ(outcome.code, VELMIRO_ERROR_NOT_A_PICTURE);
    EXPECT_EQ("velmiro-convert: " + outcome.message + "\n", std::string(said.begin(), said.end()));
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(size, 0u);
    // A null input, a null output pointer and a null size pointer are each refused before any
    // conversion.
    EXPECT_EQ(velmiro_convert_bytes(nullptr, nullptr, 0, &output, &size, nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velmiro_convert_bytes(nullptr, text.data(), 5, nullptr, &size, nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velmiro_convert_bytes(nullptr, text.data(), 5, &output, nullptr, nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
}

TEST_F(LibraryTest, FilesNeedNamesAndAFormat) {
    const std::string input = fixture("basn2c08.png");
    // A null input or output name is refused outright.
    EXPECT_EQ(velmiro_convert_file(nullptr, nullptr, "out.bmp", nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(velmiro_convert_file(nullptr, input.c_str(), nullptr, nullptr),
              VELMIRO_ERROR_INVALID_ARGUMENT);
    // With no extension and no format set, the output's format can't be told, and the message
    // names the path.
    const Outcome unnamed = outcomeOf([&](velmiro_error** error) {
        return velmiro_convert_file(nullptr, input.c_str(), path("out").c_str(), error);
    });
    EXPECT_EQ(unnamed.code, VELMIRO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(unnamed.message, "can't tell the format from the name '" + path("out") +
                                   "'; give a format or an extension");
    // A format given names the output's, whatever its name.
    const Settings settings;
    ASSERT_EQ(velmiro_settings_set_format(settings, "png", nullptr), VELMIRO_OK);
    ASSERT_EQ(velmiro_convert_file(settings, input.c_str(), path("out").c_str(), nullptr),
              VELMIRO_OK);
    // The format set wins over the name: the second byte of a PNG signature is 'P'.
    EXPECT_EQ(bytesOf(folder / "out").at(1), 'P');
}

// Progress rises to the whole; a conversion cancelled leaves no file, and an output that was
// there as it was.
struct Progress {
    std::vector<double> told;
    // SIZE_MAX never cancels.
    std::size_t cancelAt = SIZE_MAX;
    static int tell(double done, void* data) {
        auto& self = *static_cast<Progress*>(data);
        self.told.push_back(done);
        // Returning 1 asks for cancelling; with cancelAt 0 the first call cancels, so told ends
        // with cancelAt + 1 values.
        return self.told.size() > self.cancelAt ? 1 : 0;
    }
};

TEST_F(LibraryTest, ProgressIsToldAndACancelledConversionLeavesNothingBehind) {
    // A picture of many bands: 3,000 × 2,000 pixels, 24 bits.
    Samples big{3000, 2000, 3, false, {}};
    // 3,000 × 2,000 × 3 = 18,000,000 samples, all 77.
    big.values.assign(big.width * big.height * 3, 77);
    writeBytes(folder / "big.pam", pamOf(big));
    {
        Progress progress;
        const Settings settings;
        velmiro_settings_set_progress(settings, Progress::tell, &progress, nullptr);
        ASSERT_EQ(velmiro_convert_file(settings, path("big.pam").c_str(), path("whole.png").c_str(),
                                       nullptr),
                  VELMIRO_OK);
        // Progress must be told more than twice, never fall, start above zero and end at exactly
        // 1.
        ASSERT_GT(progress.told.size(), 2u);
        EXPECT_TRUE(std::is_sorted(progress.told.begin(), progress.told.end()));
        EXPECT_GT(progress.told.front(), 0.0);
        EXPECT_EQ(progress.told.back(), 1.0);
    }
    // Cancelling happens on the first or the third call, each time with and without an output
    // already there.
    for (const std::size_t at : {std::size_t{0}, std::size_t{2}}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "cancelled at " << at << ", existing " << existing);
            // An old output of three bytes must survive a cancelled conversion unchanged.
            if (existing) writeBytes(folder / "out.png", {'o', 'l', 'd'});
            Progress progress;
            progress.cancelAt = at;
            const Settings settings;
            velmiro_settings_set_progress(settings, Progress::tell, &progress, nullptr);
            const Outcome outcome = outcomeOf([&](velmiro_error** error) {
                return velmiro_convert_file(settings, path("big.pam").c_str(),
                                            path("out.png").c_str(), error);
            });
            EXPECT_EQ(outcome.code, VELMIRO_ERROR_CANCELLED);
            EXPECT_EQ(outcome.message, "'" + path("out.png") + "': the conversion was cancelled");
            EXPECT_EQ(progress.told.size(), at + 1);
            // out.png is there afterwards only when it was there before.
            EXPECT_EQ(fs::exists(folder / "out.png"), existing);
            if (existing) {
                EXPECT_EQ(bytesOf(folder / "out.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
            }
            EXPECT_EQ(filesBeside({"big.pam", "whole.png", "out.png"}), std::vector<std::string>{});
            // Cleared for the next round, which may write its own old file.
            fs::remove(folder / "out.png");
        }
    }
    // Bytes are cancelled the same way, and nothing is given back.
    const std::vector<std::uint8_t> pam = bytesOf(folder / "big.pam");
    Progress progress;
    // The second call cancels.
    progress.cancelAt = 1;
    const Settings settings;
    velmiro_settings_set_progress(settings, Progress::tell, &progress, nullptr);
    void* output = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(velmiro_convert_bytes(settings, pam.data(), pam.size(), &output, &size, nullptr),
              VELMIRO_ERROR_CANCELLED);
    // A cancelled conversion hands back no buffer.
    EXPECT_EQ(output, nullptr);
}

TEST_F(LibraryTest, MessagesAreInTheUsersLanguageAsTheCommandGivesThem) {
    // The command runs with LC_ALL=C.UTF-8 and LANGUAGE=ja in its environment.
    EXPECT_EQ(convertCommand("missing.png out.bmp", "LC_ALL=C.UTF-8 LANGUAGE=ja"), 1);
    const std::vector<std::uint8_t> said = bytesOf(folder / "stderr");
    // The locale is saved so that the tests after this one run in it again.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    ::setenv("LANGUAGE", "ja", 1);
    std::setlocale(LC_ALL, "C.UTF-8");
    const Outcome japanese = outcomeOf([&](velmiro_error** error) {
        return velmiro_convert_file(nullptr, "missing.png", "out.bmp", error);
    });
    // The null settings is refused, and that message comes in the same language.
    const Outcome refusal = outcomeOf(
        [&](velmiro_error** error) { return velmiro_settings_set_percent(nullptr, 1, error); });
    ::unsetenv("LANGUAGE");
    // The environment and locale are put back before any check.
    std::setlocale(LC_ALL, locale.c_str());
    EXPECT_EQ("velmiro-convert: " + japanese.message + "\n", std::string(said.begin(), said.end()));
    // A phrase from the Japanese message must be there, so an untranslated message doesn't pass.
    EXPECT_NE(japanese.message.find("開けません"), std::string::npos) << japanese.message;
    EXPECT_EQ(refusal.message, "settings はヌルポインタです");
}

}  // namespace
}  // namespace velmiro::testing
