/*
 * Checks how an observed exception is turned into text and shown to the user. TVarRecToStr renders
 * one argument, DefaultNotificationMessage puts the heading, the place and one line per argument
 * together, and the exception object and the notification functions are then compared with that
 * result. The ownership test destroys the texts it passed in before reading them back, through
 * copies, an assignment and a throw. Process-wide state is changed on the way: the decimal
 * separator and the modal seam that stands in for the message box. Both have to be put back before
 * another test runs.
 */
#include "groundkit/observedexceptions.h"

#include "platform/modal.h"
#include "platform/numbers.h"
#include "platform/scriptedmodal.h"
#include "platform/text.h"

#include <QVariant>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// The heading ends in its own CR LF, so the expected texts below can go straight on with the ID
// line.
const std::string kHead =
    "Abnormal application behaviour. Send the following information to the application developers.\r\n";

TEST(NotificationMessage, HoldsIdPlaceAndOneLinePerArgument)
{
    // The cast gives the null pointer an object type. A bare nullptr is an argument of the pointer
    // kind and would read "Pointer (nil)" instead.
    EXPECT_EQ(DefaultNotificationMessage("X", "U", "M", {5, true, static_cast<const QObject*>(nullptr)}),
              kHead +
                  "ID = X,  UnitName = \"U\",  MethodName = \"M\"\r\n"
                  "  Args[0] = 5\r\n"
                  "  Args[1] = True\r\n"
                  "  Args[2] = Object (nil)\r\n");
    // With an empty list the message ends after the ID line; there is no placeholder for missing
    // arguments.
    EXPECT_EQ(DefaultNotificationMessage("OEGeneral_FileOpenError", "VEVAZParser", "LoadFromFile", {}),
              kHead + "ID = OEGeneral_FileOpenError,  UnitName = \"VEVAZParser\",  MethodName = \"LoadFromFile\"\r\n");
}

TEST(NotificationMessage, TextOfEachKindOfArgument)
{
    // A comma shows that floats and currency follow this setting and not a fixed point. The loop
    // uses EXPECT, not ASSERT, so a failing row still reaches the line that restores the
    // separator.
    const char saved = platform::DecimalSeparator();
    platform::SetDecimalSeparator(',');
    QWidget widget;
    int target = 0;
    // The length 5 keeps the zero byte inside the string; built from the literal alone it would be
    // just "ab" and the row "string stops at NUL" would test nothing.
    const std::string withNul("ab\0cd", 5), empty;
    const std::string cyrillic = platform::FromUtf8("Файл.vvz");
    struct Case { const char* name; TVarRec value; std::string text; };
    // The smallest int is written as a subtraction because 2147483648 does not fit an int and
    // would make the argument a wider kind, as 5LL is in the last row. Currency counts
    // ten-thousandths: 12345 shows as 1,2345 and -50000 as -5, without an empty fraction. 1.0 / 3
    // stops after fifteen digits.
    const Case cases[] = {
        {"integer", -2147483647 - 1, "-2147483648"},
        {"boolean", false, "False"},
        {"character", platform::FromUtf8("Ж")[0], platform::FromUtf8("Ж")},
        {"float", 1.5, "1,5"},
        {"float of many digits", 1.0 / 3, "0,333333333333333"},
        {"short string", TVarRec::ShortString("short"), "short"},
        {"pointer", static_cast<const void*>(&target), "Pointer (not nil)"},
        {"nil pointer", nullptr, "Pointer (nil)"},
        {"NUL-terminated string", cyrillic.c_str(), cyrillic},
        {"object", static_cast<const QObject*>(&widget), "Object (ClassName: QWidget)"},
        {"object with given class", TVarRec::Object(&target, "TSheet"), "Object (ClassName: TSheet)"},
        {"nil object", TVarRec::Object(nullptr, "TSheet"), "Object (nil)"},
        {"string stops at NUL", withNul, "ab"},
        {"empty string", empty, ""},
        {"currency", TVarRec::Currency(12345), "1,2345"},
        {"whole currency", TVarRec::Currency(-50000), "-5"},
        {"empty variant", TVarRec::Variant(QVariant()), "Variant (empty)"},
        {"variant", TVarRec::Variant(QVariant(3)), "Variant (not empty)"},
        {"class", TVarRec::Class("TSheet"), "Unknown TVarRec.VType"},
        {"wide character", u'x', "Unknown TVarRec.VType"},
        {"wide NUL-terminated string", TVarRec::PWideChar(u"w"), "Unknown TVarRec.VType"},
        {"interface", TVarRec::Interface(&target), "Unknown TVarRec.VType"},
        {"wide string", TVarRec::WideString(u"w"), "Unknown TVarRec.VType"},
        {"64-bit integer", 5LL, "Unknown TVarRec.VType"},
    };
    for (const Case& c : cases) EXPECT_EQ(TVarRecToStr(c.value), c.text) << c.name;
    platform::SetDecimalSeparator(saved);
}

TEST(ObservedException, MessageIsTheNotificationOfItsValues)
{
    const EObservedException e("OEGeneral_FileOpenError", "VEVAZParser", "LoadFromFile", {std::string("a.vvz"), 7});
    EXPECT_EQ(e.ID(), "OEGeneral_FileOpenError");
    EXPECT_EQ(e.UnitName(), "VEVAZParser");
    EXPECT_EQ(e.MethodName(), "LoadFromFile");
    // The next lines index the list, so a wrong size has to stop the test here.
    ASSERT_EQ(e.Args().size(), 2u);
    EXPECT_EQ(e.Args()[0].VType, TVarRec::vtPChar);  // the string is kept as its own NUL-terminated copy
    EXPECT_EQ(e.Args()[1].VType, TVarRec::vtInteger);
    EXPECT_EQ(e.Message(), DefaultNotificationMessage(e.ID(), e.UnitName(), e.MethodName(), e.Args()));
    EXPECT_NE(e.Message().find("  Args[0] = a.vvz\r\n  Args[1] = 7\r\n"), std::string::npos);
    // Code that knows only the base class reads what(), which carries the message converted to
    // UTF-8, while Message() stays in the program's own encoding.
    const platform::Exception& base = e;
    EXPECT_EQ(std::string(base.what()), platform::ToUtf8(e.Message()));
}

// The raiser's texts are gone once the exception has left its frame; the
// exception and its copies must still show them.
TEST(ObservedException, KeepsItsOwnCopiesOfTheArgumentTexts)
{
    // The texts live on the heap so that the test can end their lives while the exception is still
    // there.
    auto file = std::make_unique<std::string>(platform::FromUtf8("/схемы/длинное имя файла модели.vvz"));
    auto buffer = std::make_unique<std::string>("a NUL-terminated text longer than a short one");
    auto className = std::make_unique<std::string>("TGCallmarksForm");
    int object = 0;
    // Four ways of passing text: a string, a plain character pointer, a temporary that dies at the
    // end of this statement, and a class name inside an object argument.
    auto e = std::make_unique<EObservedException>(
        "ID", "Unit", "Method",
        TVarRecs{*file, buffer->c_str(), std::string(), TVarRec::Object(&object, className->c_str())});
    // Built now, because it reads the file and buffer texts that are overwritten next.
    const std::string expected = kHead + "ID = ID,  UnitName = \"Unit\",  MethodName = \"Method\"\r\n"
                                 "  Args[0] = " + *file + "\r\n"
                                 "  Args[1] = " + *buffer + "\r\n"
                                 "  Args[2] = \r\n"
                                 "  Args[3] = Object (ClassName: TGCallmarksForm)\r\n";
    // Freed memory often still holds its old bytes, so a kept pointer could pass unnoticed.
    // Overwriting with the same length first makes such a pointer show x or y.
    file->assign(file->size(), 'x');
    buffer->assign(buffer->size(), 'y');
    file.reset();
    buffer.reset();
    className.reset();
    ASSERT_NE(e->Args()[2].VText, nullptr);  // an empty string is an empty copy, not nil
    EXPECT_EQ(DefaultNotificationMessage("ID", "Unit", "Method", e->Args()), expected);

    // The assignment target already owns an argument of its own, which has to give way to the four
    // copied ones. Destroying the original afterwards shows that neither copy leans on its texts.
    EObservedException copy(*e);
    EObservedException assigned("other", "u", "m", {std::string("replaced")});
    assigned = copy;
    e.reset();
    EXPECT_EQ(DefaultNotificationMessage("ID", "Unit", "Method", copy.Args()), expected);
    EXPECT_EQ(DefaultNotificationMessage("ID", "Unit", "Method", assigned.Args()), expected);
    try {
        // From here on copy is moved from and is not read again.
        throw EObservedException(std::move(copy));
    } catch (const EObservedException& caught) {
        const EObservedException again = caught;
        EXPECT_EQ(DefaultNotificationMessage("ID", "Unit", "Method", again.Args()), expected);
        EXPECT_EQ(again.Message(), expected);
    }
}

TEST(ObservedException, NotificationShowsTheTextInASimpleBox)
{
    platform::ScriptedModal modal;
    // One answer for each of the two notifications below.
    modal.AnswerMessage(platform::mrOk);
    modal.AnswerMessage(platform::mrOk);
    const EObservedException e("X", "U", "M", {true});
    e.NotifyExceptionObserver();
    NotifyExceptionObserver("Y", "V", "N", {});
    ASSERT_EQ(modal.Log().size(), 2u);
    EXPECT_EQ(modal.Log()[0].kind, platform::ScriptedModal::Asked::Message);
    EXPECT_EQ(modal.Log()[0].text, e.Message());
    EXPECT_EQ(modal.Log()[0].caption, "");  // the application title
    EXPECT_EQ(modal.Log()[0].buttons, unsigned(platform::mbOK));
    EXPECT_EQ(modal.Log()[1].text, DefaultNotificationMessage("Y", "V", "N", {}));
}

// A seam whose message box fails.
class FailingModal : public platform::ModalSeam {
public:
    // The seam that was active is remembered and put back by the destructor, so seams may nest as
    // long as they are destroyed in reverse order.
    FailingModal() : previous_(platform::SetModal(this)) {}
    ~FailingModal() override { platform::SetModal(previous_); }
    // The error is a standard one and not a platform::Exception, so a handler for the program's
    // own type alone would not stop it.
    int Message(const platform::MessageRequest&) override { throw std::runtime_error("no display"); }
    bool ChooseFile(const platform::FileRequest&, std::string&) override { return false; }
    int ShowModal(QDialog&) override { return platform::mrCancel; }
    bool OpenAssociated(const std::string&) override { return false; }

private:
    platform::ModalSeam* previous_;
};

TEST(ObservedException, FreeNotificationRaisesNothing)
{
    // Both calls meet the same failing box: the Do form lets the error through to its caller, the
    // other one swallows it.
    FailingModal modal;
    EXPECT_NO_THROW(NotifyExceptionObserver("X", "U", "M", {1}));
    EXPECT_THROW(DoNotifyExceptionObserver("X", "U", "M", {1}), std::runtime_error);
}

}  // namespace
