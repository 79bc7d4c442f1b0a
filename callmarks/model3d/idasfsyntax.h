// The lexical rules of VEVAZ model files: how a line splits into an element's
// name and value list, how values are read from text and written as text.
// The reader and the writer (idasfparser.h) are built on these.
#pragma once

#include "callmarks/model3d/idasfelement.h"

#include <string>
#include <string_view>
#include <vector>

// A line as the reader sees it: everything from the first ';' on removed,
// then bytes of value 0x20 or less trimmed from both ends.
std::string_view StripIDASFLine(std::string_view rawLine);

// A stripped line split up. A line holding both '(' and ')' is a one-line
// element with the values between the first '(' and the first ')'; any other
// line opens a block, closed by a line ")" alone.
struct TIDASFLine {
    std::string_view name;       // before the first " ("; empty when there is none
    bool oneLine = false;
    std::string_view valueText;  // one-line elements: the value list, trimmed
};
TIDASFLine SplitIDASFLine(std::string_view strippedLine);

// "^" and three characters: "300".."377" with octal digits stand for that
// byte (the Cyrillic letters of Windows-1251), anything else for nothing.
std::string DecodeIDASFText(std::string_view text);

// One token of a value list: text, "-1.#INF", an integer or a double.
TIDASFValue ReadIDASFToken(std::string_view token);
// A whole value list, as between the parentheses of a one-line element.
TIDASFValues ReadIDASFValues(std::string_view valueText);
void ReadIDASFValues(std::string_view valueText, TIDASFValues& into);  // appends

// A value as the writer puts it on a line: strings in double quotes (the bare
// word DEFAULT for "DEFAULT"), integers in decimal, doubles with "." and
// always a fractional part or "-1.#INF"; nothing for a value of no kind.
// On the line of an element without a name, whose name would be read up to
// the first " (" of the values, strings leave out "(" as well.
std::string FormatIDASFValue(const TIDASFValue& value, bool unnamed = false);
void AppendIDASFValue(std::string& out, const TIDASFValue& value, bool unnamed = false);
// An element's name as the writer puts it on a line: without "(", ")", ";"
// and line ends, and without blanks in front.
std::string FormatIDASFName(std::string_view name);
void AppendIDASFName(std::string& out, std::string_view name);
