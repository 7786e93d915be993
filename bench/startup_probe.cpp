// SPDX-License-Identifier: MIT
// The program's start-up as main does it, ending at the first paint of the picture. With a file
// name, that file is loaded through the load command first, and converted as many times as a
// second argument says.
#include <cstdlib>

#include "first_paint.h"
#include "ui/application.h"
#include "ui/file_dialog.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    velmiro::ui::Application application(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    velmiro::ui::Conversation conversation;
    conversation.chooseFile = [&](const velmiro::ui::FileDialog&) { return path; };
    velmiro::ui::TForm1 Form1(nullptr, conversation);
    if (argc > 1) {
        Form1.Button2Click(&Form1);
        for (int i = argc > 2 ? std::atoi(argv[2]) : 0; i > 0; --i) Form1.Button3Click(&Form1);
    }
    velmiro::bench::QuitAfterFirstPaint quit(Form1.Image1);
    Form1.show();
    application.exec();
    velmiro::bench::printPeakMemory();
    return 0;
}
