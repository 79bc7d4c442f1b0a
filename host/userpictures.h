// Pictures and images the user names on the command line, for the commands
// that draw: the same refusals and messages as every other file (host/userfiles.h).
#pragma once

#include <exception>
#include <string>

class QImage;

namespace platform {
class TPicture;
}

namespace workbench {

// A picture of any kind (platform::TPicture) from localName, the user's utf8
// name in every message: what the file is not, or what is wrong inside it.
void LoadUserPicture(platform::TPicture& picture, const std::string& localName, const std::string& utf8);

// The UsageError for a failure of loading the picture the user named utf8.
[[noreturn]] void PictureFailed(const std::string& utf8, const std::exception& e);

// The image in a Qt image format ("PNG"); UsageError when it cannot be encoded.
std::string EncodeImage(const QImage& image, const char* format);

}  // namespace workbench
