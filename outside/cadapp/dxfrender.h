// Drawing a drawing's entities: lines, polylines with bulges, circles,
// arcs, ellipses, splines (flattened), solids, hatches (as polygons),
// texts, dimensions and block inserts (expanded with their transforms), in
// ACI colours; as outlines and texts handed to a sink, which measures the
// extents or writes a placeable Windows metafile.
#pragma once

#include "outside/cadapp/dxfdrawing.h"
#include "outside/cadapp/dxftext.h"

#include <QPointF>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace cad {

using TRing = std::vector<QPointF>;

// Receives what is drawn, in drawing units (x right, y up).
class TDrawSink {
public:
    virtual ~TDrawSink() = default;
    virtual void Polyline(const TRing& points, uint32_t rgb) = 0;
    virtual void Polygons(const std::vector<TRing>& rings, uint32_t rgb) = 0;  // filled
    virtual void Text(const TTextRun& run, uint32_t rgb) = 0;
    // How far a flattened curve may stray from the true one, in drawing
    // units; 0 for a fixed 72 segments a turn.
    virtual double Tolerance() const { return 0; }
    // Only the box around what is drawn matters: curves may come as their
    // extreme points instead of flattened.
    virtual bool BoundsOnly() const { return false; }
};

// Layouts of text entities by their first group, kept by a caller that
// draws the same drawing more than once (a layout depends on nothing else).
using TTextLayouts = std::unordered_map<const TDxfGroup*, TTextLayout>;

// The RGB (0x00BBGGRR) of an ACI colour on a white sheet (7 is black).
uint32_t AciColor(int aci);

// Draws the entities (of model space: paper-space ones are skipped) with
// every insert expanded. Raises EOleException for a block that inserts
// itself, for nesting deeper than 64 inserts and for a drawing that would
// need more than 20 million points.
void DrawEntities(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, TDrawSink& sink,
                  TTextLayouts* layouts = nullptr);

// The box around what the entities draw; false when they draw nothing.
bool DrawingExtents(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, TBox& box,
                    TTextLayouts* layouts = nullptr);

// The entities drawn as a placeable Windows metafile of the box around
// them (plus a small margin), y upwards in the drawing turned downwards.
// extents: the box DrawingExtents gives for these entities, when the caller has it.
std::string ExportWmf(const TDxfDrawing& d, const std::vector<const TDxfEntity*>& entities, const TBox* extents = nullptr,
                      TTextLayouts* layouts = nullptr);

}  // namespace cad
