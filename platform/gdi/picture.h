// The platform's picture class: one picture of any kind the system reads,
// recognised by content - enhanced metafiles, placeable Windows metafiles
// (converted to enhanced records on load) and the raster formats Qt's image
// readers know (BMP, PNG, JPEG, GIF, TIFF, TGA, ...). Windows draw their
// backgrounds and previews through it.
#pragma once

#include <QImage>
#include <QRectF>
#include <memory>
#include <string>
#include <string_view>

class QPainter;

namespace platform {

class TMetafile;

class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture& other);
    TPicture& operator=(const TPicture& other);
    TPicture(TPicture&& other) noexcept;
    TPicture& operator=(TPicture&& other) noexcept;

    // Loads a file (Windows-1251 path; a pipe too, "-" standard input) by its
    // content, not its extension, through platform::TInputFile. Raises
    // platform::Exception (EInvalidGraphic for content no reader takes,
    // EInputError when the file cannot be read or is a folder or a device);
    // the picture keeps what it held before when loading fails.
    void LoadFromFile(std::string_view fileName);
    // The same from bytes already in memory; fileName, when they came from
    // a file, lets readers find what a format keeps beside the picture.
    void LoadFromBytes(std::string bytes, std::string_view fileName = {});
    // Takes a metafile or an image that the caller made.
    void Assign(const TMetafile& metafile);
    void Assign(const QImage& image);
    void Clear();

    bool Empty() const;
    bool IsMetafile() const;
    // Size in screen pixels: a metafile's frame at the screen's resolution,
    // an image's own pixels.
    int Width() const;
    int Height() const;

    // Draws the whole picture stretched into target (in the painter's
    // coordinates). A metafile is played as vectors at the target's size.
    void Draw(QPainter& painter, const QRectF& target) const;
    // The picture drawn at width x height pixels over the background colour
    // (transparent when the colour is Qt::transparent).
    QImage ToImage(int width, int height, const QColor& background = Qt::white) const;

    // The metafile, when the picture is one (else nullptr).
    const TMetafile* Metafile() const;
    // The raster image, when the picture is one (else a null image).
    const QImage& Image() const;

private:
    std::shared_ptr<const TMetafile> metafile_;  // shared: pictures are copied freely, never changed
    QImage image_;
};

}  // namespace platform
