// The four cursors that loading Groundkit puts into the cursor table.
#include "groundkit/zepcursors.h"

#include <QBitmap>
#include <gtest/gtest.h>

namespace {

// Checks the cursor table that maps numbers 200 to 203 to Qt cursors, and the picture resources
// behind it. The first test compares each table entry with the picture loaded by name and counts
// its pixels to see that it is a real figure. The others cover unknown keys and taking the cursors
// out and putting them back. The table is shared by the whole process, so a test that empties it
// must fill it again.
TEST(ZepCursors, TheFourCursorsAreInTheTable)
{
    const struct {
        int number;
        const char* resource;
        QPoint hotSpot;
    } cases[] = {
        {200, "ZEPTableCursor", {14, 1}},
        {201, "ZEPHandOpen", {16, 16}},
        {202, "ZEPHandClose", {16, 16}},
        {203, "ZEPHandPoint", {14, 7}},
    };
    QList<QImage> seen;
    for (const auto& c : cases) {
        // Stops here if the entry is missing, since ZepCursor would answer with the plain arrow
        // and the later checks would only add noise.
        ASSERT_TRUE(HasCursorPicture(c.number)) << c.number;
        const QCursor cursor = ZepCursor(c.number);
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursor.hotSpot(), c.hotSpot) << c.resource;
        EXPECT_EQ(cursor.bitmap().size(), QSize(32, 32));
        EXPECT_EQ(cursor.mask().size(), QSize(32, 32));

        // The hot spot lies on the figure, which has a black outline and a
        // white inside and leaves the rest of the square transparent.
        int black = 0, white = 0, clear = 0;
        TCursorPicture picture;
        ASSERT_TRUE(LoadCursorResource(c.resource, picture));
        EXPECT_EQ(picture.hotSpot, c.hotSpot);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // A clear mask bit means transparent. Where the mask is set, a set bitmap bit is
                // black and a clear one white, so the three counts add up to 32 * 32 = 1024.
                if (!picture.mask.pixelIndex(x, y)) ++clear;
                else if (picture.bitmap.pixelIndex(x, y)) ++black;
                else ++white;
            }
        EXPECT_TRUE(picture.mask.pixelIndex(c.hotSpot.x(), c.hotSpot.y())) << c.resource;
        EXPECT_GT(black, 40) << c.resource;
        EXPECT_GT(white, 40) << c.resource;
        EXPECT_GT(clear, 400) << c.resource;
        EXPECT_FALSE(seen.contains(picture.mask)) << c.resource << " looks like another cursor";
        seen.push_back(picture.mask);
    }
}

TEST(ZepCursors, UnknownNumbersAndNamesGiveNothingOfOurs)
{
    EXPECT_EQ(ZepCursor(204).shape(), Qt::ArrowCursor);
    EXPECT_EQ(ZepCursor(-1).shape(), Qt::ArrowCursor);
    TCursorPicture picture;
    // The name differs from ZEPHandOpen only in the case of one letter, so the lookup is
    // case-sensitive.
    EXPECT_FALSE(LoadCursorResource("ZEPHandopen", picture));
}

// Ends with the cursors registered, so the result of the other tests does not depend on the order
// they run in.
TEST(ZepCursors, StopRemovesThemAndStartBringsThemBack)
{
    UnregisterZepCursors();
    EXPECT_FALSE(HasCursorPicture(201));
    EXPECT_EQ(ZepCursor(201).shape(), Qt::ArrowCursor);
    RegisterZepCursors();
    EXPECT_EQ(ZepCursor(201).shape(), Qt::BitmapCursor);
}

}  // namespace
