// SPDX-License-Identifier: MIT
// A minimal Qt Widgets program, the yardstick for the program's start-up: a window of the
// program's size with the same Japanese captions in the same controls and font, drawn by Qt
// alone, ending at its first paint.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include "first_paint.h"

// Builds a window the size of the program's, with its controls, then runs the event loop until the
// first paint ends it. After that it prints the peak resident memory, so start-up through the
// first draw is what gets measured.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The font is set on the application before any widget exists, so every control below takes it
    // without being set one by one.
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPixelSize(11);
    font.setHintingPreference(QFont::PreferFullHinting);
    application.setFont(font);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Velmiro　BMP画像用"));
    window.resize(1375, 900);
    // Controls get absolute rectangles in window pixels. No layout manages them, except the radio
    // buttons inside the group box.
    auto place = [&](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(left, top, width, height);
    };
    // One table type serves labels, buttons and entries: each caption with its left, top, width
    // and height. The captions are UTF-8, hence QString::fromUtf8 below.
    const struct {
        const char* text;
        int left, top, width, height;
    } labels[] = {{"R", 28, 45, 10, 19},
                  {"%", 119, 143, 16, 19},
                  {"かける色の透明度", 26, 118, 115, 19},
                  {"G", 82, 45, 11, 19},
                  {"B", 140, 45, 9, 19},
                  {"BMPファイルのみです。", 70, 301, 103, 13},
                  {"BMPファイルのみです。", 79, 756, 103, 13},
                  {"上のボタンや数字は不使用", 11, 230, 173, 19},
                  {"%", 137, 705, 16, 19},
                  {"シアンの範囲・赤の予定の透明度", 8, 685, 160, 14}},
      buttons[] = {{"画像ファイルの読み込み", 18, 320, 157, 33},
                   {"close", 16, 837, 157, 33},
                   {"変換後の画像を名前を付けて保存", 8, 775, 178, 34},
                   {"元の画像に戻す", 18, 448, 157, 33},
                   {"かぶせる色と透明度を決める", 16, 183, 159, 33},
                   {"色変換", 18, 384, 157, 33}},
      entries[] = {{"255", 6, 70, 49, 27},
                   {"50", 61, 143, 52, 27},
                   {"0", 62, 70, 49, 27},
                   {"0", 117, 70, 49, 27},
                   {"50", 79, 705, 52, 27}};
    // Each control is given the window as parent, so the window owns it and deletes it when main
    // returns.
    for (const auto& l : labels)
        place(new QLabel(QString::fromUtf8(l.text), &window), l.left, l.top, l.width, l.height);
    for (const auto& b : buttons)
        place(new QPushButton(QString::fromUtf8(b.text), &window), b.left, b.top, b.width,
              b.height);
    for (const auto& e : entries)
        place(new QLineEdit(QString::fromUtf8(e.text), &window), e.left, e.top, e.width, e.height);
    auto* group = new QGroupBox(QStringLiteral("GとBからシアンへの変換法"), &window);
    place(group, 8, 516, 178, 159);
    // Inside the group box, the layout stacks the radio buttons instead of using fixed rectangles.
    auto* column = new QVBoxLayout(group);
    for (const char* item : {"平均化", "最大", "最小", "緑の数値を用いる",
                             "赤とシアンの２色法（平）", "赤とシアンの２色法（緑）"})
        column->addWidget(new QRadioButton(QString::fromUtf8(item), group));

    // The filter is installed before show(), so that the first Paint event is seen. The quit it
    // queues runs on a later turn of the loop, once that paint has been handled.
    velmiro::bench::QuitAfterFirstPaint quit(&window);
    window.show();
    application.exec();
    // This runs after exec() returns, so the high-water mark includes the first paint.
    velmiro::bench::printPeakMemory();
    return 0;
}
