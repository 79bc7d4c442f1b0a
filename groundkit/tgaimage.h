// Reader of Truevision TGA pictures: colour-mapped, true-colour and grey,
// plain or run-length coded; 8, 15, 16, 24 and 32 bits a pixel; colour maps
// of 15, 16, 24 and 32 bit entries; any of the four origins; with or without
// the version 2 footer. Registered with QImageReader while the library is
// loaded, ahead of Qt's own TGA reader (see tgaplugin/).
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

class QIODevice;
class QImageIOHandler;

// True when the first 18 bytes are a TGA header of a layout the reader knows.
// TGA has no signature, so this alone is weak evidence of a TGA file.
bool IsTgaHeader(const QByteArray& head);
// True when a whole file of fileSize bytes starting with head is plausibly a
// TGA picture: a known header and enough bytes for the picture it declares.
bool LooksLikeTgaFile(const QByteArray& head, qint64 fileSize);
// Decodes a whole TGA file; false, with the reason in error when given, for
// data that is not a readable TGA picture. Never allocates more than the
// picture needs nor more than QImageReader's allocation limit allows.
bool ReadTgaImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

// What the image plugins offer QImageReader: whether the reader takes the
// device (format "tga", or an empty format and TGA content), and a handler.
bool TgaImageCanRead(QIODevice* device, const QByteArray& format);
QImageIOHandler* CreateTgaImageHandler(QIODevice* device, const QByteArray& format);

// Registering also adds the folder plugins/ beside this library, where the
// plugin module lies, to Qt's plugin folders.
void RegisterTgaImageFormat();
void UnregisterTgaImageFormat();
