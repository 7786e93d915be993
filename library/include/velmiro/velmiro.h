/* SPDX-License-Identifier: MIT */
/*
 * libvelmiro: Velmiro's red-cyan two-colour conversion for other programs, bit for bit as
 * velmiro-convert converts. C99 and C++; every function reports failure as a value (a code and,
 * where asked for, an error object carrying a message in the user's language); nothing aborts
 * and nothing prints. See docs/library.md.
 */
#ifndef VELMIRO_VELMIRO_H
#define VELMIRO_VELMIRO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELMIRO_API __attribute__((visibility("default")))
#else
#define VELMIRO_API
#endif

/* The interface's major version: the soname's number (libvelmiro.so.0). */
#define VELMIRO_ABI_MAJOR 0

/* What a function reports. The numbers stay as they are. */
typedef enum velmiro_code {
    VELMIRO_OK = 0,
    VELMIRO_ERROR_INVALID_ARGUMENT = 1, /* a null pointer, size, stride, layout or value refused */
    VELMIRO_ERROR_CANCELLED = 2,        /* the progress callback asked to stop */
    VELMIRO_ERROR_CANNOT_OPEN = 3,      /* the input can't be opened or read */
    VELMIRO_ERROR_NOT_A_REGULAR_FILE = 4,
    VELMIRO_ERROR_CANNOT_CREATE = 5, /* the output can't be created */
    VELMIRO_ERROR_CANNOT_WRITE = 6,  /* writing the output failed */
    VELMIRO_ERROR_NOT_A_PICTURE = 7, /* not a picture of a format read, or damaged */
    VELMIRO_ERROR_TRUNCATED = 8,     /* the file ends before its picture does */
    VELMIRO_ERROR_EMPTY_FILE = 9,
    VELMIRO_ERROR_NOT_READ = 10,  /* a picture of a kind or format not read */
    VELMIRO_ERROR_TOO_LARGE = 11, /* too large for the memory left, or beyond a budget */
    VELMIRO_ERROR_TOO_LARGE_FOR_FORMAT = 12,
    VELMIRO_ERROR_FORMAT_NOT_BUILT = 13, /* left out of this build, or its module is missing */
    VELMIRO_ERROR_NOT_HELD = 14,         /* the output's format can't hold the picture */
    VELMIRO_ERROR_ENCODER_FAILED = 15,
    VELMIRO_ERROR_TEMPORARY_FOLDER = 16,
    VELMIRO_ERROR_OUT_OF_MEMORY = 17,
    VELMIRO_ERROR_INTERNAL = 18 /* a fault of the library's own */
} velmiro_code;

/* A failure: its code and its message. Made by the function that failed, freed by the caller. */
typedef struct velmiro_error velmiro_error;
VELMIRO_API velmiro_code velmiro_error_code(const velmiro_error* error);
/* One line, UTF-8, in the language of the caller's locale (LC_MESSAGES, LANGUAGE) as
 * velmiro-convert gives it after its name: "'in.png': not a valid picture". Lives as long as
 * the error. */
VELMIRO_API const char* velmiro_error_message(const velmiro_error* error);
VELMIRO_API void velmiro_error_free(velmiro_error* error);

/* The library's version, "MAJOR.MINOR.PATCH". */
VELMIRO_API const char* velmiro_version(void);

/* The formats the library knows, by index from 0: "bmp", "png", "jpeg", ...; NULL past the
 * last. */
VELMIRO_API const char* velmiro_format_name(size_t index);
enum {
    VELMIRO_FORMAT_READ = 1,         /* this installation reads the format's files */
    VELMIRO_FORMAT_WRITTEN = 2,      /* ... and writes them */
    VELMIRO_FORMAT_MANY_PICTURES = 4 /* a file holds many pictures (pages, frames) */
};
/* What this installation does with the format a name or extension ("jpg") names: the flags
 * above, 0 for a name unknown or a format whose codec is missing. Loads its module. */
VELMIRO_API int velmiro_format_flags(const char* name);

/* How a conversion is done; NULL wherever settings are taken stands for the defaults. One
 * settings object may serve conversions on many threads at once while nobody changes it. */
typedef struct velmiro_settings velmiro_settings;
VELMIRO_API velmiro_code velmiro_settings_new(velmiro_settings** settings, velmiro_error** error);
VELMIRO_API void velmiro_settings_free(velmiro_settings* settings);
/* 0 average, 1 max, 2 min, 3 green, 4 two-colour-average (the default), 5 two-colour-green. */
VELMIRO_API velmiro_code velmiro_settings_set_method(velmiro_settings* settings, int method,
                                                     velmiro_error** error);
/* The same by velmiro-convert's names: "0" to "5", "average", "max", ... */
VELMIRO_API velmiro_code velmiro_settings_set_method_name(velmiro_settings* settings,
                                                          const char* name, velmiro_error** error);
/* 0 to 100; 50 by default. */
VELMIRO_API velmiro_code velmiro_settings_set_percent(velmiro_settings* settings, int percent,
                                                      velmiro_error** error);
/* How often the method is applied in turn: 0 or more; 1 by default (0 re-saves a file). */
VELMIRO_API velmiro_code velmiro_settings_set_times(velmiro_settings* settings, int times,
                                                    velmiro_error** error);
/* The threads a conversion may use: 0 (the default) for every processor the process may use. */
VELMIRO_API velmiro_code velmiro_settings_set_threads(velmiro_settings* settings, int threads,
                                                      velmiro_error** error);
/* The output's format by name or extension; NULL (the default): the output file's extension
 * tells, and the input's format where there is no file name (bytes). */
VELMIRO_API velmiro_code velmiro_settings_set_format(velmiro_settings* settings, const char* name,
                                                     velmiro_error** error);
/* Lossy outputs' quality, 1 to 100; 0 (the default) for each format's own. */
VELMIRO_API velmiro_code velmiro_settings_set_quality(velmiro_settings* settings, int quality,
                                                      velmiro_error** error);
/* WebP, AVIF and JPEG XL written without loss: 1; 0 by default. */
VELMIRO_API velmiro_code velmiro_settings_set_lossless(velmiro_settings* settings, int lossless,
                                                       velmiro_error** error);
/* A JPEG output's colour detail: 444, 422 or 420; 0 (the default) for the input JPEG's, else
 * 444 from quality 90 and 420 below. */
VELMIRO_API velmiro_code velmiro_settings_set_sampling(velmiro_settings* settings, int sampling,
                                                       velmiro_error** error);
/* 24 or 32: the output's depth whatever the input's; 0 (the default) for the input's. */
VELMIRO_API velmiro_code velmiro_settings_set_depth(velmiro_settings* settings, int depth,
                                                    velmiro_error** error);
/* 1 (the default): the output carries the input's EXIF, XMP, PNG texts, JPEG comments and IPTC
 * records where its format holds them, as velmiro-convert's do; 0: none of them. */
VELMIRO_API velmiro_code velmiro_settings_set_keep_metadata(velmiro_settings* settings, int keep,
                                                            velmiro_error** error);
/* Told, on the converting thread, how much of a file conversion is done (0 to 1) after each
 * band of rows read; returning non-zero stops it with VELMIRO_ERROR_CANCELLED, and a file
 * conversion stopped so leaves nothing behind (an output that was there stays as it was). */
typedef int (*velmiro_progress)(double done, void* user_data);
VELMIRO_API velmiro_code velmiro_settings_set_progress(velmiro_settings* settings,
                                                       velmiro_progress progress, void* user_data,
                                                       velmiro_error** error);

/* Pixels in the caller's memory, samples in the order named, 8 bits or 16 (in the machine's
 * byte order). */
typedef enum velmiro_layout {
    VELMIRO_LAYOUT_RGB8 = 1,
    VELMIRO_LAYOUT_RGBA8 = 2,
    VELMIRO_LAYOUT_BGRA8 = 3,
    VELMIRO_LAYOUT_ARGB8 = 4,
    VELMIRO_LAYOUT_GREY8 = 5, /* read only: converted into one of the 8-bit colour layouts */
    VELMIRO_LAYOUT_RGB16 = 6,
    VELMIRO_LAYOUT_RGBA16 = 7,
    /* No layout: gives the type the range of an int, so that any value a caller passes is
     * one the library can refuse. */
    VELMIRO_LAYOUT_LAST_ = 0x7FFFFFFF
} velmiro_layout;
/* The bytes a pixel of the layout takes; 0 for a value that is none. */
VELMIRO_API size_t velmiro_layout_pixel_bytes(velmiro_layout layout);

/* Converts `width` × `height` pixels from `source` into `target`, rows `source_stride` and
 * `target_stride` bytes apart, by the settings' method, percentage and count, on at most its
 * threads. The target's layout is the source's (opacity kept), or, for a grey source, any
 * 8-bit colour layout (opaque). `target` may be `source` itself, with the same layout and
 * stride: converted in place; any other overlap is refused. Bytes between rows are left
 * alone. No progress is told. */
VELMIRO_API velmiro_code velmiro_convert_pixels(const velmiro_settings* settings,
                                                const void* source, velmiro_layout source_layout,
                                                size_t source_stride, void* target,
                                                velmiro_layout target_layout, size_t target_stride,
                                                size_t width, size_t height, velmiro_error** error);

/* Converts the picture file `source` (its format told by its first bytes) into `target`, as
 * velmiro-convert SOURCE TARGET does: the same pipeline and options, the target replaced only
 * once it is whole. Paths are UTF-8. */
VELMIRO_API velmiro_code velmiro_convert_file(const velmiro_settings* settings, const char* source,
                                              const char* target, velmiro_error** error);

/* Converts a picture file held in memory into a new one: *output (freed with velmiro_free)
 * and its *output_size, in the settings' format, else the input's. */
VELMIRO_API velmiro_code velmiro_convert_bytes(const velmiro_settings* settings, const void* data,
                                               size_t size, void** output, size_t* output_size,
                                               velmiro_error** error);
VELMIRO_API void velmiro_free(void* bytes);

#ifdef __cplusplus
}
#endif

#endif /* VELMIRO_VELMIRO_H */
