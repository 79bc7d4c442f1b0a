/*
 * Turns a tree of node descriptions into a flat list of nodes with meshes in one common space.
 * Build walks the tree, reads each distinct file through LoadZuzMesh and shares the result between
 * the nodes that name it. A loaded mesh is flattened, welded and then searched for edges, in that
 * order, since the edge search recognises a shared edge by equal vertex indices. Boxes for nodes
 * without readable geometry come last, because their size and place depend on the bounds of all
 * that was read.
 */
#include "outside/zuzview/zuzmodel.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QMatrix4x4>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

void TZuzBox::Add(const QVector3D& p)
{
    min = QVector3D(std::min(min.x(), p.x()), std::min(min.y(), p.y()), std::min(min.z(), p.z()));
    max = QVector3D(std::max(max.x(), p.x()), std::max(max.y(), p.y()), std::max(max.z(), p.z()));
}

// An empty box has its corners swapped at plus and minus 1e30; adding those as points would blow
// this box up to that size.
void TZuzBox::Add(const TZuzBox& b)
{
    if (b.Empty()) return;
    Add(b.min);
    Add(b.max);
}

namespace {

// Flattens the node tree: each vertex is stored with the transforms of all its ancestors applied,
// so a mesh used by two nodes is copied twice, once per place. The recursion passes the
// accumulated transform down as the children's parent.
void AppendNode(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, TZuzMesh& out)
{
    const aiMatrix4x4 transform = parent * node->mTransformation;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        // Face indices count from 0 within each source mesh. Taken before the vertices are
        // appended, base shifts them: with 100 vertices already stored, face 0, 1, 2 becomes 100,
        // 101, 102.
        const uint32_t base = uint32_t(out.VertexCount());
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = transform * mesh->mVertices[v];
            out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
            out.bounds.Add(QVector3D(p.x, p.y, p.z));
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            bool ok = true;
            // An index past the mesh's own vertices would point into the next mesh or past the end
            // of positions, so such a face is dropped whole.
            for (unsigned k = 0; k < 3; ++k) ok = ok && face.mIndices[k] < mesh->mNumVertices;
            if (!ok) continue;
            out.triangles.insert(out.triangles.end(),
                                 {base + face.mIndices[0], base + face.mIndices[1], base + face.mIndices[2]});
        }
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) AppendNode(scene, node->mChildren[c], transform, out);
}

// Positions that coincide become one vertex, so the edge finder sees shared edges
// also between the pieces a file splits a surface into.
void WeldVertices(TZuzMesh& mesh)
{
    struct Key {
        float x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct Hash {
        size_t operator()(const Key& k) const
        {
            uint32_t a, b, c;
            std::memcpy(&a, &k.x, 4);
            std::memcpy(&b, &k.y, 4);
            std::memcpy(&c, &k.z, 4);
            return (size_t(a) * 73856093u) ^ (size_t(b) * 19349663u) ^ (size_t(c) * 83492791u);
        }
    };
    std::unordered_map<Key, uint32_t, Hash> seen;
    seen.reserve(mesh.VertexCount());
    std::vector<uint32_t> remap(mesh.VertexCount());
    std::vector<float> welded;
    welded.reserve(mesh.positions.size());
    for (uint32_t i = 0; i < mesh.VertexCount(); ++i) {
        const Key key{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
        // The next free index is offered, and a position seen before keeps its first one.
        // Positions A, B, A give remap 0, 1, 0 and two welded vertices. The match is exact, so
        // points a rounding error apart stay separate.
        auto [it, added] = seen.try_emplace(key, uint32_t(welded.size() / 3));
        if (added) welded.insert(welded.end(), {key.x, key.y, key.z});
        remap[i] = it->second;
    }
    // Indices move over to the welded numbering together with the swap below; one without the
    // other would leave the triangles pointing at wrong vertices. The bounds stay valid, as no
    // position changes.
    for (uint32_t& t : mesh.triangles) t = remap[t];
    mesh.positions.swap(welded);
}

}  // namespace

std::shared_ptr<TZuzMesh> LoadZuzMesh(const std::string& path, std::string* error)
{
    // The importer owns the scene and frees it on return, so everything kept is copied into the
    // mesh first.
    Assimp::Importer importer;
    // Points and lines carry no surface to show or pick.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // SortByPType splits mixed meshes by primitive type, which is also the step that applies the
    // removal set above.
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        if (error) *error = importer.GetErrorString();
        return nullptr;
    }
    auto mesh = std::make_shared<TZuzMesh>();
    AppendNode(scene, scene->mRootNode, aiMatrix4x4(), *mesh);
    if (mesh->triangles.empty()) {
        if (error) *error = "no surfaces in the file";
        return nullptr;
    }
    WeldVertices(*mesh);
    ComputeZuzEdges(*mesh);
    return mesh;
}

std::shared_ptr<TZuzMesh> ZuzBoxMesh(const QVector3D& a, const QVector3D& b)
{
    auto mesh = std::make_shared<TZuzMesh>();
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose between a and b for x, y and z: corner 5 is (b.x, a.y, b.z).
        // The triangle table relies on this numbering, and its winding on a being the smaller
        // corner.
        const QVector3D p(i & 1 ? b.x() : a.x(), i & 2 ? b.y() : a.y(), i & 4 ? b.z() : a.z());
        mesh->positions.insert(mesh->positions.end(), {p.x(), p.y(), p.z()});
        mesh->bounds.Add(p);
    }
    // Two triangles per face, wound outwards.
    mesh->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    // The two triangles of a face are coplanar, so their diagonals drop out and the 12 box edges
    // remain.
    ComputeZuzEdges(*mesh);
    return mesh;
}

// Gives each undirected edge a state as its faces turn up, then writes out the borders and
// creases. The second face settles the state, and further faces on the same edge change nothing.
// Existing edges are replaced, so it can be run again with another angle.
void ComputeZuzEdges(TZuzMesh& mesh, float angleDegrees)
{
    // A larger angle has a smaller cosine, so a crease is a dot product below the limit. For 35
    // degrees that is about 0.82; faces at a right angle give 0 and are drawn.
    const float limit = std::cos(angleDegrees * float(M_PI) / 180.f);
    std::unordered_map<uint64_t, std::pair<QVector3D, int>> firstFace;  // edge -> normal, faces seen
    firstFace.reserve(mesh.triangles.size() * 2);
    mesh.edges.clear();
    std::vector<uint64_t> order;
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const uint32_t v[3] = {mesh.triangles[t], mesh.triangles[t + 1], mesh.triangles[t + 2]};
        const QVector3D n =
            QVector3D::normal(mesh.Vertex(v[0]), mesh.Vertex(v[1]), mesh.Vertex(v[2]));
        for (int k = 0; k < 3; ++k) {
            // Neighbouring triangles run along their common edge in opposite directions. Sorting
            // the ends gives both the same key: 7 to 3 and 3 to 7 are both (3, 7).
            const uint32_t a = std::min(v[k], v[(k + 1) % 3]), b = std::max(v[k], v[(k + 1) % 3]);
            const uint64_t key = (uint64_t(a) << 32) | b;
            auto [it, added] = firstFace.try_emplace(key, n, 1);  // 1: one face so far, a border
            if (added) order.push_back(key);
            else if (it->second.second == 1)  // 2: a crease, drawn; 3: smooth, not drawn
                it->second.second = QVector3D::dotProduct(it->second.first, n) < limit ? 2 : 3;
        }
    }
    // Goes by first appearance, not by the hash map's own order, so equal input gives equal edge
    // lists.
    for (uint64_t key : order) {
        const int state = firstFace[key].second;
        if (state == 1 || state == 2)
            mesh.edges.insert(mesh.edges.end(), {uint32_t(key >> 32), uint32_t(key & 0xffffffffu)});
    }
}

std::unique_ptr<TZuzModel> TZuzModel::Build(const std::vector<TZuzNodeInfo>& top)
{
    auto model = std::make_unique<TZuzModel>();
    std::map<std::string, std::shared_ptr<const TZuzMesh>> loaded;
    std::map<std::string, bool> failed;
    std::vector<std::pair<int, int>> boxes;  // node, depth: placed once the real bounds are known

    struct Walker {
        TZuzModel& m;
        std::map<std::string, std::shared_ptr<const TZuzMesh>>& loaded;
        std::map<std::string, bool>& failed;
        std::vector<std::pair<int, int>>& boxes;
        // Explicit stack: a model's depth is the file's choice.
        void Run(const std::vector<TZuzNodeInfo>& roots)
        {
            struct Item { const TZuzNodeInfo* info; int parent, depth; };
            std::vector<Item> stack;
            // Pushed backwards so that they pop in file order. A with children B and C, followed
            // by D, becomes nodes 0 to 3 in the order A, B, C, D, and a parent's index is smaller
            // than its children's.
            for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({&*it, -1, 0});
            while (!stack.empty()) {
                const Item item = stack.back();
                stack.pop_back();
                const int index = int(m.nodes.size());
                TZuzNode node;
                node.group = item.info->group;
                node.id = item.info->id;
                node.name = item.info->name;
                node.file = item.info->file;
                node.parent = item.parent;
                m.nodes.push_back(std::move(node));
                if (item.parent >= 0) m.nodes[size_t(item.parent)].children.push_back(index);
                Load(index, item.depth);
                const auto& kids = item.info->children;
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({&*it, index, item.depth + 1});
            }
        }
        void Load(int index, int depth)
        {
            TZuzNode& node = m.nodes[size_t(index)];
            if (node.file.empty()) {
                // An object that names no file gets a box too, but is not marked missing; a group
                // without a file stays without a mesh.
                if (!node.group) boxes.push_back({index, depth});
                return;
            }
            auto found = loaded.find(node.file);
            // Failures are remembered as well, so a bad file shared by many nodes is tried once.
            if (found == loaded.end() && !failed.count(node.file)) {
                std::string error;
                if (auto mesh = LoadZuzMesh(node.file, &error)) found = loaded.emplace(node.file, std::move(mesh)).first;
                else failed[node.file] = true;
            }
            if (found != loaded.end()) {
                node.mesh = found->second;
            } else {
                node.missing = true;
                boxes.push_back({index, depth});
            }
        }
    } walker{*model, loaded, failed, boxes};
    walker.Run(top);

    for (const auto& [file, _] : failed) model->missingFiles.push_back(file);

    // Stand-ins in a row beside what was read, smaller the deeper they sit.
    TZuzBox real = model->Bounds(false);
    const float base = real.Empty() ? 1.f : std::max(real.Radius() / 4.f, 1e-3f);
    float x = real.Empty() ? 0.f : real.max.x() + base;
    const float y = real.Empty() ? 0.f : real.min.y(), z = real.Empty() ? 0.f : real.Center().z();
    for (const auto& [index, depth] : boxes) {
        // With a real radius of 8 the base is 2: a top-level box is 2 wide, and the next one
        // starts 3 further along x. One level down the size is 1 and the step 1.5, so a gap of
        // half a box remains.
        const float size = base / float(1 + depth);
        model->nodes[size_t(index)].mesh = ZuzBoxMesh({x, y, z - size / 2}, {x + size, y + size, z + size / 2});
        x += size * 1.5f;
    }
    return model;
}

int TZuzModel::Find(int id) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id) return int(i);
    return -1;
}

// Walks the subtree in the same order as nodes. Despite the name, a group with a mesh of its own
// is included along with what lies below it. An index out of range gives an empty list.
std::vector<int> TZuzModel::Leaves(int node) const
{
    std::vector<int> out, stack{node};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (n < 0 || size_t(n) >= nodes.size()) continue;
        if (nodes[size_t(n)].mesh) out.push_back(n);
        for (auto it = nodes[size_t(n)].children.rbegin(); it != nodes[size_t(n)].children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

// Looks at each node's own hidden flag only; a hidden parent does not take its children out.
TZuzBox TZuzModel::Bounds(bool visibleOnly) const
{
    TZuzBox box;
    for (const TZuzNode& n : nodes)
        if (n.mesh && !(visibleOnly && n.hidden)) box.Add(n.mesh->bounds);
    return box;
}

TZuzBox TZuzModel::Bounds(const std::vector<int>& which) const
{
    TZuzBox box;
    for (int i : which)
        if (i >= 0 && size_t(i) < nodes.size() && nodes[size_t(i)].mesh) box.Add(nodes[size_t(i)].mesh->bounds);
    return box;
}

// A mesh shared by several nodes counts once for each of them, as it is drawn that often.
size_t TZuzModel::TriangleCount() const
{
    size_t count = 0;
    for (const TZuzNode& n : nodes)
        if (n.mesh) count += n.mesh->TriangleCount();
    return count;
}
