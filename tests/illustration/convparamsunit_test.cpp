// Conversion settings: the text test, the colour and scale properties.
#include "callmarks/illustration/convparamsunit.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the first three fields go into SetUp, text goes to ValidateText, and
// passes is the answer expected.
struct TextCase {
    bool createNotes;
    // With candidates on, -1 takes any text that is not blank, 0 takes only texts made of chars
    // and the space, and a positive number is the longest trimmed length, so 5 passes "12345" and
    // fails "123456".
    int rule;
    const char* chars;
    const char* text;
    bool passes;
};

TEST(ConversionSettings, ValidateTextFollowsTheRule)
{
    const TextCase cases[] = {
        {true, -1, "", "A-12", true},
        {true, -1, "", "  \t\r\n ", false},  // blank: rejected by the trim first
        {true, -1, "", "", false},
        {false, -1, "", "12", false},  // candidates off
        {false, 0, "0123456789", "12", false},
        // An empty character string leaves only the space: nothing non-blank passes.
        {true, 0, "", "1", false},
        {true, 0, "", "   ", false},
        // The wizard's default characters.
        {true, 0, "0123456789./()", "12.3 (4)", true},
        {true, 0, "0123456789./()", " 12 ", true},
        {true, 0, "0123456789./()", "12a", false},
        {true, 0, "0123456789./()", "\xC0" "1", false},  // Cyrillic letter
        {true, 0, "\xC0\xC1", "\xC1\xC0 \xC0", true},    // Cyrillic characters as members
        // Length limits: leading and trailing blanks are not counted.
        {true, 5, "", "12345", true},
        {true, 5, "", "123456", false},
        {true, 5, "", "  12345  ", true},
        {true, 3, "", "123", true},
        {true, 3, "", "1234", false},
        {true, 3, "", "12\r\n34", false},  // the inner line break counts twice
        {true, 1, "", "\xC0", true},
    };
    for (const TextCase& c : cases) {
        // All rows share one EXPECT line, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string("rule ") + std::to_string(c.rule) + " text '" + c.text + "'");
        TConversionSettings s;
        s.SetUp(0, 100, c.createNotes, c.rule, c.chars);
        EXPECT_EQ(s.ValidateText(c.text), c.passes);
    }
}

TEST(ConversionSettings, PermissibleSetReplacedWithoutSpace)
{
    TConversionSettings s;
    s.SetUp(0, 100, true, 0, "12");
    // The space passes although "12" has none, because SetUp adds it to the set.
    EXPECT_TRUE(s.ValidateText("1 2"));
    TPermissibleCharSet set = TPermissibleCharSet::Of("12");
    set.Include(0xFF);
    // The new set replaces the old one whole, so the space that SetUp added is gone and "1 2" now
    // fails.
    s.SetPermissibleCharSet(set);
    EXPECT_FALSE(s.ValidateText("1 2"));
    EXPECT_TRUE(s.ValidateText("12\xFF"));
    // '1', '2' and 0xFF make three; a space left over from SetUp would make four.
    EXPECT_EQ(s.FCharSet.Count(), 3);
}

TEST(ConversionSettings, StartsAsTheWizardSetsItUp)
{
    // No SetUp call here: the values checked come from the constructor alone.
    TConversionSettings s;
    EXPECT_EQ(s.FColorProperty, 0);
    EXPECT_EQ(s.FScale, 100);
    EXPECT_TRUE(s.FCreateNotes);
    EXPECT_EQ(s.FTextRule, -1);
    TPermissibleCharSet space;
    space.Include(' ');
    EXPECT_EQ(s.FCharSet, space);
}

TEST(ConversionSettings, ColorAndScaleProperties)
{
    // Stored values outside 0 to 3, such as 7 and -1, read back as cpDefault.
    const std::pair<int, TGColorProperty> colors[] = {{0, cpDefault}, {1, cpGray},     {2, cpInvert},
                                                      {3, cpInvertGray}, {7, cpDefault}, {-1, cpDefault}};
    for (auto [stored, property] : colors) {
        TConversionSettings s;
        s.SetUp(stored, 100, true, -1, "");
        EXPECT_EQ(s.FColorProperty, stored);  // kept as given
        EXPECT_EQ(s.GetColorProperty(), property) << stored;
    }
    // The scale is stored in percent and read as a factor: 150 gives 1.5.
    const std::pair<int, double> scales[] = {{100, 1.0}, {150, 1.5}, {50, 0.5}, {10000, 100.0}};
    for (auto [scale, factor] : scales) {
        TConversionSettings s;
        s.SetUp(0, scale, true, -1, "");
        EXPECT_DOUBLE_EQ(s.GetScaleProperty(), factor) << scale;
    }
}

}  // namespace
