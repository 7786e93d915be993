// SPDX-License-Identifier: MIT
#include "ui/window_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace velmiro::ui {
namespace {

// Tahoma where it is installed (itself, not a face fontconfig would put in its place), then the
// Japanese Gothic faces. A family that isn't installed is left out, so that Qt never searches
// the system for a substitute.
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
    // Full hinting: captions as crisp as on the platform the window was drawn for.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace velmiro::ui
