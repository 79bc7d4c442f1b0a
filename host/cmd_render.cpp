// workbench render: draws any picture the system reads to a PNG file.
#include "host/commands.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "platform/gdi/picture.h"
#include "platform/text.h"

#include <QImage>

#include <charconv>
#include <algorithm>
#include <cmath>

namespace workbench {

namespace {

// Draws one picture into a PNG at a chosen width, or at its own width when none is given, with the
// height following from the proportions. Both names are checked before the picture is loaded, and
// its size is checked before anything is divided by it. This limit applies to both sides of the
// result.
constexpr int kMaxSide = 20000;  // pixels; larger images would not fit in memory

// The whole text must be the number: "800px" stops at the p and is refused, as are an empty text,
// a leading plus or space, and a value too large for an int.
int ParseWidth(const std::string& text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxSide)
        throw UsageError{"render: --width wants a whole number from 1 to " + std::to_string(kMaxSide) + ", not '" +
                         text + "'"};
    return value;
}

}  // namespace

int RunRender(const Args& args)
{
    const std::string usage = "usage: workbench render PICTURE --png OUT.png [--width N]";
    std::string input, output;
    int width = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--png" || a == "--width") {
            if (i + 1 >= args.size()) throw UsageError{"render: " + a + " needs a value; " + usage};
            if (a == "--png") output = args[++i];
            else width = ParseWidth(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {  // "-" alone is standard input
            throw UsageError{"render: unknown option '" + a + "'; " + usage};
        } else if (input.empty()) {
            input = a;
        } else {
            throw UsageError{"render: more than one picture given; " + usage};
        }
    }
    if (input.empty() || output.empty()) throw UsageError{usage};

    const std::string inputName = LocalName(input);
    LocalName(output);  // both refused before anything is read
    platform::TPicture picture;
    LoadUserPicture(picture, inputName, input);
    if (picture.Width() <= 0 || picture.Height() <= 0)
        throw UsageError{"render: the picture '" + input + "' has no size"};
    // 0 can only mean that no width was given, since ParseWidth starts at 1.
    if (width == 0) width = std::min(picture.Width(), kMaxSide);
    // Worked out in double, so the product cannot overflow an int: 800 wide from a 1000 by 700
    // picture gives 560.
    long long height = std::llround(double(width) * picture.Height() / picture.Width());
    // A very flat picture could round to 0 and is raised to 1; a very tall one is cut at the limit
    // and loses its proportions.
    height = std::clamp<long long>(height, 1, kMaxSide);

    QImage image = picture.ToImage(width, int(height));
    if (image.isNull()) throw UsageError{"render: not enough memory for a " + std::to_string(width) + " x " +
                                         std::to_string(height) + " image"};
    WriteUserOutput(output, EncodeImage(image, "PNG"));
    return 0;
}

}  // namespace workbench
