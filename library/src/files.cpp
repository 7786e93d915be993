// SPDX-License-Identifier: MIT
// velmiro_convert_file and velmiro_convert_bytes: a picture file read, converted and written
// through the band pipeline, as velmiro-convert converts one file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_sink.h"
#include "base/error.h"
#include "base/input_file.h"
#include "base/save_file.h"
#include "cli/messages.h"
#include "formats/raster/held_rows.h"
#include "formats/registry/registry.h"
#include "library/src/errors.h"
#include "library/src/settings.h"
#include "library/src/watched_rows.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro::library {
namespace {

// One input on its way to one output, as velmiro-convert's: opened, checked, and read again
// where the save writes twice.
class Conversion {
  public:
    Conversion(const velmiro_settings& settings, std::string name)
        : settings_(settings), name_(std::move(name)) {}

    // Opens the input, and decides the output's format: the one asked for, else `named`,
    // else the input's.
    void open(std::optional<InputFile>& file, std::optional<FileFormat> named) {
        file_ = &file;
        openRows();
        format_ = settings_.format ? *settings_.format : named.value_or(opened_);
        if (rows_->pictureCount() > 1 && !holdsManyPictures(format_))
            throw Refusal(
                VELMIRO_ERROR_NOT_HELD,
                cli::translatedf("%s: holds %s pictures, and a %s file holds one; write them to "
                                 "a TIFF or WebP file",
                                 {cli::quotedName(name_), std::to_string(rows_->pictureCount()),
                                  nameOf(format_)}));
    }
    // A file read once only is held whole where the save may read it twice.
    void holdWhole() { held_ = HeldRows::readAll(*watched_); }

    // Writes the output into `bytes`: a second pass reads the input again.
    void write(ByteSink& bytes) {
        if (passes_++ > 0) rewind();
        RowSource& source = held_ ? static_cast<RowSource&>(*held_) : *watched_;
        const WriteSettings write{settings_.quality, settings_.lossless,
                                  settings_.sampling ? settings_.sampling : rows_->chromaSampling(),
                                  settings_.threads};
        const std::unique_ptr<RowSink> sink = makeRowSink(format_, bytes, write);
        if (settings_.keepMetadata)
            streamed_.run(source, *sink, settings_.conversion());
        else
            streamed_.run(source, *sink, settings_.conversion(), Metadata{});
    }

  private:
    void openRows() {
        OpenedSource opened = openRowSource(**file_);
        opened_ = opened.format;
        rows_ = std::move(opened.rows);
        watched_ =
            std::make_unique<WatchedRows>(*rows_, settings_.progress, settings_.progressData);
    }
    void rewind() {
        if (held_) return held_->rewind();
        try {
            const std::string path = (*file_)->name();
            file_->reset();
            file_->emplace(path, InputFile::Accept::AnyFile);
            openRows();
        } catch (const Error& e) {
            throw ReadFailure(e);
        }
    }

    const velmiro_settings& settings_;
    std::string name_;
    std::optional<InputFile>* file_ = nullptr;
    FileFormat opened_ = FileFormat::Bmp, format_ = FileFormat::Bmp;
    std::unique_ptr<RowSource> rows_;
    std::unique_ptr<WatchedRows> watched_;
    std::unique_ptr<HeldRows> held_;
    int passes_ = 0;
    StreamedConversion streamed_;
};

// A device, FIFO or socket is written as a stream, in the input's format.
bool isStream(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Bytes gathered in memory the caller frees with velmiro_free.
class MallocSink : public ByteSink {
  public:
    ~MallocSink() override { std::free(data_); }
    void write(std::span<const std::uint8_t> bytes) override {
        if (bytes.size() > capacity_ - size_) {
            const std::size_t wanted = std::max(size_ + bytes.size(), capacity_ * 2);
            void* grown = std::realloc(data_, wanted);
            if (!grown) throw Error(Problem::OutOfMemory);
            data_ = static_cast<std::uint8_t*>(grown);
            capacity_ = wanted;
        }
        if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    std::uint8_t* release() { return std::exchange(data_, nullptr); }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// A file in memory that the readers read as a regular file, from its start.
int memoryFileOf(const void* data, std::size_t size) {
    const int fd = ::memfd_create("velmiro-input", MFD_CLOEXEC);
    if (fd < 0) throw Error(Problem::OutOfMemory);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote <= 0) {
            ::close(fd);
            throw Error(Problem::OutOfMemory);
        }
        done += std::size_t(wrote);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace
}  // namespace velmiro::library

using namespace velmiro;
using namespace velmiro::library;

extern "C" {

velmiro_code velmiro_convert_file(const velmiro_settings* settings, const char* source,
                                  const char* target, velmiro_error** error) {
    std::string about = source ? source : "";  // the file a message is about
    return guarded(
        error, about,
        [&] {
            refuseNull(source, "source");
            refuseNull(target, "target");
            const velmiro_settings& s = settingsOrDefaults(settings);
            const std::optional<FileFormat> named = formatForFileName(target);
            const bool stream = isStream(target);
            if (!s.format && !named && !stream)
                refuse(N_("can't tell the format from the name %s; give a format or an extension"),
                       {cli::quotedName(target)});
            std::optional<InputFile> file;
            file.emplace(source, InputFile::Accept::AnyFile);
            Conversion conversion(s, source);
            conversion.open(file, stream ? std::nullopt : named);
            if (file->isSameFileAs(target, -1) || !file->isRegularFile()) conversion.holdWhole();
            // What fails from here on is the making of the output, unless it is a ReadFailure.
            about = target;
            saveFile(target, [&](ByteSink& bytes) { conversion.write(bytes); });
        },
        source ? source : "");
}

velmiro_code velmiro_convert_bytes(const velmiro_settings* settings, const void* data, size_t size,
                                   void** output, size_t* output_size, velmiro_error** error) {
    // Bytes have no name: messages call them "-", as velmiro-convert calls standard input.
    return guarded(error, "-", [&] {
        refuseNull(data, "data");
        refuseNull(output, "output");
        refuseNull(output_size, "output_size");
        *output = nullptr;
        *output_size = 0;
        const int fd = memoryFileOf(data, size);
        struct Closing {
            int fd;
            ~Closing() { ::close(fd); }
        } closing{fd};
        std::optional<InputFile> file;
        file.emplace(fd, "-");
        Conversion conversion(settingsOrDefaults(settings), "-");
        conversion.open(file, std::nullopt);
        MallocSink bytes;
        conversion.write(bytes);
        *output_size = bytes.size();
        *output = bytes.release();
    });
}

void velmiro_free(void* bytes) {
    std::free(bytes);
}

}  // extern "C"
