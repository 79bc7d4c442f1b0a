/*
 * Decides which pixel size and density stand for the screen, and derives the other figures from
 * that answer. A size fixed by SetScreen wins, then the primary display Qt reports, then the
 * defaults of TScreenInfo. Only the fixed value is kept, so without one the display is asked again
 * on each call and the answer may change between two calls.
 */
#include "platform/gdi/screen.h"

#include "platform/exceptions.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

std::optional<TScreenInfo>& FixedScreen() {
    static std::optional<TScreenInfo> screen;
    return screen;
}

std::optional<TScreenInfo> DisplayScreen() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::nullopt;
    const QString name = QGuiApplication::platformName();
    // These platforms draw to no real display, so the geometry they report is not taken for one.
    if (name == "offscreen" || name == "minimal")
        return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect r = screen->geometry();
    const int dpi = int(std::lround(screen->logicalDotsPerInch()));
    if (r.width() < 1 || r.height() < 1 || dpi < 1)
        return std::nullopt;
    return TScreenInfo{r.width(), r.height(), dpi};
}

}  // namespace

TScreenInfo Screen() {
    if (FixedScreen())
        return *FixedScreen();
    if (auto display = DisplayScreen())
        return *display;
    return TScreenInfo{};
}

void SetScreen(const TScreenInfo& screen) {
    if (screen.width < 1 || screen.height < 1 || screen.pixelsPerInch < 1)
        throw Exception("Invalid screen size");
    FixedScreen() = screen;
}

void ResetScreen() { FixedScreen().reset(); }

int ScreenWidth() { return Screen().width; }
int ScreenHeight() { return Screen().height; }
int ScreenPixelsPerInch() { return Screen().pixelsPerInch; }

SIZEL ScreenDeviceSize() {
    const TScreenInfo s = Screen();
    return SIZEL{s.width, s.height};
}

SIZEL ScreenMillimetersSize() {
    const TScreenInfo s = Screen();
    // An inch is 25.4 mm, written as 254 over 10 to stay in whole numbers: 1920 pixels at 96 give
    // 1920 * 254 / 960 = 508, and 1080 give 285.75, rounded to 286.
    return SIZEL{MulDiv(s.width, 254, s.pixelsPerInch * 10), MulDiv(s.height, 254, s.pixelsPerInch * 10)};
}

int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const long long p = (long long)a * b;
    long long q = p / c;
    const long long r = p % c;
    // Halves and more go away from zero.
    if (2 * std::llabs(r) >= std::llabs((long long)c))
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    return int(q);
}

}  // namespace platform
