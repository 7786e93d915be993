// SPDX-License-Identifier: MIT
#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/thread_parallel_runner.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "base/memory_left.h"
#include "formats/colour/colour_transform.h"
#include "formats/exif/directories.h"
#include "formats/jxl/jxl_rows.h"
#include "formats/raster/byte_source.h"
#include "formats/raster/sample_order.h"

namespace velmiro {
namespace {

// The whole file is read into memory, up to 1 GiB (1 << 30 bytes); where readRest fails, as past
// that limit, the constructor throws InvalidPicture.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
// Boxes of metadata larger than this are passed over.
constexpr std::size_t kLargestBox = std::size_t{16} << 20;

using Decoder = std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)>;

// One decoder is subscribed to basic info, colour, frame, full-image and box events, and each
// decodeFrame runs it to the next whole image in pixels_. readRows then hands that image out row
// by row, blue first and padded to the row stride.
class JxlSource : public RowSource {
  public:
    // Members are destroyed in reverse order of declaration, so decoder_ goes before runner_,
    // which it uses, and before file_, whose bytes it reads.
    JxlSource(InputFile& input, ByteBuffer prefix, unsigned threads)
        : runner_(jxl::runnerFor(threads)), decoder_(JxlDecoderCreate(nullptr), JxlDecoderDestroy) {
        ByteSource bytes(input, std::move(prefix));
        if (!bytes.readRest(file_, kMaxFileBytes)) throw Error(Problem::InvalidPicture);
        if (!decoder_) throw std::bad_alloc();
        JxlDecoder* d = decoder_.get();
        // A failure of any of these setup calls is reported as out of memory; the runner is set
        // only where runnerFor made one, for more than one thread.
        if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                             JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetDecompressBoxes(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
            (runner_ && JxlDecoderSetParallelRunner(d, JxlThreadParallelRunner, runner_.get()) !=
                            JXL_DEC_SUCCESS) ||
            JxlDecoderSetInput(d, file_.data(), file_.size()) != JXL_DEC_SUCCESS)
            throw std::bad_alloc();
        // Closing the input tells libjxl it has every byte, so a cut-short file ends in
        // JXL_DEC_NEED_MORE_INPUT, which decodeFrame reports as ReadError.
        JxlDecoderCloseInput(d);
        // The frames are counted against the budget before any pixels are decoded, so an oversized
        // file fails before the large buffers are allocated.
        countFrames();
        // The first frame is decoded here so format_, metadata_ and timing_ are set before anyone
        // asks; a file without one is InvalidPicture.
        if (!decodeFrame()) throw Error(Problem::InvalidPicture);
    }

    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    // An animation reports 0 pictures and a still picture 1; an animation's further frames come
    // one at a time through nextPicture.
    int pictureCount() const override { return animation_ ? 0 : 1; }
    bool isAnimation() const override { return animation_; }
    FrameTiming timing() const override { return timing_; }
    // A still picture has no next picture; an animation decodes its next frame and gives false
    // once libjxl reports success.
    bool nextPicture() override { return animation_ && decodeFrame(); }

    // row_ carries over between calls, so successive calls hand out successive rows of the frame
    // decoded last.
    void readRows(std::uint8_t* first, std::size_t count) override {
        const std::size_t stride = format_.bytesPerRow();
        const std::size_t samples = format_.samplesPerPixel();
        const bool wide = format_.hasWideSamples();
        // The bytes of a row as libjxl packs it, with no padding: 100 pixels with alpha at 16 bits
        // give 100 * 4 * 2 = 800.
        const std::size_t in = std::size_t(format_.width) * samples * (wide ? 2 : 1);
        for (std::size_t r = 0; r < count; ++r, ++row_) {
            const std::uint8_t* from = pixels_.data() + row_ * in;
            std::uint8_t* to = first + r * stride;
            if (wide) {
                // 16-bit rows are copied whole and then swapped in place, 16 bits at a time; 8-bit
                // rows are swapped by the shared helper as they are copied.
                std::memcpy(to, from, in);
                swapRedAndBlue(to);
            } else {
                velmiro::swapRedAndBlue(from, to, std::size_t(format_.width), samples);
            }
            // The bytes between the packed row and the stride are zeroed.
            std::memset(to + in, 0, stride - in);
        }
        // The colour transform works on rows already blue first, as format_ describes them.
        if (transform_) transform_->apply(first, stride, count);
        // A still picture read to its end needs neither its pixels nor the decoder's state
        // again: their memory goes back while the picture is encoded.
        if (!animation_ && row_ == std::size_t(format_.height)) {
            // Swapping with an empty buffer gives its memory back, which resizing to zero need not
            // do.
            ByteBuffer().swap(pixels_);
            JxlDecoderReset(decoder_.get());
        }
    }

  private:
    // Every frame's header, before any frame is decoded: an animation's frames are each a
    // whole canvas, and all of them count against the budget. libjxl passes over the frames'
    // data where no pixels are asked for. What fails here fails again, and is said, below.
    void countFrames() const {
        // A second decoder is subscribed only to basic info and frame headers, so no pixels are
        // decoded while counting.
        const Decoder survey(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
        JxlDecoder* d = survey.get();
        if (!d ||
            JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(d, file_.data(), file_.size()) != JXL_DEC_SUCCESS)
            throw std::bad_alloc();
        JxlDecoderCloseInput(d);
        // The canvas is spent once from the basic info, with a last argument of 0, and once more
        // for each frame header, so an animation of many frames spends more.
        PixelBudget budget(file_.size());
        JxlBasicInfo info{};
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(d);
            if (status == JXL_DEC_BASIC_INFO) {
                // Where the header can't be read the count just stops; the main decoder meets the
                // same fault and reports it.
                if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) return;
                budget.spend(info.xsize, info.ysize, 0);
            } else if (status == JXL_DEC_FRAME) {
                budget.spend(info.xsize, info.ysize);
            } else {
                // Success, an error or a need for more input all end the count.
                return;
            }
        }
    }

    // Runs the decoder to the end of the next frame; false where the file has no more.
    bool decodeFrame() {
        JxlDecoder* d = decoder_.get();
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(d);
            switch (status) {
                case JXL_DEC_BASIC_INFO:
                    readBasicInfo();
                    break;
                case JXL_DEC_COLOR_ENCODING:
                    readColour();
                    break;
                case JXL_DEC_FRAME: {
                    JxlFrameHeader header;
                    if (JxlDecoderGetFrameHeader(d, &header) != JXL_DEC_SUCCESS) fail();
                    // Ticks are turned into milliseconds: with 100 ticks a second (numerator 100,
                    // denominator 1), a 5-tick frame gives 5 * 1000 * 1 / 100 = 50 ms; max guards
                    // against a numerator of 0.
                    timing_.durationMs = animation_
                                             ? int(double(header.duration) * 1000.0 *
                                                   info_.animation.tps_denominator /
                                                   std::max(1u, info_.animation.tps_numerator))
                                             : 0;
                    break;
                }
                // libjxl gives the buffer's size for pixelFormat_, which readBasicInfo set before
                // the first frame; pixels_ is resized to it for every frame.
                case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                    std::size_t size = 0;
                    if (JxlDecoderImageOutBufferSize(d, &pixelFormat_, &size) != JXL_DEC_SUCCESS)
                        fail();
                    pixels_.resize(size);
                    if (JxlDecoderSetImageOutBuffer(d, &pixelFormat_, pixels_.data(), size) !=
                        JXL_DEC_SUCCESS)
                        fail();
                    break;
                }
                case JXL_DEC_BOX:
                    takeBox();
                    break;
                // The box outgrew its buffer: growBox doubles the buffer or gives the box up.
                case JXL_DEC_BOX_NEED_MORE_OUTPUT:
                    growBox();
                    break;
                // A whole frame ends any box being gathered, and row_ restarts at the top for
                // readRows.
                case JXL_DEC_FULL_IMAGE:
                    endBox();
                    row_ = 0;
                    return true;
                case JXL_DEC_SUCCESS:
                    endBox();
                    return false;
                // Since the input was closed, a need for more input can only mean the file is cut
                // short.
                case JXL_DEC_NEED_MORE_INPUT:
                    throw Error(Problem::ReadError);
                default:
                    fail();
            }
        }
    }

    [[noreturn]] static void fail() { throw Error(Problem::InvalidPicture); }

    void readBasicInfo() {
        if (JxlDecoderGetBasicInfo(decoder_.get(), &info_) != JXL_DEC_SUCCESS) fail();
        if (info_.xsize < 1 || info_.ysize < 1) fail();
        // libjxl traps where an allocation of its own fails: what it takes (measured under
        // address-space limits, with some to spare) is asked first.
        needMemory((std::size_t{16} << 20) + 32 * std::size_t(info_.xsize) * info_.ysize);
        animation_ = info_.have_animation;
        const bool alpha = info_.alpha_bits > 0;
        const bool wide = info_.bits_per_sample > 8;
        // libjxl turns the picture as its header says: the canvas is as shown.
        const bool turned = info_.orientation > 4;
        format_ = {};
        format_.width = int(turned ? info_.ysize : info_.xsize);
        format_.height = int(turned ? info_.xsize : info_.ysize);
        format_.hasAlpha = alpha;
        format_.bitsPerPixel = (wide ? 16 : 8) * (alpha ? 4 : 3);
        if (format_.bitsPerPixel == 32) format_.masks = kAlphaMasks32;
        // Three or four channels of 8- or 16-bit samples in native byte order, with rows packed
        // without alignment (0).
        pixelFormat_ = {alpha ? 4u : 3u, wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                        0};
        timing_.timed = animation_;
        timing_.loopCount = animation_ ? int(info_.animation.num_loops) : 0;
    }

    // Colours come as sRGB where libjxl can give them so (a lossy file's are stored in its
    // own space); else they are brought there from the profile they are in. HDR colours come
    // in their own transfer, for the mapping every format's take.
    void readColour() {
        JxlDecoder* d = decoder_.get();
        // The encoding as stored is kept where it is PQ or HLG, so those samples arrive in their
        // own transfer; for anything else, or where it can't be read as an encoding, sRGB is asked
        // for.
        JxlColorEncoding wanted;
        if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                               &wanted) != JXL_DEC_SUCCESS ||
            !hdrCodes(wanted))
            JxlColorEncodingSetToSRGB(&wanted, JXL_FALSE);
        JxlDecoderSetPreferredColorProfile(d, &wanted);
        JxlColorEncoding encoding;
        // Where the data come as sRGB primaries, D65 white and the sRGB transfer, no transform is
        // needed.
        if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                               &encoding) == JXL_DEC_SUCCESS &&
            encoding.color_space == JXL_COLOR_SPACE_RGB &&
            encoding.white_point == JXL_WHITE_POINT_D65 &&
            encoding.primaries == JXL_PRIMARIES_SRGB &&
            encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
            return;
        if (const auto codes = hdrCodes(encoding)) {
            transform_ = ColourTransform::toSrgb(*codes);
            if (transform_) transform_->setFormat(format_);
            return;
        }
        // Otherwise the colours are brought to sRGB from the ICC profile of the data; if the
        // profile can't be had, no transform is set up.
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS)
            return;
        std::vector<std::uint8_t> profile(size);
        if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           profile.data(), size) != JXL_DEC_SUCCESS)
            return;
        transform_ = ColourTransform::toSrgb(profile);
        if (transform_) transform_->setFormat(format_);
    }

    // PQ and HLG come to SDR by the one mapping every format's code points take; JPEG XL's
    // numbers of primaries and transfers are H.273's.
    static std::optional<ColourCodes> hdrCodes(const JxlColorEncoding& encoding) {
        const bool hdr = encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
                         encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG;
        if (!hdr || encoding.color_space != JXL_COLOR_SPACE_RGB) return std::nullopt;
        std::uint16_t primaries = 0;
        // P3 primaries take code 11 with the DCI white point and 12 with any other; other
        // primaries count only with a D65 white point and not custom, taking their enum value as
        // their code.
        if (encoding.primaries == JXL_PRIMARIES_P3)
            primaries = encoding.white_point == JXL_WHITE_POINT_DCI ? 11 : 12;
        else if (encoding.white_point == JXL_WHITE_POINT_D65 &&
                 encoding.primaries != JXL_PRIMARIES_CUSTOM)
            primaries = std::uint16_t(encoding.primaries);
        if (primaries == 0) return std::nullopt;
        // The transfer function's enum value is passed on as its code.
        return ColourCodes{primaries, std::uint16_t(encoding.transfer_function), 0, true};
    }

    // The previous box is finished first. Types are asked for decompressed (JXL_TRUE), and only
    // Exif and "xml " boxes are gathered, into a buffer that starts at 4096 bytes.
    void takeBox() {
        endBox();
        JxlBoxType type;
        if (JxlDecoderGetBoxType(decoder_.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
        box_ = std::string(type, 4);
        if (box_ != "Exif" && box_ != "xml ") return;
        boxBytes_.resize(4096);
        JxlDecoderSetBoxBuffer(decoder_.get(), boxBytes_.data(), boxBytes_.size());
        boxOpen_ = true;
    }

    // The buffer doubles, 4096 to 8192 and on, until doubling would pass kLargestBox; then the box
    // is given up and endBox ignores it.
    void growBox() {
        const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder_.get());
        const std::size_t used = boxBytes_.size() - left;
        if (boxBytes_.size() * 2 > kLargestBox) {
            boxOpen_ = false;
            return;
        }
        boxBytes_.resize(boxBytes_.size() * 2);
        // The bytes already written survive the resize, so libjxl goes on writing just after them.
        JxlDecoderSetBoxBuffer(decoder_.get(), boxBytes_.data() + used, boxBytes_.size() - used);
    }

    // The unused tail of the buffer is trimmed off; only the first Exif and the first XMP box are
    // kept, and later ones are dropped.
    void endBox() {
        if (!boxOpen_) return;
        boxOpen_ = false;
        const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder_.get());
        boxBytes_.resize(boxBytes_.size() - left);
        if (box_ == "xml " && metadata_.xmp.empty()) {
            metadata_.xmp.assign(boxBytes_.begin(), boxBytes_.end());
        } else if (box_ == "Exif" && metadata_.exif.empty()) {
            // An Exif box starts with a 4-byte offset to its TIFF header, and the block is taken
            // from after it.
            metadata_.exif = exif::blockAfterHeaderOffset(boxBytes_);
            exif::setOrientation(metadata_.exif, 1);  // libjxl turned the pixels
        }
    }

    // Red first as libjxl gives them; blue first as rows are (16-bit samples).
    void swapRedAndBlue(std::uint8_t* row) const {
        const std::size_t samples = format_.samplesPerPixel();
        for (int x = 0; x < format_.width; ++x) {
            if (format_.hasWideSamples()) {
                auto* p = reinterpret_cast<std::uint16_t*>(row) + std::size_t(x) * samples;
                std::swap(p[0], p[2]);
            } else {
                std::uint8_t* p = row + std::size_t(x) * samples;
                std::swap(p[0], p[2]);
            }
        }
    }

    // libjxl reads from this buffer through both decoders, so it is declared first and destroyed
    // last.
    ByteBuffer file_;
    jxl::Runner runner_;  // outlives the decoder
    Decoder decoder_;
    JxlBasicInfo info_{};
    JxlPixelFormat pixelFormat_{};
    bool animation_ = false;
    PictureFormat format_;
    Metadata metadata_;
    FrameTiming timing_;
    std::optional<ColourTransform> transform_;
    ByteBuffer pixels_;
    // The next row of pixels_ that readRows hands out.
    std::size_t row_ = 0;
    std::string box_;
    std::vector<std::uint8_t> boxBytes_;
    bool boxOpen_ = false;
};

}  // namespace

// The frames are counted and the first one is decoded before this returns, so a bad file throws
// here.
std::unique_ptr<RowSource> openJxlRows(InputFile& input, ByteBuffer prefix, unsigned threads) {
    return std::make_unique<JxlSource>(input, std::move(prefix), threads);
}

}  // namespace velmiro
