// What the window's load, convert and save should write, computed by the core alone.
// Usage: expected_output INPUT METHOD PERCENT OUTPUT
#include <cstdio>
#include <exception>
#include <string>

#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "picture/red_cyan.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: expected_output INPUT METHOD PERCENT OUTPUT\n");
        return 2;
    }
    try {
        velmiro::Picture picture = velmiro::readBmpFile(argv[1]);
        velmiro::convertPicture(picture, static_cast<velmiro::Method>(std::stoi(argv[2])), std::stoi(argv[3]));
        velmiro::writeBmpFile(picture, argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "expected_output: %s\n", e.what());
        return 1;
    }
    return 0;
}
