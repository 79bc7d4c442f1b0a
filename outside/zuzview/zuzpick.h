// Picking by a ray cast on the CPU: a bounding-volume hierarchy over each
// mesh's triangles, so that what the user clicks is exact and can be tested
// without a display.
#pragma once

#include "outside/zuzview/zuzmodel.h"

#include <QVector3D>
#include <memory>
#include <vector>

struct TZuzRay {
    QVector3D origin, direction;  // direction need not be unit length
};

// The hierarchy of one mesh; built once per mesh and shared like it.
class TZuzMeshBvh {
public:
    explicit TZuzMeshBvh(std::shared_ptr<const TZuzMesh> mesh);
    // The nearest hit's ray parameter t (origin + t * direction), or a negative value.
    float Intersect(const TZuzRay& ray) const;

private:
    struct Node {
        TZuzBox box;
        uint32_t first = 0, count = 0;  // leaf: triangles [first, first + count) of order_
        uint32_t left = 0, right = 0;   // inner node: children
    };
    uint32_t Build(uint32_t first, uint32_t count, std::vector<QVector3D>& centres, int depth);
    std::shared_ptr<const TZuzMesh> mesh_;
    std::vector<uint32_t> order_;  // triangle numbers
    std::vector<Node> nodes_;
};

struct TZuzHit {
    int node = -1;  // index in the model's nodes
    float t = -1;
};

class TZuzPicker {
public:
    explicit TZuzPicker(const TZuzModel& model);
    // The nearest visible node the ray meets.
    TZuzHit Pick(const TZuzModel& model, const TZuzRay& ray) const;

private:
    std::vector<std::shared_ptr<TZuzMeshBvh>> bvh_;  // per node, shared between nodes of one mesh
};

bool ZuzRayHitsBox(const TZuzRay& ray, const TZuzBox& box, float maxT);
