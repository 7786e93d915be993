// SPDX-License-Identifier: MIT
// velmiro-convert: the window's red–cyan conversion for files, from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/save_file.h"
#include "cli/convert_command.h"
#include "cli/messages.h"

namespace {

// Standard input, output and error opened on /dev/null where they were closed, so that no
// file the program opens takes their numbers and receives its messages. Standard output is
// opened for reading only: a picture written there fails as on the closed descriptor (EBADF)
// instead of vanishing; messages to a closed standard error are let go.
void keepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (opened < 0) _exit(126);
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Libraries that print on their own (libjxl's debugging lines, x265's and libde265's logs)
// print to stdio's stderr, which glibc lets a program set: theirs goes nowhere. The program's
// messages go through std::cerr, which keeps the stream it was made with, on descriptor 2.
void silenceLibraries() {
    if (FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
}

}  // namespace

int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    silenceLibraries();
    // Past a file-size limit a write fails with EFBIG, reported and cleaned up like any other.
    std::signal(SIGXFSZ, SIG_IGN);
    velmiro::cli::useTheUsersLanguage(argv[0]);
    velmiro::removeTemporaryFilesOnSignals();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return velmiro::cli::runConvertCommand(arguments, {0, 1, std::cerr, ::isatty(2) == 1});
}
