// Reader of Wavefront RLA pictures: the active window of the picture, grey or
// RGB with an optional matte (alpha), 8 bits a channel, each scanline found
// through the offset table and each channel run-length coded. Registered
// with QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

// True when a file of fileSize bytes starting with head is plausibly an RLA
// picture: the format has no signature, so the windows, the channel counts
// and the first scanline offset must all make sense.
bool IsRlaFile(const QByteArray& head, qint64 fileSize);
// Decodes a whole RLA file; false, with the reason in error when given, for
// data that is not a readable RLA picture.
bool ReadRlaImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

void RegisterRlaImageFormat();
void UnregisterRlaImageFormat();
