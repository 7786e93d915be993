// SPDX-License-Identifier: MIT
#include "formats/exif/directories.h"

#include <algorithm>

namespace velmiro::exif {
namespace {

// More entries than any camera writes, and more bytes than any directory of a photo holds: a
// directory that claims more is read no further, so memory follows what the file holds.
constexpr std::uint64_t kMostEntries = 4096;
// Reads a photo's main, EXIF and GPS directories from a classic or BigTIFF layout through a ReadAt
// callback, and writes them back as classic TIFF directories. readDirectory bounds each directory
// by entry count and total value bytes and drops entries it can't read. readTiffDirectories keeps
// the main directory's photo tags and follows its EXIF and GPS pointers one level down, removing
// pointers found below. makeBlock writes an EXIF block with the main directory at offset 8 and the
// EXIF and GPS directories after it, while layOutSubdirectories writes only those two for a TIFF
// file and converts their byte order. parseBlock, orientationIn and setOrientation read or patch
// the Orientation tag in a block.
constexpr std::uint64_t kLargestValue = std::uint64_t{16} << 20;
constexpr std::uint16_t kInteroperabilityDirectory = 40965;
constexpr std::uint16_t kSubDirectories = 330;
constexpr std::uint16_t kShort = 3, kLong = 4, kIfd = 13, kIfd8 = 18;

struct Read {
    std::vector<Entry> entries;
    std::uint64_t next = 0;  // the next directory's offset, 0 for none
};

Read readDirectory(const ReadAt& read, ByteOrder order, bool big, std::uint64_t offset) {
    Read result;
    // BigTIFF widens the count to 8 bytes, each entry to 20 and the value-or-offset field to 8;
    // classic TIFF uses 2, 12 and 4.
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, fieldBytes = big ? 8 : 4;
    std::uint8_t countField[8];
    // Offset 0 stands for no directory, so a missing pointer reads as an empty one.
    if (offset == 0 || !read(offset, {countField, std::size_t(countBytes)})) return result;
    const std::uint64_t count = load(countField, countBytes, order);
    if (count > kMostEntries) return result;
    // The table holds the entries and, after them, the next directory's offset: 3 classic entries
    // read 36 + 4 bytes.
    std::vector<std::uint8_t> table(count * entryBytes + fieldBytes);
    if (!read(offset + countBytes, table)) return result;
    std::uint64_t held = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* e = table.data() + i * entryBytes;
        Entry entry;
        entry.tag = std::uint16_t(load(e, 2, order));
        entry.type = std::uint16_t(load(e + 2, 2, order));
        const std::uint64_t values = load(e + 4, big ? 8 : 4, order);
        const std::size_t size = valueSize(entry.type);
        // BigTIFF's 8-byte types have no place in an EXIF block.
        if (size == 0 || entry.type > kIfd || values > (kLargestValue - held) / size) continue;
        entry.count = std::uint32_t(values);
        entry.value.resize(values * size);
        const std::uint8_t* field = e + 4 + (big ? 8 : 4);
        // Values that fit the field are stored in it; larger ones are at the offset the field
        // holds, and an entry whose bytes can't be read is dropped without counting toward held.
        if (entry.value.size() <= std::size_t(fieldBytes))
            std::copy_n(field, entry.value.size(), entry.value.begin());
        else if (!read(load(field, fieldBytes, order), entry.value))
            continue;
        held += entry.value.size();
        result.entries.push_back(std::move(entry));
    }
    result.next = load(table.data() + count * entryBytes, fieldBytes, order);
    return result;
}

std::uint64_t pointerIn(const std::vector<Entry>& entries, std::uint16_t tag, ByteOrder order) {
    for (const Entry& e : entries) {
        const std::size_t size = valueSize(e.type);
        // Only a first value of 2 or 4 bytes is taken as an offset; 0 where no entry qualifies,
        // which readDirectory reads as no directory.
        if (e.tag == tag && e.count >= 1 && (size == 2 || size == 4))
            return load(e.value.data(), int(size), order);
    }
    return 0;
}

// A sub-directory's entries, without pointers to directories: those not carried, and those
// (EXIF's or GPS's, misplaced) that would point at whatever the output holds there.
std::vector<Entry> withoutPointers(std::vector<Entry> entries) {
    std::erase_if(entries, [](const Entry& e) {
        return e.type == kIfd || e.type == kIfd8 || e.tag == kInteroperabilityDirectory ||
               e.tag == kExifDirectory || e.tag == kGpsDirectory || e.tag == kSubDirectories;
    });
    return entries;
}

void sortByTag(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
}

std::size_t padded(std::size_t size) {
    // Out-of-line values start on even offsets: 5 bytes take 6.
    return size + (size & 1);
}

// The bytes a directory takes with its values that don't fit in their entries.
std::size_t directorySize(const std::vector<Entry>& entries) {
    // For example, 3 entries, one with a 10-byte value, take 2 + 36 + 4 + 10 = 52 bytes.
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const Entry& e : entries)
        if (e.value.size() > 4) size += padded(e.value.size());
    return size;
}

// Writes a classic TIFF directory at `out`'s end, which is `at` in the file, its values
// after it, in `to`'s byte order.
void writeDirectory(std::vector<std::uint8_t>& out, std::vector<Entry> entries, ByteOrder from,
                    ByteOrder to, std::uint64_t at) {
    sortByTag(entries);
    const std::size_t start = out.size();
    out.resize(start + 2 + 12 * entries.size() + 4);
    store(out.data() + start, 2, entries.size(), to);
    // The first out-of-line value goes right after the table: with 2 entries at offset 8, it goes
    // at 8 + 30 = 38.
    std::uint64_t data = at + (out.size() - start);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        std::uint8_t* field = out.data() + start + 2 + 12 * i;
        store(field, 2, e.tag, to);
        store(field + 2, 2, e.type, to);
        store(field + 4, 4, e.count, to);
        reorder(e.value, e.type, from, to);
        if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), field + 8);
            continue;
        }
        store(field + 8, 4, data, to);
        const std::size_t place = out.size();
        out.resize(place + padded(e.value.size()));
        std::copy(e.value.begin(), e.value.end(), out.begin() + std::ptrdiff_t(place));
        data += padded(e.value.size());
    }
}

Entry pointer(std::uint16_t tag, std::uint32_t to, ByteOrder order) {
    Entry e{tag, kLong, 1, std::vector<std::uint8_t>(4)};
    store(e.value.data(), 4, to, order);
    return e;
}

}  // namespace

bool isPhotoTag(std::uint16_t tag) {
    switch (tag) {
        case 270:    // ImageDescription
        case 271:    // Make
        case 272:    // Model
        case 274:    // Orientation
        case 305:    // Software
        case 306:    // DateTime
        case 315:    // Artist
        case 33432:  // Copyright
            return true;
        default:
            return false;
    }
}

Directories readTiffDirectories(const ReadAt& read, ByteOrder order, bool big,
                                std::uint64_t offset) {
    Directories d;
    d.order = order;
    const Read main = readDirectory(read, order, big, offset);
    for (const Entry& e : main.entries)
        if (isPhotoTag(e.tag)) d.photo.push_back(e);
    // Only the main directory's pointers are followed, so directories nested deeper are never
    // read.
    if (const std::uint64_t at = pointerIn(main.entries, kExifDirectory, order))
        d.exif = withoutPointers(readDirectory(read, order, big, at).entries);
    if (const std::uint64_t at = pointerIn(main.entries, kGpsDirectory, order))
        d.gps = withoutPointers(readDirectory(read, order, big, at).entries);
    return d;
}

std::optional<Directories> parseBlock(std::span<const std::uint8_t> block) {
    if (block.size() < 8) return std::nullopt;
    ByteOrder order;
    if (block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0)
        order = ByteOrder::Little;
    else if (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42)
        order = ByteOrder::Big;
    else
        return std::nullopt;
    const ReadAt read = [block](std::uint64_t offset, std::span<std::uint8_t> to) {
        // Compares against what remains after offset, so offset plus size can't overflow.
        if (offset > block.size() || to.size() > block.size() - offset) return false;
        std::copy_n(block.begin() + std::ptrdiff_t(offset), to.size(), to.begin());
        return true;
    };
    return readTiffDirectories(read, order, false, load(block.data() + 4, 4, order));
}

std::vector<std::uint8_t> makeBlock(const Directories& d) {
    const ByteOrder order = d.order;
    std::vector<std::uint8_t> block(8);
    block[0] = block[1] = order == ByteOrder::Little ? 'I' : 'M';
    store(block.data() + 2, 2, 42, order);
    store(block.data() + 4, 4, 8, order);
    std::vector<Entry> main = d.photo;
    // The pointers' places are known once the main directory's size is: it has them all.
    if (!d.exif.empty()) main.push_back(pointer(kExifDirectory, 0, order));
    if (!d.gps.empty()) main.push_back(pointer(kGpsDirectory, 0, order));
    const std::size_t exifAt = 8 + directorySize(main);
    const std::size_t gpsAt = exifAt + (d.exif.empty() ? 0 : directorySize(d.exif));
    for (Entry& e : main) {
        if (e.tag == kExifDirectory) e = pointer(kExifDirectory, std::uint32_t(exifAt), order);
        if (e.tag == kGpsDirectory) e = pointer(kGpsDirectory, std::uint32_t(gpsAt), order);
    }
    writeDirectory(block, main, order, order, 8);
    if (!d.exif.empty()) writeDirectory(block, d.exif, order, order, exifAt);
    if (!d.gps.empty()) writeDirectory(block, d.gps, order, order, gpsAt);
    return block;
}

std::vector<std::uint8_t> blockAfterHeaderOffset(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return {};
    // A leading offset of 6 makes the block start at byte 10.
    const std::uint64_t start = 4 + load(data.data(), 4, ByteOrder::Big);
    if (start >= data.size()) return {};
    return {data.begin() + std::ptrdiff_t(start), data.end()};
}

std::optional<std::uint16_t> orientationOf(const Directories& d) {
    for (const Entry& e : d.photo)
        if (e.tag == kOrientation && e.type == kShort && e.count >= 1) {
            const auto value = std::uint16_t(load(e.value.data(), 2, d.order));
            if (value >= 1 && value <= 8) return value;
        }
    return std::nullopt;
}

std::uint16_t orientationIn(std::span<const std::uint8_t> block) {
    const auto directories = parseBlock(block);
    return directories ? orientationOf(*directories).value_or(1) : 1;
}

void setOrientation(std::span<std::uint8_t> block, std::uint16_t value) {
    // Patched in place without parsing: only classic TIFF entries of the main directory, each
    // checked against the block's end.
    if (block.size() < 8 || (block[0] != 'I' && block[0] != 'M')) return;
    const ByteOrder order = block[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
    const std::uint64_t main = load(block.data() + 4, 4, order);
    if (main + 2 > block.size()) return;
    const std::uint64_t count = load(block.data() + main, 2, order);
    for (std::uint64_t i = 0; i < count && main + 2 + 12 * (i + 1) <= block.size(); ++i) {
        std::uint8_t* e = block.data() + main + 2 + 12 * i;
        // Every SHORT Orientation entry is set; its value sits in the first 2 bytes of the field.
        if (load(e, 2, order) == kOrientation && load(e + 2, 2, order) == kShort)
            store(e + 8, 2, value, order);
    }
}

LaidOut layOutSubdirectories(const Directories& d, ByteOrder order, std::uint32_t at) {
    LaidOut laid;
    if (!d.exif.empty()) {
        laid.exifAt = at;
        // Values change from the directories' byte order to the file's; offsets are the file's,
        // starting from at.
        writeDirectory(laid.bytes, d.exif, d.order, order, at);
    }
    if (!d.gps.empty()) {
        // Directory sizes and padded value sizes are all even, so an even at keeps gpsAt even.
        laid.gpsAt = at + std::uint32_t(laid.bytes.size());
        writeDirectory(laid.bytes, d.gps, d.order, order, laid.gpsAt);
    }
    return laid;
}

}  // namespace velmiro::exif
