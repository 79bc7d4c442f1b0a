// DXF group codes: reading a whole file (ASCII or binary) into a flat list
// of (code, value) pairs, and writing such a list back in either form.
#pragma once

#include "platform/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cad {

// A failure of the CAD application, as its automation reports it.
class EOleException : public platform::Exception {
public:
    using Exception::Exception;
};

// How a group's value is stored in a binary file.
enum class TDxfValueKind : uint8_t { String, Double, Int16, Int32, Int64, Bool, Binary };
TDxfValueKind ValueKindOf(int code);
inline bool IsNumeric(TDxfValueKind k) { return k != TDxfValueKind::String && k != TDxfValueKind::Binary; }

// One group. text views into the file's bytes (the value line without its
// line end, or a binary file's string); numbers are parsed once on reading.
// where: the line of the group code (ASCII) or its byte offset (binary).
struct TDxfGroup {
    int32_t code = 0;
    uint32_t where = 0;
    double num = 0;
    std::string_view text;
};

struct TDxfFile {
    std::shared_ptr<const std::string> bytes;  // what the views point into
    std::vector<TDxfGroup> groups;
    bool binary = false;
    bool shortCodes = false;  // binary with one-byte group codes (R12 and older)
    // Binary chunks of a binary file, as the hex digits an ASCII file holds.
    std::vector<std::unique_ptr<std::string>> hex;
};

// Reads every group. Raises EOleException naming the line or byte offset of
// the first fault: a group code that is not a number, a value that does not
// fit its code, a file that ends inside a group.
TDxfFile ReadDxfGroups(std::shared_ptr<const std::string> bytes);

// Where a group stands, as the reader's messages say it ("строка 12", "смещение 40").
std::string GroupPlace(const TDxfFile& file, const TDxfGroup& group);

// The text form of a group's value as an ASCII file holds it.
std::string GroupText(const TDxfGroup& group);

// Writes groups as an ASCII or a binary file.
class TDxfWriter {
public:
    explicit TDxfWriter(bool binary = false, bool shortCodes = false);
    void Add(int code, std::string_view text);  // value as ASCII text (numbers parsed for binary)
    void Add(int code, double value);
    void Add(const TDxfGroup& group);
    const std::string& Bytes() const { return out_; }

private:
    void Code(int code);
    bool binary_, shortCodes_;
    std::string out_;
};

// Numbers as DXF writes them: shortest text that reads back the same.
std::string DxfNumber(double value);

}  // namespace cad
