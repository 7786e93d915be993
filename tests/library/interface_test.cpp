// SPDX-License-Identifier: MIT
// The version, the formats, the settings and the error objects of libvelmiro.
#include "library/library_support.h"

namespace velmiro::testing {
namespace {

// Format names are read by asking for increasing indices until a null pointer comes back. The
// expected list therefore fixes both the order of the names and that there are thirteen.
TEST(LibraryInterface, TellsItsVersionAndFormats) {
    EXPECT_STREQ(velmiro_version(), VELMIRO_VERSION);
    std::vector<std::string> names;
    for (std::size_t i = 0; velmiro_format_name(i); ++i) names.emplace_back(velmiro_format_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"bmp", "png", "jpeg", "tiff", "webp", "pbm", "pgm",
                                               "ppm", "pam", "gif", "heif", "avif", "jxl"}));
    // The index just past the last name must also answer null, and not only the index that ended
    // the loop.
    EXPECT_EQ(velmiro_format_name(names.size()), nullptr);
    // Flags form a bit set: bmp is read and written but lacks the many-pictures bit that tiff
    // carries.
    EXPECT_EQ(velmiro_format_flags("bmp"), VELMIRO_FORMAT_READ | VELMIRO_FORMAT_WRITTEN);
    // "TIF" written in capitals finds tiff, so the lookup takes a spelling other than the listed
    // name.
    EXPECT_EQ(velmiro_format_flags("TIF"),
              VELMIRO_FORMAT_READ | VELMIRO_FORMAT_WRITTEN | VELMIRO_FORMAT_MANY_PICTURES);
    EXPECT_EQ(velmiro_format_flags("jpg"), VELMIRO_FORMAT_READ | VELMIRO_FORMAT_WRITTEN);
    // An unknown name and a null name both answer 0 rather than raising an error.
    EXPECT_EQ(velmiro_format_flags("psd"), 0);
    EXPECT_EQ(velmiro_format_flags(nullptr), 0);
}

// Each setter with a value it takes and one it refuses, and the message of the refusal.
TEST(LibraryInterface, SettingsTakeWhatTheCommandLineTakesAndRefuseTheRest) {
    // A single settings object is shared by every case, so each setter sees whatever the earlier
    // cases left in it.
    const Settings settings;
    using Set = velmiro_code (*)(velmiro_settings*, int, velmiro_error**);
    struct Case {
        Set set;
        int good, bad;
        const char* message;
    };
    // Each row pairs a value at the edge of the range that must be taken with its neighbour
    // outside that must be refused. Method takes 5 and 0 and refuses 6 and -1, which bounds it to
    // 0..5.
    const Case cases[] = {
        {velmiro_settings_set_method, 5, 6, "unknown method: 6"},
        {velmiro_settings_set_method, 0, -1, "unknown method: -1"},
        {velmiro_settings_set_percent, 100, 101, "the percentage 101 is not in 0..100"},
        {velmiro_settings_set_percent, 0, -1, "the percentage -1 is not in 0..100"},
        {velmiro_settings_set_times, 0, -1, "the count -1 is not 0 or more"},
        {velmiro_settings_set_threads, 0, -2, "the number of threads -2 is not 0 or more"},
        {velmiro_settings_set_quality, 100, 101, "the quality 101 is not in 1..100"},
        {velmiro_settings_set_sampling, 420, 411, "the sampling 411 is not 444, 422 or 420"},
        {velmiro_settings_set_depth, 32, 16, "the depth 16 is not 24 or 32"},
    };
    // The good value succeeds with no error object asked for. The bad value fails with
    // INVALID_ARGUMENT and exactly the listed message. A null settings pointer is refused even
    // with the good value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.set(settings, c.good, nullptr), VELMIRO_OK);
        const Outcome refused =
            outcomeOf([&](velmiro_error** e) { return c.set(settings, c.bad, e); });
        EXPECT_EQ(refused.code, VELMIRO_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(refused.message, c.message);
        const Outcome none =
            outcomeOf([&](velmiro_error** e) { return c.set(nullptr, c.good, e); });
        EXPECT_EQ(none.message, "settings is a null pointer");
    }
    // A method may be given by its number or by one of six words.
    for (const char* name :
         {"0", "5", "average", "max", "min", "green", "two-colour-average", "two-colour-green"})
        EXPECT_EQ(velmiro_settings_set_method_name(settings, name, nullptr), VELMIRO_OK) << name;
    // A near miss such as "maximum" is refused, and the message quotes the name as given.
    EXPECT_EQ(outcomeOf([&](velmiro_error** e) {
                  return velmiro_settings_set_method_name(settings, "maximum", e);
              }).message,
              "unknown method: maximum");
    EXPECT_EQ(outcomeOf([&](velmiro_error** e) {
                  return velmiro_settings_set_method_name(settings, nullptr, e);
              }).message,
              "name is a null pointer");
    // A format name is matched with the same latitude as velmiro_format_flags ("JPG"). A null
    // format is accepted, unlike a null method name.
    EXPECT_EQ(velmiro_settings_set_format(settings, "JPG", nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_format(settings, nullptr, nullptr), VELMIRO_OK);
    // The refusal lists every known format, in the order velmiro_format_name gives them.
    EXPECT_EQ(
        outcomeOf([&](velmiro_error** e) {
            return velmiro_settings_set_format(settings, "psd", e);
        }).message,
        "unknown format: psd (bmp, png, jpeg, tiff, webp, pbm, pgm, ppm, pam, gif, heif, avif, "
        "jxl)");
    EXPECT_EQ(velmiro_settings_set_lossless(settings, 1, nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_keep_metadata(settings, 0, nullptr), VELMIRO_OK);
    EXPECT_EQ(velmiro_settings_set_progress(settings, nullptr, nullptr, nullptr), VELMIRO_OK);
    // Asking for new settings with nowhere to put them fails by code alone. Freeing a null
    // settings pointer must do nothing.
    EXPECT_EQ(velmiro_settings_new(nullptr, nullptr), VELMIRO_ERROR_INVALID_ARGUMENT);
    velmiro_settings_free(nullptr);
}

// The error accessors take a null error: its code is INVALID_ARGUMENT, its message is an empty
// string rather than null, and freeing it does nothing.
TEST(LibraryInterface, ErrorObjectsAnswerForNone) {
    EXPECT_EQ(velmiro_error_code(nullptr), VELMIRO_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(velmiro_error_message(nullptr), "");
    velmiro_error_free(nullptr);
}

}  // namespace
}  // namespace velmiro::testing
