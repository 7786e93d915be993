#include "ui/window_font.h"

#include <QStringList>

namespace velmiro::ui {

QFont windowFont(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPixelSize(pixels);
    return font;
}

}  // namespace velmiro::ui
