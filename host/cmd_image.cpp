// workbench image: what a picture file is, and its bitmap text both ways.
#include "host/commands.h"

#include "groundkit/bitmapcaches.h"
#include "groundkit/bmp2text.h"
#include "platform/gdi/picture.h"
#include "platform/gdi/metafile.h"
#include "platform/text.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <cstdio>

namespace workbench {

namespace {

QString Path(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

void RequireFile(const std::string& name)
{
    if (!QFile::exists(Path(name))) throw UsageError{"file not found: " + name};
}

// Writes through a temporary file, so a failure leaves any old file as it was.
void SaveBytes(const std::string& name, const std::string& bytes)
{
    QSaveFile file(Path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !file.commit())
        throw UsageError{"cannot write " + name + ": " + file.errorString().toStdString()};
}

int Info(const Args& args)
{
    if (args.size() != 2) throw UsageError{"usage: workbench image info FILE"};
    RequireFile(args[1]);
    QImageReader reader(Path(args[1]));
    // The format must be asked first: some readers forget it once they have read.
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    QImage image;
    if (format.isEmpty() || (!size.isValid() && !reader.read(&image))) {
        // Metafiles are the platform picture's, not Qt's.
        platform::TPicture picture;
        try {
            picture.LoadFromFile(platform::FromUtf8(args[1]));
        } catch (const platform::Exception&) {
            throw UsageError{"cannot read picture " + args[1] + ": " + reader.errorString().toStdString()};
        }
        if (!picture.IsMetafile())
            throw UsageError{"cannot read picture " + args[1] + ": " + reader.errorString().toStdString()};
        const bool enhanced = !picture.Metafile()->ConvertedFromWmf();
        std::printf("format: %s\nwidth: %d\nheight: %d\n", enhanced ? "emf" : "wmf", picture.Width(),
                    picture.Height());
        return 0;
    }
    const QSize shown = size.isValid() ? size : image.size();
    std::printf("format: %s\nwidth: %d\nheight: %d\n", format.constData(), shown.width(), shown.height());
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
    RequireFile(in);
    bool valid = false;
    const auto bitmap = TBitmapCache::MakeBitmapFromFile(platform::FromUtf8(in), nullptr, 0, 0, valid);
    if (!bitmap || !valid) throw UsageError{"cannot read picture " + in};
    const std::string text = BitmapToStr(*bitmap);
    if (!out.empty()) {
        SaveBytes(out, text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

int FromText(const Args& args)
{
    if (args.size() != 3) throw UsageError{"usage: workbench image from-text TEXT.txt OUT.png"};
    RequireFile(args[1]);
    QFile file(Path(args[1]));
    if (!file.open(QIODevice::ReadOnly)) throw UsageError{"cannot open " + args[1]};
    const std::string text = platform::TrimRight(file.readAll().toStdString());
    const auto bitmap = StrToBitmap(text);  // a bad header raises with its own message
    if (!bitmap) throw UsageError{"the bitmap text in " + args[1] + " describes no pixels"};
    QSaveFile target(Path(args[2]));
    QByteArray format = QImageWriter::imageFormatsForMimeType("image/png").value(0, "png");
    const QString suffix = QString::fromUtf8(args[2]).section('.', -1).toLower();
    if (QImageWriter::supportedImageFormats().contains(suffix.toLatin1())) format = suffix.toLatin1();
    if (!target.open(QIODevice::WriteOnly)) throw UsageError{"cannot write " + args[2]};
    QImageWriter writer(&target, format);
    if (!writer.write(*bitmap) || !target.commit())
        throw UsageError{"cannot write " + args[2] + ": " + writer.errorString().toStdString()};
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
