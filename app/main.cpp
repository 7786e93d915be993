// SPDX-License-Identifier: MIT
// Velmiro: turns a colour picture into a red–cyan two-colour picture.
#include <QIcon>
#include <QStringList>

#include "ui/application.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    velmiro::ui::Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmiro"));
    QApplication::setApplicationVersion(QStringLiteral(VELMIRO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(VELMIRO_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELMIRO_APP_ID),
                                                 QIcon(QStringLiteral(":/velmiro/icon.png"))));
    velmiro::ui::TForm1 Form1;
    Form1.show();
    // A file named on the command line opens as if chosen in the open dialog.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) Form1.openAtStart(arguments.at(1));
    application.exec();
    return 0;
}
