// "The screen" of the platform: the reference device of recordings and the
// pixel size in which metafile pictures report their width and height. It is
// the primary display when one exists, else a 1920 x 1080 screen at 96 pixels
// per inch; batch runs and tests may set it.
#pragma once

#include "platform/gdi/emfformat.h"

namespace platform {

struct TScreenInfo {
    int width = 1920;
    int height = 1080;
    int pixelsPerInch = 96;
};

// The screen in effect: the one set with SetScreen, else the primary display
// of a running GUI application (not the offscreen one), else the default.
TScreenInfo Screen();
// Fixes the screen for this process (values below 1 are refused with
// EInvalidGraphic's base class platform::Exception).
void SetScreen(const TScreenInfo& screen);
// Back to the display or the default.
void ResetScreen();

int ScreenWidth();
int ScreenHeight();
int ScreenPixelsPerInch();
// The reference-device fields of a recording made with the screen.
SIZEL ScreenDeviceSize();       // pixels
SIZEL ScreenMillimetersSize();  // millimetres, rounded

// Rounds a * b / c to the nearest integer, halves away from zero, as the
// platform's MulDiv does; -1 when c is 0.
int MulDiv(int a, int b, int c);

}  // namespace platform
