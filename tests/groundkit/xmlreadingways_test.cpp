// The reader takes a start tag one of several ways (512-bit vectors, 64-bit
// words within a block, byte by byte across blocks); whichever it takes,
// the same text must give the same tree or the same failure.
#include "groundkit/xmlunit.h"
#include "groundkit/xmlunit_p.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Hands out at most `step` bytes per read, so that no tag lies in one block.
class TrickleStream : public platform::TStream {
public:
    TrickleStream(std::string text, int32_t step) : text_(std::move(text)), step_(step) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        const int32_t n = int32_t(std::min<size_t>(size_t(std::min(count, step_)), text_.size() - pos_));
        std::copy_n(text_.data() + pos_, n, static_cast<char*>(buffer));
        pos_ += size_t(n);
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override
    {
        const int64_t at = origin == platform::soFromBeginning ? offset
                           : origin == platform::soFromCurrent ? int64_t(pos_) + offset
                                                               : int64_t(text_.size()) + offset;
        pos_ = size_t(std::clamp<int64_t>(at, 0, int64_t(text_.size())));
        return int64_t(pos_);
    }

private:
    std::string text_;
    int32_t step_;
    size_t pos_ = 0;
};

// The tree as text that shows every name and value byte, or the failure.
std::string Describe(const TXMLElement* root)
{
    std::string out;
    std::vector<std::pair<const TXMLElement*, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [e, depth] = todo.back();
        todo.pop_back();
        out += std::string(size_t(depth), ' ') + "[" + e->ElementName() + "]";
        for (int i = 0; i < e->Attributes().Count(); ++i)
            out += " [" + e->Attributes().GetFNames(i) + "]=[" + e->Attributes().GetFValues(i) + "]";
        out += "\n";
        for (int i = e->Count() - 1; i >= 0; --i) todo.emplace_back(e->Items(i), depth + 1);
    }
    return out;
}

template <class Load>
std::string Outcome(Load load)
{
    try {
        std::unique_ptr<TXMLElement> root = load();
        return root ? Describe(root.get()) : "nil";
    } catch (const platform::Exception&) {
        return "failed";
    }
}

// What each way makes of the text; the first is the byte-wise way.
std::vector<std::string> EveryWay(const std::string& text)
{
    std::vector<std::string> results;
    results.push_back(Outcome([&] {
        TrickleStream s(text, 1);
        return LoadXMLFromStream(&s);
    }));
    // In chunks read by threads of their own, joined afterwards.
    for (unsigned chunks : {2u, 3u, 7u}) {
        SetXMLChunkedReading(1, chunks);
        results.push_back(Outcome([&] { return LoadXMLFromString(text); }));
    }
    SetXMLChunkedReading(size_t(8) << 20, 0);
    for (bool wide : {false, true}) {
        SetXMLWideReading(wide);
        results.push_back(Outcome([&] { return LoadXMLFromString(text); }));
        results.push_back(Outcome([&] {
            platform::TStringStream s(text);
            return LoadXMLFromStream(&s);
        }));
        results.push_back(Outcome([&] {
            TrickleStream s(text, 100);
            return LoadXMLFromStream(&s);
        }));
    }
    SetXMLWideReading(true);
    return results;
}

void ExpectSameEveryWay(const std::string& text)
{
    const std::vector<std::string> results = EveryWay(text);
    for (size_t i = 1; i < results.size(); ++i)
        ASSERT_EQ(results[0], results[i]) << "way " << i << " differs for:\n" << text;
}

// The byte every code of up to four digits stands for.
char ByteOf(int code)
{
    if (code >= 1040 && code <= 1103) return char(code - 1040 + 0xC0);
    if (code == 1025) return char(0xA8);
    if (code == 1105) return char(0xB8);
    return char(code & 0xFF);
}

TEST(XMLReadingWays, EveryCodeOfUpToFourDigitsDecodesAlike)
{
    // Each code on its own, written plainly and with leading zeros, spread
    // over values of several lengths so that references fall on every
    // place of a 64-byte window.
    for (const int width : {0, 4}) {
        std::string text = "<codes";
        std::string expected;
        int attribute = 0;
        std::string value;
        for (int code = 0; code < 10000; ++code) {
            std::string digits = std::to_string(code);
            if (width && digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), '0');
            value += "&#" + digits + ";";
            expected += ByteOf(code);
            if (value.size() > size_t(40 + code % 90) || code == 9999) {
                text += " a" + std::to_string(attribute++) + "=\"" + value + "\"";
                value.clear();
                if (attribute % 30 == 0) text += "><x";
            }
        }
        text += ">";
        for (int i = 0; i < attribute / 30; ++i) text += "</x>";
        text += "</codes>";
        ExpectSameEveryWay(text);
        SetXMLWideReading(true);
        std::unique_ptr<TXMLElement> root = LoadXMLFromString(text);
        std::string decoded;
        for (TXMLElement* e : root->Children(true, true))
            for (int i = 0; i < e->Attributes().Count(); ++i) decoded += e->Attributes().GetFValues(i);
        EXPECT_EQ(decoded, expected) << "width " << width;
    }
}

// Documents as the writer gives them: all bytes in values, names of all
// lengths, many and repeated attributes, empty values, deep nesting.
std::string RandomDocument(std::mt19937& random)
{
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* const names[] = {"id", "name", "x", "designation_of_the_item", "Sheet_Ref", "NUMBER", "q"};
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName("foot_note_schema");
    std::vector<TXMLElement*> all{root.get()};
    for (int n = 0, count = 1 + pick(40); n < count; ++n) {
        TXMLElement* e = all[size_t(pick(int(all.size())))]->AddItem();
        e->SetFElementName(pick(5) ? "product" : std::string(size_t(1 + pick(30)), char('a' + pick(26))));
        for (int a = 0, attrs = pick(8) == 0 ? 33 + pick(5) : pick(7); a < attrs; ++a) {
            std::string value;
            for (int k = 0, length = pick(4) ? pick(20) : pick(200); k < length; ++k)
                value += pick(3) ? char(0xC0 + pick(64)) : char(pick(256));
            const std::string name = attrs > 7 ? "n" + std::to_string(a) : names[pick(7)];
            e->Attributes().SetFAttr(name, value);
        }
        all.push_back(e);
    }
    return SaveXMLToString(root.get());
}

TEST(XMLReadingWays, WrittenDocumentsReadAlike)
{
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) ExpectSameEveryWay(RandomDocument(random));
}

TEST(XMLReadingWays, DamagedDocumentsReadOrFailAlike)
{
    // Single bytes changed to the marks the reader looks for, and to others.
    const char marks[] = {'"', '=', ';', '&', '#', '>', '<', ' ', '\t', '0', '9', 'A', '/', '\0', char(0xFF)};
    std::mt19937 random(5);
    for (int round = 0; round < 60; ++round) {
        const std::string text = RandomDocument(random);
        for (int k = 0; k < 25; ++k) {
            std::string damaged = text;
            const size_t at = random() % damaged.size();
            damaged[at] = marks[random() % sizeof marks];
            if (k % 5 == 0) damaged.erase(at, 1 + random() % 8);
            ExpectSameEveryWay(damaged);
        }
    }
}

// Repeated names, names before '=' with blanks, values not encoded, a
// reference with a sign or five digits, text behind references.
TEST(XMLReadingWays, UnusualTagsReadAlike)
{
    const char* const texts[] = {
        "<a x=\"&#49;\" X=\"&#50;\" y=\"&#51;\"></a>",
        // Names of one length that differ only in their last byte, and
        // repeats of names of 8 and of more bytes.
        "<a abcdefgh=\"&#49;\" abcdefgi=\"&#50;\" abcdefghij=\"&#51;\" abcdefghik=\"&#52;\"></a>",
        "<a abcdefgh=\"&#49;\" x=\"&#50;\" ABCDEFGH=\"&#51;\"></a>",
        "<a designation=\"&#49;\" number=\"&#50;\" Designation=\"&#51;\"></a>",
        "<a =\"&#49;\" b=\"\" =\"&#50;\"></a>",
        "<a x =\"&#49;\"  y\t=\"&#50;\"></a>",
        "<a x=\"plain text\" y=\"&#49;\"></a>",
        "<a x=\"&#+49;&#00049;&#12345;\"></a>",
        "<a x=\"&#49;tail\" y=\"&#49;&#\"></a>",
        "<a x='&#49;\" y=\"\"></a>",
        "<a x=\"&#49;\"y=\"&#50;\"/></a>",
        // Quotes that do not take turns as the writer's do: a stray one
        // behind a value, a value open up to '>', a quote right behind the
        // closing one and behind a second '='.
        "<a x=\"&#49;\"\" y=\"&#50;\"></a>",
        "<a x=\"&#49;\" y=\"&#50;></a>",
        "<a x=\"&#49;\"=\"&#50;\"></a>",
        "<a x==\"&#49;\" y=\"&#50;\"></a>",
        "<a x=\"\"\"\" y=\"&#50;\"></a>",
        "<A\tB x=\"&#49;\"></a>",
        "< x=\"&#49;\"></a>",
        "<a x=\"&#49\"></a>",
        "<a x=\"&#;\"></a>",
        "<a x=\"&#1040;&#1103;&#1025;&#1105;&#1039;&#1104;\"></a>",
        // Text behind a reference, whose next ';' lies 8 k + 7 bytes on,
        // all 0xFF: it must not pass for a reference.
        "<a x=\"&#49;\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF&#48;\" y=\"\"></a>",
    };
    for (const char* text : texts) {
        // Padded on both sides so that the vector way has room to run.
        ExpectSameEveryWay(text);
        ExpectSameEveryWay(std::string(100, ' ').insert(0, text) + std::string(100, ' '));
        ExpectSameEveryWay("<r>\r\n" + std::string(70, ' ') + text + std::string(70, ' ') + "</r>");
    }
}

// The name begins with the byte behind '<', a blank too (trimmed away with
// the others); only '>' there makes the empty name.
TEST(XMLReadingWays, NamesBeginWithTheByteBehindTheBracket)
{
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"< root></root>", "[root]\n"},
        {"<root>< child a=\"&#65;\"></child></root>", "[root]\n [child] [a]=[A]\n"},
        {"< Root\t b=\"&#66;\">\r\n  < Leaf>\r\n  </x>\r\n</y>", "[root] [b]=[B]\n [leaf]\n"},
        {"<\troot></root>", "[root]\n"},
        // Two blanks: the name is the first, the attributes follow the second.
        {"<  x=\"&#49;\"></a>", "[] [x]=[1]\n"},
        // One blank: the name runs on to '>'.
        {"< x=\"&#49;\"></a>", "[x=\"&#49;\"]\n"},
        {"<><a></a></>", "[]\n [a]\n"},
    };
    for (const Case& c : cases) {
        // Padded behind, so that the vector way has room to run.
        for (const std::string& text : {std::string(c.text), c.text + std::string(100, ' ')}) {
            for (const std::string& result : EveryWay(text)) EXPECT_EQ(result, c.tree) << text;
        }
        ExpectSameEveryWay("<r>\r\n" + std::string(70, ' ') + c.text + std::string(70, ' ') + "</r>");
    }
}

// Whatever names the writer is given, what it writes reads back to the same
// tree (names lower-cased and trimmed), every way.
TEST(XMLReadingWays, WrittenNamesReadBack)
{
    struct Child {
        const char* name;
        size_t value;  // bytes of the attribute b, none: no attributes
        const char* read;
    };
    const Child children[] = {
        {" child", 3000, "child"},  // past a vector window
        {" child", 0, "child"},
        {"", 3000, ""},
        {"", 40000, ""},  // a line longer than the writer's buffer
        {"", 0, ""},
        {" ", 3000, ""},
        {"\tTabbed\t", 3000, "tabbed"},
        {"plain", 3000, "plain"},
    };
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(" Root");
    std::string expected = "[root]\n";
    for (const Child& c : children) {
        TXMLElement* e = root->AddItem();
        e->SetFElementName(c.name);
        e->AddItem()->SetFElementName(c.name);
        expected += " [" + std::string(c.read) + "]";
        if (c.value) {
            e->Attributes().SetFAttr("a", "A");
            e->Attributes().SetFAttr("b", std::string(c.value, 'b'));
            expected += " [a]=[A] [b]=[" + std::string(c.value, 'b') + "]";
        }
        expected += "\n  [" + std::string(c.read) + "]\n";
    }
    for (const std::string& result : EveryWay(SaveXMLToString(root.get()))) EXPECT_EQ(result, expected);
}

// A large file is read in turn, or in chunks by several threads: the same
// tree, the same failures, however the text ends.
TEST(XMLReadingWays, LargeFilesReadAlike)
{
    std::mt19937 random(3);
    std::string text;
    while (text.size() < (size_t(3) << 20)) {
        std::string part = RandomDocument(random);
        // Children of one root: strip each document's own root lines.
        part = part.substr(part.find('\n') + 1);
        part = part.substr(0, part.rfind("</foot_note_schema>"));
        text += part;
    }
    text = "<foot_note_schema>\r\n" + text + "</foot_note_schema>\r\n";
    testutil::TempFolder folder;
    const std::string path = folder.Path() + "/large.xml";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"whole", text},
        {"cut off", text.substr(0, text.size() * 2 / 3)},
        {"cut off in its last block", text.substr(0, text.size() - 40)},
        {"broken reference", std::string(text).insert(text.find("=\"&#", text.size() / 2) + 2, "&#x;")},
        {"text behind the root", text + "<more></more>"},
    };
    for (const Case& c : cases) {
        testutil::WriteFile(path, c.text);
        const std::string fromFile = Outcome([&] { return LoadXMLFromFile(path); });
        EXPECT_EQ(fromFile, Outcome([&] { return LoadXMLFromString(c.text); })) << c.what;
        EXPECT_EQ(fromFile == "failed", c.what != std::string("whole") && c.what != std::string("text behind the root"))
            << c.what;
        // The same file in chunks, each read from the file by a thread of its own.
        for (unsigned chunks : {2u, 5u, 16u}) {
            SetXMLChunkedReading(1, chunks);
            EXPECT_EQ(Outcome([&] { return LoadXMLFromFile(path); }), fromFile) << c.what << ", " << chunks << " chunks";
        }
        SetXMLChunkedReading(size_t(8) << 20, 0);
    }
}

}  // namespace
