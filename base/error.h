// SPDX-License-Identifier: MIT
#pragma once

// What went wrong, as a value: a kind, the file or text it is about, the system's error
// number and the numbers a message needs. The core holds no sentences; the window and the
// command line each put these into words of their own.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace velmiro {

enum class Problem {
    CannotOpen,        // subject: the file; the system's error
    NotARegularFile,   // subject: the file, a FIFO, device or socket where one is asked for
    CannotCreate,      // subject: the file; the system's error
    CannotWrite,       // subject: the file; the system's error; perhaps the copy kept
    InvalidPicture,    // the data can't describe a picture, or is damaged
    ReadError,         // the file ends before its picture does
    PictureTooLarge,   // numbers: width, height, MiB
    TooLarge,          // over the budget of base/budget.h; numbers: amount, limit, Measure
    NotAnInteger,      // subject: the text
    EmptyFile,         // a file of no bytes
    FormatNotBuiltIn,  // a format this build leaves out
    TwelveBitJpeg,     // a JPEG file of 12-bit samples
    UnreadableKind,    // a kind of picture the format's library doesn't read (floating point...)
    OutOfMemory,
    OutputExists,         // subject: the file, left alone as asked
    TooLargeForFormat,    // numbers: width, height, and the largest the format holds
    EncoderFailed,        // the format's library could not write the picture
    TemporaryFolder,      // subject: the temporary folder; the system's error
    UnreadableSamples,    // numbers: bits a sample, and 1 where they are floating point
    FormatNotRead,        // numbers: the ForeignFormat the file's first bytes name
    RawCameraData,        // a camera's raw sensor data (a DNG), a small preview beside it
    ColoursNotHeld,       // numbers: 1 where the format holds grey alone, 2 black and white
    ManyPicturesNotHeld,  // a second picture, for a format that holds one
    GifNeedsAPalette,     // a picture of other colours than a GIF's palette holds
    ModuleMissing,        // subject: the codec module's file; numbers: the FileFormat it serves;
                          // the system's error where the file is there but can't be read
    ModuleDamaged,        // as ModuleMissing: a module not as built, or of another build
    ModuleUnloadable,     // as ModuleMissing; detail: the dynamic loader's reason
    DepthNotWritten,      // numbers: the bits a sample asked for, which the format's writer lacks
};

class Error : public std::exception {
  public:
    explicit Error(Problem problem, std::string subject = {}, int systemError = 0,
                   std::vector<std::int64_t> numbers = {});

    Problem problem() const { return problem_; }
    const std::string& subject() const { return subject_; }
    int systemError() const { return systemError_; }
    const std::vector<std::int64_t>& numbers() const { return numbers_; }
    // Where an in-place save that failed midway kept the complete new bytes; empty if nowhere.
    const std::string& keptCopy() const { return keptCopy_; }
    Error keptIn(std::string copy) const;
    // A library's own words on what went wrong, where only it can tell; empty if none.
    const std::string& detail() const { return detail_; }
    Error withDetail(std::string text) const;

    // The problem's name and values, for logs and tests; never shown to a user.
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    Problem problem_;
    std::string subject_;
    int systemError_;
    std::vector<std::int64_t> numbers_;
    std::string keptCopy_;
    std::string detail_;
    std::string description_;
};

}  // namespace velmiro
