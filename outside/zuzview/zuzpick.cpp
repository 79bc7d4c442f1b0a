/*
 * Finds the nearest visible node along a ray in three stages: the node's bounds, the boxes of its
 * mesh's hierarchy, then the single triangles. Every stage uses the same ray parameter t, so the
 * best hit so far can rule out boxes further away. The hierarchies are built once by TZuzPicker
 * and addressed by node index, so Pick needs the same model the picker was made from.
 */
#include "outside/zuzview/zuzpick.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

constexpr uint32_t kLeafSize = 8;
constexpr int kMaxDepth = 48;

// Möller–Trumbore; t of the hit or -1.
float HitTriangle(const TZuzRay& ray, const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    const QVector3D e1 = b - a, e2 = c - a;
    const QVector3D p = QVector3D::crossProduct(ray.direction, e2);
    const float det = QVector3D::dotProduct(e1, p);
    // The ray runs along the triangle's plane, or the triangle has no area; dividing by this would
    // give useless values. The sign is not tested, so triangles are hit from both sides.
    if (std::fabs(det) < 1e-12f) return -1;
    const float inv = 1.f / det;
    const QVector3D s = ray.origin - a;
    const float u = QVector3D::dotProduct(s, p) * inv;
    if (u < 0.f || u > 1.f) return -1;
    const QVector3D q = QVector3D::crossProduct(s, e1);
    const float v = QVector3D::dotProduct(ray.direction, q) * inv;
    // u and v are the weights of b and c, and a gets the rest, so a sum above 1 lies beyond the
    // edge from b to c.
    if (v < 0.f || u + v > 1.f) return -1;
    const float t = QVector3D::dotProduct(e2, q) * inv;
    return t > 0.f ? t : -1;
}

}  // namespace

bool ZuzRayHitsBox(const TZuzRay& ray, const TZuzBox& box, float maxT)
{
    if (box.Empty()) return false;
    // The ray's range is cut down by the box's extent on each axis, and the box is hit if
    // something remains. Starting at 0 excludes boxes behind the origin. Ranges 2 to 5 in x and 4
    // to 9 in y leave 4 to 5, a hit; 6 to 9 in y leaves nothing.
    float lo = 0.f, hi = maxT;
    for (int axis = 0; axis < 3; ++axis) {
        const float o = ray.origin[axis], d = ray.direction[axis];
        const float bmin = box.min[axis], bmax = box.max[axis];
        // Parallel to this pair of planes, the ray is either between them all along or not at all,
        // and the division below is avoided.
        if (std::fabs(d) < 1e-20f) {
            if (o < bmin || o > bmax) return false;
            continue;
        }
        float t0 = (bmin - o) / d, t1 = (bmax - o) / d;
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        if (lo > hi) return false;
    }
    return true;
}

TZuzMeshBvh::TZuzMeshBvh(std::shared_ptr<const TZuzMesh> mesh) : mesh_(std::move(mesh))
{
    const uint32_t count = uint32_t(mesh_->TriangleCount());
    order_.resize(count);
    std::vector<QVector3D> centres(count);
    for (uint32_t t = 0; t < count; ++t) {
        order_[t] = t;
        // Indexed by triangle number, not by place in order_, so the centres stay put while Build
        // reorders.
        centres[t] = (mesh_->Vertex(mesh_->triangles[3 * t]) + mesh_->Vertex(mesh_->triangles[3 * t + 1]) +
                      mesh_->Vertex(mesh_->triangles[3 * t + 2])) / 3.f;
    }
    nodes_.reserve(2 * (count / kLeafSize + 1));
    if (count) Build(0, count, centres, 0);
}

// Splits at the median of the longest axis of the centres.
uint32_t TZuzMeshBvh::Build(uint32_t first, uint32_t count, std::vector<QVector3D>& centres, int depth)
{
    // An index is kept, not a reference, because the recursive calls append to nodes_ and may move
    // it. The node is added before its children, which makes the root number 0.
    const uint32_t index = uint32_t(nodes_.size());
    nodes_.push_back({});
    TZuzBox box, centreBox;
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t t = order_[i];
        for (int k = 0; k < 3; ++k) box.Add(mesh_->Vertex(mesh_->triangles[3 * t + k]));
        centreBox.Add(centres[t]);
    }
    nodes_[index].box = box;
    if (count <= kLeafSize || depth >= kMaxDepth) {
        nodes_[index].first = first;
        nodes_[index].count = count;
        return index;
    }
    const QVector3D extent = centreBox.max - centreBox.min;
    const int axis = extent.x() >= extent.y() && extent.x() >= extent.z() ? 0 : extent.y() >= extent.z() ? 1 : 2;
    const uint32_t half = count / 2;
    // Only a partition around the median is needed, not a full sort. Halving by count leaves both
    // sides non-empty even when all centres coincide: 20 triangles become 10 and 10, then 5 and 5
    // in leaves.
    std::nth_element(order_.begin() + first, order_.begin() + first + half, order_.begin() + first + count,
                     [&](uint32_t a, uint32_t b) { return centres[a][axis] < centres[b][axis]; });
    const uint32_t left = Build(first, half, centres, depth + 1);
    const uint32_t right = Build(first + half, count - half, centres, depth + 1);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
}

float TZuzMeshBvh::Intersect(const TZuzRay& ray) const
{
    float best = std::numeric_limits<float>::max();
    if (nodes_.empty()) return -1;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        // Tested against the best hit at the time of popping, so a subtree pushed earlier is
        // skipped once something nearer has been found.
        if (!ZuzRayHitsBox(ray, node.box, best)) continue;
        // Inner nodes keep count at 0, which is what tells them from leaves.
        if (node.count) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t t = order_[i];
                const float hit = HitTriangle(ray, mesh_->Vertex(mesh_->triangles[3 * t]),
                                              mesh_->Vertex(mesh_->triangles[3 * t + 1]),
                                              mesh_->Vertex(mesh_->triangles[3 * t + 2]));
                if (hit > 0.f && hit < best) best = hit;
            }
        } else {
            stack.push_back(node.left);
            stack.push_back(node.right);
        }
    }
    return best == std::numeric_limits<float>::max() ? -1.f : best;
}

TZuzPicker::TZuzPicker(const TZuzModel& model)
{
    std::map<const TZuzMesh*, std::shared_ptr<TZuzMeshBvh>> built;
    bvh_.resize(model.nodes.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const auto& mesh = model.nodes[i].mesh;
        if (!mesh) continue;
        // Nodes that share a mesh find the same entry here, so its hierarchy is built for the
        // first of them only.
        auto& slot = built[mesh.get()];
        if (!slot) slot = std::make_shared<TZuzMeshBvh>(mesh);
        bvh_[i] = slot;
    }
}

TZuzHit TZuzPicker::Pick(const TZuzModel& model, const TZuzRay& ray) const
{
    TZuzHit best;
    for (size_t i = 0; i < bvh_.size() && i < model.nodes.size(); ++i) {
        // The hidden flag is read from the model at each pick, so showing or hiding a node needs
        // no new picker.
        if (!bvh_[i] || model.nodes[i].hidden) continue;
        const float limit = best.node < 0 ? std::numeric_limits<float>::max() : best.t;
        if (!ZuzRayHitsBox(ray, model.nodes[i].mesh->bounds, limit)) continue;
        const float t = bvh_[i]->Intersect(ray);
        // At equal distance the node with the lower index wins.
        if (t > 0.f && (best.node < 0 || t < best.t)) best = {int(i), t};
    }
    return best;
}
