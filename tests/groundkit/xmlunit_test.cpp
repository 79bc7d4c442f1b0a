/*
 * These tests build element trees in memory or from text, then save, load, edit and search them
 * and compare the results with exact bytes, dumps or error messages. Small helpers make the trees
 * and turn a tree or a raised error into a string, so that one comparison covers a whole document.
 * The format tests cover the written layout and the reader's tolerance, errors and block handling;
 * the file tests cover opening and replacing files; the tree tests cover ownership, child and
 * attribute lists, searching, cloning and ID counting. Strings hold single-byte Cyrillic text, in
 * which byte 0xC0 is written as the reference 1040.
 */
#include "groundkit/xmlunit.h"

#include "groundkit/superfilestreams.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "tests/platform/savechecks.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Index -1 appends, so children stand in the order of the calls. The parent owns the new element
// and the returned pointer is only borrowed: it dangles once the parent is freed, unless the
// element was detached or moved elsewhere first.
TXMLElement* Add(TXMLElement* parent, const std::string& name, const Pairs& attrs = {})
{
    TXMLElement* e = parent->AddItem(-1);
    e->SetFElementName(name);
    for (const auto& [n, v] : attrs) e->Attributes().SetFAttr(n, v);
    return e;
}

// The caller owns the returned tree. Attributes go in through SetFAttr, so two names that differ
// only in case or outer blanks would end up as one attribute.
std::unique_ptr<TXMLElement> Root(const std::string& name, const Pairs& attrs = {})
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(name);
    for (const auto& [n, v] : attrs) root->Attributes().SetFAttr(n, v);
    return root;
}

// Reads by index, which gives the stored spelling and order of the names. A lookup by name would
// hide both, since it ignores case and outer blanks.
Pairs AttrsOf(const TXMLElement* e)
{
    Pairs out;
    for (int i = 0; i < e->Attributes().Count(); ++i)
        out.emplace_back(e->Attributes().GetFNames(i), e->Attributes().GetFValues(i));
    return out;
}

// A readable, format-independent picture of a tree, for comparing two trees.
std::string Dump(const TXMLElement* e)
{
    // Each value is preceded by its length, so a value that itself holds ";" or brackets can't
    // pass for structure: v="12" on an element a gives a[v=2:12;]{}. Children follow in order
    // between the braces.
    std::string out = e->ElementName() + "[";
    for (const auto& [n, v] : AttrsOf(e)) out += n + "=" + std::to_string(v.size()) + ":" + v + ";";
    out += "]{";
    // One call per level of nesting, so this suits only shallow trees; the test with 300,000
    // levels measures its trees with Depth instead.
    for (int i = 0; i < e->Count(); ++i) out += Dump(e->Items(i));
    return out + "}";
}

// Checks the type and the text of an error together. Only E and types derived from it are caught;
// another exception leaves the helper and fails the test. An action that raises nothing gives "(no
// error)", which then shows up in the failed comparison.
template <class E>
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(no error)";
}

// Follows first children in a loop and counts the steps down, not the elements: a lone element
// gives 0, and a chain of n elements gives n - 1. Branches beside the first child are not looked
// at.
size_t Depth(const TXMLElement* e)
{
    size_t depth = 0;
    while (e->Count() > 0) {
        e = e->Items(0);
        ++depth;
    }
    return depth;
}

// ---------------------------------------------------------------------------
// Text format

TEST(XmlFormat, WritesTheDocumentedLayoutByteForByte)
{
    auto root = Root("doc", {{"maxid", "3"}});
    Add(root.get(), "sheet", {{"name", "ab"}});
    // The name's first byte, 0xCA, lies 10 above 0xC0 and is therefore written as 1040 + 10 =
    // 1050. The empty note must still be written, as a pair of quotes with nothing between them.
    TXMLElement* product = Add(root.get(), "product", {{"id", "0"}, {"name", "\xCA\xEE\xF0\xEF\xF3\xF1"}, {"note", ""}});
    // The blanks around 12 are dropped on saving, so only the references 49 and 50 appear.
    Add(product, "note", {{"x", " 12 "}});
    EXPECT_EQ(SaveXMLToString(root.get()),
              "<doc maxid=\"&#51;\">\r\n"
              "  <sheet name=\"&#97;&#98;\">\r\n"
              "  </sheet>\r\n"
              "  <product id=\"&#48;\" name=\"&#1050;&#1086;&#1088;&#1087;&#1091;&#1089;\" note=\"\">\r\n"
              "    <note x=\"&#49;&#50;\">\r\n"
              "    </note>\r\n"
              "  </product>\r\n"
              "</doc>\r\n");
}

TEST(XmlFormat, EachByteIsWrittenAsItsReferenceAndReadBack)
{
    // The Cyrillic letters 0xC0 to 0xFF map to 1040 to 1103, and 0xA8 and 0xB8 to 1025 and 1105.
    // The other bytes here are written as their own number, 0xB9 as 185 for instance. Quotes,
    // angle brackets and ampersands need no special case, as they become references too.
    const std::pair<unsigned char, const char*> cases[] = {
        {0xC0, "&#1040;"}, {0xDF, "&#1071;"}, {0xE0, "&#1072;"}, {0xFF, "&#1103;"}, {0xA8, "&#1025;"},
        {0xB8, "&#1105;"}, {0xB9, "&#185;"},  {0x98, "&#152;"},  {'"', "&#34;"},    {'<', "&#60;"},
        {'&', "&#38;"},    {0x01, "&#1;"},    {'\r', "&#13;"},   {0x7F, "&#127;"},
    };
    for (const auto& [byte, reference] : cases) {
        // Blanks are kept only inside a value, so put the byte between letters.
        const std::string value = std::string("a") + char(byte) + "b";
        auto root = Root("r", {{"v", value}});
        const std::string text = SaveXMLToString(root.get());
        EXPECT_EQ(text, std::string("<r v=\"&#97;") + reference + "&#98;\">\r\n</r>\r\n") << int(byte);
        EXPECT_EQ(LoadXMLFromString(text)->Attributes().GetFAttr("v"), value) << int(byte);
    }
}

TEST(XmlFormat, TreeComesBackWithNamesValuesAndOrder)
{
    auto root = Root("foot_note_schema", {{"maxid", "17"}, {"caption", "\"Q\" <a> & b\r\nline\t2"}});
    TXMLElement* sheet = Add(root.get(), "sheet", {{"id", "1"}, {"name", "\xCB\xE8\xF1\xF2 \xB9 1 \xA8\xB8"}});
    Add(sheet, "picture", {{"file", "a b.emf"}, {"empty", ""}});
    TXMLElement* product = Add(root.get(), "product", {{"z_last", "1"}, {"a_first", "2"}});
    for (int i = 0; i < 5; ++i) Add(product, "note", {{"n", std::to_string(i)}});
    Add(root.get(), "col_description");
    // Covers the byte values 1 to 255 in one attribute. The letter x at both ends keeps the blanks
    // and control bytes from being trimmed, so 257 bytes must come back.
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    Add(root.get(), "bytes", {{"all", "x" + all + "x"}});

    auto back = LoadXMLFromString(SaveXMLToString(root.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(Dump(back.get()), Dump(root.get()));
    // Dump doesn't show parent links, so they are checked separately: the loaded root has none,
    // and its child points back to it.
    EXPECT_EQ(back->Parent(), nullptr);
    EXPECT_EQ(back->Items(0)->Parent(), back.get());
}

TEST(XmlFormat, SavingTrimsValuesAndLowerCasesNames)
{
    // In memory the names and values keep their blanks and capitals; the round trip is what
    // changes them. A value made of blanks only comes back as an empty attribute and is not
    // dropped.
    auto root = Root("Schema", {{"  padded  ", " \t value \r\n"}, {"Blank", "   "}, {"MixedCase", "V"}});
    Add(root.get(), "Sheet");
    auto back = LoadXMLFromString(SaveXMLToString(root.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ElementName(), "schema");
    EXPECT_EQ(back->Items(0)->ElementName(), "sheet");
    EXPECT_EQ(AttrsOf(back.get()), (Pairs{{"padded", "value"}, {"blank", ""}, {"mixedcase", "V"}}));
}

TEST(XmlFormat, ReaderTakesHandMadeText)
{
    struct Case {
        const char* text;
        const char* dump;
    };
    // A value is decoded only if it starts with a reference: "abc&#65;" stays as its 8 literal
    // bytes. Once decoding has begun, text behind the last reference is dropped, so "&#1040;abc"
    // gives one byte. Codes may have leading zeros, a "$" for hexadecimal or a sign, and outside
    // the Cyrillic ones shown the low byte counts: 321 = 256 + 65 gives A, and -1 gives 0xFF.
    const Case cases[] = {
        // literal values, one reference followed by text, leading zeros, hexadecimal, large codes
        {"<a v=\"x&amp;y\"></a>", "a[v=7:x&amp;y;]{}"},
        {"<a v=\"&#1040;abc\"></a>", "a[v=1:\xC0;]{}"},
        {"<a v=\"&#065;&x\"></a>", "a[v=1:A;]{}"},
        {"<a v=\"&#$41;&#321;&#-1;\"></a>", "a[v=3:AA\xFF;]{}"},
        {"<a v=\"abc&#65;\"></a>", "a[v=8:abc&#65;;]{}"},
        // free white space, a name followed by a blank, end tags with any name
        {"<A \t\r\n Id=\"&#49;\"\n\tNAME=\"n\" >\n\n<B >\t</x>  <c></c></whatever>",
         "a[id=1:1;name=1:n;]{b[]{}c[]{}}"},
        // a repeated attribute keeps its first place and takes the later value
        {"<a k=\"1\" j=\"2\" K =\"3\"></a>", "a[k=1:3;j=1:2;]{}"},
        {"<a =\"\" b=\"1\" =\"2\"></a>", "a[=1:2;b=1:1;]{}"},
        // empty names and values survive
        {"<>\r\n  <  =\"\">\r\n  </>\r\n</>", "[]{[=0:;]{}}"},
    };
    for (const Case& c : cases) {
        auto e = LoadXMLFromString(c.text);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(Dump(e.get()), c.dump) << c.text;
        // The second pass goes through the writer, which puts references in place of the literal
        // text. The dump must not change, so whatever the reader accepts can be saved without
        // loss.
        auto again = LoadXMLFromString(SaveXMLToString(e.get()));
        EXPECT_EQ(Dump(again.get()), c.dump) << "saved again: " << c.text;
    }
}

// Hands out its text a few bytes per read, so that every token of a
// document can fall across the end of the reader's block.
class PiecewiseStream : public platform::TStream {
public:
    PiecewiseStream(std::string text, int32_t piece) : text_(std::move(text)), piece_(piece) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        // Gives the smallest of what was asked for, the piece size and what is left, so a read at
        // the end returns 0. The subtraction can't wrap, because pos_ never goes beyond the size
        // of the text.
        const size_t n = std::min({size_t(count), size_t(piece_), text_.size() - pos_});
        std::memcpy(buffer, text_.data() + pos_, n);
        pos_ += n;
        return int32_t(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override
    {
        const int64_t base = origin == platform::soFromCurrent ? int64_t(pos_) : 0;
        // Clamping keeps pos_ between 0 and the text's size, which Read relies on. The offset
        // counts from the current position for soFromCurrent and otherwise from the start.
        pos_ = size_t(std::clamp<int64_t>(base + offset, 0, int64_t(text_.size())));
        return int64_t(pos_);
    }

private:
    std::string text_;
    size_t pos_ = 0;
    int32_t piece_;
};

// The tree (or the error) a text gives.
std::string Outcome(const std::function<std::unique_ptr<TXMLElement>()>& load)
{
    // Errors become strings as well, so a text that must fail can be compared in the same way as
    // one that loads. A null tree gets its own mark, which keeps it apart from a tree with empty
    // names.
    try {
        auto e = load();
        return e ? Dump(e.get()) : "(nil)";
    } catch (const platform::Exception& e) {
        return "error: " + e.Message();
    }
}

TEST(XmlFormat, TextReadInPiecesGivesWhatTheWholeTextGives)
{
    std::string longValue;  // references of every length, across several 64-byte runs
    for (int code : {1040, 32, 7, 255, 1105, 65, 1025, 185, 0, 1103, 99999, 48, 10})
        longValue += "&#" + std::to_string(code) + ";";
    // Doubles the run of 13 references, then adds A, B and C in unusual spellings: leading zeros
    // and a plus sign. The value must decode to 13 + 13 + 3 = 29 bytes.
    longValue += longValue + "&#0065;&#+66;&#00067;";
    std::string hugeValue;  // longer than a block of the reader
    // 10,000 references of 7 characters make 70,000 bytes of text, so a single value spans more
    // than one block.
    for (int i = 0; i < 10000; ++i) hugeValue += "&#1040;";
    const std::string cases[] = {
        "<a v=\"" + longValue + "\"></a>",
        "<a v=\"" + hugeValue + "\" w=\"&#49;\"></a>",
        "<a v=\"" + longValue + "tail &#65;\" w=\"&#66;\"></a>",
        "<a v=\"" + longValue + "&#65\"></a>",
        "<a v=\"" + longValue + "&#6x5;\"></a>",
        "<a v=\"" + longValue + "\" v=\"&#1040;\"></a>",
        "<Root  Name =\"&#1040;&#1041;\" ID=\"x&amp;y\" e=\"\">\r\n  <Item a=\"&#1;&#22;&#333;\">\r\n  </x>\r\n</Root>",
        "<a><b v=\"1\"></b><c v=\"&#65\"></c></a>",
        "<a x=\"&#65;",
        "<a v=\"&#;\"></a>",
        "< =\"&#49;\"></>",
        // long names: capitals, the bytes around them and Cyrillic are lower-cased by ASCII only
        "<a LongNameWithCAPS@[Z]`{\xC0\xDF\xE0 =\"&#49;\" ABCDEFGHIJKLMNOPQRSTUVWXYZ=\"&#50;\" \x01\x7F\x80\xFFQ=\"\"></a>",
    };
    for (const std::string& text : cases) {
        const std::string whole = Outcome([&] { return LoadXMLFromString(text); });
        // With one byte per read every token is split at every possible place. The odd sizes move
        // the splits about, and 64 equals the run length named above. The result must match the
        // whole text, error messages included.
        for (int32_t piece : {1, 2, 3, 7, 64}) {
            PiecewiseStream stream(text, piece);
            EXPECT_EQ(Outcome([&] { return LoadXMLFromStream(&stream); }), whole) << piece << ": " << text;
        }
    }
    // The whole long value decodes to its bytes, the last three forms included.
    auto e = LoadXMLFromString("<a v=\"" + longValue + "\"></a>");
    // The explicit length of 13 is needed because the text holds a zero byte, at which a plain C
    // string would end. Code 99999 leaves 0x9F, its remainder after division by 256.
    const std::string once("\xC0\x20\x07\xFF\xB8\x41\xA8\xB9\x00\xFF\x9F\x30\x0A", 13);
    EXPECT_EQ(e->Attributes().GetFValues(0), once + once + "ABC");
}

TEST(XmlFormat, RepeatedNamesInLongAttributeListsAreMerged)
{
    std::string text = "<a";
    // Writes k0 to k39, whose index equals their number. The K3 and k39 that follow must replace
    // values in place and not add entries: the count stays 40, and k38 shows that the neighbour is
    // untouched.
    for (int i = 0; i < 40; ++i) text += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    text += " K3=\"three\" k39=\"last\"></a>";
    auto e = LoadXMLFromString(text);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->Attributes().Count(), 40);
    EXPECT_EQ(e->Attributes().GetFNames(3), "k3");
    EXPECT_EQ(e->Attributes().GetFValues(3), "three");
    EXPECT_EQ(e->Attributes().GetFValues(39), "last");
    EXPECT_EQ(e->Attributes().GetFValues(38), "38");
}

TEST(XmlFormat, BadInputIsAClearErrorAndNeverATree)
{
    const std::string eof = "Unexpected end of document.";
    const std::string notTag = "The document does not begin with \"<\".";
    // Two kinds of failure are told apart: text that doesn't start with "<" at its very first
    // byte, where even a blank or a byte order mark counts, and text that ends before the root is
    // closed. Strings with zero bytes are given their length so that they aren't cut short.
    const std::pair<std::string, std::string> cases[] = {
        {"<", eof},
        {"<a", eof},
        {"<a>", eof},
        {"<a x=\"1\"", eof},
        {"<a x=\"1\">\r\n  <b>\r\n  </b>\r\n", eof},  // missing end tag
        {"<a><b></b></a", eof},
        {"<a x", eof},
        {std::string("<\x01\x02\xFF\0\0", 6), eof},
        {"a></a>", notTag},
        {" <a></a>", notTag},
        {"\xEF\xBB\xBF<a></a>", notTag},
        {std::string("\0<a></a>", 8), notTag},
    };
    for (const auto& [text, message] : cases) {
        // Declared outside the action so that it can be examined after the error: a failed load
        // must leave it empty.
        std::unique_ptr<TXMLElement> e;
        EXPECT_EQ(ErrorOf<EXMLError>([&] { e = LoadXMLFromString(text); }), message) << text;
        EXPECT_FALSE(e);
    }
    // Empty text is no error here but gives no tree, so callers must be ready for null.
    EXPECT_EQ(LoadXMLFromString(""), nullptr);
}

TEST(XmlFormat, BadReferenceRaisesTheConversionErrorAndDropsThePartialTree)
{
    // The message quotes the digits that couldn't be converted. A reference without its ";" has
    // none to show and gives an empty quote, just as "&#;" does. In the first two cases part of
    // the tree has already been built when the error comes.
    const std::pair<const char*, const char*> cases[] = {
        {"<a><b v=\"1\"></b><c v=\"&#65\"></c></a>", "'' is not a valid integer value"},
        {"<a><b v=\"&#zz;\"></b></a>", "'zz' is not a valid integer value"},
        {"<a v=\"&#;\"></a>", "'' is not a valid integer value"},
        {"<a v=\"&#99999999999;\"></a>", "'99999999999' is not a valid integer value"},
    };
    for (const auto& [text, message] : cases) {
        std::unique_ptr<TXMLElement> e;
        EXPECT_EQ(ErrorOf<platform::EConvertError>([&] { e = LoadXMLFromString(text); }), message) << text;
        EXPECT_FALSE(e);
    }
}

TEST(XmlFormat, DeepNestingLoadsAndFreesWithoutRecursion)
{
    const size_t depth = 300000;
    std::string text;
    text.reserve(depth * 8);
    for (size_t i = 0; i < depth; ++i) text += "<e k=\"&#49;\">";
    // Copied before the end tags are added; this is the cut-off document loaded at the end of the
    // test.
    const std::string open = text;
    for (size_t i = 0; i < depth; ++i) text += "</e>";

    auto root = LoadXMLFromString(text);
    ASSERT_TRUE(root);
    // Depth counts steps, so one is added to get the number of elements. Each call from here on,
    // including the freeing of the trees, has to cope with 300,000 levels, which would exhaust a
    // normal stack at one call frame per level.
    EXPECT_EQ(Depth(root.get()) + 1, depth);
    EXPECT_EQ(root->Children(true, true).size(), depth);
    TXMLElement* leaf = root.get();
    while (leaf->Count()) leaf = leaf->Items(0);
    // Makes the deepest element the only match, so the search has to pass through the whole chain
    // to find it.
    leaf->Attributes().SetFAttr("k", "2");
    EXPECT_EQ(FindFirstXMLAttr("k", "2", root.get()), leaf);
    EXPECT_TRUE(XMLIsChildOf(root.get(), leaf));
    auto copy = root->Clone(false);
    EXPECT_EQ(Depth(copy.get()) + 1, depth);
    copy->Items(0)->ClearChildren();
    EXPECT_EQ(Depth(copy.get()), 1u);

    // The same document cut off before its end tags.
    std::unique_ptr<TXMLElement> cut;
    EXPECT_EQ(ErrorOf<EXMLError>([&] { cut = LoadXMLFromString(open); }), "Unexpected end of document.");
    EXPECT_FALSE(cut);
}

using savechecks::CountingStream;

TEST(XmlFormat, DeepTreeIsWrittenWithoutRecursion)
{
    // The indentation grows with the square of the depth: 5,000 levels already give about 50 MB,
    // and 300,000 would give some 180 GB. This is why the depth is smaller than in the loading
    // test and why the output is counted.
    const int64_t depth = 5000;
    auto root = Root("e");
    TXMLElement* e = root.get();
    for (int64_t i = 1; i < depth; ++i) e = Add(e, "e");
    CountingStream out;
    // An element at level d has 2d spaces before each of its two tags, and the sum over all levels
    // is 2 * depth * (depth - 1). With 11 further bytes per element, 5,000 levels make 49,990,000
    // + 55,000 = 50,045,000.
    SaveXMLToStream(root.get(), &out);
    // Two lines per element: 2d spaces, "<e>" or "</e>", CR LF.
    EXPECT_EQ(out.written, 2 * depth * (depth - 1) + depth * (3 + 4 + 4));
}

TEST(XmlFormat, StreamIsLeftJustBehindTheRootsEndTag)
{
    auto root = Root("r");
    for (int i = 0; i < 3000; ++i) Add(root.get(), "product", {{"name", "\xC8\xE7\xE4\xE5\xEB\xE8\xE5 " + std::to_string(i)}});
    const std::string doc = SaveXMLToString(root.get());
    ASSERT_GT(doc.size(), 3 * 65536u) << "the reader must refill its block several times";
    const std::string trailer = "TRAILING BYTES";
    // The saved text ends with a CR LF that belongs to no tag, so the position expected is 2 bytes
    // before its end. Data stored behind a document can be read on from there, although the reader
    // takes its input in blocks.
    const int64_t endTag = int64_t(doc.size()) - 2;  // the line break behind it is not read

    platform::TStringStream memory(doc + trailer);
    auto fromMemory = LoadXMLFromStream(&memory);
    ASSERT_TRUE(fromMemory);
    EXPECT_EQ(memory.Position(), endTag);

    testutil::TempFolder folder;
    testutil::WriteFile(folder.File("doc.xml"), doc + trailer);
    TSuperFileStream file(folder.File("doc.xml"), 0);
    auto fromFile = LoadXMLFromStream(&file);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(file.Position(), endTag);
    // Sized for the unread CR LF plus the trailer; reading exactly these bytes proves that the
    // file itself stands at the right place, not just its reported position.
    std::string rest(trailer.size() + 2, '\0');
    EXPECT_EQ(file.Read(rest.data(), int32_t(rest.size())), int32_t(rest.size()));
    EXPECT_EQ(rest, "\r\n" + trailer);

    EXPECT_EQ(Dump(fromMemory.get()), Dump(root.get()));
    EXPECT_EQ(Dump(fromFile.get()), Dump(root.get()));
    EXPECT_EQ(LoadXMLFromStream(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Files

TEST(XmlFiles, LoadReturnsNilForWhatCannotBeOpenedAndRaisesForBadText)
{
    testutil::TempFolder folder;
    EXPECT_EQ(LoadXMLFromFile(folder.File("missing.xml")), nullptr);
    // A folder can't be loaded as a document and gives null, the same as a missing file.
    EXPECT_EQ(LoadXMLFromFile(folder.Path()), nullptr);
    testutil::WriteFile(folder.File("empty.xml"), "");
    // Unlike LoadXMLFromString, which returns null for empty text, loading an empty file raises an
    // error. Null from a file therefore means that it couldn't be opened.
    EXPECT_EQ(ErrorOf<EXMLError>([&] { LoadXMLFromFile(folder.File("empty.xml")); }), "Unexpected end of document.");
    testutil::WriteFile(folder.File("bad.xml"), "<a maxid=\"&#4\"></a>");
    EXPECT_EQ(ErrorOf<platform::EConvertError>([&] { LoadXMLFromFile(folder.File("bad.xml")); }),
              "'' is not a valid integer value");
}

TEST(XmlFiles, SaveWritesTheTextAndKeepsTheFileMode)
{
    testutil::TempFolder folder;
    auto root = Root("doc", {{"name", "\xC4\xE5\xF2\xE0\xEB\xFC"}});
    Add(root.get(), "sheet");
    const std::string path = folder.File("\xF1\xF5\xE5\xEC\xE0.xml");  // a Cyrillic file name
    // Save and load are given the name in its single-byte form, while direct access to the disk
    // goes through FsPath, which gives the name as the file system has it. The old file must exist
    // with mode 0640 beforehand, or there would be no mode to keep.
    testutil::WriteFile(platform::FsPath(path).string(), "old");
    ::chmod(platform::FsPath(path).c_str(), 0640);

    ASSERT_TRUE(SaveXMLToFile(root.get(), path));
    EXPECT_EQ(testutil::ReadFile(platform::FsPath(path).string()), SaveXMLToString(root.get()));
    struct stat st {};
    ASSERT_EQ(::stat(platform::FsPath(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Dump(LoadXMLFromFile(path).get()), Dump(root.get()));
    // Saving a null tree reports failure and must not leave an empty file behind.
    EXPECT_FALSE(SaveXMLToFile(nullptr, folder.File("nil.xml")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("nil.xml")));
}

TEST(XmlFiles, SaveThatCannotWriteReturnsFalseAndKeepsTheOldFile)
{
    testutil::TempFolder folder;
    auto root = Root("doc");
    EXPECT_FALSE(SaveXMLToFile(root.get(), folder.File("no/such/folder/doc.xml")));
    testutil::WriteFile(folder.File("plain"), "x");
    // Here the parent "folder" is an ordinary file, so nothing can be created below it.
    EXPECT_FALSE(SaveXMLToFile(root.get(), folder.File("plain/doc.xml")));

    // A good file, then a save that runs out of room half way.
    const std::string path = folder.File("doc.xml");
    const std::string good = "<doc>\r\n</doc>\r\n";
    testutil::WriteFile(path, good);
    // Each name takes 100 references of 6 bytes, so the 2,000 elements need over 1.2 MB and the
    // write is sure to hit the 64 KiB limit part of the way through.
    for (int i = 0; i < 2000; ++i) Add(root.get(), "product", {{"name", std::string(100, 'x')}});
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that SaveXMLToFile can report, so this must come before
    // the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so that the process may raise the soft
    // one again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // before any expectation runs. Both apply to the whole process and would affect other tests.
    const bool saved_ok = SaveXMLToFile(root.get(), path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(testutil::ReadFile(path), good);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) ++files;
    // The two files are "plain" and "doc.xml"; a third would be a leftover of the failed save.
    EXPECT_EQ(files, 2u) << "no temporary file may be left behind";
}

// ---------------------------------------------------------------------------
// Tree

// Elements read from text share blocks of memory with the rest of their
// document; each must stay whole however the documents are taken apart.
TEST(XmlTree, ElementsReadFromTextOutliveAndMoveBetweenTheirDocuments)
{
    // Large enough for many blocks: 30,000 elements with attributes.
    std::string text = "<doc>\r\n";
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        std::string v;
        for (char c : n) v += "&#" + std::to_string(int(c)) + ";";
        text += "  <item id=\"" + v + "\" name=\"&#1040;" + v + "\">\r\n    <note n=\"" + v +
                "\">\r\n    </note>\r\n    <note>\r\n    </note>\r\n  </item>\r\n";
    }
    text += "</doc>\r\n";
    auto a = LoadXMLFromString(text);
    auto b = LoadXMLFromString(text);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Count(), 10000);

    // Out of a: one item detached, one moved to b, one made over with a long
    // name, more attributes and a child of its own; parts of a freed.
    std::unique_ptr<TXMLElement> kept(a->Items(5000));
    // Remove takes the element out of the list without freeing it. Until then both the tree and
    // the smart pointer count as its owner, so the two lines belong together.
    a->Remove(kept.get());
    TXMLElement* moved = a->Items(7000);  // item 7001 now that 5000 is out
    b->Items(0)->MoveHere(moved);
    TXMLElement* changed = a->Items(9000);  // item 9002
    changed->SetFElementName("a_name_longer_than_fifteen_bytes");
    for (int k = 0; k < 20; ++k) changed->Attributes().SetFAttr("extra" + std::to_string(k), std::string(40, 'x'));
    Add(changed, "added", {{"k", "v"}});
    b->Items(1)->Insert(changed, 0);
    // Freeing a child takes it out of its parent and the next one moves up, so the same index
    // frees 3,000 neighbours in turn.
    for (int i = 0; i < 3000; ++i) delete a->Items(100);
    a->Items(50)->ClearChildren();
    // From here on, the three elements taken out of this document must live on without it.
    a.reset();

    EXPECT_EQ(kept->Attributes().GetFAttr("id"), "5000");
    EXPECT_EQ(kept->Items(0)->Attributes().GetFAttr("n"), "5000");
    EXPECT_EQ(kept->Parent(), nullptr);
    TXMLElement* first = b->Items(0);
    // The item's own two notes plus the moved item, which MoveHere put at the end.
    ASSERT_EQ(first->Count(), 3);
    EXPECT_EQ(first->Items(2), moved);
    EXPECT_EQ(moved->Attributes().GetFAttr("id"), "7001");
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows, and 7001 would be read as part of it.
    EXPECT_EQ(moved->Attributes().GetFAttr("name"), "\xC0" "7001");
    TXMLElement* over = b->Items(1)->Items(0);
    EXPECT_EQ(over->ElementName(), "a_name_longer_than_fifteen_bytes");
    // The id and name it was read with, plus the 20 added above.
    EXPECT_EQ(over->Attributes().Count(), 22);
    EXPECT_EQ(over->Attributes().GetFAttr("id"), "9002");
    EXPECT_EQ(over->Items(2)->ElementName(), "added");
    EXPECT_EQ(SaveXMLToString(over).size(), SaveXMLToString(over->Clone(false).get()).size());

    // Lists read from text change in place too.
    TXMLElement* third = b->Items(2);
    // Brings the note without attributes to the front. It is then detached at index 0, and two new
    // children are placed around the note that remains, which gives the order first, note, last.
    third->Reorder(1, 0);
    EXPECT_EQ(third->Items(0)->Attributes().Count(), 0);
    EXPECT_EQ(third->Items(1)->Attributes().GetFAttr("n"), "2");
    std::unique_ptr<TXMLElement> taken(third->Items(0));
    third->Delete(0);
    Add(third, "last");
    third->AddItem(0)->SetFElementName("first");
    EXPECT_EQ(Dump(third), "item[id=1:2;name=2:\xC0" "2;]{first[]{}note[n=1:2;]{}last[]{}}");

    // The element kept from a takes b's subtrees; both are freed in turn.
    kept->MoveHere(b->Items(9999));
    kept->MoveHere(b->Items(1));
    b.reset();
    // Its own two notes plus the two subtrees appended from b. Both must survive the freeing of b,
    // and the second carries the renamed element that began in a.
    EXPECT_EQ(kept->Count(), 4);
    EXPECT_EQ(kept->Items(2)->Attributes().GetFAttr("id"), "9999");
    EXPECT_EQ(kept->Items(3)->Items(0)->ElementName(), "a_name_longer_than_fifteen_bytes");
    kept.reset();
}

// Bytes the process holds in memory.
size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both counted in pages,
    // hence the multiplication by the page size.
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// Many small documents open at once (a catalogue's items) cost what they
// hold, not a large block each.
TEST(XmlTree, SmallDocumentsReadFromTextStaySmall)
{
    const std::string text = "<item id=\"&#49;\">\r\n  <value name=\"&#1040;\">\r\n  </value>\r\n</item>\r\n";
    // Holds all 1,000 documents open at once, so no memory can be reused between them. The limit
    // of 100 MiB allows each about 100 KiB.
    std::vector<std::unique_ptr<TXMLElement>> open;
    open.reserve(1000);
    const size_t before = ResidentBytes();
    for (int i = 0; i < 1000; ++i) open.push_back(LoadXMLFromString(text));
    EXPECT_LT(ResidentBytes() - before, size_t(100) << 20);  // 2 MiB each would be 2 GB
    EXPECT_EQ(open.back()->Items(0)->Attributes().GetFAttr("name"), "\xC0");
}

// Large documents opened one after another, each on the memory the one
// before gave back, while a piece of an earlier one is still in use.
TEST(XmlTree, LargeDocumentsReadOneAfterAnother)
{
    auto large = [](char letter) {
        std::string text = "<schema>\r\n";
        // Repeats products until the text passes 6 MiB, in the exact layout the writer uses, so
        // that saving the loaded tree must give the same bytes. The ids run through the digits 0
        // to 9, and the letter sets the documents apart.
        for (int i = 0; text.size() < (size_t(6) << 20); ++i)
            text += "  <product id=\"&#" + std::to_string(48 + i % 10) + ";\" name=\"&#" + std::to_string(int(letter)) +
                    ";&#1040;\">\r\n  </product>\r\n";
        return text + "</schema>\r\n";
    };
    std::unique_ptr<TXMLElement> kept;
    for (char letter : {'a', 'b', 'c'}) {
        const std::string text = large(letter);
        auto tree = LoadXMLFromString(text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(SaveXMLToString(tree.get()), text) << letter;
        // Only the first document gives up its last product. The rest of each tree is freed at the
        // end of its turn, so the second and third load while that piece is still alive.
        if (!kept) {
            kept.reset(tree->Items(tree->Count() - 1));
            tree->Delete(tree->Count() - 1);
        }
    }
    EXPECT_EQ(kept->Attributes().GetFAttr("name"), "a\xC0");
}

TEST(XmlTree, ChildListOperations)
{
    auto root = Root("r");
    TXMLElement* a = Add(root.get(), "a");
    TXMLElement* b = Add(root.get(), "b");
    TXMLElement* first = root->AddItem(0);
    first->SetFElementName("first");
    // An index beyond the end appends, as -1 does.
    root->AddItem(99)->SetFElementName("last");
    auto names = [](const TXMLElement* e) {
        std::string s;
        for (int i = 0; i < e->Count(); ++i) s += e->Items(i)->ElementName() + " ";
        return s;
    };
    EXPECT_EQ(names(root.get()), "first a b last ");
    // Takes the element out and puts it at its new index: first goes from 0 to 3, and the others
    // move up one place.
    root->Reorder(0, 3);
    EXPECT_EQ(names(root.get()), "a b last first ");
    EXPECT_EQ(root->IndexOf(b), 1);

    a->MoveHere(b);
    EXPECT_EQ(names(root.get()), "a last first ");
    EXPECT_EQ(b->Parent(), a);
    // Moving doesn't need a detach beforehand: Insert takes b out of its old parent a, whose count
    // drops to 0.
    root->Insert(b, 0);
    EXPECT_EQ(names(root.get()), "b a last first ");
    EXPECT_EQ(a->Count(), 0);
    b->SetFParent(a);
    EXPECT_EQ(names(a), "b ");
    b->SetFParent(a);  // the same parent: nothing happens
    EXPECT_EQ(a->Count(), 1);

    std::unique_ptr<TXMLElement> detached(root->Items(0));
    // Delete only detaches, like Remove, so the smart pointer that now owns the element has to be
    // set first. The delete operator used further down frees the element as well.
    root->Delete(0);
    EXPECT_EQ(detached->Parent(), nullptr);
    EXPECT_EQ(names(root.get()), "last first ");
    root->Remove(detached.get());  // not a child: nothing happens
    EXPECT_EQ(root->Count(), 2);

    delete root->Items(0);  // freeing a child takes it out of its parent
    EXPECT_EQ(names(root.get()), "first ");
    Add(root->Items(0), "x");
    root->ClearChildren();
    EXPECT_EQ(root->Count(), 0);
    // The detached element kept its own child through all the changes to its former parent.
    EXPECT_EQ(names(detached.get()), "b ");
}

TEST(XmlTree, MisuseRaisesTheDocumentedErrors)
{
    auto root = Root("r", {{"a", "1"}});
    TXMLElement* child = Add(root.get(), "c");
    struct Case {
        std::function<void()> action;
        std::string message;
    };
    // Bad element and attribute indexes when reading, and moves that would form a loop, raise
    // EXMLError. Bad indexes when deleting or reordering raise the platform's EListError, so a
    // caller that catches one type doesn't catch the other.
    const Case xmlErrors[] = {
        {[&] { root->GetFItems(-1); }, "Element index out of bounds: (-1)."},
        {[&] { root->Items(1); }, "Element index out of bounds: (1)."},
        {[&] { root->Attributes().GetFNames(1); }, "Attribute index out of bounds: (1)."},
        {[&] { root->Attributes().GetFValues(-2); }, "Attribute index out of bounds: (-2)."},
        {[&] { root->SetFParent(child); }, "Invalid parent element: (nil)."},
        {[&] { child->Insert(root.get(), 0); }, "Cannot move an element into its own subtree."},
        {[&] { child->MoveHere(child); }, "Cannot move an element into its own subtree."},
    };
    for (const Case& c : xmlErrors) EXPECT_EQ(ErrorOf<EXMLError>(c.action), c.message);
    const Case listErrors[] = {
        {[&] { root->Delete(1); }, "List index out of bounds (1)"},
        {[&] { root->Reorder(0, 1); }, "List index out of bounds (1)"},
        {[&] { root->Reorder(-1, 0); }, "List index out of bounds (-1)"},
        {[&] { root->Attributes().Delete(1); }, "List index out of bounds (1)"},
    };
    for (const Case& c : listErrors) EXPECT_EQ(ErrorOf<platform::EListError>(c.action), c.message);
    // None of the refused calls may have changed the tree: the child is still there and still has
    // its parent.
    EXPECT_EQ(root->Count(), 1);
    EXPECT_EQ(child->Parent(), root.get());
}

TEST(XmlTree, AttributesKeyByTrimmedLowerCaseNameAndKeepTheirPlace)
{
    TXMLElement e;
    TXMLAttributes& a = e.Attributes();
    a.SetFAttr(" Name ", "one");
    a.Add("id", "7");
    a.SetFAttr("NAME", "two");
    // Names are matched without outer blanks or case, but the first spelling stays as stored. The
    // later value replaces the old one without moving the attribute to the end.
    EXPECT_EQ(AttrsOf(&e), (Pairs{{" Name ", "two"}, {"id", "7"}}));
    EXPECT_EQ(a.GetFAttr("name"), "two");
    EXPECT_EQ(a.GetFAttr("\tnAmE\r\n"), "two");
    EXPECT_EQ(a.GetFAttr("missing"), "");
    a.Remove("ID");
    a.Remove("missing");
    EXPECT_EQ(AttrsOf(&e), (Pairs{{" Name ", "two"}}));
    a.Delete(0);
    EXPECT_EQ(a.Count(), 0);
}

TEST(XmlTree, AttributeListFollowsAPlainModelThroughManyChanges)
{
    // Random additions, replacements of every length and deletions against a plain list.
    std::mt19937 random(12345);
    TXMLElement e;
    Pairs model;
    for (int step = 0; step < 4000; ++step) {
        const std::string name = "n" + std::to_string(random() % 40);
        const int op = int(random() % 10);
        // Of ten equally likely draws, seven set a value, two remove by name and one deletes by
        // index. With 40 names, many calls therefore hit an existing entry and replace its value
        // with one of 0 to 69 bytes.
        if (op < 7) {
            const std::string value(random() % 70, char('a' + step % 26));
            e.Attributes().SetFAttr(name, value);
            auto it = std::find_if(model.begin(), model.end(), [&](auto& p) { return p.first == name; });
            if (it == model.end()) model.emplace_back(name, value);
            else it->second = value;
        } else if (op < 9) {
            e.Attributes().Remove(name);
            std::erase_if(model, [&](auto& p) { return p.first == name; });
        } else if (!model.empty()) {
            const int i = int(random() % model.size());
            e.Attributes().Delete(i);
            model.erase(model.begin() + i);
        }
    }
    EXPECT_EQ(AttrsOf(&e), model);
    // The value passed in is a view of the list's own memory. SetFAttr must still read it
    // correctly although it changes that same memory.
    e.Attributes().SetFAttr(model[0].first, e.Attributes().AttrView(model.back().first));
    EXPECT_EQ(e.Attributes().GetFValues(0), model.back().second) << "a value taken from the list itself";
    for (int i = 0; i < 20; ++i)  // new names and values taken from the list while it grows
        e.Attributes().SetFAttr(std::string(e.Attributes().NameView(i)) + "x", e.Attributes().ValueView(i));
    EXPECT_EQ(e.Attributes().GetFAttr(model[1].first + "x"), model[1].second);
}

TEST(XmlTree, SearchFunctions)
{
    auto root = Root("Schema");
    TXMLElement* product = Add(root.get(), "product", {{"id", "1"}});
    TXMLElement* inner = Add(product, "product", {{"id", "2"}, {"kind", "x"}});
    TXMLElement* note = Add(inner, "note", {{"id", "3"}, {"Kind", "x"}});
    Add(root.get(), "Product", {{"id", "4"}});

    // The search runs in document order, so inner is found before its child note. The attribute's
    // name ignores case, but its value and the element name given as the last argument must match
    // exactly.
    EXPECT_EQ(FindFirstXMLAttr("kind", "x", root.get()), inner);
    EXPECT_EQ(FindFirstXMLAttr("kind", "x", root.get(), "note"), note);
    EXPECT_EQ(FindFirstXMLAttr("KIND", "x", root.get(), "note"), note);
    EXPECT_EQ(FindFirstXMLAttr("kind", "X", root.get()), nullptr);
    EXPECT_EQ(FindFirstXMLAttr("id", "4", root.get(), "product"), nullptr);
    EXPECT_EQ(FindFirstXMLAttr("kind", "", root.get(), "product"), product) << "missing reads as empty";
    EXPECT_EQ(FindFirstXMLAttr("id", "1", nullptr), nullptr);

    EXPECT_EQ(GetChildByName("product", root.get()), product);
    EXPECT_EQ(GetChildByName("Product", root.get())->Attributes().GetFAttr("id"), "4");
    // Child names are compared with their case, unlike the parent search below, where "PRODUCT"
    // finds a product.
    EXPECT_EQ(GetChildByName("PRODUCT", root.get()), nullptr);
    EXPECT_EQ(GetChildByName("product", nullptr), nullptr);

    // The search starts at the parent and goes up, so it gives the nearest match, inner, and never
    // the element itself. An empty name finds nothing.
    EXPECT_EQ(GetParentByName("PRODUCT", note), inner);
    EXPECT_EQ(GetParentByName("schema", note), root.get());
    EXPECT_EQ(GetParentByName("note", note), nullptr);
    EXPECT_EQ(GetParentByName("", note), nullptr);
    EXPECT_EQ(GetParentByName("schema", root.get()), nullptr);

    EXPECT_TRUE(XMLIsChildOf(root.get(), note));
    EXPECT_FALSE(XMLIsChildOf(note, root.get()));
    // An element doesn't count as its own child. The possible ancestor is the first argument.
    EXPECT_FALSE(XMLIsChildOf(note, note));
    EXPECT_FALSE(XMLIsChildOf(nullptr, note));
    EXPECT_FALSE(XMLIsChildOf(root.get(), nullptr));
}

TEST(XmlTree, ChildrenListsInPreOrder)
{
    auto root = Root("root");
    TXMLElement* a = Add(root.get(), "a");
    TXMLElement* a1 = Add(a, "a1");
    TXMLElement* b = Add(root.get(), "b");
    using List = std::vector<TXMLElement*>;
    // The first argument says whether to go below the direct children, the second whether the
    // element itself leads the list. The pointers are borrowed from the tree.
    EXPECT_EQ(root->Children(true, true), (List{root.get(), a, a1, b}));
    EXPECT_EQ(root->Children(true, false), (List{a, a1, b}));
    EXPECT_EQ(root->Children(false, true), (List{root.get(), a, b}));
    List list{b};
    // Adds to what the list already holds and doesn't clear it; the element a itself is not put
    // in.
    a->AddChildren(list, false);
    EXPECT_EQ(list, (List{b, a1}));
}

TEST(XmlTree, CloneCopiesTheTreeAndDataOnlyWhenAsked)
{
    int marker = 0;
    auto root = Root("r", {{"k", "v"}, {"Name", "\xC0"}});
    root->SetData(&marker);
    TXMLElement* child = Add(root.get(), "a_rather_long_element_name", {{"x", "1"}});
    child->SetData(&marker);
    Add(child, "leaf");

    for (const bool copyData : {false, true}) {
        auto copy = root->Clone(copyData);
        EXPECT_EQ(Dump(copy.get()), Dump(root.get()));
        EXPECT_EQ(copy->Parent(), nullptr);
        EXPECT_EQ(copy->Items(0)->Parent(), copy.get());
        EXPECT_NE(copy->Items(0), child);
        for (TXMLElement* e : copy->Children(true, true))
            EXPECT_EQ(e->Data(), copyData && e->ElementName() != "leaf" ? &marker : nullptr);
    }
    // The new name is a view into the old one, so source and target share memory. Skipping 2 bytes
    // drops the leading "a_", and the next call cuts the result to its first 6 bytes.
    child->SetFElementName(child->ElementNameView().substr(2));  // renamed from its own bytes
    EXPECT_EQ(child->ElementName(), "rather_long_element_name");
    child->SetFElementName(child->ElementNameView().substr(0, 6));
    EXPECT_EQ(child->ElementName(), "rather");
}

TEST(XmlTree, NewIdsCountUpFromZero)
{
    auto root = Root("r");
    // A missing maxid counts as 0. Each call returns the present number and stores the next one,
    // so after 0, 1 and 2 the attribute holds 3.
    EXPECT_EQ(GetNewXMLID(root.get()), "0");
    EXPECT_EQ(GetNewXMLID(root.get()), "1");
    EXPECT_EQ(GetNewXMLID(root.get()), "2");
    EXPECT_EQ(root->Attributes().GetFAttr("maxid"), "3");
    // Without a root there is no counter; the call returns a question mark and raises nothing.
    EXPECT_EQ(GetNewXMLID(nullptr), "?");
    root->Attributes().SetFAttr("maxid", "many");
    EXPECT_EQ(ErrorOf<platform::EConvertError>([&] { GetNewXMLID(root.get()); }), "'many' is not a valid integer value");
    EXPECT_EQ(root->Attributes().GetFAttr("maxid"), "many");

    // At the 32-bit limit the call fails before the counter moves, and the
    // document stays as it was and as usable.
    root->Attributes().SetFAttr("maxid", "2147483646");
    // The last ID that can be given out: storing its successor, 2147483647, brings the counter to
    // the largest 32-bit signed value.
    EXPECT_EQ(GetNewXMLID(root.get()), "2147483646");
    const std::string before = SaveXMLToString(root.get());
    // Called twice to show that a failed call leaves nothing behind: the second fails with the
    // same message, and the saved text is the same as before.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(ErrorOf<platform::EConvertError>([&] { GetNewXMLID(root.get()); }),
                  "The ID counter \"maxid\" is at its limit (2147483647).");
    EXPECT_EQ(SaveXMLToString(root.get()), before);
    EXPECT_EQ(LoadXMLFromString(before)->Attributes().GetFAttr("maxid"), "2147483647");
}

}  // namespace
