// Test main: GoogleTest first, then a QApplication (offscreen unless a
// display was given), so widget tests can run headless.
#include "platform/fonts.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::RegisterPlatformFonts();
    return RUN_ALL_TESTS();
}
