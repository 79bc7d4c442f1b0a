// Recording with the canvas's own drawing operations.
#include "platform/gdi/metafilecanvas.h"

#include "platform/exceptions.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/screen.h"
#include "tests/gdi/emftestutil.h"

#include <QFont>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <map>

using namespace platform;
using namespace emftest;

// Records through a canvas in its own scope, then indexes the finished records by type and checks
// the text record's raw fields against Qt's font metrics.
TEST(MetafileCanvas, RecordsDrawingWithBoundsAndSpacing) {
    // Pins the screen so the results don't depend on the machine; ResetScreen at the end undoes
    // it.
    SetScreen(TScreenInfo{1920, 1080, 96});
    TMetafile mf;
    {
        TMetafileCanvas canvas(mf);
        // A negative height asks GDI for the character height in pixels, which is why
        // setPixelSize(20) below gives comparable metrics.
        canvas.SelectFont(-20, u"Liberation Sans", RUSSIAN_CHARSET);
        canvas.SetTextColor(RGB(255, 0, 0));
        canvas.TextOutW(10, 10, u"Поз. 12");
        canvas.Polyline({{0, 0}, {100, 50}});
        canvas.Polyline({{0, 0}, {40000, 300}});  // beyond 16 bits
        canvas.Rectangle(RECTL{20, 20, 80, 60});
    }  // closed by the destructor
    // A later record replaces an earlier one of the same type, so this works because only one text
    // is drawn. Offsets below count from the record's start, including its type and size.
    std::map<uint32_t, std::string> byType;
    for (const TEmfRecordView& v : mf.Records())
        byType[v.type] = std::string(reinterpret_cast<const char*>(v.data), v.size);
    ASSERT_TRUE(byType.count(EMR_EXTTEXTOUTW));
    ASSERT_TRUE(byType.count(EMR_POLYLINE16));
    ASSERT_TRUE(byType.count(EMR_POLYLINE));
    const std::string& text = byType[EMR_EXTTEXTOUTW];
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    const QFontMetricsF m(font);
    // In EMR_EXTTEXTOUTW the character count sits at 44, and 72 holds the offset of the spacing
    // array, one 32-bit advance per character.
    const uint32_t n = Get32(text, 44), offDx = Get32(text, 72);
    ASSERT_EQ(n, 7u);
    ASSERT_NE(offDx, 0u);
    int sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += GetI32(text, offDx + 4 * i);
    EXPECT_NEAR(sum, m.horizontalAdvance(QString::fromUtf16(u"Поз. 12")), 1.0);
    // Offsets 8 to 20 hold the left, top, right and bottom of the text's bounds.
    EXPECT_EQ(GetI32(text, 8), 10);
    EXPECT_EQ(GetI32(text, 12), 10);
    EXPECT_NEAR(GetI32(text, 16), 10 + sum, 1.5);
    EXPECT_NEAR(GetI32(text, 20), 10 + m.ascent() + m.descent(), 1.5);
    // The picture's bounds cover all that was drawn; nothing fixed its frame,
    // so the frame is those bounds.
    const ENHMETAHEADER& h = mf.Header();
    // The long polyline reaches furthest on both axes, so it alone sets right and bottom.
    EXPECT_EQ(h.rclBounds.left, 0);
    EXPECT_EQ(h.rclBounds.top, 0);
    EXPECT_EQ(h.rclBounds.right, 40000);
    EXPECT_EQ(h.rclBounds.bottom, 300);
    // Bounds include both edges, so 0 to 40000 makes 40001 units.
    EXPECT_EQ(mf.Width(), 40001);
    EXPECT_EQ(h.nRecords, mf.Records().size());
    ResetScreen();
}

TEST(MetafileCanvas, FixedSizeAndClosedCanvas) {
    TMetafile mf;
    TMetafileCanvas canvas(mf, 640, 480);
    canvas.Rectangle(RECTL{0, 0, 10, 10});
    canvas.Close();
    EXPECT_EQ(mf.Width(), 640);
    EXPECT_EQ(mf.Height(), 480);
    EXPECT_TRUE(canvas.Closed());
    EXPECT_THROW(canvas.Rectangle(RECTL{0, 0, 5, 5}), Exception);
    EXPECT_THROW(canvas.Close(), Exception);
    // An empty recording is still a valid picture.
    TMetafile empty;
    { TMetafileCanvas c(empty); }
    // Even with nothing drawn there are two records, the header and the end-of-file mark.
    EXPECT_FALSE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Records().size(), 2u);
}
