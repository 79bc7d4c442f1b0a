/*
 * Reads the shared conversion options one at a time: a command offers its current word to
 * TakeConversionOption, which declines it or consumes it with its value and fills
 * ConversionOptions. WholeNumber and ColorProperty check the values and throw UsageError on a bad
 * one.
 */
#include "host/conversionoptions.h"

#include "host/userfiles.h"

#include <charconv>
#include <system_error>

namespace workbench {

int WholeNumber(const std::string& text, int low, int high, const std::string& command, const char* what)
{
    int value = 0;
    // from_chars skips no spaces and takes no '+'. "12x" stops at the 'x', so end falls short and
    // is refused; an overflow shows in ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError{command + ": " + std::string(what) + " wants a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + text + "'"};
    return value;
}

namespace {

int ColorProperty(const std::string& text, const std::string& command)
{
    // The position is the stored value, "invert" giving 2, so the order matters.
    const char* const names[] = {"default", "gray", "invert", "invert-gray"};
    for (int i = 0; i < 4; ++i)
        if (text == names[i]) return i;
    throw UsageError{command + ": --colors wants default, gray, invert or invert-gray, not '" + text + "'"};
}

}  // namespace

bool TakeConversionOption(const Args& args, size_t& i, ConversionOptions& o, const std::string& command)
{
    const std::string& a = args[i];
    if (a != "--scale" && a != "--colors" && a != "--notes") return false;
    if (i + 1 >= args.size()) throw UsageError{command + ": " + a + " needs a value"};
    const std::string& v = args[++i];
    if (a == "--scale") {
        o.scale = WholeNumber(v, 50, 10000, command, "--scale");
    } else if (a == "--colors") {
        o.colors = ColorProperty(v, command);
    } else if (v == "any" || v == "none") {
        o.notes = v == "any";
        // The rule is -1 for no limit, 0 for a character set, and otherwise the maximum, so
        // "max:8" stores 8.
        o.rule = -1;
    } else if (v.rfind("chars:", 0) == 0) {
        o.notes = true;
        o.rule = 0;
        o.chars = LocalName(v.substr(6));
    } else if (v.rfind("max:", 0) == 0) {
        o.notes = true;
        o.rule = WholeNumber(v.substr(4), 1, 1024, command, "--notes max:N");
    } else {
        throw UsageError{command + ": --notes wants any, chars:SET, max:N or none, not '" + v + "'"};
    }
    return true;
}

}  // namespace workbench
