#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "picture/large_buffer.h"

namespace velmiro {

// The most of a file that is read: enough for the largest picture the program holds.
inline constexpr std::size_t kMaxFileBytes = (std::size_t{1} << 30) + (std::size_t{1} << 26);

// The bytes of a file, up to kMaxFileBytes. A file that doesn't start with "BM" is read no
// further than its first 14 bytes. Throws Error "ファイル <path> は開けません。 <reason> ".
ByteBuffer readWholeFile(const std::string& path);
// The same from an open descriptor (standard input); `name` stands for it in messages.
ByteBuffer readWholeDescriptor(int fd, const std::string& name);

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
