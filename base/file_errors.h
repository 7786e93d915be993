// SPDX-License-Identifier: MIT
#pragma once

// The errors of failed file operations, and a descriptor that closes itself. Shared by the file
// input and the save code.

#include <unistd.h>

#include <string>

#include "base/error.h"

namespace velmiro {

inline Error cannotOpen(const std::string& path, int error) {
    return Error(Problem::CannotOpen, path, error);
}
// A FIFO, device or socket where only regular files are read.
inline Error notARegularFile(const std::string& path) {
    return Error(Problem::NotARegularFile, path);
}
inline Error cannotCreate(const std::string& path, int error) {
    return Error(Problem::CannotCreate, path, error);
}
inline Error cannotWrite(const std::string& path, int error) {
    return Error(Problem::CannotWrite, path, error);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

}  // namespace velmiro
