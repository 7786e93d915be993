// SPDX-License-Identifier: MIT
// The codecs loaded from their modules the first time a file needs one, so that a program
// starts with no codec library and loads only those its files need. The modules are found
// beside the program, where it is installed or built: VELMIRO_MODULE_FOLDER is their folder
// relative to the program's.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formats/codecs/codec_list.h"
#include "formats/codecs/codecs.h"
#include "formats/registry/registry.h"

namespace velmiro {
namespace {

// The formats' modules, by their file names.
std::string_view moduleOf(FileFormat format) {
    switch (format) {
        case FileFormat::Png:
            return "velmiro-png.so";
        case FileFormat::Jpeg:
            return "velmiro-jpeg.so";
        case FileFormat::Tiff:
            return "velmiro-tiff.so";
        case FileFormat::Webp:
            return "velmiro-webp.so";
        case FileFormat::Gif:
            return "velmiro-gif.so";
        case FileFormat::Heif:
        case FileFormat::Avif:
            return "velmiro-heif.so";
        case FileFormat::Jxl:
            return "velmiro-jxl.so";
        default:
            return {};
    }
}
constexpr std::string_view kBmpExtrasModule = "velmiro-bmp-extras.so";

std::string moduleFolder() {
#if VELMIRO_MODULES_BESIDE_LIBRARY
    // In libvelmiro: its modules are in the folder "velmiro" beside it.
    Dl_info library{};
    if (::dladdr(reinterpret_cast<void*>(&moduleFolder), &library) != 0 && library.dli_fname)
        return (std::filesystem::path(library.dli_fname).parent_path() / "velmiro/").string();
#endif
    std::array<char, PATH_MAX> program{};
    const ssize_t size = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    std::string folder = size > 0 ? std::string(program.data(), std::size_t(size)) : ".";
    folder.erase(folder.find_last_of('/') + 1);
    return std::filesystem::path(folder + VELMIRO_MODULE_FOLDER "/").lexically_normal().string();
}

// The module's entry point, loaded once and kept for the process's life: the objects its
// codecs make are used long after.
void* entryOf(std::string_view module, const char* entryName, FileFormat format) {
    const std::string path = moduleFolder() + std::string(module);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle ? ::dlsym(handle, entryName) : nullptr;
    if (!entry) throw Error(Problem::ModuleMissing, path, 0, {static_cast<std::int64_t>(format)});
    return entry;
}

std::mutex loading;

}  // namespace

const FormatCodec* codecOf(FileFormat format) {
    const std::string_view module = moduleOf(format);
    if (module.empty()) return nullptr;
    static std::map<FileFormat, FormatCodec> loaded;
    const std::lock_guard lock(loading);
    if (const auto found = loaded.find(format); found != loaded.end()) return &found->second;
    auto entry = reinterpret_cast<CodecEntry>(entryOf(module, kCodecEntryName, format));
    FormatCodec codec;
    const std::string name(nameOf(format));
    if (!entry(VELMIRO_VERSION, name.c_str(), &codec))
        throw Error(Problem::ModuleMissing, moduleFolder() + std::string(module), 0,
                    {static_cast<std::int64_t>(format)});
    return &loaded.emplace(format, codec).first->second;
}

namespace {

const BmpExtras& bmpExtras() {
    static BmpExtras extras;
    const std::lock_guard lock(loading);
    if (!extras.applyColourProfile) {
        auto entry = reinterpret_cast<BmpExtrasEntry>(
            entryOf(kBmpExtrasModule, kBmpExtrasEntryName, FileFormat::Bmp));
        if (!entry(VELMIRO_VERSION, &extras))
            throw Error(Problem::ModuleMissing, moduleFolder() + std::string(kBmpExtrasModule), 0,
                        {static_cast<std::int64_t>(FileFormat::Bmp)});
    }
    return extras;
}

}  // namespace

namespace bmp {

Picture decodeEmbeddedJpeg(const BmpConfig& config, PixelData& data) {
    return bmpExtras().decodeEmbeddedJpeg(config, data);
}

Picture decodeEmbeddedPng(const BmpConfig& config, PixelData& data) {
    return bmpExtras().decodeEmbeddedPng(config, data);
}

void applyColourProfile(Picture& picture, std::span<const std::uint8_t> profile,
                        std::uint32_t intent) {
    bmpExtras().applyColourProfile(picture, profile, intent);
}

}  // namespace bmp
}  // namespace velmiro
