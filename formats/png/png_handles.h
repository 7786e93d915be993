// SPDX-License-Identifier: MIT
#pragma once

// libpng's state for one file being read or written, released however the work ends.

#include <png.h>

#include <new>

namespace velmiro::png {

template <bool Writing>
struct Handles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Handles(void* owner, png_error_ptr onError, png_error_ptr onWarning) {
        png = Writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, owner, onError, onWarning)
                      : png_create_read_struct(PNG_LIBPNG_VER_STRING, owner, onError, onWarning);
        if (png) info = png_create_info_struct(png);
        // A failed png creation leaves info null too, so this one test covers either creation
        // failing.
        if (!info) {
            // The destructor doesn't run when a constructor throws, so whatever was created is
            // freed here.
            release();
            throw std::bad_alloc();
        }
    }
    // Copies would destroy the same libpng structures twice.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() { release(); }

  private:
    // Passes info only where it was created, so a failed info creation frees just the png
    // structure.
    void release() {
        if constexpr (Writing)
            png_destroy_write_struct(&png, info ? &info : nullptr);
        else
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

}  // namespace velmiro::png
