// SPDX-License-Identifier: MIT
#pragma once

// The messages of failed file operations, as the user sees them, and a descriptor that closes
// itself. Shared by the file input and the save code.

#include <unistd.h>

#include <string>

#include "base/error.h"

namespace velmiro {

// The system's text for an errno value.
std::string systemReason(int error);

// "ファイル <path> は開けません。 <reason> "
Error cannotOpen(const std::string& path, int error);
// "ファイル <path> は開けません。 通常のファイルではありません ", for a FIFO, device or socket
// where only regular files are read.
Error notARegularFile(const std::string& path);
// "ファイル "<path>" を作成できません。<reason>"
Error cannotCreate(const std::string& path, int error);
// "ファイル "<path>" に書き込めません。<reason>"
Error cannotWrite(const std::string& path, int error);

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
