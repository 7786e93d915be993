// SPDX-License-Identifier: MIT
#include "ui/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>

#include "ui/window_font.h"

namespace velmiro::ui {

// The window font for everything, the error box and the dialogs included: text is laid out
// once in the font it is shown in, and no second face is loaded for Qt's default font.
Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setFont(windowFont(11));
    // The toolkit's own texts (dialogs, the error box's button) in Japanese, as the window is.
    if (qtTexts_.load(QStringLiteral("qtbase_ja"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtTexts_);
    // Texts the toolkit takes from the locale rather than its catalogue (the file types in the
    // file dialog) in Japanese too, whatever the system's locale.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The program keeps nothing between runs. Qt's file dialog stores its history and last
    // folder in the user's settings and reads them back; they go where nothing can be kept.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

}  // namespace velmiro::ui
