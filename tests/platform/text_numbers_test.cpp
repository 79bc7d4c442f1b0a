/*
 * Pins down the platform layer's text, number, path and stream helpers with fixed inputs and
 * expected results. Text is held in std::string as Windows-1251 bytes, which is why many literals
 * are hex escapes. The float test changes the decimal separator, a setting that outlasts the call,
 * so it sets it before each group of checks and leaves it as a point. The other tests depend on no
 * shared state.
 */
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <QString>
#include <gtest/gtest.h>

using namespace platform;

TEST(Cp1251, RoundTripsEveryAssignedByteThroughUtf8AndQString)
{
    std::string all;
    // Byte 0 is left out, and so is 0x98, the one code Windows-1251 leaves unassigned, which makes
    // 254 bytes.
    for (int b = 1; b < 256; ++b)
        if (b != 0x98) all += char(b);
    bool ok = false;
    EXPECT_EQ(FromUtf8(ToUtf8(all), &ok), all);
    EXPECT_TRUE(ok);
    EXPECT_EQ(FromQString(ToQString(all), &ok), all);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToUtf8("\xC0\xFF\xA8\xB8\xB9"), "АяЁё№");
}

TEST(Cp1251, CharactersOutsideTheCodePageAreReported)
{
    bool ok = true;
    // The euro sign exists in the code page as 0x88; the ideograph does not, and its three UTF-8
    // bytes become a single '?'.
    EXPECT_EQ(FromUtf8("a€漢b", &ok), "a\x88?b");
    EXPECT_FALSE(ok);
}

TEST(Cp1251, CaseAndTrimRules)
{
    EXPECT_EQ(LowerCase("AbC\xC0"), "abc\xC0");  // ASCII only
    EXPECT_EQ(AnsiUpperCase("abc\xE0\xFF\xB8"), "ABC\xC0\xDF\xA8");
    EXPECT_EQ(AnsiLowerCase("\xC0\xA8Z"), "\xE0\xB8z");
    // Control characters are trimmed like spaces, while the inner space stays.
    EXPECT_EQ(Trim(std::string("\t\x01 a b \r\n", 9)), "a b");
    EXPECT_EQ(Trim("   "), "");
}

TEST(Numbers, StrToIntAcceptsThePlatformForms)
{
    struct Case { const char* text; int32_t value; };
    // Hex may fill all 32 bits and wrap, so $FFFFFFFF is -1, while decimal 2147483648 is refused.
    const Case cases[] = {{"0", 0}, {"  42", 42}, {"-17", -17}, {"+5", 5}, {"$1F", 31}, {"0x10", 16},
                          {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1}};
    for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(Numbers, StrToIntRefusesWithThePlatformMessage)
{
    for (const char* bad : {"", "x", "12 ", "1.5", "2147483648", "-", "$", "1e3"}) {
        try {
            StrToInt(bad);
            // Reached only if nothing was thrown; otherwise an accepted bad string would pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

TEST(Numbers, FloatToStrGeneralFormat)
{
    SetDecimalSeparator('.');
    struct Case { double value; const char* text; };
    // At most 15 significant digits; the exponent form starts at 1E15 and, for small values, below
    // 0.00001.
    const Case cases[] = {{0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"},
                          {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {1e20, "1E20"},
                          {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1E-6"}, {-1.5e-7, "-1.5E-7"},
                          {100, "100"}, {2.675, "2.675"}};
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
    SetDecimalSeparator(',');
    EXPECT_EQ(FloatToStr(-2.5), "-2,5");
    EXPECT_DOUBLE_EQ(StrToFloat(" 2,5 "), 2.5);
    EXPECT_THROW(StrToFloat("2.5"), EConvertError);
    SetDecimalSeparator('.');
    EXPECT_DOUBLE_EQ(StrToFloat("1E-6"), 1e-6);
    // The text keeps 15 digits, so the result is too far from 1.0 / 3 for EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(1.0 / 3)), 0.333333333333333);
    EXPECT_THROW(StrToFloat("abc"), EConvertError);
    EXPECT_THROW(StrToFloat(""), EConvertError);
}

TEST(Numbers, RoundsHalvesToEven)
{
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(2.51), 3);
    EXPECT_EQ(ZeroPad(7, 6), "000007");
    EXPECT_EQ(ZeroPad(1234567, 6), "1234567");
}

TEST(Paths, ExtractParts)
{
    EXPECT_EQ(ExtractFileName("/a/b.c/d.txt"), "d.txt");
    // The dot in the folder name b.c is no extension.
    EXPECT_EQ(ExtractFileExt("/a/b.c/d"), "");
    EXPECT_EQ(ExtractFileExt("/a/b.c/d.TXT"), ".TXT");
    EXPECT_EQ(ExtractFilePath("/a/b/d.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileDir("/a/b/d.txt"), "/a/b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(ChangeFileExt("x/y.wmf", ".emf"), "x/y.emf");
}

TEST(Streams, StringStreamReadSeekWrite)
{
    TStringStream s("hello");
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(s.Seek(-1, soFromEnd), 4);
    EXPECT_EQ(s.Read(buf, 8), 1);
    EXPECT_EQ(s.Read(buf, 8), 0);
    // Seeking before the start stops at 0, so the write replaces 'h'.
    EXPECT_EQ(s.Seek(-100, soFromCurrent), 0);
    s.Write("J", 1);
    EXPECT_EQ(s.DataString(), "Jello");
}
