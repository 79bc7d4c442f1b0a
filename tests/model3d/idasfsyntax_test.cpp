// Lines of a model file and the values they give, and how values are written.
#include "callmarks/model3d/idasfparser.h"
#include "callmarks/model3d/idasfsyntax.h"

#include "platform/numbers.h"
#include "platform/text.h"

#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

// GoogleTest's printing hook. The type word matters because an integer 12 and a double 12.0 both
// stream as "12", and without it a mismatch between them would look like equal values.
void PrintTo(const TIDASFValue& value, std::ostream* os)
{
    if (const auto* s = std::get_if<std::string>(&value)) *os << "text \"" << platform::ToUtf8(*s) << '"';
    else if (const auto* i = std::get_if<int32_t>(&value)) *os << "integer " << *i;
    else if (const auto* d = std::get_if<double>(&value)) *os << "double " << *d;
    else *os << "nothing";
}

namespace {

using Values = TIDASFValues;

TIDASFValue Text(const char* utf8) { return platform::FromUtf8(utf8); }

struct LineCase {
    const char* line;  // UTF-8, read as one element
    const char* name;
    // Compared by type as well as by value: int32_t(12) and 12.0 are different results.
    Values values;
};

TEST(IDASFReader, OneLineElements)
{
    // Each "^" takes three characters as an octal byte: ^302 is 3*64 + 0*8 + 2 = 194, the letter
    // "В". Codes that are not octal, or exceed a byte as ^400 = 256 does, vanish. Without a point
    // a number is truncated, so 7e-1 gives 0 while -2.5e-1 gives -0.25. 3000000000 is above the
    // int32_t maximum of 2147483647 and stays a double.
    const LineCase cases[] = {
        {"NAME ( Вал )", "NAME", {Text("Вал")}},
        {"NAME ( \"Вал\" )", "NAME", {Text("Вал")}},
        {"NAME ( \"^302^340^353\" )", "NAME", {Text("Вал")}},
        {"NAME ( ^302^340^353 )", "NAME", {Text("Вал")}},
        {"ID ( 12 )", "ID", {int32_t(12)}},
        {"ID ( 12.0 )", "ID", {12.0}},
        {"ID ( \"12\" )", "ID", {int32_t(12)}},
        {"X ( 1.5, -1.#INF, DEFAULT )", "X", {1.5, kIDASFMinusInf, Text("DEFAULT")}},
        {"X ( )", "X", {}},
        {"X ( 5 ) ; a remark (with parentheses)", "X", {int32_t(5)}},
        {"  \tX ( 5 )  \t", "X", {int32_t(5)}},
        {"X ( \"a,b\", c )", "X", {Text("a,b"), Text("c")}},
        {"X ( \"a\" \"b\" )", "X", {Text("a"), Text("b")}},
        {"X ( \"open )", "X", {Text("open")}},
        {"X ( ,, 1 )", "X", {Text(""), Text(""), int32_t(1)}},
        {"X ( 1.5 , 2 )", "X", {1.5, int32_t(2)}},
        // Numbers: "." makes a double, else the value truncated to an integer.
        {"X ( 1e3, -2.5e-1, 7e-1, -7.9, .5, -0 )", "X", {int32_t(1000), -0.25, int32_t(0), -7.9, 0.5, int32_t(0)}},
        {"X ( 3000000000, -1e20 )", "X", {3e9, -1e20}},
        // What is no number stays text; "^" takes three characters.
        {"X ( 12abc, 1.2.3, -, +5, 1e, -1.#INFX, 1e999 )", "X",
         {Text("12abc"), Text("1.2.3"), Text("-"), Text("+5"), Text("1e"), Text("-1.#INFX"), Text("1e999")}},
        {"X ( a^999b, ^3, ^^^^c, ^400 )", "X", {Text("ab"), Text(""), Text("c"), Text("")}},
        {"X ( ^300^377 )", "X", {Text("Ая")}},
        // The name is what stands before " (".
        {"( 5 )", "", {int32_t(5)}},
        {"GROUP(x)", "", {Text("x")}},
        {"A ) ( 5", "A )", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        TIDASFParser parser;
        parser.LoadFromText(platform::FromUtf8(c.line));
        ASSERT_NE(parser.Root(), nullptr);
        EXPECT_EQ(platform::ToUtf8(parser.Root()->name), c.name);
        EXPECT_EQ(parser.Root()->values, c.values);
        // An element closed on its own line holds values and has no children, even when its
        // parentheses are empty.
        EXPECT_EQ(parser.Root()->Count(), 0);
    }
}

TEST(IDASFWriter, ValueForms)
{
    // Doubles keep a point even when whole, as in 12.0 or 1.0E20, because the reader would take a
    // number without one for an integer. DEFAULT goes unquoted in exactly this spelling. The sum
    // 0.1 + 0.2 is slightly above 0.3 in binary and is written rounded.
    const struct {
        TIDASFValue value;
        const char* text;
    } cases[] = {
        {Text("Вал"), "\"Вал\""},
        {Text(""), "\"\""},
        {Text("DEFAULT"), "DEFAULT"},
        {Text("default"), "\"default\""},
        {int32_t(-12), "-12"},
        {12.0, "12.0"},
        {1.5, "1.5"},
        {kIDASFMinusInf, "-1.#INF"},
        {-1.6e308, "-1.6E308"},
        {1e20, "1.0E20"},
        {1e-6, "1.0E-6"},
        {0.1 + 0.2, "0.3"},
        {TIDASFValue{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::ToUtf8(FormatIDASFValue(c.value)), c.text);
    }
}

TEST(IDASFWriter, PointIsTheSeparatorWhateverTheUserChose)
{
    const char saved = platform::DecimalSeparator();
    // The separator is global state. It stays a comma while both the writer and the reader run,
    // and is restored before the ASSERT, which could leave the test early.
    platform::SetDecimalSeparator(',');
    EXPECT_EQ(FormatIDASFValue(1.5), "1.5");
    TIDASFParser parser;
    parser.LoadFromText("X ( 2.25 )");
    platform::SetDecimalSeparator(saved);
    ASSERT_NE(parser.Root(), nullptr);
    EXPECT_EQ(parser.Root()->values, Values{2.25});
}

// Whatever the writer writes reads back as the tree it wrote: bytes a line
// cannot carry are left out of names and strings.
TEST(IDASFWriter, WritesNothingThatReadsBackAsAnotherTree)
{
    TIDASFParser parser;
    auto root = std::make_unique<TIDASFElement>("GROUP");
    // The semicolon, quotes, line end and ")" are dropped, as each would end or split the value on
    // reading. The "(" stays here because the element has a name in front of it.
    root->AddChild("NAME", {Text("Вал; левый (\"новый\")\r\n")});
    root->AddChild("A) (B;", {int32_t(1)});
    root->AddChild("C)");
    // Cleaning leaves this name empty, so the "(" in its value has to go as well and "x (y" is
    // written as "x y".
    root->AddChild("( ", {Text("x (y")});
    root->AddChild("ID", {int32_t(7)});
    // The parser takes ownership of the tree; root is empty after the move.
    parser.SetRoot(std::move(root));
    const std::string text = parser.SaveToText();
    EXPECT_EQ(platform::ToUtf8(text),
              "GROUP (\r\n"
              "  NAME ( \"Вал левый (новый\" )\r\n"
              "  A B ( 1 )\r\n"
              "  C (\r\n"
              "  )\r\n"
              "   ( \"x y\" )\r\n"
              "  ID ( 7 )\r\n"
              ")\r\n");
    TIDASFParser again;
    again.LoadFromText(text);
    ASSERT_NE(again.Root(), nullptr);
    // Writing the reread tree must give the same bytes, so the cleaning happens once and does not
    // eat further into the text.
    EXPECT_EQ(again.SaveToText(), text);
}

// Without a name, a line's name would be read up to a " (" inside its values.
TEST(IDASFWriter, AnUnnamedElementKeepsItsValues)
{
    TIDASFParser parser;
    auto root = std::make_unique<TIDASFElement>("");
    root->values = {Text("a (b"), 1.5};
    parser.SetRoot(std::move(root));
    EXPECT_EQ(parser.SaveToText(), " ( \"a b\", 1.5 )\r\n");
    TIDASFParser again;
    // SaveToText leaves the model in place, so it can be called a second time here.
    again.LoadFromText(parser.SaveToText());
    ASSERT_NE(again.Root(), nullptr);
    EXPECT_EQ(again.Root()->name, "");
    EXPECT_EQ(again.Root()->values, (Values{Text("a b"), 1.5}));
}

// Inputs on which the fuzz target once failed: what they load writes back to
// a text that stays.
TEST(IDASFFuzzFindings, WriteBackSettles)
{
    const std::filesystem::path dir = testutil::DataDir() + "fuzz-findings";
    // Counts the inputs used, so that a folder without matching files fails the test at the end
    // instead of passing with nothing checked.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("vevaz")) continue;
        ++seen;
        SCOPED_TRACE(entry.path().filename().string());
        TIDASFParser parser;
        parser.LoadFromText(testutil::ReadFile(entry.path().string()));
        // An input that gives no model has nothing to write back, but it still counts as seen.
        if (!parser.Root()) continue;
        const std::string once = parser.SaveToText();
        parser.LoadFromText(once);
        ASSERT_NE(parser.Root(), nullptr);
        const std::string twice = parser.SaveToText();
        parser.LoadFromText(twice);
        // The second text is compared with the third, not with the first: the first write may
        // still change on rereading, but from the second on the text must stay the same.
        EXPECT_EQ(parser.SaveToText(), twice);
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
