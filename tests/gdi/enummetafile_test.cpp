// Enumerating, playing and re-recording enhanced metafiles into a rectangle.
#include "platform/gdi/enummetafile.h"

#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/metafilecanvas.h"
#include "platform/gdi/screen.h"
#include "tests/gdi/emftestutil.h"
#include "tests/support/testutil.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>
#include <emf2svg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

using namespace platform;
using namespace emftest;

namespace {

// Fixes the screen at 1920 x 1080 and 96 dpi, so that header sizes and pixel counts do not depend
// on the machine: 1920 / 96 inches make 508 mm, 1080 / 96 inches make 285.75, stored as 286.
// TearDown puts the setting back for other tests in the same process.
class Enumeration : public ::testing::Test {
protected:
    void SetUp() override { SetScreen(TScreenInfo{1920, 1080, 96}); }
    void TearDown() override { ResetScreen(); }
};

// 96 x 48 pixels on the 96-dpi reference device of emftest::Emf.
std::string Source(const std::vector<std::string>& records) { return Emf(0, 0, 2540, 1270, records); }

// Takes enhanced and placeable metafile bytes alike; the WMF test below loads through it too.
TMetafile Load(const std::string& bytes) {
    TMetafile mf;
    mf.LoadFromBytes(bytes);
    return mf;
}

// With width and height left at 0 the canvas finds its own size from what is drawn: a destination
// of 192 x 96 gives a 192 x 96 picture.
TMetafile Rerecord(const TMetafile& source, const RECTL& dest, int width = 0, int height = 0) {
    TMetafile out;
    TMetafileCanvas canvas(out, width, height);
    canvas.StretchDraw(dest, source);
    // The recording must be finished before the return, since the return value is taken before the
    // canvas's destructor runs. Tests that skip Close put the canvas in an inner block instead and
    // read the output after it.
    canvas.Close();
    return out;
}

// The six floats of an EMF transform stand in the order QTransform's constructor takes them (m11,
// m12, m21, m22, dx, dy), and both treat points as row vectors, so no transposing is needed. The
// offset is 8 for a set-transform record, just past type and size.
QTransform ToQ(const std::string& rec, size_t at) {
    float f[6];
    std::memcpy(f, rec.data() + at, sizeof f);
    return QTransform(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// Reads a re-recorded picture as a player would: it must stay in MM_TEXT, so
// only world transforms and saved states place what it draws. Gives the
// device rectangle of every rectangle and ellipse record.
std::vector<QRectF> Placed(const TMetafile& out) {
    std::vector<QRectF> placed;
    // Starts as the identity, which is the state a player begins with, so a rectangle drawn before
    // any transform record counts as already being in device pixels.
    QTransform world;
    std::vector<QTransform> saved;
    for (const TEmfRecordView& v : out.Records()) {
        const std::string rec(reinterpret_cast<const char*>(v.data), v.size);
        switch (v.type) {
        case EMR_SETMAPMODE: case EMR_SETWINDOWEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTEXTEX:
        case EMR_SETVIEWPORTORGEX: case EMR_SCALEVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX:
            ADD_FAILURE() << "mapping record " << v.type << " in the output";
            break;
        case EMR_SETWORLDTRANSFORM: world = ToQ(rec, 8); break;
        case EMR_MODIFYWORLDTRANSFORM: ADD_FAILURE() << "relative transform in the output"; break;
        case EMR_SAVEDC: saved.push_back(world); break;
        case EMR_RESTOREDC: {
            // The saved state is named by a negative count back from the latest one. With three
            // states saved, -2 gives n = 2, restores saved[1] and leaves one state on the stack. A
            // positive, absolute level fails the check for n >= 1.
            const int n = -GetI32(rec, 8);
            EXPECT_GE(n, 1);
            EXPECT_LE(n, int(saved.size()));
            world = saved[saved.size() - size_t(n)];
            saved.resize(saved.size() - size_t(n));
            break;
        }
        case EMR_RECTANGLE: case EMR_ELLIPSE:
            // mapRect returns an upright rectangle even when the world transform flips an axis, so
            // cases with y upwards can be compared edge by edge.
            placed.push_back(world.mapRect(QRectF(QPointF(GetI32(rec, 8), GetI32(rec, 12)),
                                                  QPointF(GetI32(rec, 16), GetI32(rec, 20)))));
            break;
        default: break;
        }
    }
    // Each save in the output has to be paired with a restore, or the state set up for the source
    // would outlast it.
    EXPECT_TRUE(saved.empty());
    return placed;
}

// Gives the records as strings, so that the readers from emftest can pick fields by byte offset;
// the header comes first and EOF last.
std::vector<std::string> RecordsOf(const TMetafile& mf) {
    std::vector<std::string> out;
    for (const TEmfRecordView& v : mf.Records())
        out.emplace_back(reinterpret_cast<const char*>(v.data), v.size);
    return out;
}

// The height is passed negative by the tests, which in a LOGFONT asks for the em height rather
// than the cell height and so matches QFont's pixel size. The face name fills a fixed field of 32
// UTF-16 units, padded with zeros.
std::string Font(uint32_t handle, int32_t height, const std::u16string& face) {
    std::string tail;
    for (size_t i = 0; i < 32; ++i)
        Put16(tail, i < face.size() ? uint16_t(face[i]) : 0);
    // height, width, escapement, orientation, weight, italic..pitch (8 bytes: charset 1)
    return Rec(EMR_EXTCREATEFONTINDIRECTW, {handle, U(height), 0, 0, 0, 400, 0x01000000, 0}, tail);
}

// What the callbacks gather, passed through the enumeration's data pointer. The vectors run in
// step with the records, and index 0 is the header, so the first record given to Source is at
// index 1. PlayThenRead leaves the source vector empty.
struct Seen {
    std::vector<uint32_t> types;
    std::vector<RECTL> bounds;
    std::vector<RECTL> source;  // the bounds back in the source's device units
    // Collect ends the enumeration once it has seen this many records; -1 never equals a size, so
    // by default it runs to the end.
    int stopAt = -1;
    // Checked after Collect has turned a fill into a stroke, so EMR_FILLPATH in this set would
    // have no effect.
    std::set<uint32_t> dropTypes;
};

// Reads the type and rectangle before playing the record, the opposite order to PlayThenRead; the
// test that compares the two depends on this.
int Collect(HDC dc, HANDLETABLE* table, ENHMETARECORD* rec, int nObjects, void* data) {
    Seen& seen = *static_cast<Seen*>(data);
    seen.types.push_back(rec->Type());
    // An empty rectangle in the inclusive convention, the same start value as in PlayThenRead, so
    // that records without a rectangle compare equal there.
    RECTL b{0, 0, -1, -1};
    rec->GetBounds(b);
    seen.bounds.push_back(b);
    seen.source.push_back(SourceDeviceRect(table, b));
    // Fill and stroke records share one layout, a bounds rectangle after type and size, so
    // changing the type alone leaves a well-formed record.
    if (rec->Type() == EMR_FILLPATH)
        rec->SetType(EMR_STROKEPATH);
    // The callback is what puts a record into the output; one that is not played is simply absent.
    if (!seen.dropTypes.count(rec->Type()))
        PlayEnhMetaFileRecord(dc, table, rec, unsigned(nObjects));
    // Zero stops the enumeration and makes EnumEnhMetaFile return false.
    return int(seen.types.size()) == seen.stopAt ? 0 : 1;
}

}  // namespace

// The source's own mapping, whatever it is, lands the picture on the rectangle.
TEST_F(Enumeration, RerecordingPutsTheSourceIntoTheRectangle) {
    // The source is 96 x 48 pixels and the destination 192 x 96 at (100, 50), so a source device
    // point (x, y) is expected at (100 + 2x, 50 + 2y).
    struct Case {
        const char* name;
        std::vector<std::string> records;
        QRectF expected;  // for the destination (100, 50, 292, 146): twice the size, moved
    };
    // Under MM_TEXT the corners (10, 5) and (50, 25) go to (120, 60) and (200, 100); the cases
    // that must end up with no mapping of their own reuse this rectangle.
    const std::string rect = Rec(EMR_RECTANGLE, {10, 5, 50, 25});
    // Anisotropic: x = 0 lies 100 units from the window origin, 100 * 96 / 1000 = 9.6 pixels,
    // doubled to 19.2. Left multiplied: the shift by 5 comes before the scale by 2, so x = 0 goes
    // to 10 and lands on 120; the other order would give 110. Metric: 254 tenths of a millimetre
    // are one inch, 96 pixels, and y counts up from the viewport origin at 48. A restore without a
    // matching save must not undo the placement set up for the source.
    const std::vector<Case> cases{
        {"MM_TEXT", {rect}, QRectF(QPointF(120, 60), QPointF(200, 100))},
        {"anisotropic window and viewport",
         {Rec(EMR_SETMAPMODE, {MM_ANISOTROPIC}), Rec(EMR_SETWINDOWORGEX, {U(-100), U(-50)}),
          Rec(EMR_SETWINDOWEXTEX, {1000, 500}), Rec(EMR_SETVIEWPORTORGEX, {0, 0}), Rec(EMR_SETVIEWPORTEXTEX, {96, 48}),
          Rec(EMR_RECTANGLE, {0, 0, 500, 250})},
         QRectF(QPointF(100 + 19.2, 50 + 9.6), QPointF(100 + 115.2, 50 + 57.6))},
        {"world transform",
         {Rec(EMR_SETWORLDTRANSFORM, {F(2), F(0), F(0), F(2), F(10), F(5)}), Rec(EMR_RECTANGLE, {0, 0, 10, 10})},
         QRectF(QPointF(120, 60), QPointF(160, 100))},
        {"identity after a set transform",
         {Rec(EMR_SETWORLDTRANSFORM, {F(3), F(0), F(0), F(3), F(7), F(7)}),
          Rec(EMR_MODIFYWORLDTRANSFORM, {F(1), F(0), F(0), F(1), F(0), F(0), MWT_IDENTITY}), rect},
         QRectF(QPointF(120, 60), QPointF(200, 100))},
        {"left multiplied transform",
         {Rec(EMR_SETWORLDTRANSFORM, {F(2), F(0), F(0), F(2), F(0), F(0)}),
          Rec(EMR_MODIFYWORLDTRANSFORM, {F(1), F(0), F(0), F(1), F(5), F(0), MWT_LEFTMULTIPLY}),
          Rec(EMR_RECTANGLE, {0, 0, 10, 10})},
         QRectF(QPointF(120, 50), QPointF(160, 90))},
        {"mapping mode after the world transform",
         {Rec(EMR_SETWORLDTRANSFORM, {F(2), F(0), F(0), F(2), F(0), F(0)}), Rec(EMR_SETMAPMODE, {MM_ANISOTROPIC}),
          Rec(EMR_SETWINDOWEXTEX, {200, 100}), Rec(EMR_SETVIEWPORTEXTEX, {96, 48}), Rec(EMR_RECTANGLE, {0, 0, 100, 50})},
         QRectF(QPointF(100, 50), QPointF(292, 146))},
        {"metric mode, y upwards",
         {Rec(EMR_SETMAPMODE, {MM_LOMETRIC}), Rec(EMR_SETVIEWPORTORGEX, {0, 48}), Rec(EMR_RECTANGLE, {0, 0, 254, 127})},
         QRectF(QPointF(100, 50), QPointF(292, 146))},
        {"state restored",
         {Rec(EMR_SAVEDC, {}), Rec(EMR_SETMAPMODE, {MM_ANISOTROPIC}), Rec(EMR_SETWINDOWEXTEX, {1, 1}),
          Rec(EMR_SETVIEWPORTEXTEX, {9, 9}), Rec(EMR_SETWORLDTRANSFORM, {F(4), F(0), F(0), F(4), F(0), F(0)}),
          Rec(EMR_RESTOREDC, {U(-1)}), rect},
         QRectF(QPointF(120, 60), QPointF(200, 100))},
        {"restore past the source's own saves ignored", {Rec(EMR_RESTOREDC, {U(-3)}), rect},
         QRectF(QPointF(120, 60), QPointF(200, 100))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is larger than the destination rectangle, so the offset (100, 50) has to show
        // up in the records and cannot be absorbed by the picture's frame.
        const TMetafile out = Rerecord(Load(Source(c.records)), RECTL{100, 50, 292, 146}, 400, 200);
        const std::vector<QRectF> placed = Placed(out);
        // Must stop the test on a mismatch, as the lines below index the first element.
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].left(), c.expected.left(), 0.01);
        EXPECT_NEAR(placed[0].top(), c.expected.top(), 0.01);
        EXPECT_NEAR(placed[0].right(), c.expected.right(), 0.01);
        EXPECT_NEAR(placed[0].bottom(), c.expected.bottom(), 0.01);
    }
}

// Checks that the counts and sizes in the output's header agree with the records actually written,
// and that frame and device come from the screen set by the fixture.
TEST_F(Enumeration, OutputHeaderDescribesTheRecording) {
    const TMetafile source = Load(Source({Rec(EMR_CREATEPEN, {5, 0, 1, 0, 0xFF}), Rec(EMR_SELECTOBJECT, {5}),
                                          Rec(EMR_RECTANGLE, {10, 5, 50, 25})}));
    const TMetafile out = Rerecord(source, RECTL{0, 0, 192, 96});
    const ENHMETAHEADER& h = out.Header();
    EXPECT_EQ(h.nBytes, out.Bytes().size());
    EXPECT_EQ(h.nRecords, out.Records().size());
    EXPECT_EQ(out.Records().back().type, EMR_EOF);
    EXPECT_EQ(h.dSignature, ENHMETA_SIGNATURE);
    EXPECT_EQ(h.rclFrame.left, 0);
    EXPECT_EQ(h.rclFrame.top, 0);
    // The frame is in hundredths of a millimetre: 192 pixels * 2540 / 96 = 5080, and 96 pixels
    // give 2540.
    EXPECT_EQ(h.rclFrame.right, 5080);
    EXPECT_EQ(h.rclFrame.bottom, 2540);
    EXPECT_EQ(out.Width(), 192);
    EXPECT_EQ(out.Height(), 96);
    EXPECT_EQ(h.szlDevice.cx, 1920);
    EXPECT_EQ(h.szlDevice.cy, 1080);
    EXPECT_EQ(h.szlMillimeters.cx, 508);
    EXPECT_EQ(h.szlMillimeters.cy, 286);
    // Bounds: the rectangle drawn, in pixels.
    EXPECT_LE(h.rclBounds.left, 20);
    EXPECT_LE(h.rclBounds.top, 10);
    // Doubling puts the rectangle's far edges at 100 and 50. The range from 99 to 101 leaves room
    // for inclusive edges and for the width of the pen.
    EXPECT_GE(h.rclBounds.right, 99);
    EXPECT_GE(h.rclBounds.bottom, 49);
    EXPECT_LE(h.rclBounds.right, 101);
    EXPECT_LE(h.rclBounds.bottom, 51);
    for (const std::string& rec : RecordsOf(out)) {
        const uint32_t type = Get32(rec, 0);
        // The type is tested first because only these records are known to hold a handle at offset
        // 8. Stock objects are left out: they carry a flag bit and take no slot in the handle
        // table.
        if ((CreatesObject(type) || type == EMR_SELECTOBJECT || type == EMR_DELETEOBJECT) &&
            !IsStockObject(Get32(rec, 8))) {
            // The header's handle count includes the reserved slot 0, so the largest handle in use
            // must stay below it.
            EXPECT_LT(Get32(rec, 8), h.nHandles);
        }
    }
    // A picture drawn at its own size.
    TMetafile own;
    {
        // No size is given, so the canvas takes that of the picture drawn, 96 x 48. The block ends
        // the recording before the size is read.
        TMetafileCanvas canvas(own);
        canvas.Draw(0, 0, source);
    }
    EXPECT_EQ(own.Width(), 96);
    EXPECT_EQ(own.Height(), 48);
}

// Replays the output's creates, selects and deletes against a set of live handles. The source uses
// slot 7 twice, leaves its brush and second pen undeleted and selects a slot it never filled, so
// handles cannot be copied across unchanged.
TEST_F(Enumeration, ObjectsGetOutputHandlesAndStockObjectsPassThrough) {
    const TMetafile source = Load(Source({
        Rec(EMR_CREATEPEN, {7, 0, 1, 0, 0xFF}),
        Rec(EMR_CREATEBRUSHINDIRECT, {3, 0, 0xFF00, 0}),
        Rec(EMR_SELECTOBJECT, {7}),
        Rec(EMR_SELECTOBJECT, {3}),
        Rec(EMR_RECTANGLE, {0, 0, 10, 10}),
        Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | BLACK_PEN}),
        Rec(EMR_DELETEOBJECT, {7}),
        Rec(EMR_CREATEPEN, {7, 0, 2, 0, 0xFF}),  // the slot again
        Rec(EMR_SELECTOBJECT, {7}),
        Rec(EMR_SELECTOBJECT, {12}),  // never created: nothing
    }));
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        canvas.SelectPen(PS_SOLID, 1, 0);  // handle 1 is the canvas's own
        canvas.StretchDraw(RECTL{0, 0, 96, 48}, source);
        canvas.Close();
    }
    std::set<uint32_t> live;
    std::vector<uint32_t> created;
    bool stockSeen = false;
    for (const std::string& rec : RecordsOf(out)) {
        const uint32_t type = Get32(rec, 0), h = Get32(rec, 8);
        if (CreatesObject(type)) {
            // A number may come back once its object has been deleted; only a second create while
            // the first is alive is an error.
            EXPECT_FALSE(live.count(h)) << "handle " << h << " reused while alive";
            live.insert(h);
            // Kept as a vector rather than a set, since a handle number reused after deletion must
            // count again in the total of four.
            created.push_back(h);
        } else if (type == EMR_SELECTOBJECT) {
            if (IsStockObject(h))
                stockSeen = stockSeen || h == (ENHMETA_STOCK_OBJECT | BLACK_PEN);
            else
                EXPECT_TRUE(live.count(h)) << "selects dead handle " << h;
        } else if (type == EMR_DELETEOBJECT) {
            // erase returns the number of elements removed, so deleting twice, or deleting
            // something never created, fails here.
            EXPECT_TRUE(live.erase(h)) << "deletes dead handle " << h;
        }
    }
    EXPECT_TRUE(stockSeen);
    EXPECT_EQ(created.size(), 4u);  // the canvas's pen and the source's three
    // Requires the output to delete even the brush and the second pen, which the source itself
    // never deletes.
    EXPECT_TRUE(live.empty()) << "objects left behind";
}

TEST_F(Enumeration, ClipRegionsFollowTheDestinationOnly) {
    std::string region;
    // Region data starts with a 32-byte header: its own size, the type for rectangles, the number
    // of rectangles and their size in bytes. The bounds and the rectangles follow it.
    Put32(region, 32);
    Put32(region, 1);
    Put32(region, 1);
    Put32(region, 16);
    // The bounds and the one rectangle are the same here. 32 header bytes and 16 for the rectangle
    // make the 48 passed as the data size in the record.
    for (int v : {10, 5, 50, 25, 10, 5, 50, 25})
        Put32(region, U(v));
    // Region coordinates are device units, which the world transform does not touch. The scale by
    // 3 is there to catch it being applied: (10, 5, 50, 25) must become (20, 10, 100, 50) through
    // the destination alone.
    const TMetafile source = Load(Source({Rec(EMR_SETWORLDTRANSFORM, {F(3), F(0), F(0), F(3), F(0), F(0)}),
                                          Rec(EMR_EXTSELECTCLIPRGN, {48, RGN_COPY}, region), Rec(EMR_RECTANGLE, {0, 0, 5, 5})}));
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        canvas.IntersectClipRect(RECTL{0, 0, 150, 80});
        canvas.StretchDraw(RECTL{0, 0, 192, 96}, source);
    }
    std::vector<std::pair<uint32_t, RECTL>> regions;
    for (const std::string& rec : RecordsOf(out)) {
        if (Get32(rec, 0) != EMR_EXTSELECTCLIPRGN)
            continue;
        // 48 bytes hold the header and one rectangle, which the next line reads: the data begins
        // at 16, after type, size, data size and mode, so its first rectangle is at 16 + 32 = 48.
        ASSERT_GE(Get32(rec, 8), 48u);
        regions.emplace_back(Get32(rec, 12), RECTL{GetI32(rec, 48), GetI32(rec, 52), GetI32(rec, 56), GetI32(rec, 60)});
    }
    // One region for the source's and one for the canvas's clip put back after it; the canvas's
    // first clipping must not appear as a region record.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].first, uint32_t(RGN_COPY));
    EXPECT_EQ(regions[0].second.left, 20);
    EXPECT_EQ(regions[0].second.top, 10);
    EXPECT_EQ(regions[0].second.right, 100);
    EXPECT_EQ(regions[0].second.bottom, 50);
    // The canvas's own clip stays in force after the source replaced the region.
    EXPECT_EQ(regions[1].first, uint32_t(RGN_AND));
    EXPECT_EQ(regions[1].second.right, 150);
    EXPECT_EQ(regions[1].second.bottom, 80);
}

TEST_F(Enumeration, CallbackSeesEveryRecordAndDecides) {
    const TMetafile source = Load(Source({Rec(EMR_BEGINPATH, {}), Rec(EMR_MOVETOEX, {0, 0}), Rec(EMR_LINETO, {10, 10}),
                                          Rec(EMR_ENDPATH, {}), Rec(EMR_FILLPATH, {0, 0, 10, 10}),
                                          Rec(EMR_RECTANGLE, {0, 0, 10, 10})}));
    // No device: the records pass, nothing is drawn anywhere.
    Seen first;
    // A null destination is accepted along with the null device.
    EXPECT_TRUE(EnumEnhMetaFile(nullptr, source, Collect, &first, nullptr));
    std::vector<uint32_t> types;
    for (const TEmfRecordView& v : source.Records())
        types.push_back(v.type);
    // The source's types are read after the enumeration, so this would also fail if the type
    // change made in Collect had reached the source picture.
    EXPECT_EQ(first.types, types);

    Seen stopped;
    stopped.stopAt = 3;
    EXPECT_FALSE(EnumEnhMetaFile(nullptr, source, Collect, &stopped, nullptr));
    // The record at which the callback returns 0 is still counted: the header and the two records
    // after it.
    EXPECT_EQ(stopped.types.size(), 3u);

    // Into a canvas: changed records are played as changed, dropped ones vanish.
    Seen second;
    second.dropTypes = {EMR_RECTANGLE};
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        const RECTL dest{0, 0, 96, 48};
        EXPECT_TRUE(EnumEnhMetaFile(&canvas, source, Collect, &second, &dest));
    }
    std::multiset<uint32_t> outTypes;
    for (const TEmfRecordView& v : out.Records())
        outTypes.insert(v.type);
    // The fill turned into a stroke by Collect is written under its new type.
    EXPECT_EQ(outTypes.count(EMR_STROKEPATH), 1u);
    EXPECT_EQ(outTypes.count(EMR_FILLPATH), 0u);
    EXPECT_EQ(outTypes.count(EMR_RECTANGLE), 0u);
    EXPECT_EQ(outTypes.count(EMR_LINETO), 1u);
    EXPECT_EQ(out.Width(), 96);

    TMetafile empty;
    // A picture with nothing in it is reported as false, not as an enumeration that ran to its
    // end.
    EXPECT_FALSE(EnumEnhMetaFile(nullptr, empty, Collect, &first, nullptr));
    const RECTL r{1, 2, 3, 4};
    // Without a handle table there is no scale to undo, and the rectangle comes back as given.
    EXPECT_EQ(SourceDeviceRect(nullptr, r).right, 3);
}

// A record's rectangle taken back to the source's device units is the one
// the source gave or its points make, however small the output.
TEST_F(Enumeration, SourceRectanglesSurviveASmallerOutput) {
    // The points (5, 7) and (10, 0), whose bounding rectangle is (5, 0, 10, 7), the same as the
    // one given in the first case.
    const std::string points16 = [] {
        std::string pts;
        for (int16_t v : {5, 7, 10, 0})
            Put16(pts, uint16_t(v));
        return pts;
    }();
    struct Case {
        const char* name;
        std::string record;
    };
    const Case cases[] = {
        {"rectangle given", Rec(EMR_POLYLINE16, {5, 0, 10, 7, 2}, points16)},
        {"rectangle from the points", Rec(EMR_POLYLINE16, {0, 0, U(-1), U(-1), 2}, points16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMetafile source = Load(Source({c.record}));
        // The scales are 1/2, 1/3 and 3/2. At 1/2 the edge 5 falls on 2.5, which whole pixels
        // cannot hold: rounded and doubled it would come back as 4 or 6. The way back therefore
        // cannot rest on the rounded output rectangle.
        for (const RECTL& dest : {RECTL{0, 0, 48, 24}, RECTL{0, 0, 32, 16}, RECTL{0, 0, 144, 72}}) {
            SCOPED_TRACE(dest.right);
            Seen seen;
            EnumEnhMetaFile(nullptr, source, Collect, &seen, &dest);
            // Index 1 is the polyline; index 0 is the header.
            const RECTL s = seen.source[1];
            EXPECT_EQ(s.left, 5);
            EXPECT_EQ(s.top, 0);
            EXPECT_EQ(s.right, 10);
            EXPECT_EQ(s.bottom, 7);
        }
    }
}

// Text rectangles lie where the text is drawn in the output, in its pixels.
TEST_F(Enumeration, TextBoundsAreOutputPixels) {
    QFont font("Liberation Sans");
    // The source's font is 20 pixels high and the destination doubles it, so the expected widths
    // and heights are measured at 40.
    font.setPixelSize(40);
    const QFontMetricsF m(font);
    const double width = m.horizontalAdvance("Hello"), height = m.ascent() + m.descent();
    struct Case {
        const char* name;
        std::vector<std::string> records;
        double left, top, right, bottom, tolerance;
    };
    const std::string font20 = Font(1, -20, u"Liberation Sans");
    // Right aligned: the reference x = 90 goes to 180, and five advances of 10 take 100 output
    // pixels, so the left edge is 80.
    const std::vector<Case> cases{
        {"empty rectangle, top aligned",
         {font20, Rec(EMR_SELECTOBJECT, {1}), TextW(0, 0, -1, -1, 10, 10, u"Hello")},
         20, 20, 20 + width, 20 + height, 2.5},
        {"empty rectangle, baseline",
         {font20, Rec(EMR_SELECTOBJECT, {1}), Rec(EMR_SETTEXTALIGN, {TA_BASELINE}), TextW(0, 0, -1, -1, 10, 30, u"Hello")},
         20, 60 - m.ascent(), 20 + width, 60 + m.descent(), 2.5},
        {"spacing given, right aligned",
         {font20, Rec(EMR_SELECTOBJECT, {1}), Rec(EMR_SETTEXTALIGN, {TA_RIGHT}),
          TextW(0, 0, -1, -1, 90, 10, u"Hello", {10, 10, 10, 10, 10})},
         80, 20, 180, 20 + height, 2.5},
        {"ETO_PDY: the characters climb 20 and drop back 10",
         {font20, Rec(EMR_SELECTOBJECT, {1}), [] {
              // With ETO_PDY the spacing is in x, y pairs. The offsets rise by 5 and 15 to 20,
              // then fall by 30 to 10 below the start: 40 up and 20 down in the output. The last
              // pair's 99 would only move a character after the last one, so it must not widen the
              // rectangle.
              std::string r = TextW(0, 0, -1, -1, 10, 10, u"Hello", {10, 5, 10, 15, 10, -30, 10, 0, 10, 99});
              // Offset 52 is the options word, which TextW leaves at 0.
              Set32(r, 52, ETO_PDY);
              return r;
          }()},
         20, 20 - 40, 120, 20 + height + 20, 2.5},
        {"the writer's own rectangle is not believed",
         {font20, Rec(EMR_SELECTOBJECT, {1}), TextW(0, 0, 600, 600, 10, 10, u"Hello")},
         20, 20, 20 + width, 20 + height, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMetafile source = Load(Source(c.records));
        Seen seen;
        TMetafile out;
        {
            TMetafileCanvas canvas(out);
            const RECTL dest{0, 0, 192, 96};
            EnumEnhMetaFile(&canvas, source, Collect, &seen, &dest);
        }
        const RECTL b = seen.bounds[c.records.size()];  // the text record, after the header
        EXPECT_NEAR(b.left, c.left, c.tolerance);
        EXPECT_NEAR(b.top, c.top, c.tolerance);
        // Right and bottom name the last pixel inside, one less than the edge the font metrics
        // give, hence the extra pixel of tolerance.
        EXPECT_NEAR(b.right, c.right, c.tolerance + 1);
        EXPECT_NEAR(b.bottom, c.bottom, c.tolerance + 1);
        // Back in the source's pixels: half of it (the destination is twice the frame).
        const RECTL s = seen.source[c.records.size()];
        EXPECT_NEAR(s.left, b.left / 2.0, 0.51);
        EXPECT_NEAR(s.top, b.top / 2.0, 0.51);
        // Inclusive edges are halved as exclusive ones: a last pixel of 99 means an edge at 100,
        // which is 50 in the source, so its last pixel is 49.
        EXPECT_NEAR(s.right, (b.right + 1) / 2.0 - 1, 0.51);
        EXPECT_NEAR(s.bottom, (b.bottom + 1) / 2.0 - 1, 0.51);
        // The output picture's text record carries the same rectangle.
        for (const std::string& rec : RecordsOf(out)) {
            if (Get32(rec, 0) == EMR_EXTTEXTOUTW) {
                EXPECT_EQ(GetI32(rec, 8), b.left);
            }
        }
    }
}

TEST_F(Enumeration, WmfTextGetsBoundsWhereItIsDrawn) {
    // 1000 x 500 units at 1000 per inch: 96 x 48 pixels; drawn at twice that.
    std::vector<uint16_t> font{uint16_t(-100), 0, 0, 0, 400, 0, 0, 0, 0};
    // The explicit length of 16 keeps the terminating zero after the 15 letters, and makes the
    // bytes fill whole 16-bit words.
    for (uint16_t w : Bytes16(std::string("Liberation Sans\0", 16)))
        font.push_back(w);
    std::vector<uint16_t> text{4};
    for (uint16_t w : Bytes16("Text"))
        text.push_back(w);
    text.push_back(200);  // y
    text.push_back(100);  // x
    // Creates the font, selects it and writes the text. The font is the first object created, so
    // it is selected as object 0.
    const std::string wmf = Wmf(0, 0, 1000, 500, 1000, {{0x02FB, font}, {0x012D, {0}}, {0x0521, text}});
    const TMetafile source = Load(wmf);
    Seen seen;
    const RECTL dest{0, 0, 192, 96};
    EnumEnhMetaFile(nullptr, source, Collect, &seen, &dest);
    size_t at = 0;
    // The text is searched for by type because converting a WMF may add records, so its index is
    // not known beforehand.
    while (at < seen.types.size() && seen.types[at] != EMR_EXTTEXTOUTW)
        ++at;
    ASSERT_LT(at, seen.types.size());
    const RECTL b = seen.bounds[at];
    QFont f("Liberation Sans");
    f.setPixelSize(100);
    const QFontMetricsF m(f);
    // 1000 units span the 192 pixels of the destination, so one unit is 0.192 pixels and the
    // text's x = 100 lands on 19.2.
    const double scale = 0.192;  // output pixels per unit
    EXPECT_NEAR(b.left, 100 * scale, 1.5);
    EXPECT_NEAR(b.top, 200 * scale, 1.5);
    EXPECT_NEAR(b.right, (100 + m.horizontalAdvance("Text")) * scale, 2);
    // No alignment is set, so y is the top of the text and the bottom lies a full ascent and
    // descent below it.
    EXPECT_NEAR(b.bottom, (200 + m.ascent() + m.descent()) * scale, 2);
}

// Under a mapping with y upwards text stays upright: the transform in force
// for the text record does not mirror.
TEST_F(Enumeration, TextStaysUprightUnderMirroringMapping) {
    const TMetafile source = Load(Source({Rec(EMR_SETMAPMODE, {MM_LOMETRIC}), Rec(EMR_SETVIEWPORTORGEX, {0, 48}),
                                          Font(1, -50, u"Liberation Sans"), Rec(EMR_SELECTOBJECT, {1}),
                                          TextW(0, 0, -1, -1, 20, 100, u"Up")}));
    Seen seen;
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        const RECTL dest{0, 0, 96, 48};
        EnumEnhMetaFile(&canvas, source, Collect, &seen, &dest);
    }
    QTransform world;
    bool found = false;
    for (const std::string& rec : RecordsOf(out)) {
        if (Get32(rec, 0) == EMR_SETWORLDTRANSFORM)
            world = ToQ(rec, 8);
        if (Get32(rec, 0) == EMR_EXTTEXTOUTW) {
            found = true;
            // A positive determinant rules out mirroring, but a half turn has one as well; the
            // check on m22 excludes that.
            EXPECT_GT(world.determinant(), 0);
            EXPECT_GT(world.m22(), 0);
            // The reference point still lands where the mapping puts it.
            const QPointF ref = world.map(QPointF(GetI32(rec, 36), GetI32(rec, 40)));
            // 254 units are 96 pixels, so x = 20 gives 7.56; y = 100 is 37.8 pixels up from the
            // viewport origin at 48, which gives 10.2.
            EXPECT_NEAR(ref.x(), 20 * 96 / 254.0, 0.01);
            EXPECT_NEAR(ref.y(), 48 - 100 * 96 / 254.0, 0.01);
        }
    }
    EXPECT_TRUE(found);
    // The text is the fifth record after the header. Its 50 units of height are about 19 pixels,
    // so the bottom must be clearly below the top and not above it.
    const RECTL b = seen.bounds[5];
    EXPECT_NEAR(b.top, 48 - 100 * 96 / 254.0, 1.5);
    EXPECT_GT(b.bottom, b.top + 10);
}

// Another program draws the re-recorded picture as expected: emf2svg's SVG,
// rasterised, is dark inside the placed rectangle and light around it.
TEST_F(Enumeration, OutsideReaderDrawsTheRerecordedPicture) {
    const TMetafile source = Load(Source({Rec(EMR_SETMAPMODE, {MM_ANISOTROPIC}), Rec(EMR_SETWINDOWEXTEX, {1000, 500}),
                                          Rec(EMR_SETVIEWPORTEXTEX, {96, 48}),
                                          // A white background over the whole frame, so that
                                          // readers that size the picture by its bounds agree.
                                          Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | NULL_PEN}),
                                          Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | WHITE_BRUSH}),
                                          Rec(EMR_RECTANGLE, {0, 0, 1000, 500}),
                                          Rec(EMR_SELECTOBJECT, {ENHMETA_STOCK_OBJECT | BLACK_BRUSH}),
                                          Rec(EMR_RECTANGLE, {250, 125, 750, 375})}));
    const TMetafile out = Rerecord(source, RECTL{0, 0, 192, 96}, 192, 96);
    // The converter takes a pointer to writable bytes, so it gets a copy and the recording stays
    // as it was.
    std::string copy = out.Bytes();
    char* svg = nullptr;
    size_t len = 0;
    generatorOptions opt{};
    opt.nameSpace = const_cast<char*>("");
    opt.svgDelimiter = true;
    opt.imgWidth = 192;
    opt.imgHeight = 96;
    ASSERT_EQ(emf2svg(copy.data(), copy.size(), &svg, &len, &opt), 1);
    const QByteArray data(svg, qsizetype(len));
    // The converter leaves the buffer to the caller. QByteArray has made its own copy by now, so
    // it can be released before rendering.
    free(svg);
    QSvgRenderer renderer(data);
    ASSERT_TRUE(renderer.isValid());
    QImage image(192, 96, QImage::Format_ARGB32);
    // A new QImage has undefined contents; white makes whatever the SVG leaves unpainted read as
    // light.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, 192, 96));
    painter.end();
    // The rectangle: (48, 24)-(144, 72).
    EXPECT_LT(qGray(image.pixel(96, 48)), 64);
    EXPECT_LT(qGray(image.pixel(52, 28)), 64);
    EXPECT_LT(qGray(image.pixel(140, 68)), 64);
    EXPECT_GT(qGray(image.pixel(40, 48)), 192);
    EXPECT_GT(qGray(image.pixel(150, 48)), 192);
    EXPECT_GT(qGray(image.pixel(96, 18)), 192);
    EXPECT_GT(qGray(image.pixel(96, 78)), 192);
}

// Every corpus picture re-records at screen size into a valid metafile that
// an outside reader accepts, with every text rectangle in output pixels.
TEST_F(Enumeration, CorpusPicturesRerecordAtScreenSize) {
    WB_NEED_CORPUS();
    int files = 0;
    for (const std::string folder : {"emf/", "wmf/"}) {
        const std::filesystem::path dir = testutil::CorpusDir() + folder;
        if (!std::filesystem::is_directory(dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            TMetafile source;
            try {
                source.LoadFromFile(path);
            } catch (const EInvalidGraphic&) {
                // Files the loader refuses are passed over before the count goes up, so the final
                // check needs at least one picture that was really re-recorded.
                continue;
            }
            ++files;
            Seen seen;
            TMetafile out;
            {
                TMetafileCanvas canvas(out);
                const RECTL dest{0, 0, 1920, 1080};
                EXPECT_TRUE(EnumEnhMetaFile(&canvas, source, Collect, &seen, &dest));
            }
            EXPECT_EQ(out.Width(), 1920);
            EXPECT_EQ(out.Height(), 1080);
            EXPECT_EQ(out.Header().nBytes, out.Bytes().size());
            for (size_t i = 0; i < seen.types.size(); ++i) {
                const uint32_t t = seen.types[i];
                if ((t == EMR_EXTTEXTOUTW || t == EMR_EXTTEXTOUTA) && !RectEmpty(seen.bounds[i])) {
                    // Text lies near the picture (some overhangs its frame a little).
                    EXPECT_GT(seen.bounds[i].right, -1920);
                    EXPECT_LT(seen.bounds[i].left, 2 * 1920);
                }
            }
            std::string copy = out.Bytes();
            char* svg = nullptr;
            size_t len = 0;
            generatorOptions opt{};
            opt.nameSpace = const_cast<char*>("");
            opt.svgDelimiter = true;
            // Expected rather than asserted, so that one bad file does not stop the run and the
            // buffer is still released; svg starts as null, which free accepts.
            EXPECT_EQ(emf2svg(copy.data(), copy.size(), &svg, &len, &opt), 1);
            free(svg);
        }
    }
    EXPECT_GT(files, 0);
}

// Re-recorded pictures look like their sources when drawn: pictures whose
// frames lie above the origin or far from it, with their own mapping modes
// and world transforms, are neither lost nor shifted.
TEST_F(Enumeration, RerecordedPicturesDrawLikeTheirSources) {
    WB_NEED_CORPUS();
    auto draw = [](const TMetafile& mf) {
        QImage image(192, 108, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        PlayEnhMetaFile(painter, mf, QRectF(0, 0, 192, 108));
        painter.end();
        // Shrinking by four in each direction averages small blocks, so a line that moves by a
        // pixel through rounding changes little, while lost or shifted shapes still show.
        return image.scaled(48, 27, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    for (const char* name : {"wmfpreview__owl.emf", "wmfpreview__bird.emf", "e2s__test-153.emf",
                             "e2s__test-179.emf", "e2s__test-069.emf", "uemf__test_mm_himetric_ref.emf"}) {
        SCOPED_TRACE(name);
        const std::string path = testutil::CorpusDir() + "emf/" + name;
        if (!std::filesystem::exists(path))
            continue;
        TMetafile source;
        source.LoadFromFile(path);
        // 1920 x 1080 has the same shape as the 192 x 108 image, so both pictures are stretched
        // alike even where the source's frame has other proportions.
        const QImage want = draw(source), got = draw(Rerecord(source, RECTL{0, 0, 1920, 1080}));
        double diff = 0, inkWant = 0, inkGot = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                const int a = qGray(want.pixel(x, y)), b = qGray(got.pixel(x, y));
                diff += std::abs(a - b);
                // Ink is the distance from white, 0 for a blank pixel and 255 for a black one.
                inkWant += 255 - a;
                inkGot += 255 - b;
            }
        }
        const double pixels = want.width() * want.height();
        // Without this, two blank images would pass as equal.
        EXPECT_GT(inkWant / pixels, 4.0);  // the source draws something
        EXPECT_GT(inkGot, 0.9 * inkWant);
        // The mean difference per pixel, out of 255 gray levels. It catches shifted pictures,
        // which keep their ink and so pass the check above.
        EXPECT_LT(diff / pixels, 2.0);
    }
}

namespace {

// Reads the record's rectangle after playing it, from its bytes.
int PlayThenRead(HDC dc, HANDLETABLE* table, ENHMETARECORD* rec, int nObjects, void* data) {
    PlayEnhMetaFileRecord(dc, table, rec, unsigned(nObjects));
    Seen& seen = *static_cast<Seen*>(data);
    seen.types.push_back(rec->Type());
    RECTL b{0, 0, -1, -1};
    // Other record types hold different fields at offset 8, or end there, so only types known to
    // carry a rectangle are read.
    if (HasBounds(rec->Type()))
        std::memcpy(&b, rec->Bytes().data() + 8, sizeof b);
    seen.bounds.push_back(b);
    return 1;
}

// Breaks every text record: its string now lies past the record's end.
int BreakText(HDC dc, HANDLETABLE* table, ENHMETARECORD* rec, int nObjects, void* data) {
    if (rec->Type() == EMR_EXTTEXTOUTW) {
        const uint32_t huge = 100000;
        // Offset 44 is the character count, as TextW lays it out. 100000 UTF-16 characters would
        // need 200000 bytes, far beyond the record.
        std::memcpy(rec->Data() + 44, &huge, 4);
        *static_cast<int*>(data) += PlayEnhMetaFileRecord(dc, table, rec, unsigned(nObjects)) ? 0 : 1;
        // Goes on after the refusal, so the test can see that the next record still reaches the
        // output.
        return 1;
    }
    PlayEnhMetaFileRecord(dc, table, rec, unsigned(nObjects));
    return 1;
}

}  // namespace

// A record's rectangle is the same whenever the callback reads it, also for
// texts and lines that move the current position as they are played.
TEST_F(Enumeration, BoundsDoNotDependOnWhenTheyAreRead) {
    // TA_UPDATECP makes a text start at the current position and leave it at its end, so playing a
    // record changes the state its rectangle was worked out from. The point strings carry explicit
    // lengths because they contain zero bytes.
    const TMetafile source = Load(Source(
        {Rec(EMR_SETTEXTALIGN, {TA_UPDATECP}), Rec(EMR_MOVETOEX, {5, 5}), TextW(0, 0, -1, -1, 0, 0, u"One"),
         TextW(0, 0, -1, -1, 0, 0, u"Two"), Rec(EMR_POLYLINETO16, {0, 0, U(-1), U(-1), 1}, std::string("\x28\0\x14\0", 4)),
         Rec(EMR_POLYLINE16, {0, 0, U(-1), U(-1), 2}, std::string("\x02\0\x03\0\x10\0\x12\0", 8)),
         Rec(EMR_RECTANGLE, {1, 1, 20, 20})}));
    for (const bool canvas : {false, true}) {
        SCOPED_TRACE(canvas ? "into a canvas" : "no device");
        const RECTL dest{0, 0, 192, 96};
        Seen before, after;
        TMetafile out1, out2;
        // Declared after the metafiles they write to, so they are destroyed first and finish into
        // objects that still exist.
        TMetafileCanvas c1(out1), c2(out2);
        EXPECT_TRUE(EnumEnhMetaFile(canvas ? &c1 : nullptr, source, Collect, &before, &dest));
        EXPECT_TRUE(EnumEnhMetaFile(canvas ? &c2 : nullptr, source, PlayThenRead, &after, &dest));
        // Guards the loop below, which indexes both sets of results by the same count.
        ASSERT_EQ(before.types, after.types);
        for (size_t i = 0; i < before.types.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(before.bounds[i].left, after.bounds[i].left);
            EXPECT_EQ(before.bounds[i].top, after.bounds[i].top);
            EXPECT_EQ(before.bounds[i].right, after.bounds[i].right);
            EXPECT_EQ(before.bounds[i].bottom, after.bounds[i].bottom);
        }
        // The second text starts where the first one ended.
        EXPECT_GT(before.bounds[4].left, before.bounds[3].left);
        // The line record gives an empty rectangle and a single point, so a rectangle with any
        // extent must also take in the current position where the line starts.
        EXPECT_FALSE(RectEmpty(before.bounds[5]));
    }
}

// A record the callback broke is refused, and the recording stays readable.
TEST_F(Enumeration, BrokenRecordsFromTheCallbackAreRefused) {
    const TMetafile source = Load(Source({TextW(0, 0, -1, -1, 10, 10, u"Text"), Rec(EMR_RECTANGLE, {1, 1, 20, 20})}));
    int refused = 0;
    TMetafile out;
    {
        TMetafileCanvas canvas(out);
        const RECTL dest{0, 0, 96, 48};
        // A refused record does not fail the enumeration, since the callback itself returned 1.
        EXPECT_TRUE(EnumEnhMetaFile(&canvas, source, BreakText, &refused, &dest));
        canvas.Close();
    }
    EXPECT_EQ(refused, 1);
    std::multiset<uint32_t> types;
    for (const TEmfRecordView& v : out.Records())
        types.insert(v.type);
    // The refused text must leave nothing behind, not even part of a record, or the records after
    // it could not be read.
    EXPECT_EQ(types.count(EMR_EXTTEXTOUTW), 0u);
    EXPECT_EQ(types.count(EMR_RECTANGLE), 1u);
    // A malformed record written from outside is caught when the picture is closed.
    TMetafile bad;
    TMetafileCanvas canvas(bad);
    std::string text = TextW(0, 0, -1, -1, 10, 10, u"Text");
    Set32(text, 44, 100000);
    canvas.WriteRecord(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The write itself is expected to go through; the error comes at Close, and the target stays
    // empty instead of holding a damaged picture.
    EXPECT_THROW(canvas.Close(), EInvalidGraphic);
    EXPECT_TRUE(bad.Empty());
}
