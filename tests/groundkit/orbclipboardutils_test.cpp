// Strings and bytes on the clipboard under registered format names.
#include "groundkit/orbclipboardutils.h"

#include "platform/exceptions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

TEST(Clipboard, StringsComeBackUnderTheirName)
{
    const struct {
        std::string saved, loaded;
    } cases[] = {
        {"plain text", "plain text"},
        {"\xD1\xF5\xE5\xEC\xE0 \xB9 5", "\xD1\xF5\xE5\xEC\xE0 \xB9 5"},  // Cyrillic bytes stay as they are
        {"", ""},
        {std::string("cut\0here", 8), "cut"},  // a zero byte ends the string
        {std::string(100000, 'z'), std::string(100000, 'z')},
    };
    // All rows use one name, so each save must fully replace the one before; the empty string must
    // not bring back the Cyrillic text.
    for (const auto& c : cases) {
        SaveStringToClipboardByName("Workbench callout", c.saved);
        EXPECT_EQ(LoadStringFromClipboardByName("Workbench callout"), c.loaded);
    }
}

TEST(Clipboard, FormatNumbersFollowRegistration)
{
    const int a = RegisterClipboardFormat("Numbering A");
    const int b = RegisterClipboardFormat("Numbering B");
    // Windows numbers registered formats from 0xC000 up.
    EXPECT_GE(a, 0xC000);
    // Holds only while both names are new to this process, so no other test may register them.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(RegisterClipboardFormat("Numbering A"), a);
    EXPECT_EQ(RegisterClipboardFormat(""), 0);
    EXPECT_EQ(ClipboardFormatName(b), "Numbering B");
    EXPECT_EQ(ClipboardFormatName(0x1234), "");
}

TEST(Clipboard, OnlyFormatsNowOnTheClipboardAreFound)
{
    // Both formats are registered before anything is saved, so a lookup that only asks the
    // registry would wrongly find the one that is not on the clipboard.
    const int table = RegisterClipboardFormat("Parts table");
    const int schema = RegisterClipboardFormat("Schema/part \xF1\xF5\xE5\xEC\xE0");  // needs escaping in the MIME type
    SaveStringToClipboardByID(schema, "first");
    EXPECT_EQ(GetClipboardFormatID("Schema/part \xF1\xF5\xE5\xEC\xE0"), schema);
    EXPECT_EQ(GetClipboardFormatID("Parts table"), -1);  // registered, not on the clipboard
    EXPECT_EQ(GetClipboardFormatID("schema/part \xF1\xF5\xE5\xEC\xE0"), -1);  // names match exactly
    EXPECT_EQ(LoadStringFromClipboardByID(table), "");
    EXPECT_EQ(LoadStringFromClipboardByName(""), "");

    SaveStringToClipboardByID(table, "second");  // replaces what was there
    EXPECT_EQ(GetClipboardFormatID("Schema/part \xF1\xF5\xE5\xEC\xE0"), -1);
    EXPECT_EQ(LoadStringFromClipboardByID(schema), "");
    EXPECT_EQ(LoadStringFromClipboardByID(table), "second");

    // Goes past the library straight to Qt, as another program's copy would, and so drops the
    // format saved above.
    QGuiApplication::clipboard()->setText("someone else's text");
    EXPECT_EQ(GetClipboardFormatID("Parts table"), -1);
    EXPECT_EQ(LoadStringFromClipboardByName("Parts table"), "");
}

TEST(Clipboard, RawBytesAreHeldAsGiven)
{
    const unsigned char bytes[] = {0x01, 0x00, 0xFF, 0x7F};
    // All four bytes must be stored, but reading them as a string stops at the zero in second
    // place and gives only 0x01.
    SaveToClipboardByName("Raw block", bytes, sizeof bytes);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QString::fromStdString(ClipboardFormatMimeType("Raw block"))),
              QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_EQ(LoadStringFromClipboardByName("Raw block"), "\x01");

    // A string is stored with its closing zero, so "ab" takes three bytes.
    SaveStringToClipboardByName("Raw block", "ab");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QString::fromStdString(ClipboardFormatMimeType("Raw block"))),
              QByteArray("ab\0", 3));
}

TEST(Clipboard, RefusalsLeaveTheClipboardAsItWas)
{
    // Every refusal below has to come before the clipboard is touched, or this text would be gone
    // at the end.
    SaveStringToClipboardByName("Kept", "kept");
    EXPECT_THROW(SaveStringToClipboardByID(0x1234, "lost"), platform::Exception);  // not registered
    EXPECT_THROW(SaveStringToClipboardByName("", "lost"), platform::Exception);
    try {
        // No memory can hold this size, so the call must fail before it reads from the null
        // pointer.
        SaveToClipboardByName("Huge", nullptr, std::size_t(-1));
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Can't allocate enought memory for clipboard");
    }
    EXPECT_EQ(LoadStringFromClipboardByName("Kept"), "kept");
    // Loading under an unregistered number gives an empty string, where saving under it raises.
    EXPECT_EQ(LoadStringFromClipboardByID(0x1234), "");
}

}  // namespace
