// SPDX-License-Identifier: MIT
// Velmiro: turns a colour picture into a red–cyan two-colour picture.
#include <cstdio>
#include <string_view>

#include <QByteArray>
#include <QIcon>

#include "ui/application.h"
#include "ui/tform1.h"

namespace {

// --help and --version answer without a window, as a command-line program's do.
bool answeredAlone(int argc, char** argv) {
    if (argc != 2) return false;
    const std::string_view word = argv[1];
    if (word == "--help") {
        std::fputs(
            "usage: velmiro [FILE]\n"
            "Turns a colour picture into a red-cyan two-colour picture, in a window.\n"
            "FILE, a BMP file, opens at start as if chosen in the open dialog.\n"
            "  --help     show this help\n"
            "  --version  show the version\n"
            "velmiro-convert does the same for files, from the command line.\n",
            stdout);
        return true;
    }
    if (word == "--version") {
        std::fputs("velmiro (Velmiro) " VELMIRO_VERSION "\n", stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredAlone(argc, argv)) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    velmiro::ui::Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmiro"));
    QApplication::setApplicationVersion(QStringLiteral(VELMIRO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(VELMIRO_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELMIRO_APP_ID),
                                                 QIcon(QStringLiteral(":/velmiro/icon.png"))));
    velmiro::ui::TForm1 Form1;
    Form1.show();
    // A file named on the command line opens as if chosen in the open dialog.
    // By its bytes, as the file system holds the name; Qt has taken its own options out.
    if (argc > 1)
        Form1.openAtStart(QByteArray(argv[argc > 2 && std::string_view(argv[1]) == "--" ? 2 : 1]));
    application.exec();
    return 0;
}
