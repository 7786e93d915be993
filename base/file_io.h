#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/large_buffer.h"

namespace velmiro {

// A file or stream being read, in as many pieces as its reader asks for: a reader takes only
// the bytes it needs. Failures throw Error "ファイル <name> は開けません。 <reason> ".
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
    // The size of a regular file, for the first allocation; 0 for other inputs.
    std::size_t sizeHint() const { return sizeHint_; }

  private:
    int fd_;
    bool owned_;
    std::string name_;
    std::size_t sizeHint_ = 0;
};

// Where encoded bytes go. Small writes are gathered; large ones pass straight through.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

class VectorSink : public ByteSink {
  public:
    void write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Writes to a descriptor; a failure throws Error "ファイル "<name>" に書き込めません。<reason>".
class DescriptorSink : public ByteSink {
  public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~DescriptorSink() override = default;
    void write(std::span<const std::uint8_t> bytes) override;
    void flush();

  private:
    void writeFully(std::span<const std::uint8_t> bytes);
    int fd_;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
};

// Writes `path` by way of a new temporary file in the same folder, flushed to disk and renamed
// over `path` only when complete: on any failure the temporary file is removed and an existing
// file is left as it was. Throws Error "ファイル "<path>" を作成できません。<reason>" when the
// file can't be created, and the sink's message when writing fails.
void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& write);

}  // namespace velmiro
