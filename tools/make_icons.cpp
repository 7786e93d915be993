// SPDX-License-Identifier: MIT
// Renders the icon's SVG to the PNG sizes a desktop looks for.
// Usage: make_icons ICON.svg OUTPUT_FOLDER  (writes OUTPUT_FOLDER/<size>.png)
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Exits 2 on a wrong argument count and 1 on an unreadable SVG or the first PNG it can't save,
// leaving sizes already written in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons ICON.svg OUTPUT_FOLDER\n");
        return 2;
    }
    // Set before QGuiApplication is built, since the platform is chosen at construction; this lets
    // it run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QSvgRenderer icon(QString::fromLocal8Bit(argv[1]));
    if (!icon.isValid()) {
        std::fprintf(stderr, "make_icons: %s is not a valid SVG file\n", argv[1]);
        return 1;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // Areas the SVG does not paint stay fully transparent in the PNG.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Draws the whole SVG scaled to the image, so one source serves every size.
        icon.render(&painter);
        // Painting must end before the image is saved.
        painter.end();
        const QString file = QString::fromLocal8Bit(argv[2]) + "/" + QString::number(size) + ".png";
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "make_icons: can't write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
