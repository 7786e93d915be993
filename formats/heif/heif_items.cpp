// SPDX-License-Identifier: MIT
#include "formats/heif/heif_items.h"

#include <algorithm>
#include <string_view>

namespace velmiro::heif {
namespace {

// Walks a HEIF file's boxes by hand to learn, for each item, the size its ispe claims, the canvas
// of grid and overlay items, and the dimg and auxl links between items. It then charges a pixel
// budget for decoding an item and everything drawn for it. readItems finds meta and reads iref and
// iprp into the shared Items map. It then uses iinf types and iloc locations to fetch each grid or
// overlay descriptor's first bytes. All parsing goes through Reader and boxesIn, which stop
// quietly on short data, so unreadable boxes leave entries out rather than failing. spendOn
// recurses through parts and auxiliaries.
constexpr std::uint32_t fourCc(std::string_view name) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// Big-endian numbers from a stretch of bytes; past its end every number is 0 and ok() false.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Reads `size` bytes as one big-endian number; for example, bytes 01 02 with size 2 give 258.
    // A size of 0 reads nothing and gives 0. A short read jumps to the end, so every later read
    // also fails.
    std::uint64_t number(std::size_t size) {
        if (size > bytes_.size() - at_) {
            at_ = bytes_.size();
            ok_ = false;
            return 0;
        }
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < size; ++i) n = n << 8 | bytes_[at_++];
        return n;
    }
    std::uint32_t u8() { return std::uint32_t(number(1)); }
    std::uint32_t u16() { return std::uint32_t(number(2)); }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    // The unread bytes; these are empty once a read has run past the end.
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
    bool ok() const { return ok_; }
    // atEnd is true both after a clean finish and after a failed read; only ok() tells them apart.
    bool atEnd() const { return at_ >= bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The body is a view into the bytes read, past the 8- or 16-byte header; it is not a copy.
struct Box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

// The boxes one after another in `bytes`, up to the first that doesn't fit.
std::vector<Box> boxesIn(std::span<const std::uint8_t> bytes) {
    std::vector<Box> boxes;
    Reader in(bytes);
    while (!in.atEnd()) {
        // A 32-bit size of 1 means a 64-bit size follows the type, making a 16-byte header. A size
        // of 0 means the box runs to the end of the bytes.
        std::uint64_t size = in.u32();
        const std::uint32_t type = in.u32();
        std::uint64_t header = 8;
        if (size == 1) size = in.number(8), header = 16;
        // `left` counts from this box's start, so sizes below the header or past the end stop the
        // walk. For example, with 30 body bytes after an 8-byte header, sizes 8 to 38 fit.
        const std::uint64_t left = in.rest().size() + header;
        if (size == 0) size = left;
        if (!in.ok() || size < header || size > left) break;
        boxes.push_back({type, in.rest().first(std::size_t(size - header))});
        // Skips the body, which was taken above as a view.
        in.number(std::size_t(size - header));
    }
    return boxes;
}

// Gives the first box of that type, or nullptr; later boxes of the same type are ignored.
const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    const auto at = std::find_if(boxes.begin(), boxes.end(),
                                 [&](const Box& b) { return b.type == fourCc(type); });
    return at == boxes.end() ? nullptr : &*at;
}

// Where an item's data is: in the file, or in the idat box.
struct Location {
    bool inIdat = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
};

// After the version, four nibbles give the byte widths of the offset, length, base offset and
// (from version 1) extent index. For example, 0x4400 means 4-byte offsets and lengths with no base
// or index. Version 2 widens the item count and ids to 32 bits. A repeated id adds extents to the
// same entry. A short read stops the loops, and the entries read so far are kept.
std::map<std::uint32_t, Location> readLocations(std::span<const std::uint8_t> iloc) {
    std::map<std::uint32_t, Location> locations;
    Reader in(iloc);
    const std::uint32_t version = in.u32() >> 24;
    const std::uint32_t sizes = in.u16();
    const std::size_t offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15,
                      baseSize = sizes >> 4 & 15, indexSize = version > 0 ? sizes & 15 : 0;
    const std::uint32_t count = version < 2 ? in.u16() : in.u32();
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        const std::uint32_t id = version < 2 ? in.u16() : in.u32();
        Location& location = locations[id];
        // The low nibble is the construction method; only 1 counts as idat, and every other value
        // is read as file offsets.
        if (version > 0) location.inIdat = (in.u16() & 15) == 1;
        in.u16();  // the data reference
        const std::uint64_t base = in.number(baseSize);
        const std::uint32_t extents = in.u16();
        for (std::uint32_t e = 0; e < extents && in.ok(); ++e) {
            // A width of 0 reads nothing, so an absent index or base field costs no bytes.
            in.number(indexSize);
            const std::uint64_t offset = in.number(offsetSize);
            location.extents.emplace_back(base + offset, in.number(lengthSize));
        }
    }
    return locations;
}

// The first bytes of an item's data, up to `wanted` of them.
std::vector<std::uint8_t> firstBytes(const Location& location, std::span<const std::uint8_t> file,
                                     std::span<const std::uint8_t> idat, std::size_t wanted) {
    // Offsets count from the idat body for idat data, and from the file's start otherwise.
    const std::span<const std::uint8_t> from = location.inIdat ? idat : file;
    std::vector<std::uint8_t> bytes;
    for (const auto& [offset, length] : location.extents) {
        if (offset >= from.size()) break;
        // A length of 0 is the rest of the file.
        const std::uint64_t available = from.size() - offset;
        const std::uint64_t take = std::min<std::uint64_t>(
            {length ? length : available, available, wanted - bytes.size()});
        bytes.insert(bytes.end(), from.begin() + std::ptrdiff_t(offset),
                     from.begin() + std::ptrdiff_t(offset + take));
        if (bytes.size() == wanted) break;
    }
    return bytes;
}

// A grid's or overlay's canvas, from its descriptor.
std::optional<Size> canvasOf(std::uint32_t type, std::span<const std::uint8_t> descriptor) {
    // The longest read is an overlay with 32-bit sizes, at 2 + 8 + 8 = 18 bytes (a grid takes 12),
    // within the 20 bytes readItems fetches.
    Reader in(descriptor);
    in.u8();  // version
    const bool wide = in.u8() & 1;
    if (type == fourCc("grid"))
        in.u16();  // rows and columns, each less one
    else
        in.number(8);  // an overlay's fill colour, four 16-bit samples
    const std::uint32_t width = wide ? in.u32() : in.u16();
    const std::uint32_t height = wide ? in.u32() : in.u16();
    // A descriptor cut short gives no canvas.
    if (!in.ok()) return std::nullopt;
    return Size{width, height};
}

// Each item's type, from the item information box.
std::map<std::uint32_t, std::uint32_t> readTypes(std::span<const std::uint8_t> iinf) {
    // Only infe entries of version 2 or 3 carry a type; version 2 has 16-bit ids and version 3 has
    // 32-bit ones. Earlier versions are skipped. A later entry with the same id replaces the
    // earlier one.
    std::map<std::uint32_t, std::uint32_t> types;
    Reader in(iinf);
    const std::uint32_t version = in.u32() >> 24;
    if (version == 0)
        in.u16();  // the count of entries, which the boxes give too
    else
        in.u32();
    for (const Box& infe : boxesIn(in.rest())) {
        if (infe.type != fourCc("infe")) continue;
        Reader entry(infe.body);
        const std::uint32_t entryVersion = entry.u32() >> 24;
        if (entryVersion < 2) continue;
        const std::uint32_t id = entryVersion == 2 ? entry.u16() : entry.u32();
        entry.u16();  // protection
        const std::uint32_t type = entry.u32();
        if (entry.ok()) types[id] = type;
    }
    return types;
}

void readReferences(std::span<const std::uint8_t> iref, Items& items) {
    Reader in(iref);
    // A version of 0 means 16-bit item ids; any other version means 32-bit ids.
    const bool wide = (in.u32() >> 24) != 0;
    for (const Box& reference : boxesIn(in.rest())) {
        const bool parts = reference.type == fourCc("dimg");
        // Only dimg and auxl references are kept; all other kinds are skipped.
        if (!parts && reference.type != fourCc("auxl")) continue;
        Reader r(reference.body);
        const std::uint32_t from = wide ? r.u32() : r.u16();
        const std::uint32_t count = r.u16();
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            const std::uint32_t to = wide ? r.u32() : r.u16();
            if (!r.ok()) break;
            // A grid draws its parts; an auxiliary picture refers to the picture it serves.
            if (parts)
                items[from].parts.push_back(to);
            else
                items[to].auxiliaries.push_back(from);
        }
    }
}

// Links each item to the ispe sizes among its associated properties, read through every ipma box
// in iprp.
void readSizes(const Box& iprp, Items& items) {
    const std::vector<Box> children = boxesIn(iprp.body);
    const Box* ipco = find(children, "ipco");
    if (!ipco) return;
    const std::vector<Box> properties = boxesIn(ipco->body);
    for (const Box& ipma : children) {
        if (ipma.type != fourCc("ipma")) continue;
        Reader in(ipma.body);
        const std::uint32_t versionAndFlags = in.u32();
        // From version 1, item ids are 32 bits. Flag bit 0 makes each association 16 bits with a
        // 15-bit index, otherwise 8 bits with a 7-bit index; the top bit, masked off, is the
        // essential flag.
        const bool wideIds = (versionAndFlags >> 24) >= 1, wideIndices = versionAndFlags & 1;
        const std::uint32_t count = in.u32();
        for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
            const std::uint32_t id = wideIds ? in.u32() : in.u16();
            const std::uint32_t associations = in.u8();
            for (std::uint32_t a = 0; a < associations && in.ok(); ++a) {
                const std::uint32_t index = wideIndices ? in.u16() & 0x7FFF : in.u8() & 0x7F;
                // Indices count ipco's children from 1; an index of 0 or one past the end names no
                // property.
                if (index == 0 || index > properties.size()) continue;
                const Box& property = properties[index - 1];
                if (property.type != fourCc("ispe")) continue;
                Reader ispe(property.body);
                // Skips the ispe's version and flags before its width and height.
                ispe.u32();
                const Size size{ispe.u32(), ispe.u32()};
                // A later ispe for the same item replaces the earlier one.
                if (ispe.ok()) items[id].claimed = size;
            }
        }
    }
}

// Counts one item, and what it is made of, at most a few levels down (a loop of references
// is libheif's to refuse).
void spend(const Items& items, std::uint32_t id, PixelBudget& budget, int depth) {
    const auto found = items.find(id);
    // Depth 0 is the item itself, so at most five levels (0 to 4) are charged.
    if (found == items.end() || depth > 4) return;
    const Item& item = found->second;
    if (item.canvas) {
        budget.spend(item.canvas->width, item.canvas->height);
        // The canvas is what the grid costs; its claimed size is only checked alone against a
        // fresh budget, so it must fit one picture but adds nothing to the total.
        if (item.claimed) PixelBudget().spend(item.claimed->width, item.claimed->height);
    } else if (item.claimed) {
        budget.spend(item.claimed->width, item.claimed->height);
    }
    // A part drawn by two grids is charged once for each.
    for (std::uint32_t part : item.parts) spend(items, part, budget, depth + 1);
    for (std::uint32_t auxiliary : item.auxiliaries) spend(items, auxiliary, budget, depth + 1);
}

}  // namespace

// meta is a full box, so its children start after 4 bytes of version and flags. iref and iprp are
// read even when iinf or iloc is missing, so links and claimed sizes survive; canvases need both.
Items readItems(std::span<const std::uint8_t> file) {
    Items items;
    const std::vector<Box> top = boxesIn(file);
    const Box* meta = find(top, "meta");
    if (!meta || meta->body.size() < 4) return items;
    const std::vector<Box> boxes = boxesIn(meta->body.subspan(4));
    if (const Box* iref = find(boxes, "iref")) readReferences(iref->body, items);
    if (const Box* iprp = find(boxes, "iprp")) readSizes(*iprp, items);
    const Box* iinf = find(boxes, "iinf");
    const Box* iloc = find(boxes, "iloc");
    if (!iinf || !iloc) return items;
    const Box* idat = find(boxes, "idat");
    const auto locations = readLocations(iloc->body);
    for (const auto& [id, type] : readTypes(iinf->body)) {
        if (type != fourCc("grid") && type != fourCc("iovl")) continue;
        const auto location = locations.find(id);
        if (location == locations.end()) continue;
        const auto descriptor = firstBytes(location->second, file,
                                           idat ? idat->body : std::span<const std::uint8_t>{}, 20);
        items[id].canvas = canvasOf(type, descriptor);
    }
    return items;
}

void spendOn(const Items& items, std::uint32_t id, PixelBudget& budget) {
    spend(items, id, budget, 0);
}

}  // namespace velmiro::heif
