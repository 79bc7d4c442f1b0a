// One cell of the catalogue tree as drawn: its icons, its text within the
// cell, its colours; the nine icons; and the short codes of codifications.
#include "shelfview/zep_catalogue_utils.h"
#include "shelfview/zep_catalogue_utils_dm.h"

#include "groundkit/xmlunit.h"
#include "outside/widgetry/shortcode.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Returns the new child, so calls nest: the inner Add makes an "attribute" and the outer one hangs
// a "value" beneath it. Attribute texts are written here as UTF-8 and converted on the way in.
TXMLElement* Add(TXMLElement* parent, const char* name, std::vector<std::pair<const char*, const char*>> attrs = {})
{
    TXMLElement* element = parent->AddItem();
    element->SetFElementName(name);
    for (const auto& [key, value] : attrs) element->Attributes().SetFAttr(key, platform::FromUtf8(value));
    return element;
}

std::unique_ptr<TXMLElement> Root(const char* name)
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(name);
    return root;
}

// Holds three small trees and one canvas. definition_ describes attribute "f" of type 4, item_
// gives that attribute the value clip.avi, and structure_ is an entry with a single sub-entry.
// Draw paints over whatever canvas_ already holds, so a test that draws more than once refills it
// with kBackground in between.
class CellDrawing : public testing::Test {
protected:
    CellDrawing() : canvas_(240, 40, QImage::Format_ARGB32_Premultiplied)
    {
        canvas_.fill(kBackground);
        // file_ points into the tree that definition_ holds, so it must not be used once
        // definition_ is reset.
        file_ = Add(definition_.get(), "defattribute", {{"id", "f"}, {"type", "4"}});
        Add(Add(item_.get(), "attribute", {{"attr_id", "f"}, {"attr_type", "4"}}), "value", {{"val", "clip.avi"}});
        Add(structure_.get(), "item");
    }

    // The painter ends when the call returns, also when DoDrawNode throws, so the canvas can be
    // read or refilled straight afterwards.
    void Draw(const QRect& rect, bool main, bool selected, bool structure, const std::string& text, TXMLElement* definition,
              TXMLElement* item, TXMLElement* entry)
    {
        QPainter painter(&canvas_);
        QFont font("Tahoma", 8);
        font.setStyleStrategy(QFont::NoAntialias);  // whole pixels of the text's colour
        painter.setFont(font);
        DoDrawNode(&painter, rect, main, selected, structure, text, definition, item, entry);
    }

    // The canvas as it is with only this icon drawn at the place.
    QImage WithIcons(std::vector<std::pair<QPoint, int>> icons) const
    {
        // Takes only size and format from canvas_, not its pixels, so earlier drawing cannot leak
        // into the expected picture.
        QImage expected(canvas_.size(), canvas_.format());
        expected.fill(kBackground);
        QPainter painter(&expected);
        for (const auto& [at, index] : icons) CatalogueUtilsDM->VirtualTreeIcons.Draw(&painter, at.x(), at.y(), index);
        return expected;
    }

    // Looks at columns fromX up to but not including toX, over the full height. Painted(last, last
    // + 1) therefore tests one column.
    bool Painted(int fromX, int toX) const
    {
        for (int y = 0; y < canvas_.height(); ++y)
            for (int x = fromX; x < toX; ++x)
                if (canvas_.pixel(x, y) != kBackground.rgba()) return true;
        return false;
    }

    // One exactly equal pixel is enough. This relies on Draw switching antialiasing off, as
    // blended edges would match no palette colour.
    bool HasColour(const QColor& colour) const
    {
        for (int y = 0; y < canvas_.height(); ++y)
            for (int x = 0; x < canvas_.width(); ++x)
                if (canvas_.pixel(x, y) == colour.rgba()) return true;
        return false;
    }

    // Stands for "nothing drawn here": Painted counts a pixel of exactly this colour as untouched.
    const QColor kBackground{20, 120, 60};
    QImage canvas_;
    std::unique_ptr<TXMLElement> definition_ = Root("definition");
    std::unique_ptr<TXMLElement> item_ = Root("catalogue_item");
    std::unique_ptr<TXMLElement> structure_ = Root("item");
    TXMLElement* file_ = nullptr;
};

TEST_F(CellDrawing, StructureIconThenFileIcon)
{
    // Integer division gives 4 + 7 / 2 = 7, the y of every expected icon below. The first icon is
    // at x 2, a second one 20 further right at 22.
    const QRect cell(0, 4, 200, 23);  // icons at top 4 + (23 - 16) / 2
    Draw(cell, true, false, true, " ", nullptr, nullptr, structure_.get());
    EXPECT_EQ(canvas_.copy(0, 0, 20, 40), WithIcons({{{2, 7}, 0}}).copy(0, 0, 20, 40)) << "a folder for an entry with sub-entries";

    canvas_.fill(kBackground);
    TXMLElement* leaf = structure_->Items(0);
    Draw(cell, true, false, true, "", file_, item_.get(), leaf);
    // Columns 0 to 41 cover both icons (2 to 17 and 22 to 37) and stop where the text may begin,
    // so the font does not affect the comparison.
    EXPECT_EQ(canvas_.copy(0, 0, 42, 40), WithIcons({{{2, 7}, 1}, {{22, 7}, 2}}).copy(0, 0, 42, 40))
        << "a sheet, then the film of the .avi value";
    EXPECT_TRUE(Painted(42, 200)) << "then the value's text";

    canvas_.fill(kBackground);
    Draw(cell, false, false, true, "", file_, item_.get(), structure_.get());
    // Without the structure icon the file icon moves up to x 2 and the text to 22, hence the
    // narrower strip.
    EXPECT_EQ(canvas_.copy(0, 0, 22, 40), WithIcons({{{2, 7}, 2}}).copy(0, 0, 22, 40)) << "other columns have no structure icon";

    canvas_.fill(kBackground);
    Draw(cell, true, false, false, "", file_, item_.get(), structure_.get());
    EXPECT_EQ(canvas_.copy(0, 0, 22, 40), WithIcons({{{2, 7}, 2}}).copy(0, 0, 22, 40)) << "a flat tree has no structure icon";

    // A file of no known kind draws the empty icon in its place, and its name.
    item_->Items(0)->Items(0)->Attributes().SetFAttr("val", "notes");
    // The value is now "notes", with no extension to choose an icon by. Columns 0 to 21 must stay
    // blank while the text still starts at 22: the icon's place is kept, not closed up.
    canvas_.fill(kBackground);
    Draw(cell, false, false, true, "", file_, item_.get(), nullptr);
    EXPECT_FALSE(Painted(0, 22));
    EXPECT_TRUE(Painted(22, 200));
}

TEST_F(CellDrawing, FileWithoutNameHasNoIcon)
{
    item_->Items(0)->Items(0)->Attributes().SetFAttr("val", "");
    Draw(QRect(0, 0, 200, 23), false, false, false, "", file_, item_.get(), nullptr);
    // Checks the full canvas width, so neither an icon nor any text may appear.
    EXPECT_FALSE(Painted(0, canvas_.width()));
}

TEST_F(CellDrawing, LongTextStaysInItsCell)
{
    const std::string text(60, 'W');
    // The cell covers columns 30 to 109, since 30 + 80 = 110 is the first column outside. Text may
    // start at 32.
    Draw(QRect(30, 5, 80, 23), false, false, false, text, nullptr, nullptr, nullptr);
    EXPECT_FALSE(Painted(0, 32)) << "the text starts two pixels into the cell";
    EXPECT_TRUE(Painted(32, 110));
    EXPECT_FALSE(Painted(110, canvas_.width())) << "nothing past the cell's right edge";
    // It ends in dots, not in a cut W: the last painted columns hold a few
    // pixels near the baseline only.
    int last = 109;
    while (last > 32 && !Painted(last, last + 1)) --last;
    // Starting from an inverted range lets the first painted pixel set both ends. Dots in the last
    // two columns span at most three rows, so bottom - top is at most 2; a stroke of a W would
    // reach higher.
    int top = canvas_.height(), bottom = -1;
    for (int x = last - 1; x <= last; ++x)
        for (int y = 0; y < canvas_.height(); ++y)
            if (canvas_.pixel(x, y) != kBackground.rgba()) top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_LE(bottom - top, 2) << "rows " << top << " to " << bottom << " at column " << last;
}

TEST_F(CellDrawing, TextColourFollowsSelection)
{
    const QPalette palette = QGuiApplication::palette();
    // If the palette gave both roles the same colour, the checks for an absent colour below could
    // not hold, so the test stops here.
    ASSERT_NE(palette.color(QPalette::HighlightedText), palette.color(QPalette::WindowText));
    Draw(QRect(0, 0, 240, 23), false, true, false, "IIIIllll", nullptr, nullptr, nullptr);
    EXPECT_TRUE(HasColour(palette.color(QPalette::HighlightedText)));
    EXPECT_FALSE(HasColour(palette.color(QPalette::WindowText)));
    // Without this refill the selected text's pixels would remain and fail the last check.
    canvas_.fill(kBackground);
    Draw(QRect(0, 0, 240, 23), false, false, false, "IIIIllll", nullptr, nullptr, nullptr);
    EXPECT_TRUE(HasColour(palette.color(QPalette::WindowText)));
    EXPECT_FALSE(HasColour(palette.color(QPalette::HighlightedText)));
}

// The conversion error for a type such as "four" must pass out of DoDrawNode and not be swallowed
// or drawn as some default.
TEST_F(CellDrawing, NonNumericTypeReachesTheCaller)
{
    file_->Attributes().SetFAttr("type", "four");
    EXPECT_THROW(Draw(QRect(0, 0, 200, 23), false, false, false, "x", file_, item_.get(), nullptr), platform::EConvertError);
}

TEST(TreeIcons, NineOfSixteenPixelsEachTheirOwn)
{
    // Fatal, because the next line dereferences it; the count is fatal too, as the loop indexes up
    // to 8.
    ASSERT_TRUE(CatalogueUtilsDM);
    const TImageList& icons = CatalogueUtilsDM->VirtualTreeIcons;
    ASSERT_EQ(icons.Count(), 9);
    for (int i = 0; i < 9; ++i) {
        const QImage& icon = icons.Image(i);
        EXPECT_EQ(icon.size(), QSize(16, 16));
        bool visible = false;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) visible |= qAlpha(icon.pixel(x, y)) != 0;
        // Icon 7 alone must be fully transparent; each other icon needs at least one pixel with
        // some alpha.
        EXPECT_EQ(visible, i != 7) << "icon " << i;
        // Comparing only with lower indexes takes each pair once, 9 * 8 / 2 = 36 in all.
        for (int j = 0; j < i; ++j) EXPECT_NE(icon, icons.Image(j)) << i << " and " << j;
    }
}

// One lookup: the code sought, the id of the codification to search, and the expected result in
// UTF-8.
struct ShortCode {
    const char* code;
    const char* codificationId;
    const char* shortCode;
};

TEST(ShortCodes, ChainOfShortsFromTheTop)
{
    // KD holds 100 (A) over 110 (1) over 111, which has no short, and beside them 200 (Б). OKP
    // sets its own separator and holds 100 (X) over 7 (Y). Code 100 exists in both, so the
    // codification id decides which one is meant.
    auto root = Root("codifications");
    TXMLElement* first = Add(root.get(), "codification", {{"id", "KD"}});
    TXMLElement* fasteners = Add(first, "code", {{"id", "100"}, {"short", "A"}});
    Add(Add(fasteners, "code", {{"id", "110"}, {"short", "1"}}), "code", {{"id", "111"}});
    Add(first, "code", {{"id", "200"}, {"short", "Б"}});
    TXMLElement* second = Add(root.get(), "codification", {{"id", "OKP"}, {"separator", "-"}});
    Add(Add(second, "code", {{"id", "100"}, {"short", "X"}}), "code", {{"id", "7"}, {"short", "Y"}});

    // 110 in KD joins the shorts from the top down with the default dot: A, then 1, gives A.1. 111
    // lacks a short, so its id stands in: A.1.111. In OKP the "-" separator turns X and Y into
    // X-Y.
    const ShortCode cases[] = {
        {"110", "KD", "A.1"},  {"111", "KD", "A.1.111"}, {"200", "KD", "Б"}, {"100", "OKP", "X"},
        {"7", "OKP", "X-Y"},   {"7", "KD", ""},          {"KD", "KD", ""},   {"110", "", "A.1"},
        {"110", "NONE", ""},   {"", "KD", ""},
    };
    // Converted to UTF-8 first, because one expected value is a Cyrillic letter.
    for (const ShortCode& c : cases)
        EXPECT_EQ(platform::ToUtf8(GetShortCode(c.code, root.get(), c.codificationId)), c.shortCode)
            << c.code << " in " << c.codificationId;
    EXPECT_EQ(GetShortCode("7", second, "OKP"), "X-Y") << "a codification element itself";
    EXPECT_EQ(GetShortCode("7", nullptr, "OKP"), "");
}

}  // namespace
