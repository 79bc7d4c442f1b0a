// The metafile conversion's record loop allocates nothing per record: a
// picture twice as long costs only the few allocations of buffers that grow
// by doubling.
#include "callmarks/illustration/convparamsunit.h"
#include "callmarks/illustration/metafileconvunit.h"
#include "groundkit/xmlunit.h"
#include "platform/gdi/screen.h"
#include "tests/gdi/emftestutil.h"
#include "tests/illustration/metafilebuild.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// AddressSanitizer brings its own allocator, which a replaced operator new
// would mix with malloc: there the allocations go uncounted.
#if defined(__SANITIZE_ADDRESS__)
#define WB_COUNTING_NEW 0
#else
#define WB_COUNTING_NEW 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] void* Allocate(size_t size)
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

#if WB_COUNTING_NEW
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace mfbuild;

// times copies of a drawing's usual records: pen and brush, colours, a
// polyline, a rectangle, a filled path and a label.
std::string Drawing(int times)
{
    std::vector<std::string> records;
    for (int i = 0; i < times; ++i) {
        const int32_t x = (i * 37) % 1800, y = (i * 53) % 1000;
        records.push_back(Rec(38, {1, 0, 1, 0, uint32_t(0x203040 + i)}));  // CREATEPEN
        records.push_back(Rec(37, {1}));                                   // SELECTOBJECT
        records.push_back(Rec(39, {2, 0, uint32_t(0xC0D0E0 - i), 0}));      // CREATEBRUSHINDIRECT
        records.push_back(Rec(37, {2}));
        records.push_back(Rec(24, {uint32_t(i)}));  // SETTEXTCOLOR
        records.push_back(Polyline16({x, y, x + 100, y + 60}, {{int16_t(x), int16_t(y)}, {int16_t(x + 90), int16_t(y + 50)},
                                                                {int16_t(x + 20), int16_t(y + 60)}}));
        records.push_back(Rec(43, {U(x), U(y), U(x + 40), U(y + 30)}));  // RECTANGLE
        records.push_back(Rec(59, {}));                                  // BEGINPATH
        records.push_back(Rec(27, {U(x), U(y)}));                        // MOVETOEX
        records.push_back(Rec(54, {U(x + 50), U(y + 20)}));              // LINETO
        records.push_back(Rec(60, {}));                                  // ENDPATH
        records.push_back(Rec(62, {U(x), U(y), U(x + 50), U(y + 20)}));  // FILLPATH
        records.push_back(TextOut({x, y, x + 30, y + 16}, i % 2 ? u"17" : u"a label longer than a short string"));
    }
    return Emf(1920, 1080, records, 4);
}

// The same as a Windows metafile, as the CAD export writes one: pens,
// polylines, lines and labels, the control line last. Its records have no
// bounds of their own, so playing works them out from the points.
std::string WmfDrawing(int times)
{
    std::vector<emftest::WmfRec> records;
    for (int i = 0; i < times; ++i) {
        const uint16_t x = uint16_t((i * 37) % 1800), y = uint16_t((i * 53) % 1000);
        const std::string label = i % 2 ? "17" : "a label longer than a short string";
        std::vector<uint16_t> text{y, x, uint16_t(label.size()), 0};
        for (uint16_t w : emftest::Bytes16(label)) text.push_back(w);
        records.push_back({0x02FA, {0, 1, 0, uint16_t(i), 0}});  // CREATEPENINDIRECT
        records.push_back({0x012D, {0}});                        // SELECTOBJECT
        records.push_back({0x0325, {3, x, y, uint16_t(x + 90), uint16_t(y + 50), uint16_t(x + 20), uint16_t(y + 60)}});
        records.push_back({0x0214, {y, x}});                               // MOVETO
        records.push_back({0x0213, {uint16_t(y + 20), uint16_t(x + 50)}});  // LINETO
        records.push_back({0x0A32, text});                                 // EXTTEXTOUT
        records.push_back({0x01F0, {0}});                                  // DELETEOBJECT
    }
    records.push_back({0x0325, {2, 0, 1079, 1919, 0}});
    return emftest::Wmf(0, 0, 1920, 1080, 96, records);
}

// kind: "" for an enhanced metafile, "wmf" for a Windows metafile, "acad"
// for that as a drawing's export.
long ConversionAllocations(int times, bool candidates, const std::string& kind = "")
{
    testutil::TempFolder dir;
    const std::string source = dir.File(kind.empty() ? "drawing.emf" : "drawing.wmf");
    testutil::WriteFile(source, kind.empty() ? Drawing(times) : WmfDrawing(times));
    TConversionSettings settings;
    settings.SetUp(cpGray, 100, candidates, -1, "");
    TXMLElement element;
    element.Attributes().SetFAttr("directory", dir.Path().substr(0, dir.Path().size() - 1));
    element.Attributes().SetFAttr("src_file", source);
    element.Attributes().SetFAttr("pic_file", source);
    if (kind == "acad") {
        element.Attributes().SetFAttr("conversion", "acad");
        element.Attributes().SetFAttr("src_ctrl_width", "1000");
        element.Attributes().SetFAttr("src_ctrl_height", "1000");
    }
    allocations = 0;
    counting = true;
    ConvertMetaFile(&element, settings);
    counting = false;
    EXPECT_EQ(element.Count(), candidates ? times : 0);
    return allocations;
}

TEST(ConvertAllocations, NoneForEachRecord)
{
    if (!WB_COUNTING_NEW) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    ConversionAllocations(50, false);  // caches of fonts and the like filled once
    const int n = 2000;  // 13 records each
    const long once = ConversionAllocations(n, false), twice = ConversionAllocations(2 * n, false);
    EXPECT_LE(twice - once, 40) << once << " allocations for " << 13 * n << " records, " << twice << " for twice as many";
    // A candidate is an element of the tree with its attributes: a few
    // allocations each, and nothing more for the records around it.
    const long withNotes = ConversionAllocations(n, true), withTwice = ConversionAllocations(2 * n, true);
    EXPECT_LE(withTwice - withNotes, 40 + 4L * n) << withNotes << " and " << withTwice;
    platform::ResetScreen();
}

// Windows metafiles go the same way: converted on loading, their records
// played with bounds worked out from their points.
TEST(ConvertAllocations, NoneForEachRecordOfAWindowsMetafile)
{
    if (!WB_COUNTING_NEW) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    platform::SetScreen(platform::TScreenInfo{1920, 1080, 96});
    const int n = 2000;  // 7 records each
    for (const char* kind : {"wmf", "acad"}) {
        SCOPED_TRACE(kind);
        ConversionAllocations(50, false, kind);
        const long once = ConversionAllocations(n, false, kind), twice = ConversionAllocations(2 * n, false, kind);
        EXPECT_LE(twice - once, 40) << once << " allocations for " << 7 * n << " records, " << twice << " for twice as many";
    }
    platform::ResetScreen();
}

}  // namespace
