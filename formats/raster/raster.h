// SPDX-License-Identifier: MIT
#pragma once

// The one interface every picture file format streams through: a source gives a picture's
// format and then its rows a band at a time; a sink takes the format and then the rows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/colour.h"
#include "picture/picture.h"
#include "picture/picture_format.h"
#include "picture/pixel_format.h"

namespace velmiro {

// How much of a JPEG's colour (chroma) detail is kept: all of it, every other column, or every
// other column and row.
// A JPEG's colour detail: 4:1:1 a quarter of the columns, 4:4:0 half the rows.
enum class ChromaSampling { Full444, Half422, Quarter420, Quarter411, Half440 };

// Words and data that a file carries beside its pixels, kept as they are.
struct Metadata {
    // A PNG text chunk other than XMP's: tEXt, zTXt (compressed) or iTXt (international).
    struct PngText {
        std::string keyword;
        std::string text;  // Latin-1 in tEXt and zTXt, UTF-8 in iTXt
        bool compressed = false;
        bool international = false;
        std::string language, translatedKeyword;  // iTXt only
    };
    std::vector<std::uint8_t> exif;  // a TIFF-structured EXIF block, from its byte-order mark
    std::string xmp;                 // an XMP packet
    std::vector<PngText> pngTexts;
    std::vector<std::uint8_t> pngTime;      // a tIME chunk's 7 bytes: when the picture last changed
    std::vector<std::string> jpegComments;  // COM segments
    std::vector<std::uint8_t> photoshopRecords;  // an APP13 segment (IPTC), after its signature
    // An HDR gain map follows the picture (an Ultra HDR JPEG's XMP says so): no output keeps
    // it, the picture read is the SDR one.
    bool hdrGainMap = false;
    bool empty() const {
        return exif.empty() && xmp.empty() && pngTexts.empty() && pngTime.empty() &&
               jpegComments.empty() && photoshopRecords.empty();
    }
};

// What of `metadata` a file that holds EXIF and XMP alone is written without.
inline Metadata beyondExifAndXmp(Metadata metadata) {
    metadata.exif.clear();
    metadata.xmp.clear();
    return metadata;
}

// How long a frame of an animation is shown; every frame is a whole canvas.
struct FrameTiming {
    int durationMs = 0;
    int loopCount = 0;  // how often an animation is shown; 0 for ever
    // Pictures of several sizes (a file's pages): the smallest canvas that holds each at its
    // top left; zeros where every picture is the first's size.
    int canvasWidth = 0, canvasHeight = 0;
    bool timed = false;  // whether the file says how long (a TIFF's pages don't)
    // An animation's background as WebP's demuxer and encoder give and take it (0xAARRGGBB);
    // none where the file gives none.
    std::optional<std::uint32_t> background;
};

// Which row of a picture comes first.
enum class RowOrder { TopFirst, BottomFirst };

// A file of palette pictures whose compressed data can be written again as it is, into a file
// of its own format with its colour tables changed: a conversion of a palette picture changes
// its colours alone. Each format's sink knows its own format's files (RowSink::copyWithColours).
class PaletteFile {
  public:
    virtual ~PaletteFile() = default;
    // Takes into memory whatever a copy still reads of the input, for an input read once only
    // or about to be replaced; the source's rows are read from there too. The copy may then be
    // written many times.
    virtual void hold() = 0;
};

// An error reading a palette file's input while its copy is written, the input's error.
struct PaletteFileReadFailure {
    Error error;
};

// What a file's colour tables become: each table in turn, changed in place.
using ColourTableChange = std::function<void(std::vector<ColourValue>& table)>;

// A picture file being read. The format is known once it is made; rows are read in order().
// Errors are thrown as Error, as the readers' messages.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual const PictureFormat& format() const = 0;
    virtual RowOrder order() const { return RowOrder::TopFirst; }
    // Asks for the rows from here on in `wanted` order; whether the source gives them so.
    virtual bool serveIn(RowOrder wanted) { return wanted == order(); }
    virtual const Metadata& metadata() const;
    // How the file's colour detail was sampled, where its format says (JPEG).
    virtual std::optional<ChromaSampling> chromaSampling() const { return std::nullopt; }
    // Reads the next `count` rows into `first` on, each format().bytesPerRow() after the last.
    virtual void readRows(std::uint8_t* first, std::size_t count) = 0;

    // Files of many pictures (pages, frames): how many, where known at the start (else 0),
    // and the move to the next once every row of this one is read.
    virtual int pictureCount() const { return 1; }
    virtual bool nextPicture() { return false; }
    virtual FrameTiming timing() const { return {}; }
    // An animation's canvas and loop count.
    virtual bool isAnimation() const { return false; }

    // The file as palette pictures whose compressed data can be copied, before any row is
    // read; null for any other file. It lives as long as the source.
    virtual PaletteFile* paletteFile() { return nullptr; }
};

// What the pictures written are asked to be.
struct WriteSettings {
    int quality = 0;  // 1..100 for lossy formats; 0 is the format's own default
    bool lossless = false;
    // JPEG: the input's own where it has one, else what the quality calls for.
    std::optional<ChromaSampling> sampling;
    // The threads an encoder may work on (PNG's deflate); 0 is every processor.
    unsigned threads = 0;
    // 12: colour samples written in 12 bits (HEIF and AVIF alone); 0: the format's own depth.
    int sampleBits = 0;
};

// What a reader may use.
struct ReadSettings {
    // The threads a decoder may work on (JPEG XL's); 0 is every processor.
    unsigned threads = 0;
};

// A picture file being written.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // The format this sink writes for rows of `format`: the same where the file can hold it,
    // else the nearest it can.
    virtual PictureFormat accepted(const PictureFormat& format) const = 0;
    virtual RowOrder order() const { return RowOrder::TopFirst; }
    // Whether the file holds more pictures than one (pages, frames, a stream of pictures).
    virtual bool holdsManyPictures() const { return false; }
    // What of `metadata` the file can't hold, and is written without: nothing by default. Of
    // an EXIF block the file holds but for its thumbnail, the thumbnail's JPEG file.
    virtual Metadata leftOut(const Metadata& metadata) const {
        (void)metadata;
        return {};
    }
    // Whether encoding takes long enough that rows are best given from a thread of their own
    // (a sink that only copies rows out says no).
    virtual bool encodesSlowly() const { return true; }
    // Begins a picture of an accepted format; the metadata comes with the first.
    virtual void begin(const PictureFormat& format, const Metadata& metadata,
                       const FrameTiming& timing) = 0;
    virtual void writeRows(const std::uint8_t* first, std::size_t count) = 0;
    // Ends the file after its last picture.
    virtual void finish() = 0;

    // Writes the whole of `file`, a file of this sink's own format, with every colour table
    // changed by `change` and the compressed data copied as it is: the pixels a decoding,
    // the change and an encoding give, the metadata written as begin() writes it. False,
    // with nothing written, for a file of another format or one this sink can't copy so.
    virtual bool copyWithColours(PaletteFile& file, const ColourTableChange& change,
                                 const Metadata& metadata) {
        (void)file, (void)change, (void)metadata;
        return false;
    }
};

}  // namespace velmiro
