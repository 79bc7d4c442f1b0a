// Plays enhanced-metafile records onto a QPainter: the way every window and
// snapshot of the system shows a metafile picture. Drawing goes straight to
// the painter record by record (no intermediate format), with the GDI state
// machine - objects, mapping modes, world transforms, paths, clipping, saved
// states - kept as the metafile's producer expects it.
#pragma once

#include "platform/gdi/emfformat.h"

#include <QRectF>

class QPainter;

namespace platform {

class TMetafile;

// Draws the metafile with its frame (rclFrame) stretched onto target, in the
// painter's current coordinates. Nothing outside target is touched; the
// painter's state is restored afterwards. Malformed records are skipped: the
// bytes may come from anywhere.
void PlayEnhMetaFile(QPainter& painter, ByteSpan emf, const QRectF& target);
void PlayEnhMetaFile(QPainter& painter, const TMetafile& metafile, const QRectF& target);

// The rectangle, in reference-device pixels, that PlayEnhMetaFile maps onto
// its target: the frame through szlDevice/szlMillimeters, or the bounds when
// the frame is empty. Empty for bytes without a readable header.
QRectF EnhMetaFileFramePixels(ByteSpan emf);

}  // namespace platform
