/*
 * Loads pictures and encodes images in memory, reporting failures as UsageError. LoadUserPicture
 * opens by the local name and leaves the wording to PictureFailed, which needs the UTF-8 name.
 */
#include "host/userpictures.h"

#include "host/commands.h"
#include "host/userfiles.h"

#include "platform/exceptions.h"
#include "platform/gdi/picture.h"
#include "platform/inputfile.h"

#include <QBuffer>
#include <QImageWriter>

namespace workbench {

void LoadUserPicture(platform::TPicture& picture, const std::string& localName, const std::string& utf8)
{
    try {
        picture.LoadFromFile(localName);
    } catch (const platform::Exception& e) {
        PictureFailed(utf8, e);
    }
}

void PictureFailed(const std::string& utf8, const std::exception& e)
{
    // Failures to open or read get the same words as for other inputs; what remains concerns the
    // picture's content.
    if (const auto* input = dynamic_cast<const platform::EInputError*>(&e)) InputFailed(utf8, *input);
    throw UsageError{"cannot read picture " + ShownName(utf8) + ": " + e.what()};
}

std::string EncodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer needs an open device; what it writes lands in bytes, which is declared first and
    // so outlives the buffer.
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        throw UsageError{"cannot encode the image as " + std::string(format) + ": " + writer.errorString().toStdString()};
    return bytes.toStdString();
}

}  // namespace workbench
