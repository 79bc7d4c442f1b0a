#include "platform/fonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

TEST(PlatformFonts, TahomaFromWineIsUsableByName)
{
    if (!QFileInfo::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
    platform::RegisterPlatformFonts();  // the test main did it already; a second call adds nothing
    EXPECT_EQ(platform::RegisterPlatformFonts(), 0);
    EXPECT_TRUE(QFontDatabase::families().contains("Tahoma"));
    EXPECT_EQ(QFontInfo(QFont("Tahoma", 10)).family(), "Tahoma");
}
