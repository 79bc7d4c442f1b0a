// Lines of a model file, read in large blocks rather than a call per line.
// A line ends at LF, CR or CR LF; the view a call gives stays valid until the
// next call.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class TIDASFLineReader {
public:
    explicit TIDASFLineReader(std::string_view text);  // lines of text in memory
    explicit TIDASFLineReader(std::FILE* file);         // lines of an open file (not closed here)

    // The next raw line; false at the end. Raises platform::EStreamError when
    // the file cannot be read.
    bool Next(std::string_view& line);

private:
    bool Refill();

    std::FILE* file_ = nullptr;
    std::vector<char> block_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    std::string carry_;       // a line that runs over a block's end
    bool skipLF_ = false;     // the last line ended with CR: an LF right after belongs to it
};
