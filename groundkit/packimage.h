// What the picture readers of the pack share: one QImageReader plugin that
// serves every reader registered with it, the size limits every reader
// keeps, and the small byte helpers of their headers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

namespace imagepack {

// One reading: the whole file, its name when it came from a file (some
// formats keep a part beside it; a device that is not a file may carry it
// as its "fileName" property), and the size the caller wants when it asked
// for one (else invalid).
struct TRequest {
    QByteArray data;
    QString fileName;
    QSize scaledSize;
};

// Plain constants, so that a format is still there when the library's
// start-and-stop object unregisters it at exit.
struct TFormat {
    const char* name;  // the format QImageReader reports
    const char* keys;  // the names it is asked for by, lower case, space-separated
    int probeBytes;    // how much of the file the probe needs
    // True when the first probeBytes (or fewer, in a short file) of a file
    // of fileSize bytes are of this format.
    bool (*probe)(const QByteArray& head, qint64 fileSize);
    bool (*read)(const TRequest& request, QImage& image, std::string* error);
    bool readsScaled = false;  // read gives scaledSize itself
};

// While a format is registered, QImageReader finds it by its keys and by
// content; the format must outlive its registration.
void Register(const TFormat& format);
void Unregister(const TFormat& format);

// The limits of every reader: sides up to 30000 and 2^28 pixels, and never
// more than QImageReader's allocation limit at 4 bytes a pixel.
bool SizeAllowed(std::int64_t width, std::int64_t height);

inline bool Fail(std::string* error, const char* reason)
{
    if (error) *error = reason;
    return false;
}

inline int LE16(const unsigned char* p) { return p[0] | p[1] << 8; }
inline int BE16(const unsigned char* p) { return p[0] << 8 | p[1]; }
inline std::uint32_t BE32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace imagepack
