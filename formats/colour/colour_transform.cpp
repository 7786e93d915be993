// SPDX-License-Identifier: MIT
#include "formats/colour/colour_transform.h"

#include <lcms2.h>

#include <new>

#include "formats/colour/code_profile.h"

namespace velmiro {

// State is shared through shared_ptr by copies of a ColourTransform. Its destructor releases the
// Little CMS handles in reverse order of creation.
struct ColourTransform::State {
    cmsHPROFILE source = nullptr;
    cmsHPROFILE srgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    cmsUInt32Number intent = INTENT_PERCEPTUAL;
    // setFormat sets the width, and apply uses it as the pixel count of each row.
    std::size_t width = 0;
    bool grey = false;  // a grey profile, for rows whose three colours are one grey
    // Only the code-point path sets cmsFLAGS_NOOPTIMIZE. make adds these flags only for colour,
    // never for grey.
    cmsUInt32Number flags = 0;
    State() = default;
    // Copying is deleted because two States would close the same handles.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (transform) cmsDeleteTransform(transform);
        if (srgb) cmsCloseProfile(srgb);
        if (source) cmsCloseProfile(source);
    }
    // make builds a transform from the source profile to sRGB for one pixel layout.
    // cmsFLAGS_COPY_ALPHA carries opacity through to the output.
    cmsHTRANSFORM make(cmsUInt32Number type) const {
        if (!grey)
            return cmsCreateTransform(source, type, srgb, type, intent,
                                      cmsFLAGS_COPY_ALPHA | flags);
        // The first sample is the grey; the others (the same grey twice, and opacity) are
        // passed over, and the output's opacity left where it is, in place.
        const cmsUInt32Number greyType = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) |
                                         EXTRA_SH(T_CHANNELS(type) + T_EXTRA(type) - 1) |
                                         BYTES_SH(T_BYTES(type));
        // For TYPE_BGRA_8, the grey layout is 1 channel plus 3 + 1 - 1 = 3 extras, still 4 bytes a
        // pixel, so input and output strides match.
        return cmsCreateTransform(source, greyType, srgb, type, intent, 0);
    }
};

std::optional<ColourTransform> ColourTransform::toSrgb(std::span<const std::uint8_t> profile,
                                                       std::uint32_t intent, Rows rows) {
    auto state = std::make_shared<State>();
    // An unreadable profile gives nullopt, and the State destructor frees whatever was opened.
    state->source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    if (!state->source) return std::nullopt;
    // A grey profile is accepted only for Rows::Grey. Any other space apart from RGB gives
    // nullopt.
    state->grey = rows == Rows::Grey && cmsGetColorSpace(state->source) == cmsSigGrayData;
    if (!state->grey && cmsGetColorSpace(state->source) != cmsSigRgbData) return std::nullopt;
    state->srgb = cmsCreate_sRGBProfile();
    if (!state->srgb) throw std::bad_alloc();
    // Intents 0 to 3 are kept, and anything larger falls back to perceptual.
    state->intent = intent <= INTENT_ABSOLUTE_COLORIMETRIC ? intent : INTENT_PERCEPTUAL;
    // A profile that can't make an 8-bit transform is no use for any.
    const cmsHTRANSFORM probe = state->make(TYPE_BGR_8);
    if (!probe) return std::nullopt;
    cmsDeleteTransform(probe);
    // The transform stays null here; setFormat builds it for the rows' actual layout.
    return ColourTransform(std::move(state));
}

std::optional<ColourTransform> ColourTransform::toSrgb(const ColourCodes& codes) {
    // sRGB colours need no transform, so the caller gets nullopt and leaves the rows alone.
    if (codes.meanSrgb()) return std::nullopt;
    auto state = std::make_shared<State>();
    state->source = profileOfCodes(codes);
    if (!state->source) return std::nullopt;
    state->flags = cmsFLAGS_NOOPTIMIZE;
    state->srgb = cmsCreate_sRGBProfile();
    if (!state->srgb) throw std::bad_alloc();
    return ColourTransform(std::move(state));
}

// Unlike toSrgb, the 8-bit grey or CMYK to BGR transform is built at once, for convertInto.
std::optional<ColourTransform> ColourTransform::toSrgbFrom(Samples samples,
                                                           std::span<const std::uint8_t> profile) {
    auto state = std::make_shared<State>();
    state->source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    const bool grey = samples == Samples::Grey;
    if (!state->source ||
        cmsGetColorSpace(state->source) != (grey ? cmsSigGrayData : cmsSigCmykData))
        return std::nullopt;
    state->srgb = cmsCreate_sRGBProfile();
    if (!state->srgb) throw std::bad_alloc();
    // The profile's own header intent is used, with out-of-range values falling back to perceptual
    // as in toSrgb.
    const cmsUInt32Number own = cmsGetHeaderRenderingIntent(state->source);
    state->intent = own <= INTENT_ABSOLUTE_COLORIMETRIC ? own : INTENT_PERCEPTUAL;
    state->transform = cmsCreateTransform(state->source, grey ? TYPE_GRAY_8 : TYPE_CMYK_8,
                                          state->srgb, TYPE_BGR_8, state->intent, 0);
    if (!state->transform) return std::nullopt;
    return ColourTransform(std::move(state));
}

void ColourTransform::convertInto(const std::uint8_t* from, std::uint8_t* to,
                                  std::size_t pixels) const {
    cmsDoTransform(state_->transform, from, to, cmsUInt32Number(pixels));
}

// Unlisted depths, 24 included, use 8-bit BGR. For example, 48 bits maps to TYPE_BGR_16.
void ColourTransform::setFormat(const PictureFormat& format) {
    cmsUInt32Number type = TYPE_BGR_8;
    switch (format.bitsPerPixel) {
        case 32:
            type = TYPE_BGRA_8;
            break;
        case 48:
            type = TYPE_BGR_16;
            break;
        case 64:
            type = TYPE_BGRA_16;
            break;
        default:
            break;
    }
    // The old transform is replaced, so setFormat must be called again whenever the rows' layout
    // changes.
    if (state_->transform) cmsDeleteTransform(state_->transform);
    state_->transform = state_->make(type);
    // Failure is reported as std::bad_alloc.
    if (!state_->transform) throw std::bad_alloc();
    state_->width = static_cast<std::size_t>(format.width);
}

// Rows are transformed in place, each one state_->width pixels long. The stride skips any row
// padding.
void ColourTransform::apply(std::uint8_t* first, std::size_t stride, std::size_t rows) const {
    for (std::size_t y = 0; y < rows; ++y)
        cmsDoTransform(state_->transform, first + y * stride, first + y * stride,
                       cmsUInt32Number(state_->width));
}

// The palette gets its own 8-bit transform, independent of setFormat, and releases it afterwards.
void ColourTransform::applyToPalette(std::vector<ColourValue>& palette) const {
    const cmsHTRANSFORM transform = state_->make(TYPE_BGR_8);
    if (!transform) throw std::bad_alloc();
    std::vector<std::uint8_t> bgr;
    for (ColourValue c : palette)
        bgr.insert(bgr.end(),
                   {std::uint8_t(blueOf(c)), std::uint8_t(greenOf(c)), std::uint8_t(redOf(c))});
    cmsDoTransform(transform, bgr.data(), bgr.data(), cmsUInt32Number(palette.size()));
    cmsDeleteTransform(transform);
    // Entry i sits at bytes 3i to 3i+2 in blue, green, red order. For example, entry 1 takes blue
    // from byte 3 and red from byte 5.
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = colourValue(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
}

}  // namespace velmiro
