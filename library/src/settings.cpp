// SPDX-License-Identifier: MIT
#include "library/src/settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/processors.h"
#include "cli/messages.h"
#include "formats/registry/registry.h"
#include "library/src/errors.h"

namespace velmiro::library {

// The defaults are built once, on the first call, and outlive every caller. A null settings
// pointer therefore yields a shared, read-only reference rather than a fresh object.
const velmiro_settings& settingsOrDefaults(const velmiro_settings* settings) {
    static const velmiro_settings defaults;
    return settings ? *settings : defaults;
}

// A thread count of 0 means one thread per processor, as processorCount reports it.
unsigned threadsOf(const velmiro_settings& settings) {
    return settings.threads ? settings.threads : processorCount();
}

namespace {

// velmiro-convert's names of the methods, by number.
constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "average", "max", "min", "green", "two-colour-average", "two-colour-green"};

// Runs a setter: the settings must be there, and `set` may refuse its value.
template <typename Set>
velmiro_code setting(velmiro_settings* settings, velmiro_error** error, Set&& set) noexcept {
    // The null check comes before `set`, so no setter ever sees null settings. Each setter refuses
    // its value before assigning it, so a refused value leaves the settings unchanged, and the
    // refusal comes back as the returned code.
    return guarded(error, {}, [&] {
        refuseNull(settings, "settings");
        set(*settings);
    });
}

}  // namespace
}  // namespace velmiro::library

using namespace velmiro;
using namespace velmiro::library;

extern "C" {

velmiro_code velmiro_settings_new(velmiro_settings** settings, velmiro_error** error) {
    return guarded(error, {}, [&] {
        // *settings is cleared before the allocation, so if `new` throws, the caller is left
        // holding null rather than a stale pointer.
        refuseNull(settings, "settings");
        *settings = nullptr;
        *settings = new velmiro_settings;
    });
}

// Deleting null does nothing, so freeing null settings is allowed.
void velmiro_settings_free(velmiro_settings* settings) {
    delete settings;
}

velmiro_code velmiro_settings_set_method(velmiro_settings* settings, int method,
                                         velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // Valid methods are 0 up to kMethodCount - 1, the same indices as kMethodNames.
        if (method < 0 || method >= kMethodCount)
            refuse(N_("unknown method: %s"), {std::to_string(method)});
        s.method = static_cast<Method>(method);
    });
}

velmiro_code velmiro_settings_set_method_name(velmiro_settings* settings, const char* name,
                                              velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        refuseNull(name, "name");
        const std::string_view text(name);
        // Names are tried first and single digits second. For example, "green" and "3" both give
        // method 3, while "03" is refused because only a single character counts as a digit.
        const auto named = std::find(kMethodNames.begin(), kMethodNames.end(), text);
        if (named != kMethodNames.end())
            s.method = static_cast<Method>(named - kMethodNames.begin());
        else if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kMethodCount)
            s.method = static_cast<Method>(text[0] - '0');
        else
            refuse(N_("unknown method: %s"), {text});
    });
}

velmiro_code velmiro_settings_set_percent(velmiro_settings* settings, int percent,
                                          velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // Both ends are allowed: 0 and 100 are kept.
        if (percent < 0 || percent > 100)
            refuse(N_("the percentage %s is not in 0..100"), {std::to_string(percent)});
        s.percent = percent;
    });
}

velmiro_code velmiro_settings_set_times(velmiro_settings* settings, int times,
                                        velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // A count of 0 is allowed: the conversion loops then run no times, and pixels are only
        // copied and reordered.
        if (times < 0) refuse(N_("the count %s is not 0 or more"), {std::to_string(times)});
        s.times = times;
    });
}

velmiro_code velmiro_settings_set_threads(velmiro_settings* settings, int threads,
                                          velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        if (threads < 0)
            refuse(N_("the number of threads %s is not 0 or more"), {std::to_string(threads)});
        // The cast is exact here because negative counts were refused above. A value of 0 leaves
        // the choice to threadsOf.
        s.threads = static_cast<unsigned>(threads);
    });
}

velmiro_code velmiro_settings_set_format(velmiro_settings* settings, const char* name,
                                         velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // A null name clears the format, so the output's format falls back to the target's file
        // name, or else to the input's format.
        if (!name) {
            s.format.reset();
            return;
        }
        const auto format = formatNamed(name);
        if (!format)
            refuse(N_("unknown format: %s (bmp, png, jpeg, tiff, webp, pbm, pgm, ppm, pam, gif, "
                      "heif, avif, jxl)"),
                   {name});
        s.format = format;
    });
}

velmiro_code velmiro_settings_set_quality(velmiro_settings* settings, int quality,
                                          velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        if (quality < 0 || quality > 100)
            refuse(N_("the quality %s is not in 1..100"), {std::to_string(quality)});
        s.quality = quality;
    });
}

velmiro_code velmiro_settings_set_lossless(velmiro_settings* settings, int lossless,
                                           velmiro_error** error) {
    // Any nonzero value means true.
    return setting(settings, error, [&](velmiro_settings& s) { s.lossless = lossless != 0; });
}

velmiro_code velmiro_settings_set_sampling(velmiro_settings* settings, int sampling,
                                           velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // A value of 0 clears the sampling, so a write uses the input's chroma sampling. Only 444,
        // 422 and 420 are kept; any other number, such as 411, is refused.
        switch (sampling) {
            case 0:
                s.sampling.reset();
                return;
            case 444:
                s.sampling = ChromaSampling::Full444;
                return;
            case 422:
                s.sampling = ChromaSampling::Half422;
                return;
            case 420:
                s.sampling = ChromaSampling::Quarter420;
                return;
        }
        refuse(N_("the sampling %s is not 444, 422 or 420"), {std::to_string(sampling)});
    });
}

velmiro_code velmiro_settings_set_depth(velmiro_settings* settings, int depth,
                                        velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // A depth of 0 is stored as no depth, and only 24 or 32 are kept as values.
        if (depth != 0 && depth != 24 && depth != 32)
            refuse(N_("the depth %s is not 24 or 32"), {std::to_string(depth)});
        s.depth = depth ? std::optional<int>(depth) : std::nullopt;
    });
}

velmiro_code velmiro_settings_set_keep_metadata(velmiro_settings* settings, int keep,
                                                velmiro_error** error) {
    // When keep is zero, the conversion is run with an empty Metadata, so nothing from the input's
    // metadata is written.
    return setting(settings, error, [&](velmiro_settings& s) { s.keepMetadata = keep != 0; });
}

velmiro_code velmiro_settings_set_progress(velmiro_settings* settings, velmiro_progress progress,
                                           void* user_data, velmiro_error** error) {
    return setting(settings, error, [&](velmiro_settings& s) {
        // The callback and its data are stored as a pair, and the conversion hands both to
        // WatchedRows. A null callback is not refused here.
        s.progress = progress;
        s.progressData = user_data;
    });
}

}  // extern "C"
