// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velmiro::cli {

// Where the command reads and writes: descriptors for pictures on standard input and output,
// a stream for messages.
struct Streams {
    int input = 0;
    int output = 1;
    std::ostream& messages;
    bool messagesOnTerminal = false;
};

// Runs velmiro-convert with its arguments (without the program name). Returns the exit code:
// 0 done, 1 a file failed, 2 a usage error.
int runConvertCommand(const std::vector<std::string>& arguments, Streams streams);

}  // namespace velmiro::cli
