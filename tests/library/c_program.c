/* SPDX-License-Identifier: MIT */
/* A C99 program on libvelmiro's interface alone, as another program would be written: built in
 * the build and, with pkg-config, against the installed package. Exits 0 when every check
 * holds. */
#include <stdio.h>
#include <string.h>
#include <velmiro/velmiro.h>

static int failures = 0;

static void check(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Two RGB pixels, converted in place by method 4 at 50 %: red 200, green 100, blue 50
     * gives a cyan level of 75, red (75 + 200) / 2 = 137.5 → 138 and cyan 37.5 → 38. */
    unsigned char pixels[6] = {200, 100, 50, 0, 0, 0};
    velmiro_settings* settings = NULL;
    velmiro_error* error = NULL;
    check(velmiro_settings_new(&settings, &error) == VELMIRO_OK, "settings are made");
    check(velmiro_settings_set_method_name(settings, "two-colour-average", &error) == VELMIRO_OK,
          "the method is set by name");
    check(velmiro_convert_pixels(settings, pixels, VELMIRO_LAYOUT_RGB8, 6, pixels,
                                 VELMIRO_LAYOUT_RGB8, 6, 2, 1, &error) == VELMIRO_OK,
          "pixels are converted");
    check(pixels[0] == 138 && pixels[1] == 38 && pixels[2] == 38, "the pixel is red-cyan");
    check(pixels[3] == 0 && pixels[4] == 0 && pixels[5] == 0, "black stays black");

    /* A failure is a value: a code and a message. */
    check(velmiro_settings_set_percent(settings, 101, &error) == VELMIRO_ERROR_INVALID_ARGUMENT,
          "a percentage over 100 is refused");
    check(error != NULL && velmiro_error_code(error) == VELMIRO_ERROR_INVALID_ARGUMENT,
          "the error tells its code");
    check(error != NULL && strstr(velmiro_error_message(error), "101") != NULL,
          "the message names the value");
    velmiro_error_free(error);
    error = NULL;
    check(velmiro_convert_file(settings, "/nonexistent/in.png", "out.bmp", &error) ==
              VELMIRO_ERROR_CANNOT_OPEN,
          "a missing file is not opened");
    velmiro_error_free(error);

    check(strlen(velmiro_version()) > 0, "the version is told");
    check(strcmp(velmiro_format_name(0), "bmp") == 0, "BMP is the first format");
    check((velmiro_format_flags("bmp") & VELMIRO_FORMAT_WRITTEN) != 0, "BMP is written");
    velmiro_settings_free(settings);
    if (failures == 0) printf("libvelmiro %s: every check holds\n", velmiro_version());
    return failures == 0 ? 0 : 1;
}
