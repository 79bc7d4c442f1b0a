/*
 * Loads a picture by looking at its bytes and keeps it either as a metafile or as a raster image,
 * at most one of them at a time. Loading tries the metafile signatures first, then Qt's image
 * readers, then a second attempt for TGA. The new content is built completely before the members
 * change, so an exception while reading leaves the old picture in place. Drawing, size and state
 * queries pick the form that is set.
 */
#include "platform/gdi/picture.h"

#include "platform/gdi/emfrenderer.h"
#include "platform/gdi/metafile.h"
#include "platform/inputfile.h"
#include "platform/text.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace platform {

namespace {

ByteSpan SpanOf(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// An uncompressed or run-length TGA header with sane fields.
bool LooksLikeTga(const std::string& b)
{
    if (b.size() < 18) return false;
    // Bytes are read as unsigned, since a plain char above 127 could turn negative and spoil the
    // sums below.
    auto u = [&b](size_t i) { return uint8_t(b[i]); };
    uint8_t mapType = u(1), type = u(2), depth = u(16);
    bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    // Both sizes are stored low byte first: bytes 0x80 and 0x02 give 128 + 512 = 640.
    int width = u(12) | (u(13) << 8), height = u(14) | (u(15) << 8);
    return mapType <= 1 && typeOk && depthOk && width > 0 && height > 0;
}

QImage ReadRaster(const std::string& bytes, std::string_view fileName)
{
    // Wraps the caller's bytes without copying them, so they must stay alive and unchanged while
    // the reader works.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Readers of formats with a second file beside the picture look here.
    if (!fileName.empty()) buffer.setProperty("fileName", ToQString(fileName));
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // An orientation stored in the file is not applied; the image keeps its pixels and size as
    // stored.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    // The TGA test rests on a few plausible header fields only, so it runs after the other readers
    // have given up and cannot claim their files.
    if (image.isNull() && LooksLikeTga(bytes)) {
        // Truevision TGA has no signature, and Qt's reader wants the footer
        // of version 2 files: lend one to older files.
        QByteArray copy(bytes.data(), qsizetype(bytes.size()));
        static const char kFooter[] = "TRUEVISION-XFILE.";
        // The footer has 26 bytes: 8 zero bytes for two offsets, meaning those areas are absent,
        // and 18 for the signature with its closing zero, which sizeof counts. A deep copy is
        // extended, so the caller's bytes stay unchanged.
        if (!copy.endsWith(QByteArray(kFooter, sizeof kFooter))) copy.append(QByteArray(8, '\0')).append(kFooter, sizeof kFooter);
        QBuffer tgaBuffer(&copy);
        tgaBuffer.open(QIODevice::ReadOnly);
        QImageReader tga(&tgaBuffer, "tga");
        image = tga.read();
    }
    if (image.isNull())
        throw EInvalidGraphic("Cannot read the picture: " +
                              FromQString(reader.errorString().isEmpty() ? QStringLiteral("unknown picture format")
                                                                         : reader.errorString()));
    return image;
}

}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;
// Copies share the metafile by reference count and the pixels through Qt's implicit sharing, so
// neither is duplicated.
TPicture::TPicture(const TPicture& other) = default;
TPicture& TPicture::operator=(const TPicture& other) = default;
TPicture::TPicture(TPicture&& other) noexcept = default;
TPicture& TPicture::operator=(TPicture&& other) noexcept = default;

void TPicture::LoadFromFile(std::string_view fileName)
{
    // Opened once and read to its end: a pipe works, a device is refused. The
    // name goes along for readers that look beside the picture (a CUT's palette).
    LoadFromBytes(ReadInput(std::string(fileName)), fileName);
}

void TPicture::LoadFromBytes(std::string bytes, std::string_view fileName)
{
    if (bytes.empty()) throw EInvalidGraphic("Cannot read the picture: the file is empty");
    ByteSpan span = SpanOf(bytes);
    if (LooksLikeEnhMetaFile(span) || LooksLikePlaceableWmf(span) || LooksLikePlainWmf(span)) {
        // Loaded into a new object, not the current one, which copies of this picture may share
        // and which must survive a failed load.
        auto mf = std::make_shared<TMetafile>();
        mf->LoadFromBytes(bytes);
        metafile_ = std::move(mf);
        image_ = QImage();
        return;
    }
    QImage image = ReadRaster(bytes, fileName);
    metafile_.reset();
    image_ = std::move(image);
}

void TPicture::Assign(const TMetafile& metafile)
{
    // An empty metafile clears the picture, so a set metafile_ always means there is something to
    // play.
    if (metafile.Empty()) {
        Clear();
        return;
    }
    // Copies the metafile, so later changes to the caller's object do not show here.
    metafile_ = std::make_shared<TMetafile>(metafile);
    image_ = QImage();
}

void TPicture::Assign(const QImage& image)
{
    metafile_.reset();
    image_ = image;
}

void TPicture::Clear()
{
    metafile_.reset();
    image_ = QImage();
}

bool TPicture::Empty() const { return !metafile_ && image_.isNull(); }
bool TPicture::IsMetafile() const { return metafile_ != nullptr; }
int TPicture::Width() const { return metafile_ ? metafile_->Width() : image_.width(); }
int TPicture::Height() const { return metafile_ ? metafile_->Height() : image_.height(); }
// The pointer is borrowed: it can dangle once this picture is loaded, assigned or cleared.
const TMetafile* TPicture::Metafile() const { return metafile_.get(); }
const QImage& TPicture::Image() const { return image_; }

void TPicture::Draw(QPainter& painter, const QRectF& target) const
{
    if (metafile_) {
        PlayEnhMetaFile(painter, *metafile_, target);
    } else if (!image_.isNull()) {
        // Saving and restoring keeps the smoothing hint from leaking into the caller's later
        // drawing.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
        painter.restore();
    }
}

QImage TPicture::ToImage(int width, int height, const QColor& background) const
{
    if (width <= 0 || height <= 0) return {};
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;  // too large to allocate
    // A new QImage holds undefined pixels, so the fill is needed even for a transparent
    // background.
    out.fill(background);
    QPainter painter(&out);
    Draw(painter, QRectF(0, 0, width, height));
    // Painting has to end before the image is handed out.
    painter.end();
    return out;
}

}  // namespace platform
