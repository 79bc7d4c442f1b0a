// Loading, checking, converting and saving metafiles.
#include "platform/gdi/metafile.h"

#include "platform/exceptions.h"
#include "platform/gdi/emfformat.h"
#include "platform/gdi/screen.h"
#include "tests/gdi/emftestutil.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>

using namespace platform;
using namespace emftest;

namespace {

// Pixel sizes and the device size of converted metafiles depend on the screen, so each test starts
// from a fixed 1920 x 1080 at 96 pixels per inch. The reset afterwards keeps a test that sets
// another screen from affecting the next one.
class MetafileTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreen(TScreenInfo{1920, 1080, 96}); }
    void TearDown() override { ResetScreen(); }
};

std::vector<std::string> CorpusFiles(const std::string& folder) {
    std::vector<std::string> files;
    const std::filesystem::path dir = testutil::CorpusDir() + folder;
    // A missing folder gives an empty list, not an error, so a test that loops over the result
    // checks nothing unless it also requires a number of files.
    if (!std::filesystem::is_directory(dir))
        return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    // Directory iteration has no defined order; sorting keeps the output and the order of checks
    // the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Counts the records of a placeable WMF by function, walking the file itself.
std::map<uint16_t, int> WmfFunctions(const std::string& wmf) {
    std::map<uint16_t, int> count;
    // Records start at byte 40, after the 22 bytes of the placeable header and the 18 of the
    // standard one.
    size_t pos = 22 + 18;
    // Six bytes are the smallest record: a 32-bit size and a 16-bit function number.
    while (pos + 6 <= wmf.size()) {
        const uint32_t words = Get32(wmf, pos);
        uint16_t fn = 0;
        std::memcpy(&fn, wmf.data() + pos + 4, 2);
        // Function 0 is the end record. A size below 3 words could not cover its own size and
        // function fields, and a size of 0 would keep the loop on the same spot forever.
        if (fn == 0 || words < 3)
            break;
        ++count[fn];
        // Sizes count 16-bit words, so a polyline of two points, 8 words long, moves the position
        // by 16 bytes.
        pos += size_t(words) * 2;
    }
    return count;
}

std::map<uint32_t, int> EmfTypes(const TMetafile& mf) {
    std::map<uint32_t, int> count;
    for (const TEmfRecordView& r : mf.Records())
        ++count[r.type];
    return count;
}

}  // namespace

TEST_F(MetafileTest, EveryCorpusMetafileLoadsOrFailsClearly) {
    int loaded = 0, files = 0;
    for (const std::string folder : {"emf/", "wmf/"}) {
        for (const std::string& path : CorpusFiles(folder)) {
            ++files;
            SCOPED_TRACE(path);
            TMetafile mf;
            try {
                mf.LoadFromFile(path);
            } catch (const EInvalidGraphic& e) {
                // A refusal is an accepted outcome here as long as it carries a message; an
                // exception of an unrelated type still fails the test.
                EXPECT_FALSE(std::string(e.what()).empty());
                std::cout << "  refused " << path << ": " << e.what() << "\n";
                continue;
            }
            ++loaded;
            // This must stop the test when it fails, because front() and back() below are
            // undefined on an empty list. Two is the least a metafile can hold: its header and its
            // end record.
            ASSERT_GE(mf.Records().size(), 2u);
            EXPECT_EQ(mf.Records().front().type, EMR_HEADER);
            EXPECT_EQ(mf.Records().back().type, EMR_EOF);
            EXPECT_GT(mf.Width(), 0);
            EXPECT_GT(mf.Height(), 0);
            EXPECT_EQ(mf.ConvertedFromWmf(), folder == "wmf/");
        }
    }
    std::cout << "  loaded " << loaded << " of " << files << "\n";
}

// Text and line records of real Windows metafiles arrive as their enhanced
// counterparts, one for one.
TEST_F(MetafileTest, CorpusWmfRecordsArriveAsEnhancedRecords) {
    WB_NEED_CORPUS();
    int withText = 0;
    for (const std::string& path : CorpusFiles("wmf/")) {
        SCOPED_TRACE(path);
        const std::string bytes = testutil::ReadFile(path);
        std::map<uint16_t, int> wmf = WmfFunctions(bytes);
        TMetafile mf;
        mf.LoadFromBytes(bytes);
        std::map<uint32_t, int> emf = EmfTypes(mf);
        // Indexing a map adds a zero for a missing key, so a record kind absent from both files
        // compares as 0 == 0. That is also why both maps are not const. Both plain and extended
        // text output (0x0521 and 0x0A32) become the one wide text record.
        EXPECT_EQ(emf[EMR_EXTTEXTOUTW], wmf[0x0521] + wmf[0x0A32]);
        EXPECT_EQ(emf[EMR_POLYLINE16], wmf[0x0325]);
        EXPECT_EQ(emf[EMR_POLYGON16], wmf[0x0324]);
        EXPECT_EQ(emf[EMR_POLYPOLYGON16], wmf[0x0538]);
        EXPECT_EQ(emf[EMR_EXTCREATEFONTINDIRECTW], wmf[0x02FB]);
        // Bitmaps (and raster operations without one) keep their number.
        EXPECT_EQ(emf[EMR_STRETCHDIBITS] + emf[EMR_BITBLT], wmf[0x0F43] + wmf[0x0B41] + wmf[0x0940] + wmf[0x061D]);
        EXPECT_EQ(emf[EMR_SETDIBITSTODEVICE], wmf[0x0D33]);
        // Adds 0 or 1, so this counts files that contain text, not text records.
        withText += emf[EMR_EXTTEXTOUTW] > 0;
        // The frame is the placeable box at its units per inch.
        int16_t box[4];
        uint16_t inch;
        std::memcpy(box, bytes.data() + 6, 8);
        std::memcpy(&inch, bytes.data() + 14, 2);
        // Frame units are hundredths of a millimetre, 2540 to the inch: a box 500 units wide at
        // 1000 per inch gives 1270. The tolerance of 1 allows for rounding, and abs() for a box
        // stored with its corners swapped.
        EXPECT_NEAR(mf.MMWidth(), std::abs(box[2] - box[0]) * 2540.0 / inch, 1.0);
        EXPECT_NEAR(mf.MMHeight(), std::abs(box[3] - box[1]) * 2540.0 / inch, 1.0);
    }
    // Guards against a corpus in which the text comparison above only ever matched zero with zero.
    EXPECT_GE(withText, 3);
}

// Builds one small placeable WMF and follows it through conversion: frame and pixel size, the
// setup records placed in front, the renumbering of object handles, and text decoded by the
// charset of the font selected at that moment.
TEST_F(MetafileTest, WmfConversionMapsHeaderObjectsAndText) {
    // Box (-100, -50)-(900, 450) at 1000 units per inch: 1 x 0.5 inch.
    const std::string cyr = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in Windows-1251
    // The words follow the 16-bit LOGFONT: height, width, escapement, orientation, weight, then
    // pairs of byte fields. The charset is the high byte of its word, hence the shift by 8. The
    // face name is built with an explicit length so that its zero bytes survive.
    auto font = [](uint8_t charset) {
        std::vector<uint16_t> p{uint16_t(-20), 0, 0, 0, 400, 0, uint16_t(charset << 8), 0, 0};
        for (uint16_t w : Bytes16(std::string("Arial\0\0\0", 8)))
            p.push_back(w);
        return WmfRec{0x02FB, p};
    };
    // This record stores its position after the string, and y before x.
    auto textout = [](const std::string& s, int16_t x, int16_t y) {
        std::vector<uint16_t> p{uint16_t(s.size())};
        for (uint16_t w : Bytes16(s))
            p.push_back(w);
        p.push_back(uint16_t(y));
        p.push_back(uint16_t(x));
        return WmfRec{0x0521, p};
    };
    const std::string wmf = Wmf(-100, -50, 900, 450, 1000,
                                {
                                    {0x02FA, {0, 1, 0, 0x00FF, 0}},  // pen -> slot 0
                                    {0x02FC, {0, 0x8000, 0, 0}},     // brush -> slot 1
                                    {0x01F0, {0}},                   // pen deleted: slot 0 free
                                    font(204),                       // -> slot 0 again
                                    {0x012D, {0}},
                                    textout(cyr, 10, 20),
                                    font(0),                         // -> slot 2
                                    {0x012D, {2}},
                                    textout("caf\xE9", 30, 40),
                                    {0x0325, {3, 0, 0, 100, 0, 100, 100}},
                                    {0x0626, {15, 0}},  // escape: skipped
                                });
    TMetafile mf;
    mf.LoadFromBytes(wmf);
    // The box is 1000 units wide at 1000 per inch, so one inch or 2540 hundredths of a millimetre,
    // which is 96 pixels on the fixture's screen. Its height of 500 units gives 1270 and 48.
    EXPECT_EQ(mf.MMWidth(), 2540);
    EXPECT_EQ(mf.MMHeight(), 1270);
    EXPECT_EQ(mf.Width(), 96);
    EXPECT_EQ(mf.Height(), 48);
    // A WMF has no device size of its own; the converted header takes that of the current screen,
    // set in SetUp.
    EXPECT_EQ(mf.Header().szlDevice.cx, 1920);
    EXPECT_EQ(mf.Header().szlDevice.cy, 1080);

    std::vector<uint32_t> types;
    std::vector<std::string> recs;
    for (const TEmfRecordView& r : mf.Records()) {
        types.push_back(r.type);
        // Each record is copied whole, type and size included, so the offsets used below count
        // from the record's start and its first field is at 8.
        recs.emplace_back(reinterpret_cast<const char*>(r.data), r.size);
    }
    // The five records after the header set up the mapping and have no counterpart in the input.
    // The escape leaves nothing behind, so the polyline is followed directly by the end record.
    const std::vector<uint32_t> expected{EMR_HEADER, EMR_SETMAPMODE, EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX,
                                         EMR_SETVIEWPORTORGEX, EMR_SETVIEWPORTEXTEX, EMR_CREATEPEN,
                                         EMR_CREATEBRUSHINDIRECT, EMR_DELETEOBJECT, EMR_EXTCREATEFONTINDIRECTW,
                                         EMR_SELECTOBJECT, EMR_EXTTEXTOUTW, EMR_EXTCREATEFONTINDIRECTW,
                                         EMR_SELECTOBJECT, EMR_EXTTEXTOUTW, EMR_POLYLINE16, EMR_EOF};
    ASSERT_EQ(types, expected);
    // An anisotropic mapping lets the window, 1000 x 500 units from (-100, -50), stretch onto a
    // viewport of 96 x 48 pixels with separate scales for x and y.
    EXPECT_EQ(Get32(recs[1], 8), uint32_t(MM_ANISOTROPIC));
    EXPECT_EQ(GetI32(recs[2], 8), -100);
    EXPECT_EQ(GetI32(recs[2], 12), -50);
    EXPECT_EQ(GetI32(recs[3], 8), 1000);
    EXPECT_EQ(GetI32(recs[3], 12), 500);
    EXPECT_EQ(GetI32(recs[5], 8), 96);
    EXPECT_EQ(GetI32(recs[5], 12), 48);
    // Lowest free slot, EMF handle = slot + 1.
    EXPECT_EQ(Get32(recs[6], 8), 1u);
    EXPECT_EQ(Get32(recs[7], 8), 2u);
    EXPECT_EQ(Get32(recs[8], 8), 1u);
    // The font reuses handle 1, which the deletion just before it released; the brush still holds
    // 2, so the second font gets 3.
    EXPECT_EQ(Get32(recs[9], 8), 1u);
    EXPECT_EQ(Get32(recs[12], 8), 3u);
    EXPECT_EQ(Get32(recs[13], 8), 3u);
    // Handle 0 is reserved for the metafile itself, so three objects alive at once need a table of
    // at least four.
    EXPECT_GE(mf.Header().nHandles, 4);

    auto text = [](const std::string& rec) {
        // The count, in UTF-16 units, is at 44 and the string's offset from the record's start at
        // 48.
        const uint32_t n = Get32(rec, 44), off = Get32(rec, 48);
        std::u16string s;
        for (uint32_t i = 0; i < n; ++i) {
            char16_t c;
            std::memcpy(&c, rec.data() + off + 2 * i, 2);
            s.push_back(c);
        }
        return s;
    };
    EXPECT_EQ(text(recs[11]), u"Привет");
    EXPECT_EQ(GetI32(recs[11], 36), 10);
    EXPECT_EQ(GetI32(recs[11], 40), 20);
    // The single byte E9 turns into é because charset 0 is selected by now; under the earlier
    // charset 204 it would have been read as Windows-1251.
    EXPECT_EQ(text(recs[14]), u"café");
    // The point count comes after the type, the size and the 16 bytes of bounds.
    EXPECT_EQ(Get32(recs[15], 24), 3u);
}

// META_EXTTEXTOUT: y, x, count, options, [rectangle], string (padded to a
// word), [spacing: one advance per character, or with ETO_PDY an advance and
// a vertical move].
WmfRec ExtTextOut(int16_t x, int16_t y, uint16_t options, std::vector<int16_t> rect, const std::string& text,
                  std::vector<int16_t> spacing, int count = INT_MIN) {
    // Left at INT_MIN, the count is the true length of the text. Another value is written as it
    // is, even when it contradicts the text, which lets the fault tests claim 50 characters for
    // "AB" or a count of -2.
    std::vector<uint16_t> p{uint16_t(y), uint16_t(x), uint16_t(count == INT_MIN ? int(text.size()) : count), options};
    for (int16_t v : rect)
        p.push_back(uint16_t(v));
    for (uint16_t w : Bytes16(text))
        p.push_back(w);
    for (int16_t v : spacing)
        p.push_back(uint16_t(v));
    return WmfRec{0x0A32, p};
}

TEST_F(MetafileTest, WmfTextKeepsItsOptionalFields) {
    struct Case {
        const char* name;
        WmfRec record;
        uint32_t options;  // as the enhanced record carries them
        RECTL rect;
        std::u16string text;
        std::vector<int32_t> spacing;
    };
    // A record that carries no rectangle is expected with (0, 0, -1, -1), an inverted and so empty
    // one.
    const RECTL none{0, 0, -1, -1}, box{1, 2, 30, 40};
    const std::vector<int16_t> b{1, 2, 30, 40};
    // Spacing survives only if there is enough of it. With ETO_PDY, "ABC" needs 6 values. "AB"
    // with 2 values has too few for pairs but enough for plain advances, so they are kept and the
    // flag is dropped. "ABC" with a single value has too few either way and loses its spacing.
    const std::vector<Case> cases{
        {"plain", ExtTextOut(5, 6, 0, {}, "AB", {}), 0, none, u"AB", {}},
        {"clipped, odd length, advances", ExtTextOut(5, 6, ETO_CLIPPED, b, "ABC", {10, 11, 12}), ETO_CLIPPED, box,
         u"ABC", {10, 11, 12}},
        {"opaque, no spacing", ExtTextOut(5, 6, ETO_OPAQUE, b, "AB", {}), ETO_OPAQUE, box, u"AB", {}},
        {"ETO_PDY pairs", ExtTextOut(5, 6, ETO_PDY, {}, "ABC", {10, 1, 11, -2, 12, 3}), ETO_PDY, none, u"ABC",
         {10, 1, 11, -2, 12, 3}},
        {"ETO_PDY, clipped, one character", ExtTextOut(5, 6, ETO_PDY | ETO_CLIPPED, b, "A", {7, -3}),
         ETO_PDY | ETO_CLIPPED, box, u"A", {7, -3}},
        {"ETO_PDY with advances only", ExtTextOut(5, 6, ETO_PDY, {}, "AB", {10, 11}), 0, none, u"AB", {10, 11}},
        {"spacing cut short", ExtTextOut(5, 6, 0, {}, "ABC", {10}), 0, none, u"ABC", {}},
        {"empty string", ExtTextOut(5, 6, ETO_OPAQUE, b, "", {}), ETO_OPAQUE, box, u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile mf;
        mf.LoadFromBytes(Wmf(0, 0, 100, 100, 96, {c.record}));
        // Points into the list held by mf, so it may be used only while mf is alive and unchanged.
        // Each case draws one text, so the last match is the only one.
        const TEmfRecordView* text = nullptr;
        for (const TEmfRecordView& r : mf.Records())
            if (r.type == EMR_EXTTEXTOUTW)
                text = &r;
        ASSERT_TRUE(text);
        const std::string rec(reinterpret_cast<const char*>(text->data), text->size);
        EXPECT_EQ(GetI32(rec, 36), 5);
        EXPECT_EQ(GetI32(rec, 40), 6);
        EXPECT_EQ(Get32(rec, 52), c.options);
        EXPECT_EQ(GetI32(rec, 56), c.rect.left);
        EXPECT_EQ(GetI32(rec, 60), c.rect.top);
        EXPECT_EQ(GetI32(rec, 64), c.rect.right);
        EXPECT_EQ(GetI32(rec, 68), c.rect.bottom);
        const uint32_t n = Get32(rec, 44), offString = Get32(rec, 48), offDx = Get32(rec, 72);
        std::u16string s(n, u'\0');
        std::memcpy(s.data(), rec.data() + offString, 2 * size_t(n));
        EXPECT_EQ(s, c.text);
        std::vector<int32_t> spacing;
        // An offset of 0 means the record has no spacing. Otherwise there is one 32-bit value per
        // character, or two with ETO_PDY: 6 for "ABC". The options used are the expected ones,
        // already compared with the record above.
        if (offDx != 0)
            for (size_t i = 0; i < n * ((c.options & ETO_PDY) ? 2u : 1u); ++i)
                spacing.push_back(GetI32(rec, offDx + 4 * i));
        EXPECT_EQ(spacing, c.spacing);
    }
}

// Faults of a Windows metafile name its own record (numbered from 1 after
// the header) and function, not those of the enhanced records made of it.
TEST_F(MetafileTest, WmfFaultsNameTheRecordOfTheFile) {
    const WmfRec line{0x0325, {2, 0, 0, 10, 10}};
    // Each polyline takes 16 bytes and the end record 6. Cutting 6 bytes therefore leaves two
    // whole records with no end, and cutting 10 also takes the last 4 bytes of record 2.
    const std::string good = Wmf(0, 0, 100, 100, 96, {line, line});
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // In the last case no pen is ever deleted, so pen number n needs handle n. Handle 65535 would
    // need a table of 65536 entries, one more than the header's 16-bit handle count can express,
    // so the fault falls on record 65535.
    const std::vector<Case> cases{
        {"text count beyond the record", Wmf(0, 0, 100, 100, 96, {line, ExtTextOut(0, 0, 0, {}, "AB", {}, 50)}),
         "Invalid Windows metafile: record 2 (function 0x0A32): data runs past the record"},
        {"rectangle promised, not written", Wmf(0, 0, 100, 100, 96, {line, line, {0x0A32, {0, 0, 0, ETO_CLIPPED}}}),
         "Invalid Windows metafile: record 3 (function 0x0A32): record too short"},
        {"negative count", Wmf(0, 0, 100, 100, 96, {ExtTextOut(0, 0, 0, {}, "", {}, -2)}),
         "Invalid Windows metafile: record 1 (function 0x0A32): negative character count"},
        {"cut at a record boundary", good.substr(0, good.size() - 6),
         "Invalid Windows metafile: no end record after record 2 (truncated)"},
        {"cut inside a record", good.substr(0, good.size() - 10),
         "Invalid Windows metafile: record 2 (function 0x0325): bad record size"},
        {"more objects than handles",
         Wmf(0, 0, 100, 100, 96, std::vector<WmfRec>(65535, WmfRec{0x02FA, {0, 1, 0, 0, 0}})),
         "Invalid Windows metafile: record 65535 (function 0x02FA): more objects than a metafile's handle table holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TMetafile().LoadFromBytes(c.bytes);
            // Reached only when no exception was thrown; without it a faulty file that loads would
            // pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The uncut file loads, which shows that the cuts alone cause the two truncation faults.
    EXPECT_NO_THROW(TMetafile().LoadFromBytes(good));
}

// An enhanced metafile's text record holds what its options and counts say.
TEST_F(MetafileTest, EmfTextFieldsAreCheckedAgainstTheRecord) {
    // Overwrites the options field at 52 of a finished record and leaves its counts and offsets
    // alone, so flag and data can be made to disagree.
    auto withOptions = [](std::string rec, uint32_t options) {
        Set32(rec, 52, options);
        return rec;
    };
    // The length of 4 takes in the literal's closing zero as the padding byte. The string starts
    // at 76, so the advances start at 80, the offset given in the record's last fixed field.
    std::string oddTail("abc", 4);  // three characters padded to four bytes, then the advances
    for (uint32_t dx : {7u, 8u, 9u})
        Put32(oddTail, dx);
    const std::string oddA = Rec(EMR_EXTTEXTOUTA, {0, 0, 10, 10, 1, 0, 0, 0, 0, 3, 76, ETO_CLIPPED, 0, 0, 5, 5, 80}, oddTail);
    struct Case {
        const char* name;
        std::string record;
        const char* fault;  // empty: loads
    };
    // Unlike the WMF conversion, which drops ETO_PDY when the pairs are incomplete, an enhanced
    // record is refused: "ab" needs 4 values, or 16 bytes, and only 8 follow. Small text has its
    // rectangle only when ETO_NO_RECT is absent, so the string starts 16 bytes earlier with that
    // flag.
    const std::vector<Case> cases{
        {"ETO_PDY with pairs", withOptions(TextW(0, 0, 10, 10, 0, 0, u"ab", {5, 1, 6, 2}), ETO_PDY), ""},
        {"ETO_PDY, clipped and opaque", withOptions(TextW(0, 0, 10, 10, 0, 0, u"a", {5, 1}), ETO_PDY | ETO_CLIPPED | ETO_OPAQUE), ""},
        {"8-bit text of odd length with advances", oddA, ""},
        {"ETO_PDY with advances only", withOptions(TextW(0, 0, 10, 10, 0, 0, u"ab", {5, 6}), ETO_PDY),
         "Invalid metafile: record 1 (type 84): character spacing outside the record"},
        {"small text with its clipping rectangle",
         Rec(EMR_SMALLTEXTOUT, {5, 6, 2, ETO_CLIPPED, 1, F(1), F(1), 0, 0, 10, 10}, std::string("a\0b\0", 4)), ""},
        {"small 8-bit text of odd length, no rectangle",
         Rec(EMR_SMALLTEXTOUT, {5, 6, 3, ETO_NO_RECT | 0x200, 1, F(1), F(1)}, "abc"), ""},
        {"small text counting past the record",
         Rec(EMR_SMALLTEXTOUT, {5, 6, 9, ETO_NO_RECT, 1, F(1), F(1)}, std::string("a\0b\0", 4)),
         "Invalid metafile: record 1 (type 108): text string outside the record"},
        {"count beyond the string", [] {
             // The two characters fill four bytes; a count of three asks for six.
             std::string r = TextW(0, 0, 10, 10, 0, 0, u"ab", {});
             Set32(r, 44, 3);
             return r;
         }(), "Invalid metafile: record 1 (type 84): text string outside the record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TMetafile().LoadFromBytes(Emf(0, 0, 2540, 1270, {c.record}));
            // Getting here means the record loaded, which only the cases with an empty fault may
            // do.
            EXPECT_STREQ(c.fault, "");
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), c.fault);
        }
    }
}

// Every fault gives EInvalidGraphic, and a picture that held something keeps it.
TEST_F(MetafileTest, MalformedInputIsRefusedAndLosesNothing) {
    const std::string rect = Rec(EMR_RECTANGLE, {0, 0, 10, 10});
    const std::string good = Emf(0, 0, 2540, 1270, {rect});
    auto withRecord = [](const std::string& r) { return Emf(0, 0, 2540, 1270, {r}); };
    std::string sizeNot4 = good;
    // The header takes 108 bytes, so 108 + 4 is the size field of the rectangle record. The three
    // values tried are unaligned (22), smaller than the type and size fields together (4) and past
    // the end of the file (4000).
    Set32(sizeNot4, 108 + 4, 22);
    std::string sizeTiny = good;
    Set32(sizeTiny, 108 + 4, 4);
    std::string pastEnd = good;
    Set32(pastEnd, 108 + 4, 4000);
    std::string badSignature = good;
    Set32(badSignature, 40, 0x12345678);
    std::string longerThanFile = good;
    Set32(longerThanFile, 48, uint32_t(good.size() + 100));
    std::string noEof = good.substr(0, good.size() - 20);
    // The header's byte count is lowered to match the shortened file, so the case tests the
    // missing end record and not a wrong length.
    Set32(noEof, 48, uint32_t(noEof.size()));
    std::string text = TextW(0, 0, 10, 10, 0, 0, u"abc", {5, 5, 5});
    std::string textOffString = text;
    Set32(textOffString, 48, 4000);
    std::string textCount = text;
    // Doubled to bytes this count is 0x80000000, too large for a signed 32-bit integer, so a
    // bounds check done in that type would overflow.
    Set32(textCount, 44, 0x40000000);
    std::string textDx = text;
    // The offset itself lies inside the record, but only 4 bytes follow it and three advances need
    // 12.
    Set32(textDx, 72, uint32_t(text.size() - 4));
    const std::string polyCount = Rec(EMR_POLYLINE16, {0, 0, 0, 0, 1000, 0, 0});
    // One polygon claims five points where the record holds two in all.
    const std::string polyPolyCounts = Rec(EMR_POLYPOLYGON16, {0, 0, 0, 0, 1, 2, 5, 0, 0});
    // The fixed part ends at 80, the bitmap header takes 40 bytes, and of the 4000 bytes of bits
    // promised from 120 on only 4 exist.
    const std::string bitmap = Rec(EMR_STRETCHDIBITS, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 40, 120, 4000, 0, 0, 1, 1},
                                   std::string(44, '\0'));
    const std::string handle = Rec(EMR_CREATEPEN, {200, 0, 1, 0, 0});
    // Five rectangles of 16 bytes each are announced, but the record ends with the region header,
    // before the first of them.
    const std::string region = Rec(EMR_EXTSELECTCLIPRGN, {48, RGN_AND, 32, 1, 5, 80, 0, 0, 1, 1});

    const std::string wmfGood = Wmf(0, 0, 100, 100, 100, {{0x0325, {2, 0, 0, 10, 10}}});
    std::string wmfTruncated = wmfGood.substr(0, wmfGood.size() - 10);
    std::string wmfTextCount = Wmf(0, 0, 100, 100, 100, {{0x0521, {200, 0x4141, 0, 0}}});
    std::string wmfPolyCount = Wmf(0, 0, 100, 100, 100, {{0x0325, {90, 0, 0}}});
    std::string wmfEmptyBox = Wmf(0, 0, 0, 100, 100, {});
    // The width would be 4294967295, which no signed 32-bit integer holds; the next frame has the
    // same fault with a negative height.
    const std::string wideFrame = Emf(INT32_MIN, 0, INT32_MAX, 1270, {rect});
    const std::string tallFrame = Emf(0, INT32_MAX, 2540, INT32_MIN, {rect});
    std::string wmfRecordSize = wmfGood;
    // Byte 40 is the size field of the first record after both headers.
    Set32(wmfRecordSize, 40, 2);

    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"not a metafile", "GIF89a............................................................"},
        {"header only, truncated", good.substr(0, 60)},
        {"truncated file", good.substr(0, good.size() - 8)},
        {"record size not a multiple of 4", sizeNot4},
        {"record size below 8", sizeTiny},
        {"record past the end", pastEnd},
        {"bad signature", badSignature},
        {"header promises more bytes", longerThanFile},
        {"no EOF record", noEof},
        {"text offString outside", withRecord(textOffString)},
        {"text count outside", withRecord(textCount)},
        {"text dx outside", withRecord(textDx)},
        {"poly count exceeds record", withRecord(polyCount)},
        {"polygon counts exceed points", withRecord(polyPolyCounts)},
        {"bitmap bits outside", withRecord(bitmap)},
        {"handle outside the table", withRecord(handle)},
        {"region rectangles outside", withRecord(region)},
        {"unknown record type", withRecord(Rec(200, {}))},
        {"frame wider than 32 bits", wideFrame},
        {"frame taller than 32 bits, upside down", tallFrame},
        {"WMF truncated", wmfTruncated},
        {"WMF text count beyond record", wmfTextCount},
        {"WMF point count beyond record", wmfPolyCount},
        {"WMF empty box", wmfEmptyBox},
        {"WMF record size below 3 words", wmfRecordSize},
    };
    // One object goes through every case, so damage done by any failed load would also show in the
    // cases after it.
    TMetafile mf;
    mf.LoadFromBytes(good);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(mf.LoadFromBytes(bytes), EInvalidGraphic);
        EXPECT_EQ(mf.Bytes(), good);
        // The header, the rectangle and the end record.
        EXPECT_EQ(mf.Records().size(), 3u);
    }
    // The unaltered inputs load, so the refusals above come from the alterations.
    EXPECT_NO_THROW(TMetafile().LoadFromBytes(wmfGood));
    EXPECT_NO_THROW(TMetafile().LoadFromBytes(withRecord(text)));
}

TEST_F(MetafileTest, FramesToThe32BitLimitAreMeasured) {
    struct Case {
        int32_t left, top, right, bottom;
        int mmWidth, mmHeight;
    };
    // The second frame reaches the limit both ways: -1 - INT32_MIN and (INT32_MAX - 1) - (-1) are
    // each 2147483647. In the third, right lies left of left, and the width stays negative instead
    // of being made positive.
    const Case cases[] = {
        {0, 0, INT32_MAX, 2540, INT32_MAX, 2540},
        {INT32_MIN, -1, -1, INT32_MAX - 1, INT32_MAX, INT32_MAX},
        {INT32_MAX, 0, 0, 2540, -INT32_MAX, 2540},
    };
    for (const Case& c : cases) {
        TMetafile mf;
        mf.LoadFromBytes(Emf(c.left, c.top, c.right, c.bottom, {}));
        EXPECT_EQ(mf.MMWidth(), c.mmWidth);
        EXPECT_EQ(mf.MMHeight(), c.mmHeight);
        // MulDiv forms the product in 64 bits; INT32_MAX * 96 would not fit in 32.
        EXPECT_EQ(mf.Width(), MulDiv(c.mmWidth, 96, 2540));
    }
    try {
        TMetafile().LoadFromBytes(Emf(INT32_MIN, 0, INT32_MAX, 1270, {}));
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid metafile: frame (-2147483648, 0)-(2147483647, 1270) too large");
    }
}

TEST_F(MetafileTest, SizeFollowsFrameAndScreen) {
    TMetafile mf;
    mf.LoadFromBytes(Emf(0, 0, 5080, 2540, {}));
    EXPECT_EQ(mf.Width(), 192);
    EXPECT_EQ(mf.Height(), 96);
    // The metafile is not loaded again: its pixel size is worked out from the current screen on
    // each call. The frame is two inches wide, so 192 pixels at 96 per inch become 240 at 120.
    SetScreen(TScreenInfo{1280, 1024, 120});
    EXPECT_EQ(mf.Width(), 240);
    EXPECT_EQ(mf.Height(), 120);
    EXPECT_EQ(ScreenDeviceSize().cx, 1280);
    EXPECT_EQ(ScreenMillimetersSize().cx, 271);  // 1280 / 120 * 25.4
    EXPECT_THROW(SetScreen(TScreenInfo{0, 10, 96}), Exception);
    ResetScreen();
    // No display here: the default screen.
    EXPECT_EQ(ScreenWidth(), 1920);
    EXPECT_EQ(ScreenHeight(), 1080);
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
}

TEST_F(MetafileTest, SaveWritesTheBytesAndFailsCleanly) {
    testutil::TempFolder dir;
    TMetafile mf;
    const std::string bytes = Emf(0, 0, 2540, 1270, {Rec(EMR_RECTANGLE, {0, 0, 10, 10})});
    mf.LoadFromBytes(bytes);
    mf.SaveToFile(dir.File("a.emf"));
    EXPECT_EQ(testutil::ReadFile(dir.File("a.emf")), bytes);
    TMetafile back;
    back.LoadFromFile(dir.File("a.emf"));
    EXPECT_EQ(back.Bytes(), bytes);
    // A converted WMF saves as the enhanced metafile it became.
    TMetafile wmf;
    wmf.LoadFromBytes(Wmf(0, 0, 100, 100, 100, {{0x0325, {2, 0, 0, 10, 10}}}));
    wmf.SaveToFile(dir.File("b.emf"));
    back.LoadFromFile(dir.File("b.emf"));
    // The flag tells how this object was loaded. What was saved is an enhanced metafile, so
    // reading it back involves no conversion.
    EXPECT_FALSE(back.ConvertedFromWmf());
    EXPECT_EQ(back.Bytes(), wmf.Bytes());

    EXPECT_THROW(mf.SaveToFile(dir.File("missing/a.emf")), EStreamError);
    // An empty metafile is refused before a file is created, as the next check confirms.
    EXPECT_THROW(TMetafile().SaveToFile(dir.File("c.emf")), EInvalidGraphic);
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.emf")));
    EXPECT_THROW(back.LoadFromFile(dir.File("none.emf")), EStreamError);
    // Only a.emf and b.emf may exist; a failed save must leave no partial file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Windows metafiles without a placeable header take their size from the
// window they set, else from what they draw (one unit a screen pixel).
TEST_F(MetafileTest, WmfWithoutPlaceableHeaderIsSizedByItsWindowOrDrawing) {
    const WmfRec polyline{0x0325, {3, 10, 20, 110, 20, 110, 70}};  // (10,20)-(110,70)
    const WmfRec rectangle{0x041B, {90, 60, 30, 5}};                 // bottom, right, top, left
    struct Case {
        const char* name;
        std::vector<WmfRec> records;
        int width, height;
        int32_t windowLeft, windowTop;
    };
    // The window records store y before x, so the first case has its origin at (100, 50) and an
    // extent of 400 x 200, which wins over the smaller polyline. In the second, the polyline and
    // the rectangle (5, 30)-(60, 90) together cover (5, 20)-(110, 90), or 105 x 70.
    const std::vector<Case> cases{
        {"window set by the file", {{0x020B, {50, 100}}, {0x020C, {200, 400}}, polyline}, 400, 200, 100, 50},
        {"extent of the drawing", {polyline, rectangle}, 105, 70, 5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the first 22 bytes removes the placeable header, so the box and units passed to
        // Wmf have no effect here.
        const std::string plain = Wmf(0, 0, 1, 1, 96, c.records).substr(22);
        ASSERT_TRUE(LooksLikePlainWmf(ByteSpan(reinterpret_cast<const uint8_t*>(plain.data()), plain.size())));
        TMetafile mf;
        mf.LoadFromBytes(plain);
        EXPECT_TRUE(mf.ConvertedFromWmf());
        EXPECT_EQ(mf.Width(), c.width);
        EXPECT_EQ(mf.Height(), c.height);
        const std::map<uint32_t, int> types = EmfTypes(mf);
        EXPECT_EQ(types.at(EMR_POLYLINE16), 1);
        // The picture's window is the box, so the drawing fills the frame.
        const std::string org(reinterpret_cast<const char*>(mf.Records()[2].data), mf.Records()[2].size);
        // Record 2 is the window origin, after the header and the map mode.
        EXPECT_EQ(Get32(org, 0), uint32_t(EMR_SETWINDOWORGEX));
        EXPECT_EQ(GetI32(org, 8), c.windowLeft);
        EXPECT_EQ(GetI32(org, 12), c.windowTop);
    }
    // Nothing to size it by, or a broken record: refused, the picture kept.
    TMetafile kept;
    kept.LoadFromBytes(Wmf(0, 0, 100, 100, 96, {polyline}));
    // The first input only sets the background mode, so it has neither a window nor a drawing to
    // measure. The second claims 40 points and holds one.
    for (const std::string& bad : {Wmf(0, 0, 1, 1, 96, {{0x0102, {1}}}).substr(22),
                                   Wmf(0, 0, 1, 1, 96, {{0x0325, {40, 1, 2}}}).substr(22)}) {
        EXPECT_THROW(kept.LoadFromBytes(bad), EInvalidGraphic);
        // 100 units at 96 per inch are 100 pixels at 96 per inch, the size of the picture loaded
        // before.
        EXPECT_EQ(kept.Width(), 100);
    }
}
