// SPDX-License-Identifier: MIT
#pragma once

// A file held in memory (memfd), written once and read from its start as often as asked, so
// that a benchmark times the reading alone.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmiro::bench {

class MemoryFile {
  public:
    explicit MemoryFile(const std::vector<std::uint8_t>& bytes)
        : fd_(::memfd_create("bench", MFD_CLOEXEC)) {
        if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }
    int rewound() const {
        ::lseek(fd_, 0, SEEK_SET);
        return fd_;
    }

  private:
    int fd_;
};

}  // namespace velmiro::bench
