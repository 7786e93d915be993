// SPDX-License-Identifier: MIT
#pragma once

// libjxl alone encoding 8-bit RGB samples at distance 1, as cjxl encodes a PPM, on the given
// thread pool: the limit the JPEG XL benchmarks set our writer beside.

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmiro::bench {

// The encoded file's size.
inline std::size_t encodeJxlAlone(const std::vector<std::uint8_t>& samples, std::uint32_t width,
                                  std::uint32_t height, void* runner) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlEncoderSetParallelRunner(encoder, JxlThreadParallelRunner, runner);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.uses_original_profile = JXL_FALSE;
    JxlEncoderSetBasicInfo(encoder, &info);
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder, &srgb);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size());
    JxlEncoderCloseInput(encoder);
    std::vector<std::uint8_t> out(1 << 16);
    std::size_t written = 0;
    for (;;) {
        std::uint8_t* next = out.data();
        std::size_t left = out.size();
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &left);
        written += out.size() - left;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) break;
    }
    JxlEncoderDestroy(encoder);
    return written;
}

}  // namespace velmiro::bench
