// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/large_buffer.h"

namespace velmiro {

// A file or stream being read, in as many pieces as its reader asks for: a reader takes only
// the bytes it needs. Failures throw Error CannotOpen, NotARegularFile or ReadError.
class InputFile {
  public:
    enum class Accept { RegularFilesOnly, AnyFile };

    // Opens `path` (UTF-8). RegularFilesOnly refuses a FIFO, device or folder at once, without
    // waiting on it; AnyFile refuses only a folder.
    InputFile(const std::string& path, Accept accept);
    // Reads from a descriptor that stays open (standard input); `name` stands for it.
    InputFile(int fd, std::string name);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& name() const { return name_; }
    // Appends to `buffer` until it holds `size` bytes or the input ends.
    void readUpTo(ByteBuffer& buffer, std::size_t size);
    // Reads `size` bytes into `to`; returns how many there were before the input ended.
    std::size_t read(std::uint8_t* to, std::size_t size);
    // Fills the pieces in order, each in full, until the input ends; returns the bytes read.
    std::size_t readScattered(std::span<const std::span<std::uint8_t>> pieces);
    // Passes over `size` bytes; returns how many there were.
    std::size_t skip(std::size_t size);
    // The size of a regular file, for the first allocation; 0 for other inputs.
    std::size_t sizeHint() const { return sizeHint_; }
    // A regular file, which can be opened and read again with the same bytes.
    bool isRegularFile() const { return regular_; }
    // The descriptor, for a reader that must seek in a regular file (pread leaves the reading
    // position alone).
    int descriptor() const { return fd_; }
    // Whether `path` names this very file (through any link), as a save there would replace it;
    // "-" stands for the descriptor `standardOutput`.
    bool isSameFileAs(const std::string& path, int standardOutput) const;

  private:
    int fd_;
    bool owned_;
    std::string name_;
    std::size_t sizeHint_ = 0;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace velmiro
