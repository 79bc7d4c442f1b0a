// Reader of the composite (merged) picture of Photoshop files (.psd, .psb):
// bitmap, grey, duotone, indexed, RGB and CMYK; 1, 8, 16 or 32 bits a
// channel; plain or PackBits coded. Layers are not read. Registered with
// QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

bool IsPsdHeader(const QByteArray& head);
// Decodes the composite picture of a whole Photoshop file; false, with the
// reason in error when given, for data that is not a readable picture.
bool ReadPsdImage(const QByteArray& data, QImage& image, std::string* error = nullptr);

void RegisterPsdImageFormat();
void UnregisterPsdImageFormat();
