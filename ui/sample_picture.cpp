#include "ui/sample_picture.h"

#include <QResource>

#include "picture/bmp_reader.h"

namespace velmiro::ui {

Picture samplePicture() {
    const QResource resource(QStringLiteral(":/velmiro/sample.bmp"));
    // Stored uncompressed, so the resource's bytes are the file's.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(resource.data());
    return decodeBmp({bytes, static_cast<std::size_t>(resource.size())});
}

}  // namespace velmiro::ui
