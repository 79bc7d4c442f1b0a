// The notification text of observed failures and the box that shows it,
// and TVarRec, the tagged value that carries one argument of such a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QObject;
class QVariant;

// One argument: the kind says which field holds the value. Pointer kinds
// (strings, objects) do not own what they point to.
struct TVarRec {
    enum Kind : uint8_t {
        vtInteger = 0, vtBoolean = 1, vtChar = 2, vtExtended = 3, vtString = 4, vtPointer = 5,
        vtPChar = 6, vtObject = 7, vtClass = 8, vtWideChar = 9, vtPWideChar = 10, vtAnsiString = 11,
        vtCurrency = 12, vtVariant = 13, vtInterface = 14, vtWideString = 15, vtInt64 = 16,
    };

    Kind VType = vtPointer;
    int32_t VInteger = 0;
    bool VBoolean = false;
    char VChar = 0;            // Windows-1251 byte
    char16_t VWideChar = 0;
    double VExtended = 0;
    int64_t VInt64 = 0;        // also the currency value times 10000
    const void* VPointer = nullptr;          // pointer, object, interface
    const char* VText = nullptr;             // short string, NUL-terminated string, string bytes
    const char* VClassName = nullptr;        // object's class name, or the class of vtClass
    const char16_t* VWideText = nullptr;     // wide strings
    bool VVariantEmpty = true;

    TVarRec() = default;
    TVarRec(int value) : VType(vtInteger), VInteger(value) {}
    TVarRec(bool value) : VType(vtBoolean), VBoolean(value) {}
    TVarRec(char value) : VType(vtChar), VChar(value) {}
    TVarRec(char16_t value) : VType(vtWideChar), VWideChar(value) {}
    TVarRec(double value) : VType(vtExtended), VExtended(value) {}
    TVarRec(long value) : VType(vtInt64), VInt64(value) {}
    TVarRec(long long value) : VType(vtInt64), VInt64(value) {}
    TVarRec(const char* text) : VType(vtPChar), VText(text) {}
    // Points at the string's bytes: the string must outlive the record (an
    // EObservedException keeps a copy of its own).
    TVarRec(const std::string& text) : VType(vtAnsiString), VText(text.c_str()) {}
    TVarRec(const void* pointer) : VType(vtPointer), VPointer(pointer) {}
    TVarRec(std::nullptr_t) : VType(vtPointer) {}
    TVarRec(const QObject* object);  // an object with its class name

    static TVarRec Object(const void* object, const char* className);
    static TVarRec Class(const char* className);
    static TVarRec ShortString(const char* text);
    static TVarRec Currency(int64_t timesTenThousand);
    static TVarRec Variant(bool empty);
    static TVarRec Variant(const QVariant& value);  // empty when it holds no value
    static TVarRec Interface(const void* pointer);
    static TVarRec PWideChar(const char16_t* text);
    static TVarRec WideString(const char16_t* text);
};

using TVarRecs = std::vector<TVarRec>;

// Text of one argument: decimal integers, "True"/"False", the character, the
// platform's general float format, string bytes up to the first NUL,
// "Pointer (nil)" / "Pointer (not nil)", "Object (ClassName: X)" /
// "Object (nil)", currency as a float, "Variant (empty)" / "Variant (not
// empty)"; "Unknown TVarRec.VType" for the kinds it does not show.
std::string TVarRecToStr(const TVarRec& value);

// The fixed text that asks the user to pass the failure on to the developers,
// with the ID, unit and method names and one line per argument; ends with CR LF.
std::string DefaultNotificationMessage(const std::string& id, const std::string& unitName,
                                       const std::string& methodName, const TVarRecs& args);

// Shows DefaultNotificationMessage in a simple message box (OK button, the
// application title as caption) and returns when the user closes it.
void DoNotifyExceptionObserver(const std::string& id, const std::string& unitName, const std::string& methodName,
                               const TVarRecs& args);
