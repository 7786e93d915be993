// SPDX-License-Identifier: MIT
// HEIC files made here by libheif's own encoding interface, of what its tools can't make: a
// picture turned and mirrored by irot and imir boxes, and a file of two pictures; each read
// here as libheif decodes the same file.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/format_files.h"

namespace velmiro {
namespace {

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;

// Returns a new 8-bit interleaved RGB image that the caller must release. A sample depends only on
// its 8 by 8 block and its channel. For pixel (10, 0), red at x = 30 gives 30/3/8 = 1, so 37, and
// green at x = 31 adds 70, giving 107.
heif_image* blocksPicture(int width, int height) {
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    // The stride may exceed width times 3, so each row starts at y times stride.
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Blocks of a colour each, which survive the coding's loss as themselves.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            plane[y * stride + x] = std::uint8_t((x / 3 / 8 * 37 + y / 8 * 91 + x % 3 * 70) % 256);
    return image;
}

// A HEIC file of pictures of the given sizes, each turned as `orientations` says (EXIF's
// numbers, which libheif writes as irot and imir).
std::vector<std::uint8_t> heicOf(const std::vector<std::pair<int, int>>& sizes,
                                 const std::vector<heif_orientation>& orientations) {
    // The context is freed by heif_context_free when it leaves scope.
    const Context context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(
        heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code,
        heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    // orientations is indexed alongside sizes, so it must be at least as long.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        heif_image* image = blocksPicture(sizes[i].first, sizes[i].second);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = orientations[i];
        EXPECT_EQ(heif_context_encode_image(context.get(), image, encoder, options, nullptr).code,
                  heif_error_Ok);
        heif_encoding_options_free(options);
        heif_image_release(image);
    }
    heif_encoder_release(encoder);
    std::vector<std::uint8_t> bytes;
    // Version 1 of the writer interface, with a captureless lambda converting to its function
    // pointer. Each block libheif writes is appended to the vector passed as the user pointer.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* out) {
                           auto* to = static_cast<std::vector<std::uint8_t>*>(out);
                           to->insert(to->end(), static_cast<const std::uint8_t*>(data),
                                      static_cast<const std::uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    EXPECT_EQ(heif_context_write(context.get(), &writer, &bytes).code, heif_error_Ok);
    return bytes;
}

// libheif's decoding of each top-level picture, primary first, as 8-bit red, green and blue.
std::vector<std::vector<std::uint8_t>> libheifPictures(const std::vector<std::uint8_t>& file) {
    const Context context(heif_context_alloc(), heif_context_free);
    // The context reads file's bytes in place, so file must outlive it, which it does here since
    // the context is freed on return.
    heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
    const int count = heif_context_get_number_of_top_level_images(context.get());
    // Clamping a negative count to 0 keeps it from becoming a huge unsigned size.
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
    heif_item_id primary = 0;
    heif_context_get_primary_image_ID(context.get(), &primary);
    // stable_partition moves the primary picture first and keeps the others in the file's order.
    std::stable_partition(ids.begin(), ids.end(), [&](heif_item_id id) { return id == primary; });
    std::vector<std::vector<std::uint8_t>> pictures;
    for (heif_item_id id : ids) {
        heif_image_handle* handle = nullptr;
        heif_context_get_image_handle(context.get(), id, &handle);
        heif_image* image = nullptr;
        // Decoding with no options gives pictures already turned and mirrored, as the quarter
        // turn's expected size of 32 by 48 shows.
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr);
        int stride = 0;
        const std::uint8_t* plane =
            heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(image, heif_channel_interleaved);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        std::vector<std::uint8_t> rgb;
        // Only width times 3 bytes are copied from each row, leaving out any stride padding.
        for (int y = 0; y < height; ++y)
            rgb.insert(rgb.end(), plane + y * stride, plane + y * stride + 3 * width);
        pictures.push_back(std::move(rgb));
        heif_image_release(image);
        heif_image_handle_release(handle);
    }
    return pictures;
}

TEST(HeifMadeByLibheif, TurnedMirroredAndManyPicturesAreReadAsLibheifDecodesThem) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> sizes;
        std::vector<heif_orientation> orientations;
        // A quarter turn swaps width and height (48 by 32 is shown as 32 by 48), while a mirror or
        // a half turn keeps them.
        std::vector<std::pair<int, int>> shown;  // the sizes read
    } cases[] = {
        {"turned a quarter (irot)", {{48, 32}}, {heif_orientation_rotate_90_cw}, {{32, 48}}},
        {"mirrored (imir)", {{48, 32}}, {heif_orientation_flip_horizontally}, {{48, 32}}},
        {"mirrored and turned",
         {{40, 24}},
         {heif_orientation_rotate_90_cw_then_flip_vertically},
         {{24, 40}}},
        {"two pictures, the second turned",
         {{32, 16}, {24, 40}},
         {heif_orientation_normal, heif_orientation_rotate_180},
         {{32, 16}, {24, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> file = heicOf(c.sizes, c.orientations);
        const auto expected = libheifPictures(file);
        const testing::Pages pages = testing::decodePages(file);
        ASSERT_EQ(pages.formats.size(), c.shown.size());
        // Both readers must find as many pictures as the case expects.
        ASSERT_EQ(expected.size(), c.shown.size());
        for (std::size_t p = 0; p < c.shown.size(); ++p) {
            EXPECT_EQ(pages.formats[p].width, c.shown[p].first);
            EXPECT_EQ(pages.formats[p].height, c.shown[p].second);
            // asRgb packs the program's pixels into the same 8-bit RGB layout as libheifPictures,
            // so the bytes can be compared directly.
            EXPECT_EQ(testing::asRgb(pages.formats[p], pages.rows[p]), expected[p])
                << "picture " << p;
        }
    }
}

}  // namespace
}  // namespace velmiro
