// SPDX-License-Identifier: MIT
#include "ui/sample_picture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QResource>
#include <cstdint>

#include "formats/bmp/bmp_reader.h"

namespace velmiro::ui {

namespace {

// The embedded file is read once; its pages, mapped from the program file, can go back to the
// system right away instead of staying resident for the program's life.
void releasePages(const std::uint8_t* bytes, std::size_t size) {
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first =
        (reinterpret_cast<std::uintptr_t>(bytes) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) / pageSize * pageSize;
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);  // a hint
}

}  // namespace

Picture samplePicture() {
    const QResource resource(QStringLiteral(":/velmiro/sample.bmp"));
    // Stored uncompressed, so the resource's bytes are the file's.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(resource.data());
    const auto size = static_cast<std::size_t>(resource.size());
    Picture sample = decodeBmp({bytes, size});
    releasePages(bytes, size);
    return sample;
}

}  // namespace velmiro::ui
