// workbench image: what a picture file is, and its bitmap text both ways.
#include "host/commands.h"
#include "host/userfiles.h"
#include "host/userpictures.h"

#include "groundkit/bmp2text.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/picture.h"
#include "platform/text.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <cstdint>
#include <memory>
#include <cstdio>

namespace workbench {

namespace {

// Qt's readers over bytes read once: by content, else by the name's suffix as
// when Qt opens the file itself (TGA has no signature to go by).
class RasterReader {
public:
    RasterReader(const std::string& bytes, const std::string& utf8)
        : data_(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))), buffer_(&data_)
    {
        buffer_.open(QIODevice::ReadOnly);
        reader_ = std::make_unique<QImageReader>(&buffer_);
        const QByteArray suffix = QFileInfo(QString::fromUtf8(utf8)).suffix().toLower().toLatin1();
        if (reader_->format().isEmpty() && !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix)) {
            auto bySuffix = std::make_unique<QImageReader>(&buffer_, suffix);
            if (bySuffix->canRead()) reader_ = std::move(bySuffix);
            buffer_.seek(0);
        }
    }
    QImageReader& Reader() { return *reader_; }

private:
    QByteArray data_;
    QBuffer buffer_;
    std::unique_ptr<QImageReader> reader_;
};

bool LooksLikeMetafile(const std::string& bytes)
{
    const platform::ByteSpan span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return platform::LooksLikeEnhMetaFile(span) || platform::LooksLikePlaceableWmf(span) ||
           platform::LooksLikePlainWmf(span);
}

int Info(const Args& args)
{
    if (args.size() != 2) throw UsageError{"usage: workbench image info FILE"};
    const std::string bytes = ReadUserInput(args[1]);
    if (bytes.empty()) throw UsageError{"cannot read picture '" + args[1] + "': the file is empty"};
    RasterReader raster(bytes, args[1]);
    QImageReader& reader = raster.Reader();
    // The format must be asked first: some readers forget it once they have read.
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    QImage image;
    if (!format.isEmpty() && (size.isValid() || reader.read(&image))) {
        const QSize shown = size.isValid() ? size : image.size();
        std::printf("format: %s\nwidth: %d\nheight: %d\n", format.constData(), shown.width(), shown.height());
        return 0;
    }
    // Metafiles are the platform picture's, not Qt's.
    platform::TPicture picture;
    try {
        picture.LoadFromBytes(bytes);
    } catch (const platform::Exception& e) {
        // A damaged metafile says what is wrong in it; anything else is a format nobody reads.
        const std::string why = LooksLikeMetafile(bytes) ? std::string(e.what()) : reader.errorString().toStdString();
        throw UsageError{"cannot read picture '" + args[1] + "': " + why};
    }
    if (!picture.IsMetafile())
        throw UsageError{"cannot read picture '" + args[1] + "': " + reader.errorString().toStdString()};
    const bool enhanced = !picture.Metafile()->ConvertedFromWmf();
    std::printf("format: %s\nwidth: %d\nheight: %d\n", enhanced ? "emf" : "wmf", picture.Width(), picture.Height());
    return 0;
}

int ToText(const Args& args)
{
    std::string in, out;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (in.empty() && args[i] != "--out") in = args[i];
        else throw UsageError{"usage: workbench image to-text FILE [--out TEXT.txt]"};
    }
    if (in.empty()) throw UsageError{"usage: workbench image to-text FILE [--out TEXT.txt]"};
    if (!out.empty()) LocalName(out);  // refused before anything is read
    const std::string bytes = ReadUserInput(in);
    RasterReader raster(bytes, in);
    QImage picture;
    // As the bitmap cache takes a file: 32 bits a pixel, within its 32-bit accounting.
    if (!raster.Reader().read(&picture) || picture.isNull())
        throw UsageError{"cannot read picture '" + in + "': " + raster.Reader().errorString().toStdString()};
    if (int64_t(picture.width()) * picture.height() * 4 > INT32_MAX)
        throw UsageError{"cannot read picture '" + in + "': it is too large for a bitmap"};
    const QImage bitmap =
        picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (bitmap.isNull()) throw UsageError{"cannot read picture '" + in + "': not enough memory"};
    const std::string text = BitmapToStr(bitmap);
    if (!out.empty()) {
        WriteUserOutput(out, text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

int FromText(const Args& args)
{
    if (args.size() != 3) throw UsageError{"usage: workbench image from-text TEXT.txt OUT.png"};
    LocalName(args[2]);
    const std::string text = platform::TrimRight(ReadUserInput(args[1]));
    const auto bitmap = StrToBitmap(text);  // a bad header raises with its own message
    if (!bitmap) throw UsageError{"the bitmap text in '" + args[1] + "' describes no pixels"};
    QByteArray format = QImageWriter::imageFormatsForMimeType("image/png").value(0, "png");
    const QByteArray suffix = QFileInfo(QString::fromUtf8(args[2])).suffix().toLower().toLatin1();
    if (!suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix)) format = suffix;
    WriteUserOutput(args[2], EncodeImage(*bitmap, format.constData()));
    return 0;
}

}  // namespace

int RunImage(const Args& args)
{
    const std::string sub = args.empty() ? std::string() : args[0];
    if (sub == "info") return Info(args);
    if (sub == "to-text") return ToText(args);
    if (sub == "from-text") return FromText(args);
    throw UsageError{"usage: workbench image info FILE | image to-text FILE [--out F] | image from-text TEXT.txt OUT.png"};
}

}  // namespace workbench
