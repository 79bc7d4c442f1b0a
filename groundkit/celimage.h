// Reader of Autodesk Animator Pro cels and pictures (.CEL, .PIC): the header
// of type 0x9119, 8-bit palette indices with a palette of 6 bits a channel.
// Registered with QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

bool IsCelHeader(const QByteArray& head);
// Decodes a whole file; false, with the reason in error when given, for data
// that is not a readable cel or picture.
bool ReadCelImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

void RegisterCelImageFormat();
void UnregisterCelImageFormat();
