// Reader of SGI pictures (Silicon Graphics .sgi, .rgb, .rgba, .bw): grey,
// grey with alpha, RGB and RGBA; 8 or 16 bits a channel; run-length coded
// or plain. Registered with QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

bool IsSgiHeader(const QByteArray& head);
// Decodes a whole SGI file; false, with the reason in error when given, for
// data that is not a readable SGI picture.
bool ReadSgiImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

void RegisterSgiImageFormat();
void UnregisterSgiImageFormat();
