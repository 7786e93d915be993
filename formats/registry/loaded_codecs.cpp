// SPDX-License-Identifier: MIT
// The codecs loaded from their modules the first time a file needs one, so that a program
// starts with no codec library and loads only those its files need. The modules are found
// beside the program, where it is installed or built: VELMIRO_MODULE_FOLDER is their folder
// relative to the program's. Each is checked against its seal before it is loaded, and must
// answer with this build's id.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formats/codecs/codec_list.h"
#include "formats/codecs/codecs.h"
#include "formats/registry/module_seal.h"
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

// Beside the program where it is installed or built; where the program can't tell where it is
// (no /proc in a chroot or sandbox), the installed folder fixed when it was built, never a
// folder relative to the current one.
std::string moduleFolder() {
    std::array<char, PATH_MAX> program{};
    const ssize_t size = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    if (size <= 0) return VELMIRO_INSTALLED_MODULE_FOLDER "/";
    std::string folder(program.data(), std::size_t(size));
    folder.erase(folder.find_last_of('/') + 1);
    return std::filesystem::path(folder + VELMIRO_MODULE_FOLDER "/").lexically_normal().string();
}

Error moduleError(Problem problem, const std::string& path, FileFormat format, int error = 0) {
    return Error(problem, path, error, {static_cast<std::int64_t>(format)});
}

// The first `length` bytes of the module, all its seal covers: the debugging sections after
// them need not be read. A shorter file gives what it has.
std::vector<std::uint8_t> contentsOf(const std::string& path, FileFormat format,
                                     std::uint64_t length) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw moduleError(Problem::ModuleMissing, path, format, errno);
    std::vector<std::uint8_t> bytes(length);
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(file, bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(file);
            throw moduleError(Problem::ModuleMissing, path, format, error);
        }
        have += std::size_t(got);
    }
    ::close(file);
    bytes.resize(have);
    return bytes;
}

// The module's entry point, loaded once and kept for the process's life: the objects its
// codecs make are used long after. A module not as this build made it is never given to the
// dynamic loader, which would map what is not there.
void* entryOf(std::string_view module, const char* entryName, FileFormat format) {
    const std::string path = moduleFolder() + std::string(module);
    const auto recorded = recordedSealOf(module);
    if (!recorded || sealOf(contentsOf(path, format, recorded->loadedBytes)) != recorded)
        throw moduleError(Problem::ModuleDamaged, path, format);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle ? ::dlsym(handle, entryName) : nullptr;
    if (!entry) {
        const char* reason = ::dlerror();
        throw moduleError(Problem::ModuleUnloadable, path, format).withDetail(reason ? reason : "");
    }
    return entry;
}

// Whether the module, having answered, is of this build.
void checkAnswer(bool answered, const char* moduleBuild, std::string_view module,
                 FileFormat format) {
    if (!answered || !moduleBuild || std::string_view(moduleBuild) != VELMIRO_BUILD_ID)
        throw moduleError(Problem::ModuleDamaged, moduleFolder() + std::string(module), format);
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
    const char* moduleBuild = nullptr;
    const std::string name(nameOf(format));
    const bool answered = entry(VELMIRO_BUILD_ID, name.c_str(), &codec, &moduleBuild);
    checkAnswer(answered, moduleBuild, module, format);
    return &loaded.emplace(format, codec).first->second;
}

namespace {

const BmpExtras& bmpExtras() {
    static BmpExtras extras;
    const std::lock_guard lock(loading);
    if (!extras.applyColourProfile) {
        auto entry = reinterpret_cast<BmpExtrasEntry>(
            entryOf(kBmpExtrasModule, kBmpExtrasEntryName, FileFormat::Bmp));
        BmpExtras answer;
        const char* moduleBuild = nullptr;
        const bool answered = entry(VELMIRO_BUILD_ID, &answer, &moduleBuild);
        checkAnswer(answered, moduleBuild, kBmpExtrasModule, FileFormat::Bmp);
        extras = answer;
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
