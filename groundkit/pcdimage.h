// Reader of Kodak Photo-CD image packs (.PCD) at the three base resolutions
// stored plainly in every pack: Base/16 (192 x 128), Base/4 (384 x 256) and
// Base (768 x 512). Luma and the two chroma channels (4:2:0) are turned into
// RGB, and the picture is turned as the pack's orientation says. Registered
// with QImageReader while the library is loaded; a reader asked for a
// smaller size (QImageReader::setScaledSize) gets it from the smallest
// resolution that covers it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

enum class TPcdResolution { Base16, Base4, Base };

bool IsPcdHeader(const QByteArray& head);
// Decodes one resolution of a whole pack; false, with the reason in error
// when given, for data that is not a readable pack.
bool ReadPcdImage(const QByteArray& data, QImage& image, std::string* error = nullptr,
                  TPcdResolution resolution = TPcdResolution::Base);

void RegisterPcdImageFormat();
void UnregisterPcdImageFormat();
