// The conversion options that workbench convert and schema import-picture
// share: --scale, --colors and --notes, as the wizard's second page offers.
#pragma once

#include "host/commands.h"

#include <string>

namespace workbench {

struct ConversionOptions {
    int scale = 100;
    int colors = 0;
    bool notes = true;
    int rule = -1;
    std::string chars;  // Windows-1251
};

// Takes args[i] and its value when it is one of the three options (i then
// stands on the value); false for any other word. UsageError names the
// command for a bad or missing value.
bool TakeConversionOption(const Args& args, size_t& i, ConversionOptions& options, const std::string& command);

// A whole number from low to high, else UsageError "COMMAND: WHAT wants ...".
int WholeNumber(const std::string& text, int low, int high, const std::string& command, const char* what);

}  // namespace workbench
