// Reader of PCX pictures (ZSoft Paintbrush): 1 to 4 bit planes of 1 bit,
// 2, 4 and 8 bit palette pictures, 24 and 32 bit colour; run-length coded or
// plain. Registered with QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

// True when the first bytes look like a PCX header.
bool IsPcxHeader(const QByteArray& head);
// Decodes a whole PCX file; false, with the reason in error when given, for
// data that is not a readable PCX picture. Never allocates more than the
// picture needs nor more than QImageReader's allocation limit allows.
bool ReadPcxImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

void RegisterPcxImageFormat();
void UnregisterPcxImageFormat();
