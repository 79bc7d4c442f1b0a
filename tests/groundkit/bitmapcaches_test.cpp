/*
 * Checks a cache that gives out picture files as 32-bit bitmaps by index, keeps their memory under
 * a limit and puts a substitute in place of a file it cannot read. The tests put files in the
 * fixture's temporary folder, take indices from NewBitmap and then watch the cache's state through
 * its getters and DumpToString. A loaded bitmap counts as width x height x 4 bytes, so the
 * expected sums follow from the picture sizes. The cache works on a pointer to the default bitmap
 * and can return that very pointer, so the default has to outlive it.
 */
#include "groundkit/bitmapcaches.h"

#include "groundkit/views.h"
#include "tests/support/testutil.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// A picture file of one colour.
void WritePicture(const std::string& path, int w, int h, QRgb colour = qRgb(10, 200, 30))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    // A failed ASSERT returns from this helper alone: the calling test is marked as failed but
    // runs on without the file.
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// The default is magenta and the written pictures are green, so a single pixel tells which one was
// given. The caches are locals of the test bodies and are gone before def and dir are destroyed.
class BitmapCacheTest : public testing::Test {
protected:
    BitmapCacheTest() : def(16, 16, QImage::Format_RGB32) { def.fill(qRgb(255, 0, 255)); }
    testutil::TempFolder dir;
    QImage def;
};

TEST_F(BitmapCacheTest, SameNameSharesOneRecordUntilEveryUseIsRemoved)
{
    WritePicture(dir.File("a.png"), 3, 2);
    TBitmapCache cache(1000000, &def);
    const int32_t a = cache.NewBitmap(dir.File("a.png"), 0, 0);
    // The name alone decides: another size still gives the same index. The record now has two
    // uses, so the first RemoveBitmap below leaves it loaded and the second one drops it.
    EXPECT_EQ(cache.NewBitmap(dir.File("a.png"), 50, 50), a);
    const int32_t upper = cache.NewBitmap(dir.File("A.png"), 0, 0);  // another name: another record
    EXPECT_NE(upper, a);
    EXPECT_EQ(cache.Count(), 2);

    cache.RemoveBitmap(a);
    EXPECT_TRUE(cache.GetIsInCache(a));
    EXPECT_EQ(cache.GetWidth(a), 3);
    cache.RemoveBitmap(a);
    EXPECT_FALSE(cache.GetIsInCache(a));
    // A removed index behaves like an invalid one: it gives the default itself, and the default's
    // width of 16 instead of the 3 known before.
    EXPECT_EQ(cache.GetBitmap(a), &def);
    EXPECT_EQ(cache.GetWidth(a), 16);
    EXPECT_EQ(cache.GetMaxIndex(), 1);  // the slot stays
    EXPECT_EQ(cache.Count(), 1);
    // A new record takes a new slot; the removed index stays empty.
    EXPECT_EQ(cache.NewBitmap(dir.File("a.png"), 0, 0), 2);
    // Nothing has called GetBitmap for these two records, so NewBitmap itself loads: 1024 bytes
    // for the 16 x 16 substitute plus 24 for the 3 x 2 picture make 1048.
    EXPECT_EQ(cache.MemUsed(), 16 * 16 * 4 + 3 * 2 * 4);  // the substitute for A.png and a.png loaded anew
}

TEST_F(BitmapCacheTest, LeastRecentlyUsedPicturesMakeRoom)
{
    // Each picture takes 400 x 400 x 4 = 640000 bytes, so a limit of 1000000 holds one of them and
    // two (1280000) are too many.
    for (const char* name : {"1.png", "2.png", "3.png"}) WritePicture(dir.File(name), 400, 400);
    TBitmapCache cache(1000000, &def);
    const int32_t i1 = cache.NewBitmap(dir.File("1.png"), 0, 0);
    const int32_t i2 = cache.NewBitmap(dir.File("2.png"), 0, 0);
    const int32_t i3 = cache.NewBitmap(dir.File("3.png"), 0, 0);
    EXPECT_FALSE(cache.GetIsInCache(i1));
    EXPECT_FALSE(cache.GetIsInCache(i2));
    EXPECT_TRUE(cache.GetIsInCache(i3));
    EXPECT_EQ(cache.MemUsed(), 640000);
    EXPECT_EQ(cache.InCount(), 1);
    EXPECT_EQ(cache.GetWidth(i1), 400);  // sizes stay known while unloaded

    // Asking for an unloaded picture reads its file again, and that pushes out i3 to stay under
    // the limit.
    const QImage* back = cache.GetBitmap(i1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), QSize(400, 400));
    EXPECT_EQ(back->pixel(5, 5), qRgb(10, 200, 30));
    EXPECT_TRUE(cache.GetIsInCache(i1));
    EXPECT_FALSE(cache.GetIsInCache(i3));

    // Under a larger limit the least recently used goes first.
    cache.SetMaxMem(1300000);
    // The limit of 1300000 has room for two pictures. i2 joins i1, then i1 is used again, so i2 is
    // the older one when i3 needs room. Without the second use of i1, i1 would be the one to go.
    cache.GetBitmap(i2);
    cache.GetBitmap(i1);
    cache.GetBitmap(i3);
    EXPECT_TRUE(cache.GetIsInCache(i1) && cache.GetIsInCache(i3));
    EXPECT_FALSE(cache.GetIsInCache(i2));

    // Lowering the limit unloads at once, without waiting for the next load.
    cache.SetMaxMem(0);
    EXPECT_EQ(cache.MemUsed(), 0);
    EXPECT_EQ(cache.InCount(), 0);
    EXPECT_EQ(cache.MaxMem(), 0);
    // A picture larger than the limit is still given.
    ASSERT_NE(cache.GetBitmap(i2), nullptr);
    EXPECT_EQ(cache.MemUsed(), 640000);
}

TEST_F(BitmapCacheTest, UnreadableFilesGetTheDefaultUntilTheyCanBeRead)
{
    testutil::WriteFile(dir.File("broken.png"), "\x89PNG\r\n\x1a\n not really");
    // Three ways to fail: no file, a PNG signature with no picture behind it, and a folder.
    const std::string names[] = {dir.File("later.png"), dir.File("broken.png"), dir.Path()};
    for (const std::string& name : names) {
        TBitmapCache cache(1000000, &def);
        const int32_t i = cache.NewBitmap(name, 0, 0);
        const QImage* substitute = cache.GetBitmap(i);
        ASSERT_NE(substitute, nullptr) << name;
        // The record holds a bitmap of its own made from the default, not the default's pointer,
        // and its 1024 bytes count as used memory.
        EXPECT_NE(substitute, &def) << name;
        EXPECT_EQ(substitute->size(), QSize(16, 16)) << name;
        EXPECT_EQ(substitute->pixel(15, 15), qRgb(255, 0, 255)) << name;
        EXPECT_EQ(cache.GetWidth(i), 16) << name;
        EXPECT_EQ(cache.MemUsed(), 16 * 16 * 4) << name;
        EXPECT_NE(cache.DumpToString().find("FileValid = 0"), std::string::npos) << name;
    }

    TBitmapCache cache(1000000, &def);
    const int32_t i = cache.NewBitmap(dir.File("later.png"), 0, 0);
    // The substitute was made while the file was missing. Once the file is there, the next
    // GetBitmap loads it, and the record takes over the real size.
    WritePicture(dir.File("later.png"), 5, 7);
    const QImage* real = cache.GetBitmap(i);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->size(), QSize(5, 7));
    EXPECT_EQ(real->depth(), 32);
    EXPECT_EQ(cache.GetWidth(i), 5);
    EXPECT_EQ(cache.GetHeight(i), 7);
    // The 140 bytes of the picture replace the substitute's 1024 and are not added to them.
    EXPECT_EQ(cache.MemUsed(), 5 * 7 * 4);
    EXPECT_EQ(cache.InCount(), 1);
}

TEST_F(BitmapCacheTest, SubstituteSizesAndNoDefault)
{
    TBitmapCache cache(1000000, &def);
    const int32_t i = cache.NewBitmap(dir.File("none.png"), 32, 8);
    EXPECT_EQ(cache.GetBitmap(i)->size(), QSize(32, 8));
    EXPECT_EQ(cache.GetBitmap(i)->pixel(31, 7), qRgb(255, 0, 255));
    // A size of 0 is taken from the default for that side alone: 0 x 40 becomes 16 x 40.
    const int32_t tall = cache.NewBitmap(dir.File("tall.png"), 0, 40);
    EXPECT_EQ(cache.GetBitmap(tall)->size(), QSize(16, 40));

    TBitmapCache bare(1000000, nullptr);
    const int32_t j = bare.NewBitmap(dir.File("none.png"), 32, 8);
    EXPECT_EQ(bare.GetBitmap(j), nullptr);
    EXPECT_EQ(bare.GetWidth(j), 0);
    EXPECT_EQ(bare.GetWidth(-1), 0);
    // Without a default there is no substitute, yet the record counts as in the cache, with a null
    // bitmap and no memory.
    EXPECT_TRUE(bare.GetIsInCache(j));
    EXPECT_EQ(bare.MemUsed(), 0);

    // Starts as true, so the false seen afterwards must have been written by the call.
    bool valid = true;
    EXPECT_EQ(TBitmapCache::MakeBitmapFromFile(dir.File("none.png"), nullptr, 4, 4, valid), nullptr);
    EXPECT_FALSE(valid);
    // A substitute of this size is refused with null although a default is given.
    EXPECT_EQ(TBitmapCache::MakeBitmapFromFile(dir.File("none.png"), &def, 100000, 100000, valid), nullptr);
}

TEST_F(BitmapCacheTest, PicturesBecome32BitBitmaps)
{
    QImage indexed(4, 3, QImage::Format_Indexed8);
    indexed.setColor(0, qRgb(1, 2, 3));
    indexed.setColor(1, qRgb(200, 100, 50));
    indexed.fill(0);
    // One pixel differs from the rest, which shows that the palette is looked up for each pixel
    // and that x and y are not swapped.
    indexed.setPixel(2, 1, 1);
    ASSERT_TRUE(indexed.save(QString::fromStdString(dir.File("i.bmp")), "BMP"));
    QImage clear(2, 2, QImage::Format_ARGB32);
    clear.fill(qRgba(9, 8, 7, 0));
    ASSERT_TRUE(clear.save(QString::fromStdString(dir.File("c.png")), "PNG"));

    bool valid = false;
    auto bmp = TBitmapCache::MakeBitmapFromFile(dir.File("i.bmp"), &def, 50, 50, valid);
    ASSERT_NE(bmp, nullptr);
    EXPECT_TRUE(valid);
    EXPECT_EQ(bmp->size(), QSize(4, 3));  // the size arguments only shape substitutes
    EXPECT_EQ(bmp->depth(), 32);
    EXPECT_EQ(bmp->pixel(2, 1), qRgb(200, 100, 50));
    EXPECT_EQ(bmp->pixel(0, 0), qRgb(1, 2, 3));
    auto png = TBitmapCache::MakeBitmapFromFile(dir.File("c.png"), nullptr, 0, 0, valid);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->depth(), 32);
    EXPECT_EQ(qAlpha(png->pixel(1, 1)), 0);
}

TEST_F(BitmapCacheTest, InvalidIndices)
{
    WritePicture(dir.File("a.png"), 3, 2);
    TBitmapCache cache(1000000, &def);
    const int32_t a = cache.NewBitmap(dir.File("a.png"), 0, 0);
    const int64_t time = cache.Time();
    // Below the range, one past the last index, and both ends of the type.
    for (int32_t index : {-1, a + 1, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(cache.GetBitmap(index), &def) << index;
        EXPECT_EQ(cache.GetWidth(index), 16) << index;
        EXPECT_EQ(cache.GetHeight(index), 16) << index;
        EXPECT_FALSE(cache.GetIsInCache(index)) << index;
        cache.RemoveBitmap(index);
    }
    // Calls with an invalid index do not count as a use, so they leave the clock alone.
    EXPECT_EQ(cache.Time(), time);
    EXPECT_EQ(cache.Count(), 1);
    cache.UnloadLeastRecentlyUsed();
    cache.UnloadLeastRecentlyUsed();  // nothing left to unload
    EXPECT_EQ(cache.InCount(), 0);
    EXPECT_EQ(cache.MemUsed(), 0);
}

TEST_F(BitmapCacheTest, DumpToString)
{
    TBitmapCache empty(0, nullptr);
    EXPECT_EQ(empty.DumpToString(),
              "<BitmapCache  FDefBitmap = nil  FMaxMem = 0  FMemUsed = 0  FTime = 0  FInCount = 0  FCount = 0"
              "  FRecs.Count = 0 >\r\n</BitmapCache>\r\n");

    WritePicture(dir.File("a.png"), 2, 3);
    WritePicture(dir.File("b.png"), 1, 1);
    TBitmapCache cache(1000000, &def);
    cache.NewBitmap(dir.File("a.png"), 0, 0);      // times 1, 2
    cache.NewBitmap(dir.File("gone.png"), 4, 5);   // times 3, 4: a 4 x 5 substitute
    // The b.png record takes times 5 and 6 and its removal takes none, hence FTime = 6. Its 4
    // bytes are given back, which leaves 2 x 3 x 4 + 4 x 5 x 4 = 104.
    cache.RemoveBitmap(cache.NewBitmap(dir.File("b.png"), 0, 0));
    const std::string d = dir.Path();
    EXPECT_EQ(cache.DumpToString(),
              "<BitmapCache  FDefBitmap = TBitmap  FMaxMem = 1000000  FMemUsed = 104  FTime = 6  FInCount = 2"
              "  FCount = 2  FRecs.Count = 3 >\r\n"
              "  <CacheRec  Index = 0  FileValid = 1  InCache = 1  LastUseTime = 2  UseCounter = 1  Filename = \"" +
                  d + "a.png\"  Bitmap is TBitmap  DefWidth = 0  DefHeight = 0  Width = 2  Height = 3 >\r\n"
                      "  <CacheRec  Index = 1  FileValid = 0  InCache = 1  LastUseTime = 4  UseCounter = 1  Filename = \"" +
                  d + "gone.png\"  Bitmap is TBitmap  DefWidth = 4  DefHeight = 5  Width = 4  Height = 5 >\r\n"
                      "  <CacheRec  Index = 2  Assigned = 0 >\r\n"
                      "</BitmapCache>\r\n");

    TView surface;
    surface.Resize(2, 2);
    TBitmapCache onView(-1, &surface);
    onView.NewBitmap(dir.File("gone.png"), 0, 0);
    // With a limit of 0 the substitute is unloaded, but the record keeps the 2 x 2 size it got
    // from the view.
    onView.SetMaxMem(0);
    EXPECT_EQ(onView.DumpToString(),
              "<BitmapCache  FDefBitmap = TView  FMaxMem = 0  FMemUsed = 0  FTime = 2  FInCount = 0  FCount = 1"
              "  FRecs.Count = 1 >\r\n"
              "  <CacheRec  Index = 0  FileValid = 0  InCache = 0  LastUseTime = 2  UseCounter = 1  Filename = \"" +
                  d + "gone.png\"  Bitmap is nil  DefWidth = 0  DefHeight = 0  Width = 2  Height = 2 >\r\n"
                      "</BitmapCache>\r\n");
}

}  // namespace
