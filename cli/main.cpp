// SPDX-License-Identifier: MIT
// velmiro-convert: the window's red–cyan conversion for files, from the command line.
#include <unistd.h>

#include <iostream>

#include "base/save_file.h"
#include "cli/convert_command.h"
#include "cli/messages.h"

int main(int argc, char** argv) {
    velmiro::cli::useTheUsersLanguage(argv[0]);
    velmiro::removeTemporaryFilesOnSignals();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return velmiro::cli::runConvertCommand(arguments, {0, 1, std::cerr, ::isatty(2) == 1});
}
