// SPDX-License-Identifier: MIT
#include "cli/file_conversion.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "base/error.h"
#include "base/input_file.h"
#include "base/save_file.h"
#include "cli/messages.h"
#include "formats/raster/held_rows.h"

namespace velmiro::cli {
namespace {

std::string manyPicturesMessage(const std::string& input, int count, FileFormat format) {
    return translatedf(
        "%s: holds %s pictures, and a %s file holds one; write them to a TIFF or WebP file",
        {quotedName(input), std::to_string(count), nameOf(format)});
}

}  // namespace

std::optional<std::string> FileConverter::convert(const std::string& input,
                                                  const std::string& output,
                                                  std::optional<FileFormat> format,
                                                  OntoItself ontoItself) {
    std::string current = input;  // the file a message is about
    const auto started = std::chrono::steady_clock::now();
    try {
        std::optional<InputFile> file;
        if (input == "-")
            file.emplace(inputFd_, "-");
        else  // pipes, FIFOs and devices are read as they come, as a command-line user expects
            file.emplace(input, InputFile::Accept::AnyFile);
        const bool writesOverInput = input != "-" && file->isSameFileAs(output, outputFd_);
        // An output that exists is left alone without a look at the input.
        struct stat existing {};
        if (options_.noClobber && output != "-" && ::lstat(output.c_str(), &existing) == 0)
            return message(describe(Error(Problem::OutputExists, output), output));
        if (writesOverInput && ontoItself == OntoItself::Refuse)
            return message(translatedf("%s: not converted onto itself", {quotedName(input)}));
        OpenedSource opened = openRowSource(*file);
        const FileFormat outputFormat = format ? *format : opened.format;
        std::unique_ptr<RowSource> rows = std::move(opened.rows);
        if (rows->pictureCount() > 1 && !holdsManyPictures(outputFormat))
            return message(manyPicturesMessage(input, rows->pictureCount(), outputFormat));
        // A file read once only (a pipe, or the file about to be replaced) is held whole.
        std::unique_ptr<HeldRows> held;
        if (writesOverInput || !file->isRegularFile()) held = HeldRows::readAll(*rows);
        // The input is read as far as it is read before writing: what fails from here on
        // is the making of the output, unless it is a ReadFailure.
        current = output;
        const WriteSettings settings{options_.quality, options_.lossless};
        bool firstPass = true;
        auto write = [&](ByteSink& bytes) {
            RowSource* source = held ? static_cast<RowSource*>(held.get()) : rows.get();
            std::optional<InputFile> again;
            if (!firstPass) {
                // A save that writes again reads the input again.
                if (held) {
                    held->rewind();
                } else {
                    try {
                        again.emplace(input, InputFile::Accept::AnyFile);
                        rows = openRowSource(*again).rows;
                    } catch (const Error& e) {
                        throw ReadFailure(e);
                    }
                    source = rows.get();
                }
            }
            firstPass = false;
            const std::unique_ptr<RowSink> sink = makeRowSink(outputFormat, bytes, settings);
            streamed_.run(*source, *sink, options_.conversion());
        };
        if (output == "-") {
            // A pipe's writes wait for its reader: meanwhile the next band is read and
            // converted. A write into a file only copies into the system's cache, which a
            // thread of its own would slow down, unless the encoding takes the time.
            struct stat info {};
            const bool waitsForAReader = ::fstat(outputFd_, &info) == 0 && !S_ISREG(info.st_mode);
            streamed_.setWriterThread(waitsForAReader || outputFormat != FileFormat::Bmp);
            DescriptorSink sink(outputFd_, "-");
            write(sink);
            sink.flush();
        } else {
            streamed_.setWriterThread(outputFormat != FileFormat::Bmp);
            saveFile(output, write, std::nullopt,
                     options_.noClobber ? Existing::Keep : Existing::Replace);
        }
        if (options_.verbose) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
            report_ =
                message(translatedf("%s -> %s (%s, %s s)", {quotedName(input), quotedName(output),
                                                            nameOf(outputFormat), seconds}));
        }
        return std::nullopt;
    } catch (const ReadFailure& e) {
        return message(describe(e.error(), input));
    } catch (const Error& e) {
        return message(describe(e, current));
    } catch (const std::bad_alloc&) {
        return message(describe(Error(Problem::OutOfMemory), current));
    } catch (const std::exception&) {
        // Nothing else is thrown by design; should it be, the file fails alone, and the
        // output's temporary file is gone with the save.
        return message(describe(Error(Problem::EncoderFailed), current));
    }
}

std::string FileConverter::message(const std::string& text) {
    return std::string(kProgram) + ": " + text + '\n';
}

}  // namespace velmiro::cli
