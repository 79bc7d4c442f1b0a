/*
 * Turns the tagged arguments of a failure into readable text and shows it in a message box. The
 * static factories make records of kinds that the value's C++ type alone would not select.
 * TVarRecToStr reads the fields that the tag points out, DefaultNotificationMessage joins the
 * results, and DoNotifyExceptionObserver displays them. Records hold bare pointers, so the texts
 * behind them must live until the message is built.
 */
#include "groundkit/observedexceptions_notification.h"

#include "platform/modal.h"
#include "platform/numbers.h"

#include <QObject>
#include <QVariant>

TVarRec::TVarRec(const QObject* object) : VType(vtObject), VPointer(object)
{
    // A null object leaves VClassName null; TVarRecToStr tests VPointer first and prints "Object
    // (nil)".
    if (object) VClassName = object->metaObject()->className();
}

TVarRec TVarRec::Object(const void* object, const char* className)
{
    TVarRec r;
    r.VType = vtObject;
    r.VPointer = object;
    r.VClassName = className;
    return r;
}

TVarRec TVarRec::Class(const char* className)
{
    TVarRec r;
    r.VType = vtClass;
    r.VClassName = className;
    return r;
}

TVarRec TVarRec::ShortString(const char* text)
{
    // The const char* constructor tags the record vtPChar, so the kind is replaced afterwards.
    TVarRec r(text);
    r.VType = vtString;
    return r;
}

TVarRec TVarRec::Currency(int64_t timesTenThousand)
{
    TVarRec r;
    r.VType = vtCurrency;
    r.VInt64 = timesTenThousand;
    return r;
}

TVarRec TVarRec::Variant(bool empty)
{
    TVarRec r;
    r.VType = vtVariant;
    r.VVariantEmpty = empty;
    return r;
}

// A QVariant holding a null QString is still valid and so counts as not empty.
TVarRec TVarRec::Variant(const QVariant& value) { return Variant(!value.isValid()); }

TVarRec TVarRec::Interface(const void* pointer)
{
    TVarRec r(pointer);
    r.VType = vtInterface;
    return r;
}

TVarRec TVarRec::PWideChar(const char16_t* text)
{
    TVarRec r;
    r.VType = vtPWideChar;
    r.VWideText = text;
    return r;
}

TVarRec TVarRec::WideString(const char16_t* text)
{
    TVarRec r = PWideChar(text);
    r.VType = vtWideString;
    return r;
}

std::string TVarRecToStr(const TVarRec& value)
{
    // Constructing std::string from a null pointer is undefined, so null gives empty text; an
    // object without a class name prints as "Object (ClassName: )".
    const auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
    switch (value.VType) {
    case TVarRec::vtInteger: return platform::IntToStr(value.VInteger);
    case TVarRec::vtBoolean: return value.VBoolean ? "True" : "False";
    case TVarRec::vtChar: return std::string(1, value.VChar);
    case TVarRec::vtExtended: return platform::FloatToStr(value.VExtended);
    case TVarRec::vtString:
    case TVarRec::vtPChar:
    case TVarRec::vtAnsiString: return text(value.VText);
    case TVarRec::vtPointer: return value.VPointer ? "Pointer (not nil)" : "Pointer (nil)";
    case TVarRec::vtObject:
        return value.VPointer ? "Object (ClassName: " + text(value.VClassName) + ")" : "Object (nil)";
    // VInt64 counts ten-thousandths: 123456 is passed on as 12.3456. Where long double is wider
    // than double, amounts beyond 2^53 are not rounded before the division.
    case TVarRec::vtCurrency: return platform::FloatToStr(double(static_cast<long double>(value.VInt64) / 10000));
    case TVarRec::vtVariant: return value.VVariantEmpty ? "Variant (empty)" : "Variant (not empty)";
    // Reached by vtClass, vtInterface, vtInt64 and the three wide kinds: an int 5 prints as "5",
    // but a long 5 as this text.
    default: return "Unknown TVarRec.VType";
    }
}

std::string DefaultNotificationMessage(const std::string& id, const std::string& unitName,
                                       const std::string& methodName, const TVarRecs& args)
{
    std::string s = "Abnormal application behaviour. Send the following information to the application developers.\r\n"
                    "ID = " + id + ",  UnitName = \"" + unitName + "\",  MethodName = \"" + methodName + "\"";
    // Each argument brings its line break in front, so the CR LF added at the end closes the text
    // with or without arguments.
    for (size_t i = 0; i < args.size(); ++i)
        s += "\r\n  Args[" + std::to_string(i) + "] = " + TVarRecToStr(args[i]);
    return s + "\r\n";
}

void DoNotifyExceptionObserver(const std::string& id, const std::string& unitName, const std::string& methodName,
                               const TVarRecs& args)
{
    // Exceptions pass through to the caller; the free NotifyExceptionObserver is the wrapper that
    // stops them.
    platform::ShowMessage(DefaultNotificationMessage(id, unitName, methodName, args));
}
