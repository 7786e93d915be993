// SPDX-License-Identifier: MIT
#include "cli/file_conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "base/error.h"
#include "base/input_file.h"
#include "base/processors.h"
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

// Whether writes into `fd` may wait for a reader (a pipe, a terminal, a socket), not only copy
// into the system's cache.
bool writesMayWait(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace

// One input on its way to one output: opened, checked, and read as often as the save needs.
struct FileConverter::Job {
    Job(const std::string& in, const std::string& out) : input(in), output(out) {}
    const std::string& input;
    const std::string& output;
    std::optional<InputFile> file;
    std::unique_ptr<RowSource> rows;
    // A file read once only, held whole; a palette file it gives stays with `rows`.
    std::unique_ptr<HeldRows> held;
    FileFormat format = FileFormat::Bmp;
    bool readAgain = false;  // the save's second pass reads the input anew
    Metadata leftOut;        // what the output can't hold
};

std::optional<std::string> FileConverter::convert(const std::string& input,
                                                  const std::string& output,
                                                  const OutputFormat& format,
                                                  OntoItself ontoItself) {
    const std::string* current = &input;  // the file a message is about
    const auto started = std::chrono::steady_clock::now();
    skipped_ = false;
    try {
        if (skipsExisting(output)) return std::nullopt;
        Job job(input, output);
        if (auto refusal = open(job, format, ontoItself)) return refusal;
        // The input is read as far as it is read before writing: what fails from here on
        // is the making of the output, unless it is a ReadFailure.
        current = &output;
        write(job);
        if (options_.verbose) report(job, std::chrono::steady_clock::now() - started);
        if (!options_.quiet) tellWhatWasLeftOut(job);
        return std::nullopt;
    } catch (const ReadFailure& e) {
        return message(describe(e.error(), input));
    } catch (const Error& e) {
        // Another run wrote the same output meanwhile: from the same input, the same bytes.
        if (e.problem() == Problem::OutputExists && options_.skipExisting && skipsExisting(output))
            return std::nullopt;
        return message(describe(e, *current));
    } catch (const std::bad_alloc&) {
        return message(describe(Error(Problem::OutOfMemory), *current));
    } catch (const std::exception&) {
        // Nothing else is thrown by design; should it be, the file fails alone, and the
        // output's temporary file is gone with the save.
        return message(describe(Error(Problem::EncoderFailed), *current));
    }
}

std::optional<std::string> FileConverter::open(Job& job, const OutputFormat& format,
                                               OntoItself ontoItself) {
    if (job.input == "-")
        job.file.emplace(inputFd_, "-");
    else  // pipes, FIFOs and devices are read as they come, as a command-line user expects
        job.file.emplace(job.input, InputFile::Accept::AnyFile);
    const bool writesOverInput = job.input != "-" && job.file->isSameFileAs(job.output, outputFd_);
    // An output that exists is left alone without a look at the input.
    struct stat existing {};
    if (options_.noClobber && job.output != "-" && ::lstat(job.output.c_str(), &existing) == 0)
        return message(describe(Error(Problem::OutputExists, job.output), job.output));
    if (writesOverInput && ontoItself == OntoItself::Refuse)
        return message(translatedf("%s: not converted onto itself", {quotedName(job.input)}));
    OpenedSource opened = openRowSource(*job.file, ReadSettings{encoderThreads_});
    job.format = format.forInput(opened.format);
    job.rows = std::move(opened.rows);
    if (job.rows->pictureCount() > 1 && !holdsManyPictures(job.format))
        return message(manyPicturesMessage(job.input, job.rows->pictureCount(), job.format));
    // A file read once only (a pipe, or the file about to be replaced) is held whole where the
    // save may read it twice; into a stream (standard output, a pipe by its name) it is read
    // once, as it comes, so that a stream of pictures goes through in the memory of one band.
    if (writesOverInput || (!job.file->isRegularFile() && !isStream(job.output)))
        job.held = HeldRows::readAll(*job.rows);
    return std::nullopt;
}

void FileConverter::shareProcessors(std::size_t jobs) {
    oneOfMany_ = jobs > 1;
    encoderThreads_ =
        std::max(1u, processorCount() / static_cast<unsigned>(std::max<std::size_t>(jobs, 1)));
}

void FileConverter::write(Job& job) {
    auto pass = [&](ByteSink& bytes) {
        if (std::exchange(job.readAgain, true)) rewind(job);
        RowSource& source = job.held ? *job.held : *job.rows;
        // A JPEG read and written again keeps its colour detail unless told otherwise.
        const WriteSettings settings{
            options_.quality, options_.lossless,
            options_.sampling ? options_.sampling : source.chromaSampling(), encoderThreads_,
            options_.sampleBits};
        const std::unique_ptr<RowSink> sink = makeRowSink(job.format, bytes, settings);
        job.leftOut = sink->leftOut(source.metadata());
        job.leftOut.hdrGainMap = source.metadata().hdrGainMap;
        streamed_.run(source, *sink, options_.conversion());
    };
    if (job.output == "-") {
        // A pipe's writes wait for its reader: meanwhile the next band is read and converted.
        streamed_.setWriterThread(writesMayWait(outputFd_) ? WriterThread::Always
                                                           : WriterThread::ForSlowEncoders);
        DescriptorSink sink(outputFd_, "-");
        writeKeepingWhatIsDone(sink, pass);
    } else {
        streamed_.setWriterThread(oneOfMany_ ? WriterThread::Never : WriterThread::ForSlowEncoders);
        saveFile(job.output, pass, std::nullopt,
                 options_.noClobber || options_.skipExisting ? Existing::Keep : Existing::Replace);
    }
}

// A save that writes again reads the input again, from the start.
void FileConverter::rewind(Job& job) {
    if (job.held) return job.held->rewind();
    try {
        job.file.emplace(job.input, InputFile::Accept::AnyFile);
        job.rows = openRowSource(*job.file, ReadSettings{encoderThreads_}).rows;
    } catch (const Error& e) {
        throw ReadFailure(e);
    }
}

bool FileConverter::skipsExisting(const std::string& output) {
    struct stat existing {};
    if (!options_.skipExisting || output == "-" || ::lstat(output.c_str(), &existing) != 0)
        return false;
    skipped_ = true;
    if (options_.verbose)
        report_ = message(translatedf("%s exists; skipped", {quotedName(output)}));
    return true;
}

void FileConverter::report(const Job& job, std::chrono::duration<double> took) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
    report_ =
        message(translatedf("%s -> %s (%s, %s s)", {quotedName(job.input), quotedName(job.output),
                                                    nameOf(job.format), seconds}));
}

// Nothing is dropped in silence: each item the output can't hold is named once.
void FileConverter::tellWhatWasLeftOut(const Job& job) {
    auto tell = [&](const std::string& what, std::size_t bytes) {
        if (bytes == 0) return;
        report_ = report_.value_or("") +
                  message(translatedf(
                      "%s: written without its %s (%s bytes), which a %s file "
                      "can't hold",
                      {quotedName(job.output), what, std::to_string(bytes), nameOf(job.format)}));
    };
    const Metadata& left = job.leftOut;
    std::size_t texts = 0, comments = 0;
    for (const Metadata::PngText& t : left.pngTexts) texts += t.keyword.size() + t.text.size();
    for (const std::string& c : left.jpegComments) comments += c.size();
    // An EXIF block left out but for its thumbnail gives the thumbnail's JPEG file.
    const bool thumbnail = left.exif.size() >= 2 && left.exif[0] == 0xFF && left.exif[1] == 0xD8;
    tell(thumbnail ? translated("EXIF thumbnail") : "EXIF", left.exif.size());
    tell("XMP", left.xmp.size());
    tell(translated("PNG text chunks"), texts);
    tell(translated("PNG modification time"), left.pngTime.size());
    tell(translated("JPEG comments"), comments);
    tell(translated("IPTC and Photoshop records"), left.photoshopRecords.size());
    if (left.hdrGainMap)
        report_ =
            report_.value_or("") +
            message(translatedf("%s: written from the SDR picture; its HDR gain map is not kept",
                                {quotedName(job.output)}));
}

std::string FileConverter::message(const std::string& text) {
    return std::string(kProgram) + ": " + text + '\n';
}

}  // namespace velmiro::cli
