// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmiro {

// Where encoded bytes go. Small writes are gathered; large ones pass straight through.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Writes `size` bytes of the regular file `fd` from `offset` on, as they are; returns how
    // many there were (fewer where the file ends or can't be read). A write error throws as
    // write() does.
    virtual std::uint64_t copyFrom(int fd, std::uint64_t offset, std::uint64_t size);
    // An empty regular file this sink fills from its start, for a writer that must go back in
    // what it writes (TIFF): it may write the file directly instead, at any offset, and then
    // gives this sink nothing. -1 where there is none.
    virtual int freshFile() const { return -1; }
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

// Writes to a descriptor; a failure throws Error CannotWrite with the system's error.
class DescriptorSink : public ByteSink {
  public:
    // `fresh`: `fd` is a regular file just made, empty, that nothing else writes.
    DescriptorSink(int fd, std::string name, bool fresh = false)
        : fd_(fd), name_(std::move(name)), fresh_(fresh) {}
    ~DescriptorSink() override = default;
    void write(std::span<const std::uint8_t> bytes) override;
    // In the kernel, file to file, where the system can.
    std::uint64_t copyFrom(int fd, std::uint64_t offset, std::uint64_t size) override;
    int freshFile() const override { return fresh_ ? fd_ : -1; }
    void flush();

  private:
    void writeFully(std::span<const std::uint8_t> bytes);
    int fd_;
    std::string name_;
    bool fresh_;
    std::vector<std::uint8_t> buffer_;
};

// Gives `sink` what `write` writes, and flushes it. Where `write` fails, what it gave before
// the failure is flushed all the same, then its error thrown: of a stream of pictures, each
// before the failure is written whole.
void writeKeepingWhatIsDone(DescriptorSink& sink, const std::function<void(ByteSink&)>& write);

// Counts the bytes written to it, and keeps none.
class CountingSink : public ByteSink {
  public:
    void write(std::span<const std::uint8_t> bytes) override { count_ += bytes.size(); }
    std::size_t count() const { return count_; }

  private:
    std::size_t count_ = 0;
};

}  // namespace velmiro
