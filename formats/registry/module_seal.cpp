// SPDX-License-Identifier: MIT
#include "formats/registry/module_seal.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// The program's own ELF header, which the linker places first in it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace velmiro {
namespace {

// FNV-1a over 64-bit words, then the last bytes one by one: it finds damage, not forgery (the
// modules' folder is the program's own), at a few gigabytes a second.
class Checksum {
  public:
    void add(std::span<const std::uint8_t> bytes) {
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            value_ = (value_ ^ word) * kPrime;
        }
        for (; at < bytes.size(); ++at) value_ = (value_ ^ bytes[at]) * kPrime;
    }
    std::uint64_t value() const { return value_; }

  private:
    static constexpr std::uint64_t kPrime = 0x100000001B3u;
    std::uint64_t value_ = 0xCBF29CE484222325u;
};

bool isNativeSharedObject(const ElfW(Ehdr) & header) {
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kData =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == kClass && header.e_ident[EI_DATA] == kData &&
           header.e_type == ET_DYN && header.e_phentsize == sizeof(ElfW(Phdr)) &&
           header.e_machine == __ehdr_start.e_machine;
}

bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

std::optional<ModuleSeal> sealOf(std::span<const std::uint8_t> file) {
    ElfW(Ehdr) header;
    if (file.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, file.data(), sizeof header);
    if (!isNativeSharedObject(header)) return std::nullopt;
    const std::uint64_t headersSize = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, headersSize, file.size())) return std::nullopt;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    std::memcpy(segments.data(), file.data() + header.e_phoff, headersSize);

    // The section headers' place changes when a module is stripped; the loader never reads it.
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    Checksum checksum;
    checksum.add({reinterpret_cast<const std::uint8_t*>(&header), sizeof header});
    checksum.add(file.subspan(header.e_phoff, headersSize));
    ModuleSeal seal;
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        if (!within(segment.p_offset, segment.p_filesz, file.size())) return std::nullopt;
        std::span<const std::uint8_t> bytes = file.subspan(segment.p_offset, segment.p_filesz);
        if (segment.p_offset == 0 && bytes.size() >= sizeof header)
            bytes = bytes.subspan(sizeof header);  // the header, added above as the loader sees it
        checksum.add(bytes);
        seal.loadedBytes =
            std::max<std::uint64_t>(seal.loadedBytes, segment.p_offset + segment.p_filesz);
    }
    seal.checksum = checksum.value();
    return seal;
}

}  // namespace velmiro
