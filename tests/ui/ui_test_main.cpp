// SPDX-License-Identifier: MIT
// Runs the window tests on Qt's offscreen platform, inside the program's own application object.
#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    velmiro::ui::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
