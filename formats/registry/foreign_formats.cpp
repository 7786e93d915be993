// SPDX-License-Identifier: MIT
// Formats told by their first bytes that this program doesn't read.
#include <algorithm>
#include <array>
#include <string_view>

#include "formats/registry/registry.h"

namespace velmiro {
namespace {

using namespace std::string_view_literals;

struct Signature {
    ForeignFormat format;
    std::string_view magic;  // '?' matches any byte
};

constexpr std::array kSignatures = {
    Signature{ForeignFormat::Photoshop, "8BPS"sv},
    Signature{ForeignFormat::Jpeg2000, "\0\0\0\x0CjP  \r\n\x87\n"sv},
    Signature{ForeignFormat::Jpeg2000, "\xFF\x4F\xFF\x51"sv},
    Signature{ForeignFormat::OpenExr, "\x76\x2F\x31\x01"sv},
    Signature{ForeignFormat::Pdf, "%PDF-"sv},
};

bool begins(std::span<const std::uint8_t> bytes, std::string_view magic) {
    if (bytes.size() < magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i)
        if (magic[i] != '?' && static_cast<std::uint8_t>(magic[i]) != bytes[i]) return false;
    return true;
}

// An SVG file is XML whose root element is svg, somewhere in its first bytes.
bool isSvg(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return (text.starts_with("<?xml") || text.starts_with("<svg") ||
            text.starts_with("\xEF\xBB\xBF<")) &&
           text.find("<svg") != std::string_view::npos;
}

}  // namespace

std::optional<ForeignFormat> foreignFormatOf(std::span<const std::uint8_t> firstBytes,
                                             std::span<const std::uint8_t> lastBytes) {
    // A TGA file has no signature at its start (its first bytes may look like an icon's); a
    // new one has its footer at its end.
    constexpr std::string_view kTargaFooter = "TRUEVISION-XFILE.\0"sv;
    if (lastBytes.size() == kTargaFooter.size() &&
        std::equal(kTargaFooter.begin(), kTargaFooter.end(), lastBytes.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return ForeignFormat::Targa;
    for (const Signature& s : kSignatures)
        if (begins(firstBytes, s.magic)) return s.format;
    if (isSvg(firstBytes)) return ForeignFormat::Svg;
    // An icon begins with zeros, its kind (1) and the number of its pictures, and its first
    // picture's entry has a zero where TGA's header has none.
    if (begins(firstBytes, "\0\0\1\0"sv) && firstBytes.size() >= 22 &&
        (firstBytes[4] | firstBytes[5]) != 0 && firstBytes[9] == 0)
        return ForeignFormat::Icon;
    return std::nullopt;
}

}  // namespace velmiro
