// Reading and writing placement texts: "tag:name=value;name=value...".
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace plotboard {

// Coordinates and sizes outside this range are refused, so sums of them
// stay far from integer overflow.
constexpr int kMaxCoord = 1000000;

// Fields of a placement text with the given tag. False when the text has
// another tag, a field that is not name=integer, or a field twice. Names
// that the caller does not know are kept in the map and simply not read.
bool ParsePlacement(const std::string& text, const char* tag, std::map<std::string, int>& fields);

// "x,y,width,height," - four integers, each followed by a comma.
bool ParseLegacyRect(const std::string& text, int (&values)[4]);

std::string FormatPlacement(const char* tag, std::initializer_list<std::pair<const char*, int>> fields);

// A strict decimal integer with an optional sign (blanks around allowed).
bool ParseInt(const std::string& text, int& value);

}  // namespace plotboard
