// Reader of Dr. Halo CUT pictures: 8-bit palette indices, each line run-length
// coded. The colours come from the Dr. Halo palette file (.PAL) of the same
// name beside the picture, else a grey ramp (index i is grey i). Registered with QImageReader while the library is loaded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <string>

// True when head, the start of a file, is plausibly a CUT picture: the
// format has no signature, so its first line must decode to exactly the
// width, ending where its length word says.
bool IsCutFile(const QByteArray& head);
// Decodes a whole CUT file with the bytes of its palette file (empty for
// none); false, with the reason in error when given, for data that is not a
// readable CUT picture. A palette that cannot be read gives the grey ramp.
bool ReadCutImage(const QByteArray& data, const QByteArray& palette, QImage& image, std::string* error = nullptr);
// The palette file beside a CUT file (its name with .pal in any case), or
// empty when there is none.
QByteArray CutPaletteBeside(const QString& fileName);

void RegisterCutImageFormat();
void UnregisterCutImageFormat();
