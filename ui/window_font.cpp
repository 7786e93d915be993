#include "ui/window_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace velmiro::ui {
namespace {

// Tahoma where it is installed (itself, not a face fontconfig would put in its place), then the
// Japanese Gothic faces. A family that isn't installed is left out: asking for one makes Qt
// sort every font on the system for a substitute, at each size, which slows the window's start.
const QStringList& windowFamilies() {
    static const QStringList families = [] {
        QStringList wanted{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
            wanted.prepend(QStringLiteral("Tahoma"));
        return wanted;
    }();
    return families;
}

}  // namespace

QFont windowFont(int pixels) {
    QFont font;
    font.setFamilies(windowFamilies());
    font.setPixelSize(pixels);
    // Full hinting, crisp as the window's captions are on the platform it was drawn for; it is
    // also quicker to lay out and draw than the autohinter's light hinting.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace velmiro::ui
